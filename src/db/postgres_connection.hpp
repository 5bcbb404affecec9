/*
 * Declares the factory that opens a PostgreSQL-backed Connection.
 */
#pragma once

#include <memory>

#include "db/connection.hpp"

namespace tavrin::db {

std::unique_ptr<Connection> connect_postgres(const ConnectConfig& config);

}  // namespace tavrin::db
