// From a database URL to what the database layer connects with.
#pragma once

#include "database_url/database_url.hpp"
#include "db/connection.hpp"

namespace tavrin::database_url {

// PostgreSQL: host, port, user, password and database from the URL, every
// query pair as a libpq keyword (the ssl-* spellings renamed to libpq's own,
// anything else passed on for libpq to accept or refuse).
// MySQL: the same server fields; the TLS pairs in any accepted spelling become
// the mysql_ssl_* fields, other pairs are ignored.
// SQLite: the file path (or the in-memory database) and the query's mode.
//
// Throws TavrinError: Unsupported for a scheme of no known backend, Config for
// a URL that cannot be honoured (a TLS setting the client cannot apply is
// refused, never dropped).
db::ConnectConfig to_connect_config(const DatabaseUrl& url);

}  // namespace tavrin::database_url
