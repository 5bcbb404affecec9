/*
 * Helpers shared by the job list pages. They turn a page number into a row window and a row count
 * into a page count, and build the redirect past the last page. They also look jobs up by id,
 * format time spans and fill in the template keys every list needs. They keep no state of their
 * own; the filter option lists come from ControlPlane's cache.
 */
#include "control_plane/list_page.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "db/error.hpp"
#include "url/form.hpp"
#include "utils/duration_text.hpp"

namespace tavrin::control_plane::list_page {
query_builder::dashboard_lists::ListFilter filter_of(const models::Pagination& pagination) {
  return {pagination.class_name, pagination.queue_name};
}

query_builder::dashboard_lists::Window window_of(std::uint64_t page, std::uint64_t page_size, std::uint64_t extra) {
  constexpr auto kLastOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // This relies on page being at least 1, which from_query ensures; page 0 would wrap around to a
  // huge count.
  const std::uint64_t skipped_pages = page - 1;
  // Dividing instead of multiplying keeps the product from overflowing: with page_size 50, any
  // skipped_pages above kLastOffset / 50 pins the offset to kLastOffset. page_size 0 skips the
  // test, and the offset is 0.
  const std::uint64_t offset = page_size != 0 && skipped_pages > kLastOffset / page_size ? kLastOffset
                                                                                        : skipped_pages * page_size;
  return {page_size + extra, offset};
}

std::uint64_t total_pages(std::int64_t count, std::uint64_t page_size) {
  // Computed in double, e.g. 101 rows at 50 per page gives ceil(2.02) = 3; page_size 0 gives
  // infinity or NaN, handled below.
  const double pages = std::ceil(static_cast<double>(count) / static_cast<double>(page_size));
  // Written as !(pages >= 1) so that NaN, zero and negative counts all give 1.
  if (!(pages >= 1)) return 1;
  // Values at or past the uint64 range clamp to its maximum instead of reaching the cast.
  if (pages >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(pages);
}

http::Response redirect_to_last_page(std::string_view base_path, std::string_view path, std::uint64_t last_page,
                                     const models::Pagination& pagination) {
  url::FormPairs query = {{"page", std::to_string(last_page)}};
  if (pagination.class_name) query.emplace_back("class_name", *pagination.class_name);
  if (pagination.queue_name) query.emplace_back("queue_name", *pagination.queue_name);
  http::Response response = http::Response::empty(303);
  // e.g. base_path "/admin", path "failed-jobs" and page 3 give /admin/failed-jobs?page=3 followed
  // by any filters.
  response.headers.add("location", fmt::format("{}/{}?{}", base_path, path, url::serialize_form(query)));
  return response;
}

std::map<std::int64_t, query_builder::jobs::Model> jobs_by_id(db::Connection& conn,
                                                             const query_builder::TableConfig& tables,
                                                             const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, query_builder::jobs::Model> jobs;
  // Ids with no row are absent from the map; if an id comes back twice, emplace keeps the first
  // row.
  for (auto& job : query_builder::jobs::find_by_ids(conn, tables, ids)) jobs.emplace(job.id, std::move(job));
  return jobs;
}

std::int64_t whole_seconds(db::Timestamp later, db::Timestamp earlier) {
  return std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count();
}

std::string duration_text(std::int64_t seconds) {
  // e.g. 3725 s gives "1h 2m" with the seconds dropped, and 125 s gives "2m 5s".
  if (seconds >= 3600) return fmt::format("{}h {}m", seconds / 3600, (seconds / 60) % 60);
  if (seconds >= 60) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
  return fmt::format("{}s", seconds);
}

std::string time_until(db::Timestamp at, db::Timestamp now) {
  // Equal times also count as overdue.
  if (at <= now) return "overdue";
  return "in " + duration_text(whole_seconds(at, now));
}

nlohmann::json list_context(const ControlPlane& state, const models::Pagination& pagination,
                            std::string_view active_page, db::Connection& conn) {
  models::FilterOptions options;
  options.class_names = state.cached_filter_options(FilterKind::ClassNames, conn);
  options.queue_names = state.cached_filter_options(FilterKind::QueueNames, conn);
  return {{"filter_options", options},
          {"current_page_num", pagination.page},
          {"active_page", active_page},
          {"filter_class_name", pagination.class_name},
          {"filter_queue_name", pagination.queue_name}};
}

std::string elapsed_since(std::chrono::steady_clock::time_point start) {
  // This is tavrin::duration_text on a Duration, not this namespace's duration_text on seconds.
  return tavrin::duration_text(Duration::from_chrono(std::chrono::steady_clock::now() - start));
}

std::string rows_key(std::string_view path) {
  std::string key(path);
  // e.g. "in-progress-jobs" becomes "in_progress_jobs".
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

}  // namespace tavrin::control_plane::list_page
