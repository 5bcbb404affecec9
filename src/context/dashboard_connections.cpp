#include "context/dashboard_connections.hpp"

#include <algorithm>

namespace tavrin::context {

std::shared_ptr<db::Pool> dashboard_pool_beside(const db::Pool& shared, std::uint64_t budget) {
  db::PoolOptions options = shared.options();
  options.min_connections = 0;
  options.max_connections = static_cast<std::size_t>(std::max<std::uint64_t>(budget, 1));
  options.acquire_timeout = kDashboardAcquireWait;
  // The jobs' write-ahead log comes first: the dashboard's reads wait a
  // moment while it starts over.
  return shared.companion(options, kDashboardStatementBound, /*reads_yield=*/true);
}

}  // namespace tavrin::context
