// Opening a libpq connection: shared by pooled connections and LISTEN connections.
#pragma once

#include <string>

#include <libpq-fe.h>

#include "db/connection.hpp"

namespace tavrin::db {

// A connected session in UTC with notices ignored, in nonblocking mode; the
// caller owns it (PQfinish). Throws DbError(ConnectFailed).
PGconn* open_postgres(const ConnectConfig& config);

// PQerrorMessage without its trailing line breaks.
std::string postgres_error_message(const PGconn* conn);

}  // namespace tavrin::db
