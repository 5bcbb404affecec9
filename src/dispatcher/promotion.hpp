// Promotion of due scheduled jobs: one batch moved to ready (or, for a keyed
// job whose key is full, to blocked or discarded) inside the caller's
// transaction.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"

namespace tavrin::dispatcher {

// The due rows could not be read; already logged, nothing written.
class FetchFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes up to `batch_size` scheduled jobs due at `now`, locked against other
// dispatchers, deletes their scheduled rows and routes each by its jobs row:
// ready when it has no concurrency key (an empty key is none), else through
// its key's semaphore under its class's rule. A row whose job is gone is only
// deleted. Returns the queues that received ready work.
//
// Only rows this transaction deleted are promoted: when the delete misses one
// (another transaction took it after all), nothing is written and TavrinError
// (a body failure) is thrown, so the caller rolls back and the next tick
// selects again. Throws FetchFailed when the selection fails, and otherwise
// the db::DbError of the first statement that fails.
std::set<std::string> dispatch_scheduled_jobs(db::Connection& tx, const context::AppContext& ctx,
                                              std::uint64_t batch_size, db::Timestamp now);

}  // namespace tavrin::dispatcher
