// The pages of the dashboard's job lists: one window of rows per statement,
// ordered the way each list shows them, narrowed by the job's class and queue.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/failed_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/processes.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::dashboard_lists {

// An absent value applies no condition; a present empty text still does.
struct ListFilter {
  std::optional<std::string> class_name;
  std::optional<std::string> queue_name;
};

struct Window {
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
};

// Newest failure first; joins the jobs table only when a filter is set.
std::vector<failed_executions::Model> failed_page(db::Connection& conn, const TableConfig& tables,
                                                  const ListFilter& filter, Window window);
// Newest block first; the queue filter is the blocked row's own queue.
std::vector<blocked_executions::Model> blocked_page(db::Connection& conn, const TableConfig& tables,
                                                    const ListFilter& filter, Window window);
// Newest claim first.
std::vector<claimed_executions::Model> claimed_page(db::Connection& conn, const TableConfig& tables,
                                                    const ListFilter& filter, Window window);
// Most recently finished first; never counted, the caller reads one row more.
std::vector<jobs::Model> finished_page(db::Connection& conn, const TableConfig& tables, const ListFilter& filter,
                                       Window window);

// A scheduled execution of an unfinished job, with the job's own columns.
struct ScheduledRow {
  std::int64_t execution_id = 0;
  std::int64_t job_id = 0;
  db::Timestamp scheduled_at;
  std::string class_name;
  std::string queue_name;
  std::int32_t priority = 0;
  db::Timestamp created_at;
};

// Soonest due first, then by the job's priority and id.
std::vector<ScheduledRow> scheduled_page(db::Connection& conn, const TableConfig& tables, const ListFilter& filter,
                                         Window window);
std::int64_t scheduled_count(db::Connection& conn, const TableConfig& tables, const ListFilter& filter);

// The process rows of these ids that still exist.
std::vector<processes::Model> processes_by_ids(db::Connection& conn, const TableConfig& tables,
                                               std::span<const std::int64_t> ids);

}  // namespace tavrin::query_builder::dashboard_lists
