// The baseline of the enqueue benchmark: the rows a single enqueue of a no-op
// job stores (one jobs row and one ready execution, in one transaction per
// job, its document written as the enqueue writes it), stored straight through
// the query layer, with no Python and no enqueue logic in between.
//
// Usage: enqueue_baseline <database-url> <table-prefix> <jobs-per-thread> <threads>
// The tables must exist. Prints "jobs_per_second <n>" on standard output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "timed_threads.hpp"
#include "query_builder/table_config.hpp"
#include "core/job_document.hpp"
#include "database_url/connect_config.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"

namespace {

using namespace tavrin;

// The document a no-op job's single enqueue stores.
std::string document(const std::string& job_id, db::Timestamp now) {
  core::JobRecord job;
  job.queue_name = "default";
  job.class_name = "NoOp";
  job.active_job_id = job_id;
  job.arguments = core::call_document(nlohmann::json::array(), {job.class_name, job_id, 0, job.queue_name});
  return core::enqueued_document(job, now);
}

void store_jobs(db::Pool& pool, const query_builder::TableConfig& tables, int jobs, int thread) {
  for (int i = 0; i < jobs; ++i) {
    const auto now = db::now_utc();
    const std::string job_id = fmt::format("b{:02}{:09}", thread, i);
    query_builder::jobs::NewJob job{
        .queue_name = "default",
        .class_name = "NoOp",
        .arguments = document(job_id, now),
        .priority = 0,
        .active_job_id = job_id,
        .scheduled_at = now,
        .concurrency_key = std::nullopt,
    };
    db::run_transaction(pool, [&](db::Connection& conn) {
      const std::int64_t id = query_builder::jobs::insert(conn, tables, job, now);
      query_builder::ready_executions::insert(conn, tables, id, job.queue_name, job.priority, now);
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <database-url> <table-prefix> <jobs-per-thread> <threads>\n", argv[0]);
    return 2;
  }
  try {
    const auto config = database_url::to_connect_config(database_url::DatabaseUrl::parse(argv[1]));
    const auto tables = query_builder::TableConfig::with_prefix(argv[2]);
    const int jobs = std::atoi(argv[3]);
    const int threads = std::atoi(argv[4]);
    db::PoolOptions options;
    options.max_connections = static_cast<std::size_t>(threads);
    const auto pool = db::Pool::create(config, options);

    const double seconds = bench::timed_threads(threads, [&](int t) { store_jobs(*pool, tables, jobs, t); });
    std::printf("jobs_per_second %.1f\n", jobs * threads / seconds);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "enqueue_baseline: %s\n", error.what());
    return 1;
  }
}
