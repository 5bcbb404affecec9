// Isolation levels set per transaction.
#pragma once

#include "db/connection.hpp"

namespace tavrin::query_builder::isolation {

// Before BEGIN: the next transaction reads committed rows. On MySQL a
// transaction that locks a batch of rows then locks only the rows its
// statements change, not the gaps of the ranges they scan, so claimers of
// neighbouring rows do not deadlock. PostgreSQL's default already; SQLite
// serialises writers and needs nothing.
void read_committed_next(db::Connection& conn);

}  // namespace tavrin::query_builder::isolation
