// The database URL of a new client: parsed, with the TLS options of the
// keyword arguments or the environment written into its query.
#pragma once

#include <string_view>

#include "context/kwargs.hpp"
#include "database_url/database_url.hpp"
#include "logging/env.hpp"

namespace tavrin::client {

// Takes sslmode, sslrootcert, sslcert and sslkey from the keyword arguments or
// TAVRIN_SSL*; they need a PostgreSQL URL. sslmode=allow on PostgreSQL is
// refused, wherever it was written. Throws TavrinError (InvalidArgument).
database_url::DatabaseUrl resolve_client_url(std::string_view text, const context::Kwargs& kwargs,
                                             const logging::EnvLookup& env);

}  // namespace tavrin::client
