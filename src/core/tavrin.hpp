// The client's enqueue engine: stores jobs and wakes the workers of queues
// that got ready jobs.
#pragma once

#include <memory>
#include <vector>

#include "context/app_context.hpp"
#include "core/job_record.hpp"
#include "core/prepared_job.hpp"
#include "db/value.hpp"
#include "entities/tavrin_jobs.hpp"

namespace tavrin::core {

class Tavrin {
 public:
  explicit Tavrin(std::shared_ptr<const context::AppContext> ctx) : ctx_(std::move(ctx)) {}

  // Stores one job in one transaction and yields its jobs row as stored;
  // `now`, read once by the caller, is the time of everything it writes.
  // Throws TavrinError: InvalidArgument for a text the database cannot store
  // (require_storable_texts), Database when no connection can be had or BEGIN
  // or COMMIT fails, Transaction when a statement or a check of the enqueue
  // fails (nothing is stored then). A failed notification is only logged.
  entities::tavrin_jobs::Model perform_later(const JobRecord& job, db::Timestamp now) const;

  // Stores every job in one transaction, all at `now`; yields their rows in
  // list order. An empty list touches no connection. Throws TavrinError as
  // perform_later.
  std::vector<entities::tavrin_jobs::Model> perform_all_later(std::shared_ptr<const std::vector<PreparedJob>> jobs,
                                                              db::Timestamp now) const;

  const context::AppContext& context() const { return *ctx_; }

 private:
  std::shared_ptr<db::Pool> pool() const;
  // After the commit: at most one NOTIFY per queue, throttled.
  void notify_ready_queue(db::Pool& pool, std::string_view queue_name) const;

  std::shared_ptr<const context::AppContext> ctx_;
};

}  // namespace tavrin::core
