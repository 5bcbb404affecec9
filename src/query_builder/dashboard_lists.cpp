/*
 * Builds the dashboard's list pages from the execution tables and the jobs table. The failed and
 * finished pages take two statements: a windowed select of ids, then the whole rows of those ids,
 * reordered to match. The blocked and claimed pages read whole rows in one windowed select, and
 * the scheduled page reads joined columns straight into ScheduledRow. The class and queue filters
 * join the jobs table, where those columns live.
 */
#include "query_builder/dashboard_lists.hpp"

#include <algorithm>

#include "query_builder/chunks.hpp"
#include "query_builder/execute.hpp"

namespace tavrin::query_builder::dashboard_lists {
namespace {

// Limit and offset are both applied to the caller's select in place, which is also returned for
// chaining.
Select& windowed(Select& select, Window window) { return select.limit_to(window.limit).offset_by(window.offset); }

// Every column of `table`, qualified, so a join adds none of its own.
Select& all_columns_of(Select& select, const std::string& table) {
  // Emits table.* with the table name quoted as an identifier.
  return select.column(Fragment().ident_(Ident{"", table}).sql(".*"));
}

// The class and queue conditions on the jobs table, joined to `table` by its job_id.
Select& with_job_filter(Select& select, const TableConfig& tables, const std::string& table, const ListFilter& filter) {
  // With neither filter set, no join is added and the table is read alone.
  if (!filter.class_name && !filter.queue_name) return select;
  select.inner_join(tables.jobs, eq_col(col(table, "job_id"), col(tables.jobs, "id")));
  if (filter.class_name) select.and_where(eq(col(tables.jobs, "class_name"), *filter.class_name));
  if (filter.queue_name) select.and_where(eq(col(tables.jobs, "queue_name"), *filter.queue_name));
  return select;
}

// An execution table's rows narrowed by their jobs, newest first; the caller adds the columns.
Select newest_first(const TableConfig& tables, const std::string& table, const ListFilter& filter) {
  auto select = Select::from(table);
  with_job_filter(select, tables, table, filter).order(col(table, "created_at"), Order::Desc);
  return select;
}

// The whole rows of a window that `ids` (a select of the id column alone)
// locates, in its order: the offset is walked on an index, and only the
// window's rows are read whole, so a deep page costs no more row reads than
// the first.
template <class Model>
std::vector<Model> rows_of_window(db::Connection& conn, const std::string& table, Select ids, Window window) {
  const Rendered r = build_select_sql(conn.backend(), windowed(ids, window));
  std::vector<std::int64_t> wanted;
  // The id select has the id as its only column, so it is read by position 0.
  for (const db::Row& row : conn.query(r.sql, r.params)) wanted.push_back(row.get_i64(std::size_t{0}));
  // An empty window returns at once, so no IN with an empty list is built.
  if (wanted.empty()) return {};
  auto rows = execute_select<Model>(conn, Select::from(table).and_where(in(col("id"), wanted)));
  const auto position = [&](const Model& m) { return std::find(wanted.begin(), wanted.end(), m.id) - wanted.begin(); };
  // The IN lookup returns rows in no set order, so each row is sorted by its id's place in
  // `wanted`: for wanted [9, 4, 7], rows read as 4, 7, 9 sort back to 9, 4, 7. A row deleted
  // between the two statements is simply missing.
  std::sort(rows.begin(), rows.end(), [&](const Model& a, const Model& b) { return position(a) < position(b); });
  return rows;
}

// The scheduled rows of unfinished jobs under the filter; the caller adds the columns.
Select scheduled_of_unfinished_jobs(const TableConfig& tables, const ListFilter& filter) {
  const std::string& scheduled = tables.scheduled_executions;
  const std::string& jobs = tables.jobs;
  auto select = Select::from(scheduled);
  // Only jobs whose finished_at is NULL count as unfinished; this condition needs the join, so it
  // is always made.
  select.inner_join(jobs, eq_col(col(scheduled, "job_id"), col(jobs, "id"))).and_where(is_null(col(jobs, "finished_at")));
  if (filter.class_name) select.and_where(eq(col(jobs, "class_name"), *filter.class_name));
  if (filter.queue_name) select.and_where(eq(col(jobs, "queue_name"), *filter.queue_name));
  return select;
}

// Renders `column AS alias`, so the scheduled row's id is read under a name of its own.
Fragment aliased(Ident column, std::string_view alias) {
  Fragment f(std::move(column));
  f.sql(" AS ").ident_(Ident{"", std::string(alias)});
  return f;
}

}  // namespace

std::vector<failed_executions::Model> failed_page(db::Connection& conn, const TableConfig& tables,
                                                  const ListFilter& filter, Window window) {
  const std::string& failed = tables.failed_executions;
  // Only the failed row's id is selected for the window; rows_of_window fetches the rest.
  return rows_of_window<failed_executions::Model>(
      conn, failed, newest_first(tables, failed, filter).column(col(failed, "id")), window);
}

std::vector<blocked_executions::Model> blocked_page(db::Connection& conn, const TableConfig& tables,
                                                    const ListFilter& filter, Window window) {
  const std::string& blocked = tables.blocked_executions;
  auto select = Select::from(blocked);
  all_columns_of(select, blocked);
  if (filter.class_name) {
    select.inner_join(tables.jobs, eq_col(col(blocked, "job_id"), col(tables.jobs, "id")))
        .and_where(eq(col(tables.jobs, "class_name"), *filter.class_name));
  }
  if (filter.queue_name) select.and_where(eq(col(blocked, "queue_name"), *filter.queue_name));
  select.order(col(blocked, "created_at"), Order::Desc);
  // Unlike failed_page, the whole rows are read in this one windowed statement.
  return execute_select<blocked_executions::Model>(conn, windowed(select, window));
}

std::vector<claimed_executions::Model> claimed_page(db::Connection& conn, const TableConfig& tables,
                                                    const ListFilter& filter, Window window) {
  const std::string& claimed = tables.claimed_executions;
  auto select = newest_first(tables, claimed, filter);
  // The columns are added after the filter's join and qualified to the claimed table, so the rows
  // decode as claimed executions alone.
  return execute_select<claimed_executions::Model>(conn, windowed(all_columns_of(select, claimed), window));
}

std::vector<jobs::Model> finished_page(db::Connection& conn, const TableConfig& tables, const ListFilter& filter,
                                       Window window) {
  // Only finished jobs are listed; the filters apply to the jobs table's own columns, so no join
  // is needed.
  auto ids = Select::from(tables.jobs).column(col("id")).and_where(is_not_null(col("finished_at")));
  if (filter.class_name) ids.and_where(eq(col("class_name"), *filter.class_name));
  if (filter.queue_name) ids.and_where(eq(col("queue_name"), *filter.queue_name));
  ids.order(col("finished_at"), Order::Desc);
  return rows_of_window<jobs::Model>(conn, tables.jobs, std::move(ids), window);
}

std::vector<ScheduledRow> scheduled_page(db::Connection& conn, const TableConfig& tables, const ListFilter& filter,
                                         Window window) {
  const std::string& scheduled = tables.scheduled_executions;
  const std::string& jobs = tables.jobs;
  auto select = scheduled_of_unfinished_jobs(tables, filter);
  // Rows are ordered by scheduled_at, then the job's priority, then job_id, so equal times and
  // priorities still fall into one fixed order.
  select.column(aliased(col(scheduled, "id"), "execution_id"))
      .column(col(scheduled, "job_id"))
      .column(col(scheduled, "scheduled_at"))
      .column(col(jobs, "class_name"))
      .column(col(jobs, "queue_name"))
      .column(col(jobs, "priority"))
      .column(col(jobs, "created_at"))
      .order(col(scheduled, "scheduled_at"))
      .order(col(jobs, "priority"))
      .order(col(scheduled, "job_id"));
  const Rendered r = build_select_sql(conn.backend(), windowed(select, window));
  std::vector<ScheduledRow> rows;
  for (const db::Row& row : conn.query(r.sql, r.params)) {
    // Values are listed in ScheduledRow's field order, and each cell is read by its column name or
    // alias.
    rows.push_back({row.get_i64("execution_id"), row.get_i64("job_id"), row.get_timestamp("scheduled_at"),
                    row.get_string("class_name"), row.get_string("queue_name"), row.get_i32("priority"),
                    row.get_timestamp("created_at")});
  }
  return rows;
}

std::int64_t scheduled_count(db::Connection& conn, const TableConfig& tables, const ListFilter& filter) {
  // Uses the same join and filters as scheduled_page, so the count matches the rows that page can
  // list.
  return execute_count(conn, scheduled_of_unfinished_jobs(tables, filter).column(raw("COUNT(*)")));
}

std::vector<processes::Model> processes_by_ids(db::Connection& conn, const TableConfig& tables,
                                               std::span<const std::int64_t> ids) {
  std::vector<processes::Model> found;
  for_each_chunk(ids, chunk_size(conn.backend()), [&](std::span<const std::int64_t> chunk) {
    auto rows = execute_select<processes::Model>(conn, Select::from(tables.processes).and_where(in(col("id"), chunk)));
    // Ids with no row are left out; results follow chunk order, with each chunk's rows in whatever
    // order the database returns them.
    found.insert(found.end(), rows.begin(), rows.end());
  });
  return found;
}

}  // namespace tavrin::query_builder::dashboard_lists
