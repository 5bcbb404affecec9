/*
 * Computes the dashboard's overview figures: finished and created counts over a time window,
 * per-queue and per-class totals, recent failures, table sizes and process heartbeats. The window
 * aggregates are hand-written SQL, formatted per backend with numbered placeholders and each
 * dialect's own duration arithmetic; the simpler counts go through the query builder. Many cells
 * are read through cell_or, so a cell that throws db::DbError yields a fallback value instead of
 * failing the page.
 */
#include "query_builder/dashboard_overview.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "db/error.hpp"
#include "db/quote.hpp"
#include "query_builder/execute.hpp"
#include "query_builder/index_names.hpp"
#include "query_builder/render.hpp"

namespace tavrin::query_builder::dashboard_overview {
namespace {

// A cell read leniently: a page still lists a row whose cell cannot be read.
template <typename T, typename Read>
T cell_or(Read&& read, T fallback) {
  // Only db::DbError is caught; any other exception from `read` still propagates.
  try {
    return read();
  } catch (const db::DbError&) {
    return fallback;
  }
}

// Seconds from `created` to `finished` as each dialect computes them.
std::string seconds_between(db::Backend backend, std::string_view created, std::string_view finished) {
  switch (backend) {
    case db::Backend::MySql:
      // MySQL takes start, then end; the other dialects subtract start from end.
      return fmt::format("TIMESTAMPDIFF(SECOND, {}, {})", created, finished);
    case db::Backend::Postgres:
      return fmt::format("EXTRACT(EPOCH FROM ({} - {}))", finished, created);
    case db::Backend::Sqlite:
      // julianday gives days, so a difference of 0.5 becomes 43200 seconds.
      return fmt::format("(julianday({}) - julianday({})) * 86400", finished, created);
  }
  return {};
}

// A grouping column. SQLite would rather walk the column's own index in
// group order over the whole table than the created_at range the window
// asks for; the unary plus takes that index out of its choice.
std::string group_key(db::Backend backend, std::string_view column) {
  // On PostgreSQL or MySQL this is just the quoted column name.
  return (backend == db::Backend::Sqlite ? "+" : "") + db::quote_ident(backend, column);
}

// MySQL likewise walks a grouping column's own index (queue_priority or
// class_name), one row lookup per job of the whole table; told not to, it
// reads the window from the created_at index alone.
std::string group_order_index_hint(db::Backend backend, const query_builder::TableConfig& tables) {
  // Other backends get an empty string, so the formatted FROM clause carries no hint.
  if (backend != db::Backend::MySql) return {};
  return " IGNORE INDEX FOR GROUP BY (" +
         db::quote_ident(backend, index_name(backend, tables.jobs, "queue_priority")) + ", " +
         db::quote_ident(backend, index_name(backend, tables.jobs, "class_name")) + ")";
}

std::string placeholder(db::Backend backend, std::size_t index) {
  std::string out;
  db::append_placeholder(out, backend, index);
  return out;
}

}  // namespace

FinishedWindow finished_window(db::Connection& conn, const query_builder::TableConfig& tables, db::Timestamp from,
                               db::Timestamp to, bool average_unbounded) {
  const db::Backend backend = conn.backend();
  // When bounded (average_unbounded false), params end up as [from, to, from, to, from, to]:
  // placeholders 1 to 4 feed the count and the mean, and 5 and 6 the WHERE range. When unbounded,
  // they are [from, to, from, from] and the WHERE reads its lower bound from placeholder 4, which
  // is why that index is derived from params.size().
  db::Params params{from, to, from};
  std::string averaged_up_to;
  std::string read_up_to;
  // Bounding adds finished_at <= to to both the mean and the WHERE. When unbounded, the mean takes
  // every job finished after `from`, while the count stays within [from, to).
  if (!average_unbounded) {
    averaged_up_to = " AND finished_at <= " + placeholder(backend, 4);
    read_up_to = " AND finished_at <= " + placeholder(backend, 6);
    params.push_back(to);
  }
  // Each value is pushed in the order its placeholder appears in the text.
  params.push_back(from);
  if (!average_unbounded) params.push_back(to);
  // The count's bounds and the mean's differ at the edges; both are read
  // from the range that holds either.
  const std::string sql = fmt::format(
      "SELECT COUNT(CASE WHEN finished_at >= {} AND finished_at < {} THEN 1 END) AS finished, "
      "AVG(CASE WHEN finished_at > {}{} THEN {} END) AS avg_duration FROM {} "
      "WHERE finished_at IS NOT NULL AND finished_at >= {}{}",
      placeholder(backend, 1), placeholder(backend, 2), placeholder(backend, 3), averaged_up_to,
      seconds_between(backend, "created_at", "finished_at"), db::quote_ident(backend, tables.jobs),
      placeholder(backend, params.size() - (average_unbounded ? 0 : 1)), read_up_to);
  const auto row = conn.query_one(sql, params);
  // No row yields the default FinishedWindow.
  if (!row) return {};
  // The count is read strictly; only the mean falls back to empty if its cell cannot be read.
  return {row->get_i64("finished"),
          cell_or([&] { return row->get_opt_f64("avg_duration"); }, std::optional<double>{})};
}

std::int64_t count_live_processes(db::Connection& conn, const query_builder::TableConfig& tables,
                                  db::Timestamp cutoff) {
  return execute_count(conn, Select::from(tables.processes)
                                 .column(raw("COUNT(*)"))
                                 .and_where(ge(col("last_heartbeat_at"), cutoff)));
}

CreatedWindow created_window(db::Connection& conn, const query_builder::TableConfig& tables, db::Timestamp after,
                             db::Timestamp now, std::uint64_t class_limit) {
  const db::Backend backend = conn.backend();
  // Durations are summed rather than averaged so that a queue's mean can be
  // put together from its classes' groups. The rows created exactly at the
  // window start are read too, for the count of jobs created in [after, now).
  const std::string sql = fmt::format(
      "SELECT queue_name, class_name, COUNT(CASE WHEN created_at > {0} THEN 1 END) AS total_jobs, "
      "COUNT(CASE WHEN created_at > {1} THEN finished_at END) AS jobs_processed, "
      "SUM(CASE WHEN created_at > {2} AND finished_at IS NOT NULL THEN {3} END) AS duration_sum, "
      "COUNT(CASE WHEN created_at < {4} THEN 1 END) AS created_before_now "
      "FROM {5}{6} WHERE created_at >= {7} GROUP BY {8}, {9}",
      placeholder(backend, 1), placeholder(backend, 2), placeholder(backend, 3),
      seconds_between(backend, "created_at", "finished_at"), placeholder(backend, 4),
      db::quote_ident(backend, tables.jobs), group_order_index_hint(backend, tables), placeholder(backend, 5),
      group_key(backend, "queue_name"), group_key(backend, "class_name"));
  CreatedWindow window;
  std::vector<double> duration_sums;
  // Placeholders 1 to 3 and 5 take `after`, and 4 takes `now`. The WHERE includes rows created
  // exactly at `after`, total_jobs counts only later ones, and created_before_now counts those
  // before `now`.
  for (const db::Row& row : conn.query(sql, {after, after, after, now, after})) {
    // Added before the zero check below, so a group whose rows all sit exactly at `after` still
    // counts toward `created`.
    window.created += row.get_i64("created_before_now");
    const std::int64_t total = cell_or([&] { return row.get_i64("total_jobs"); }, std::int64_t{0});
    // A group with no job created after `after` adds no queue or class entry.
    if (total == 0) continue;
    const std::string queue = cell_or([&] { return row.get_string("queue_name"); }, std::string{});
    const std::string class_name = cell_or([&] { return row.get_string("class_name"); }, std::string{});
    const std::int64_t processed = cell_or([&] { return row.get_i64("jobs_processed"); }, std::int64_t{0});
    const double duration_sum =
        cell_or([&] { return row.get_opt_f64("duration_sum"); }, std::optional<double>{}).value_or(0);

    // Each queue keeps the position where it was first seen; duration_sums runs parallel to
    // window.queues by index.
    auto figures = std::find_if(window.queues.begin(), window.queues.end(),
                                [&](const QueueFigures& known) { return known.queue_name == queue; });
    if (figures == window.queues.end()) {
      window.queues.push_back({queue, 0, std::nullopt, 0, 0});
      duration_sums.push_back(0);
      figures = std::prev(window.queues.end());
    }
    figures->total_jobs += total;
    figures->jobs_processed += processed;
    duration_sums[static_cast<std::size_t>(figures - window.queues.begin())] += duration_sum;

    auto counted = std::find_if(window.top_classes.begin(), window.top_classes.end(),
                                [&](const ClassCount& known) { return known.class_name == class_name; });
    // A new class is appended, since `counted` is the end iterator here.
    if (counted == window.top_classes.end()) counted = window.top_classes.insert(counted, {class_name, 0});
    counted->count += total;
  }
  // The mean divides summed seconds by processed jobs, and both cover only finished rows: 120
  // seconds over 4 jobs gives 30. A queue with no processed jobs keeps no mean.
  for (std::size_t i = 0; i < window.queues.size(); ++i)
    if (window.queues[i].jobs_processed > 0)
      window.queues[i].avg_duration = duration_sums[i] / static_cast<double>(window.queues[i].jobs_processed);

  // The sort is stable, so classes with equal counts stay in first-seen order before the list is
  // cut to class_limit.
  std::stable_sort(window.top_classes.begin(), window.top_classes.end(),
                   [](const ClassCount& a, const ClassCount& b) { return a.count > b.count; });
  if (window.top_classes.size() > class_limit) window.top_classes.resize(class_limit);

  // Failures counted from their own (smaller) table, joined to their jobs by
  // key, rather than probed once per job of the window.
  const std::string failed_sql = fmt::format(
      "SELECT j.queue_name, COUNT(*) AS failed_jobs FROM {} f JOIN {} j ON j.id = f.job_id "
      "WHERE j.created_at > {} GROUP BY j.queue_name",
      db::quote_ident(backend, tables.failed_executions), db::quote_ident(backend, tables.jobs),
      placeholder(backend, 1));
  // Failed counts are matched to queues by name. A queue without a window entry is ignored, and a
  // queue without failures keeps the zero it was created with. The join's created_at > after
  // matches total_jobs and has no upper bound at `now`.
  for (const db::Row& row : conn.query(failed_sql, {after})) {
    const std::string name = cell_or([&] { return row.get_string("queue_name"); }, std::string{});
    for (QueueFigures& figures : window.queues)
      if (figures.queue_name == name) figures.failed_jobs = cell_or([&] { return row.get_i64("failed_jobs"); }, std::int64_t{0});
  }
  return window;
}

std::vector<RecentFailure> recent_failures(db::Connection& conn, const query_builder::TableConfig& tables,
                                           db::Timestamp after, std::uint64_t limit) {
  const db::Backend backend = conn.backend();
  // The limit is an integer written straight into the text; only `after` is bound.
  const std::string sql = fmt::format(
      "SELECT j.id AS id, j.class_name, j.queue_name, f.created_at AS failed_at, f.error "
      "FROM {} f JOIN {} j ON f.job_id = j.id WHERE f.created_at > {} ORDER BY f.created_at DESC LIMIT {}",
      db::quote_ident(backend, tables.failed_executions), db::quote_ident(backend, tables.jobs),
      placeholder(backend, 1), limit);
  std::vector<RecentFailure> out;
  for (const db::Row& row : conn.query(sql, {after})) {
    // The id reported is the job's, not the failure row's.
    out.push_back({cell_or([&] { return row.get_i64("id"); }, std::int64_t{0}),
                   cell_or([&] { return row.get_string("class_name"); }, std::string{}),
                   cell_or([&] { return row.get_string("queue_name"); }, std::string{}),
                   cell_or([&] { return row.get_opt_timestamp("failed_at"); }, std::optional<db::Timestamp>{}),
                   cell_or([&] { return row.get_string("error"); }, std::string{})});
  }
  return out;
}

std::optional<db::Timestamp> oldest_created_at(db::Connection& conn, const std::string& execution_table) {
  // The row with the lowest id is the one reported; an empty table gives nullopt.
  Select select = Select::from(execution_table).column(col("created_at")).order(col("id")).limit_to(1);
  const Rendered rendered = build_select_sql(conn.backend(), select);
  const auto row = conn.query_one(rendered.sql, rendered.params);
  if (!row) return std::nullopt;
  return cell_or([&] { return row->get_opt_timestamp("created_at"); }, std::optional<db::Timestamp>{});
}

std::int64_t count_rows(db::Connection& conn, const std::string& table) {
  return execute_count(conn, Select::from(table).column(raw("COUNT(*)")));
}

std::vector<KindHeartbeat> latest_heartbeat_by_kind(db::Connection& conn, const query_builder::TableConfig& tables) {
  // MAX is aliased back to last_heartbeat_at, so the cell is read under that name; one row comes
  // back per kind.
  Select select = Select::from(tables.processes)
                      .column(col("kind"))
                      .column(raw("MAX(").ident_(col("last_heartbeat_at")).sql(") AS ").ident_(col("last_heartbeat_at")))
                      .group(col("kind"));
  const Rendered rendered = build_select_sql(conn.backend(), select);
  std::vector<KindHeartbeat> out;
  for (const db::Row& row : conn.query(rendered.sql, rendered.params))
    out.push_back({row.get_string("kind"), row.get_timestamp("last_heartbeat_at")});
  return out;
}

}  // namespace tavrin::query_builder::dashboard_overview
