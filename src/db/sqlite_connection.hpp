#pragma once

#include <memory>

#include "db/connection.hpp"

namespace tavrin::db {

std::unique_ptr<Connection> connect_sqlite(const ConnectConfig& config);

// Turns SQLite's process-wide memory statistics off: they take one global
// mutex on every allocation of every connection, which the dashboard's
// readers and the jobs' connection then contend for. Only possible before
// SQLite is first used in the process (importing Python's sqlite3 module
// uses it); false when it was too late. Call it while no other thread can
// be starting SQLite.
bool disable_sqlite_memory_statistics();

}  // namespace tavrin::db
