#include "control_plane/list_page.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "db/error.hpp"
#include "utils/duration_text.hpp"

namespace tavrin::control_plane::list_page {
namespace {

// application/x-www-form-urlencoded: a blank as "+", every byte but the
// letters, digits and "*-._" as an upper-case escape.
void append_form_encoded(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) && byte < 0x80) {
      out.push_back(c);
    } else if (c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
}

void append_pair(std::string& query, std::string_view key, std::string_view value) {
  if (!query.empty()) query.push_back('&');
  query += key;
  query.push_back('=');
  append_form_encoded(query, value);
}

}  // namespace

query_builder::dashboard_lists::ListFilter filter_of(const models::Pagination& pagination) {
  return {pagination.class_name, pagination.queue_name};
}

query_builder::dashboard_lists::Window window_of(std::uint64_t page, std::uint64_t page_size, std::uint64_t extra) {
  constexpr auto kLastOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t skipped_pages = page - 1;
  const std::uint64_t offset = page_size != 0 && skipped_pages > kLastOffset / page_size ? kLastOffset
                                                                                        : skipped_pages * page_size;
  return {page_size + extra, offset};
}

std::uint64_t total_pages(std::int64_t count, std::uint64_t page_size) {
  const double pages = std::ceil(static_cast<double>(count) / static_cast<double>(page_size));
  if (!(pages >= 1)) return 1;
  if (pages >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(pages);
}

http::Response redirect_to_last_page(std::string_view base_path, std::string_view path, std::uint64_t last_page,
                                     const models::Pagination& pagination) {
  std::string query;
  append_pair(query, "page", std::to_string(last_page));
  if (pagination.class_name) append_pair(query, "class_name", *pagination.class_name);
  if (pagination.queue_name) append_pair(query, "queue_name", *pagination.queue_name);
  http::Response response = http::Response::empty(303);
  response.headers.add("location", fmt::format("{}/{}?{}", base_path, path, query));
  return response;
}

std::map<std::int64_t, query_builder::jobs::Model> jobs_by_id(db::Connection& conn,
                                                             const query_builder::TableConfig& tables,
                                                             const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, query_builder::jobs::Model> jobs;
  for (auto& job : query_builder::jobs::find_by_ids(conn, tables, ids)) jobs.emplace(job.id, std::move(job));
  return jobs;
}

std::int64_t whole_seconds(db::Timestamp later, db::Timestamp earlier) {
  return std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count();
}

std::string duration_text(std::int64_t seconds) {
  if (seconds >= 3600) return fmt::format("{}h {}m", seconds / 3600, (seconds / 60) % 60);
  if (seconds >= 60) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
  return fmt::format("{}s", seconds);
}

std::string time_until(db::Timestamp at, db::Timestamp now) {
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
  return tavrin::duration_text(Duration::from_chrono(std::chrono::steady_clock::now() - start));
}

std::string rows_key(std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

}  // namespace tavrin::control_plane::list_page
