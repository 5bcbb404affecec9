// The baseline of the drain benchmark: the smallest queue SQL can hold (see
// query_builder/minimal_queue.hpp), driven through the database layer from
// C++ threads, with no Python and no job logic in between.
//
// Usage: drain_baseline <database-url> <table> <jobs> <threads>
// Creates the table, enqueues <jobs> rows from <threads> threads (one INSERT
// each), drains them with as many threads (one take per job), drops the
// table and prints "enqueue_jobs_per_second <n>" and "drain_jobs_per_second <n>".
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "timed_threads.hpp"
#include "database_url/connect_config.hpp"
#include "db/pool.hpp"
#include "query_builder/minimal_queue.hpp"

using namespace tavrin;
namespace queue = query_builder::minimal_queue;
using bench::timed_threads;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <database-url> <table> <jobs> <threads>\n", argv[0]);
    return 2;
  }
  try {
    const auto config = database_url::to_connect_config(database_url::DatabaseUrl::parse(argv[1]));
    const std::string table = argv[2];
    const int jobs = std::atoi(argv[3]);
    const int threads = std::atoi(argv[4]);
    db::PoolOptions options;
    options.max_connections = static_cast<std::size_t>(threads);
    const auto pool = db::Pool::create(config, options);
    queue::create_table(*pool->acquire(), table);

    const double enqueue_seconds = timed_threads(threads, [&](int t) {
      auto conn = pool->acquire();
      for (int i = t; i < jobs; i += threads) queue::enqueue(*conn, table, "{\"job_class\":\"NoOp\",\"arguments\":[]}");
    });
    std::atomic<int> taken{0};
    const double drain_seconds = timed_threads(threads, [&](int) {
      auto conn = pool->acquire();
      while (queue::take(*conn, table)) taken.fetch_add(1, std::memory_order_relaxed);
    });
    queue::drop_table(*pool->acquire(), table);
    if (taken.load() != jobs) {
      std::fprintf(stderr, "drain_baseline: took %d of %d jobs\n", taken.load(), jobs);
      return 1;
    }
    std::printf("enqueue_jobs_per_second %.1f\n", jobs / enqueue_seconds);
    std::printf("drain_jobs_per_second %.1f\n", jobs / drain_seconds);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "drain_baseline: %s\n", error.what());
    return 1;
  }
}
