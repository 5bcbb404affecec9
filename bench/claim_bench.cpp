// The claim on a large ready table against the same claim on a small one, in
// one process: claiming a batch must cost the same however many rows wait,
// and must not grow per row with the batch size (one locked read, one
// multi-row insert and one multi-row delete per batch).
//
// Usage: claim_bench <database-url> [ready-rows] [batch] [batches]
// Creates tables of its own (dropped at the end). Prints, per batch size, the
// milliseconds per batch on the large and on the small table and their ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "context/app_context.hpp"
#include "database_url/connect_config.hpp"
#include "db/pool.hpp"
#include "db/quote.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "query_builder/table_config.hpp"
#include "schema_builder/setup.hpp"
#include "worker/claim.hpp"

namespace {

using namespace tavrin;

// Inserts `rows` jobs with their ready executions in chunks of 5000, one transaction per chunk.
// For example, 12000 rows gives chunks 0..4999, 5000..9999 and 10000..11999. Every fourth row goes
// to queue "mail" and the rest to "default". Priority cycles through 0..9, and the zero-padded
// index makes each active_job_id distinct.
void fill_ready(db::Pool& pool, const query_builder::TableConfig& tables, std::int64_t rows) {
  constexpr std::int64_t kChunk = 5000;
  for (std::int64_t start = 0; start < rows; start += kChunk) {
    std::vector<query_builder::jobs::NewJob> jobs;
    for (std::int64_t i = start; i < std::min(rows, start + kChunk); ++i) {
      jobs.push_back({.queue_name = i % 4 == 0 ? "mail" : "default",
                      .class_name = "NoOp",
                      .arguments = std::string("{\"arguments\":[]}"),
                      .priority = static_cast<std::int32_t>(i % 10),
                      .active_job_id = fmt::format("c{:012}", i)});
    }
    // Each chunk takes its own connection, which goes back to the pool at the end of that loop
    // step.
    auto conn = pool.acquire();
    conn->execute("BEGIN");
    const auto stored = query_builder::jobs::insert_all_returning(*conn, tables, jobs, db::now_utc());
    std::vector<query_builder::ready_executions::ReadyEntry> ready;
    // The ready entries are built from the stored rows, so they carry the ids the database
    // assigned to the jobs just inserted.
    for (const auto& job : stored) ready.push_back({job.id, job.queue_name, job.priority});
    query_builder::ready_executions::insert_all(*conn, tables, ready, db::now_utc());
    conn->execute("COMMIT");
  }
}

// Drops every table of the configuration, claimed_executions first and jobs last. IF EXISTS keeps
// a table that was never created from failing the drop.
void drop(db::Pool& pool, const query_builder::TableConfig& tables) {
  auto conn = pool.acquire();
  for (const auto* table : {&tables.claimed_executions, &tables.ready_executions, &tables.scheduled_executions,
                            &tables.failed_executions, &tables.blocked_executions, &tables.recurring_executions,
                            &tables.recurring_tasks, &tables.pauses, &tables.processes, &tables.semaphores,
                            &tables.jobs}) {
    conn->execute("DROP TABLE IF EXISTS " + db::quote_ident(conn->backend(), *table));
  }
}

// Milliseconds per claim of `batch` rows, over `batches` claims.
double claim_ms(context::AppContext& ctx, std::uint64_t batch, int batches) {
  // One owner object is made per measurement and handed to every claim in it.
  transitions::ExclusiveOwner exclusive_owner;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < batches; ++i) {
    // Each claim must return exactly `batch` rows, or the run stops. Claims use up ready rows, so
    // the table must hold at least batch × batches rows for this call.
    if (worker::claim_jobs(ctx, exclusive_owner, 1, batch, {}).size() != batch)
      throw std::runtime_error("ran out of ready rows");
  }
  // This is the total elapsed time over the number of claims: 400 ms over 20 batches gives 20 ms
  // per batch.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() / batches;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <database-url> [ready-rows] [batch] [batches]\n", argv[0]);
    return 2;
  }
  try {
    const auto url = database_url::DatabaseUrl::parse(argv[1]);
    // The defaults are 200000 ready rows, a batch of 100 and 20 batches. atoll and strtoull give 0
    // for text that is not a number.
    const std::int64_t rows = argc > 2 ? std::atoll(argv[2]) : 200'000;
    const std::uint64_t batch = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100;
    const int batches = argc > 4 ? std::atoi(argv[4]) : 20;
    const auto pool = db::Pool::create(database_url::to_connect_config(url), db::PoolOptions{});
    const std::uint64_t small_batch = 10;
    // Both measurements take rows from the same table, so each table needs enough for both. With
    // the defaults, (100 + 10) × 20 = 2200 rows.
    const std::int64_t needed = static_cast<std::int64_t>((batch + small_batch) * batches);

    // The small table holds just what the claims use up, and the large one at least that. Small
    // runs first, so index 0 of each vector is the small table and index 1 the large one, which
    // the ratios below depend on.
    std::vector<std::pair<std::string, std::int64_t>> runs{{"small", needed}, {"large", std::max(rows, needed)}};
    std::vector<double> per_batch, per_small_batch;
    for (const auto& [label, count] : runs) {
      // A prefix per run gives each table set its own names.
      const auto tables = query_builder::TableConfig::with_prefix(fmt::format("claimbench_{}_", label));
      {
        // The scoped block returns this connection to the pool before fill_ready acquires its own.
        auto conn = pool->acquire();
        schema_builder::setup_database(*conn, tables);
      }
      fill_ready(*pool, tables, count);
      // Each run gets a new context whose table_config is then replaced, so the claims read this
      // run's tables.
      auto ctx = context::AppContext::create(url, pool, context::ConnectOptions{}, context::Kwargs{});
      ctx->table_config = tables;
      per_small_batch.push_back(claim_ms(*ctx, small_batch, batches));
      per_batch.push_back(claim_ms(*ctx, batch, batches));
      // The tables are dropped before printing, so a failed print still leaves no tables behind.
      drop(*pool, tables);
      std::printf("%s table (%lld ready rows): %.2f ms per batch of %llu, %.2f ms per batch of %llu\n", label.c_str(),
                  static_cast<long long>(count), per_batch.back(), static_cast<unsigned long long>(batch),
                  per_small_batch.back(), static_cast<unsigned long long>(small_batch));
    }
    // A ratio near 1 means a claim costs the same however many rows wait.
    std::printf("large/small table ratio, batch of %llu: %.2f\n", static_cast<unsigned long long>(batch),
                per_batch[1] / per_batch[0]);
    // With batches of 100 and 10, a ratio near 1 means the cost does not grow with the number of
    // rows per claim. A ratio near 10 would mean it grows row by row.
    std::printf("batch of %llu / batch of %llu, large table: %.2f\n", static_cast<unsigned long long>(batch),
                static_cast<unsigned long long>(small_batch), per_batch[1] / per_small_batch[1]);
    return 0;
  } catch (const std::exception& e) {
    // Any failure, including running out of ready rows, ends with status 1.
    std::fprintf(stderr, "claim_bench: %s\n", e.what());
    return 1;
  }
}
