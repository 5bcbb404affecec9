#include "query_builder/isolation.hpp"

namespace tavrin::query_builder::isolation {

void read_committed_next(db::Connection& conn) {
  // Applies to the next transaction only.
  if (conn.backend() == db::Backend::MySql) conn.execute("SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
}

}  // namespace tavrin::query_builder::isolation
