// The statements behind the dashboard's overview page and health report that
// the per-table statements do not already cover. Table names are quoted for
// the connection's backend; times are bound values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::dashboard_overview {

// The jobs finished in a window, read in one pass: how many finished at or
// after `from` and before `to`, and their mean seconds from creation to
// finish over (from, to], or over everything after `from` when
// `average_unbounded` (none when no job qualifies). AVG comes back as
// NUMERIC or DECIMAL text on PostgreSQL and MySQL and is read as a number
// there too.
struct FinishedWindow {
  std::int64_t count = 0;
  std::optional<double> avg_duration;
};

FinishedWindow finished_window(db::Connection& conn, const query_builder::TableConfig& tables, db::Timestamp from,
                               db::Timestamp to, bool average_unbounded);

// Process rows of every kind whose heartbeat is at or after `cutoff`.
std::int64_t count_live_processes(db::Connection& conn, const query_builder::TableConfig& tables,
                                  db::Timestamp cutoff);

struct ClassCount {
  std::string class_name;
  std::int64_t count = 0;
};

// One queue's jobs created after the window start. An unreadable cell gives
// the empty text, 0 or none.
struct QueueFigures {
  std::string queue_name;
  std::int64_t jobs_processed = 0;
  std::optional<double> avg_duration;
  std::int64_t failed_jobs = 0;
  std::int64_t total_jobs = 0;
};

// The jobs created in the window, read in one grouped pass: of those
// created after `after`, the `class_limit` most frequent classes, most
// frequent first, and every queue's figures in the order the database gives
// them; and how many were created at or after `after` and before `now`.
struct CreatedWindow {
  std::vector<ClassCount> top_classes;
  std::vector<QueueFigures> queues;
  std::int64_t created = 0;
};

CreatedWindow created_window(db::Connection& conn, const query_builder::TableConfig& tables, db::Timestamp after,
                             db::Timestamp now, std::uint64_t class_limit);

struct RecentFailure {
  std::int64_t job_id = 0;
  std::string class_name;
  std::string queue_name;
  std::optional<db::Timestamp> failed_at;
  std::string error;
};

// The `limit` newest failures recorded after `after`, newest first.
std::vector<RecentFailure> recent_failures(db::Connection& conn, const query_builder::TableConfig& tables,
                                           db::Timestamp after, std::uint64_t limit);

// The created_at of the oldest row of an execution table, found through the
// primary key (rows are inserted in time order) instead of a scan; none when
// the table is empty or the value cannot be read.
std::optional<db::Timestamp> oldest_created_at(db::Connection& conn, const std::string& execution_table);

// Every row of `table`, unfiltered.
std::int64_t count_rows(db::Connection& conn, const std::string& table);

struct KindHeartbeat {
  std::string kind;
  db::Timestamp last_heartbeat_at;
};

// The freshest heartbeat of each process kind as stored (one row per kind,
// through the kind index). Throws db::DbError when a row cannot be decoded.
std::vector<KindHeartbeat> latest_heartbeat_by_kind(db::Connection& conn, const query_builder::TableConfig& tables);

}  // namespace tavrin::query_builder::dashboard_overview
