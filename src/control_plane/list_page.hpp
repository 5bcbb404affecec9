// What the job list pages share: the page window, the filters, the page
// count, the redirect past the last page, the time texts and the template
// keys every list passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "control_plane/control_plane.hpp"
#include "control_plane/models.hpp"
#include "control_plane/page.hpp"
#include "db/pool.hpp"
#include "db/value.hpp"
#include "http/response.hpp"
#include "logging/log.hpp"
#include "query_builder/dashboard_lists.hpp"

namespace tavrin::control_plane::list_page {

query_builder::dashboard_lists::ListFilter filter_of(const models::Pagination& pagination);
// Rows (page − 1) × page_size on, page_size + extra of them. A page so far out
// that its offset leaves the signed 64-bit range is moved to that range's end,
// which no table reaches, so it reads as an empty page rather than a refused
// statement.
query_builder::dashboard_lists::Window window_of(std::uint64_t page, std::uint64_t page_size, std::uint64_t extra = 0);

// At least 1: 0 rows are one empty page.
std::uint64_t total_pages(std::int64_t count, std::uint64_t page_size);

// 303 to base_path + "/" + path + "?page=N", the class and queue filters
// carried over when present (also when empty), form-encoded.
http::Response redirect_to_last_page(std::string_view base_path, std::string_view path, std::uint64_t last_page,
                                     const models::Pagination& pagination);

// The jobs rows of these ids that still exist, by id.
std::map<std::int64_t, query_builder::jobs::Model> jobs_by_id(db::Connection& conn,
                                                             const query_builder::TableConfig& tables,
                                                             const std::vector<std::int64_t>& ids);

// Whole seconds of later − earlier, the fraction dropped toward zero.
std::int64_t whole_seconds(db::Timestamp later, db::Timestamp earlier);
// "{}h {}m", "{}m {}s" or "{}s" of a number of seconds.
std::string duration_text(std::int64_t seconds);
// "in " + the duration text when `at` is after `now`, else "overdue".
std::string time_until(db::Timestamp at, db::Timestamp now);

// The keys every list passes; the caller adds its rows and its page count.
nlohmann::json list_context(const ControlPlane& state, const models::Pagination& pagination,
                            std::string_view active_page, db::Connection& conn);

// "1.5ms": the time since `start`, as the timing log lines write it.
std::string elapsed_since(std::chrono::steady_clock::time_point start);

// The list's rows key: its path with "_" for "-" ("failed_jobs").
std::string rows_key(std::string_view path);

// What a list that counts its rows answers for a page past the last one.
enum class PastLastPage { redirect, not_found };

// A list that counts its rows. `List` names it: a static constexpr `target`
// (the log target), `path` ("failed-jobs"), `noun` ("failed"), `past_last`,
// and `logs_counts` (whether the found, total and count lines are written).
template <class List>
http::Response serve_counted_list(const ControlPlane& state, const models::Pagination& pagination,
                                  const std::function<nlohmann::json(db::Connection&)>& read_rows,
                                  const std::function<std::int64_t(db::Connection&)>& count_rows) {
  return serve_page(state, page_log<List>, std::string(List::path) + ".html", [&](db::Connection& conn) -> PageRead {
    const auto fetch_started = std::chrono::steady_clock::now();
    nlohmann::json rows = read_rows(conn);
    nlohmann::json context = list_context(state, pagination, List::path, conn);
    TAVRIN_LOG_DEBUG(List::target, "Fetched {} jobs in {}", List::noun, elapsed_since(fetch_started));
    if (List::logs_counts) TAVRIN_LOG_INFO(List::target, "Found {} {} jobs", rows.size(), List::noun);

    const auto count_started = std::chrono::steady_clock::now();
    const std::int64_t count = count_rows(conn);
    if (List::logs_counts) TAVRIN_LOG_INFO(List::target, "Total {} jobs count: {}", List::noun, count);
    const std::uint64_t pages = total_pages(count, state.page_size());
    if (pagination.page > pages) {
      if (List::past_last == PastLastPage::not_found) return http::Response::text(404, "Page not found");
      return redirect_to_last_page(state.base_path(), List::path, pages, pagination);
    }
    if (List::logs_counts) TAVRIN_LOG_DEBUG(List::target, "Fetched count in {}", elapsed_since(count_started));
    context[rows_key(List::path)] = std::move(rows);
    context["total_pages"] = pages;
    return context;
  });
}

}  // namespace tavrin::control_plane::list_page
