// Refusing, at construction, table names the backend cannot hold as given.
#pragma once

#include "db/connection.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder {

// Throws TavrinError::invalid_argument when a name holds a NUL character or is
// longer than `backend` allows (a server that cut it would let two tables
// share one name).
void check_table_names(db::Backend backend, const TableConfig& tables);

}  // namespace tavrin::query_builder
