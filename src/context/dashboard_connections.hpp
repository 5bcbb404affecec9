// The dashboard's own connections beside the client's pool: a small budget,
// a short wait for a free one, and a bound on every statement's wait, so that
// the dashboard can neither take the connections the jobs need nor hold its
// callers for long on a database that does not answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "db/pool.hpp"

namespace tavrin::context {

// How long a dashboard request waits for one of its connections (then 503).
inline constexpr std::chrono::milliseconds kDashboardAcquireWait{2000};
// The longest a dashboard statement waits on a silent PostgreSQL or MySQL
// server before its connection counts as lost.
inline constexpr std::chrono::milliseconds kDashboardStatementBound{15000};

// `budget` connections (at least one) on `shared`'s database, opened only
// when needed, with `shared`'s idle and lifetime limits.
std::shared_ptr<db::Pool> dashboard_pool_beside(const db::Pool& shared, std::uint64_t budget);

}  // namespace tavrin::context
