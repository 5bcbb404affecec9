/*
 * View models for the dashboard templates. Each to_json writes a struct as a JSON object keyed by
 * its field names. Pagination::from_query reads a list's query string into a Pagination, or into
 * the reason it was refused. The page is parsed strictly as an unsigned decimal and raised to at
 * least 1, while the filters are taken as given. debug_text renders a Pagination for the logs,
 * with Some(...) or None for each optional field.
 */
#include "control_plane/models.hpp"

#include <charconv>

#include <fmt/format.h>

#include "error/debug_text.hpp"
#include "url/percent.hpp"

namespace tavrin::control_plane::models {

// Percent-encodes the name with the Slug set so it can stand in a URL path.
std::string queue_slug(std::string_view name) { return url::percent_encode(name, url::EncodeSet::Slug); }

// Field lists written once: the object's keys are the field names.
#define TAVRIN_VIEW_FIELD(field) j[#field] = v.field;

void to_json(nlohmann::json& j, const QueueInfo& v) {
  // Each to_json starts from an empty object, so no key from an earlier value of j survives.
  j = nlohmann::json::object();
  // Each field becomes one key with its own name, e.g. {"name": ..., "slug": ..., "jobs_count":
  // ...}, its value converted by the JSON library.
  TAVRIN_VIEW_FIELD(name) TAVRIN_VIEW_FIELD(slug) TAVRIN_VIEW_FIELD(jobs_count) TAVRIN_VIEW_FIELD(status)
  TAVRIN_VIEW_FIELD(concurrency_limit)
}

void to_json(nlohmann::json& j, const FilterOptions& v) {
  j = nlohmann::json::object();
  TAVRIN_VIEW_FIELD(class_names) TAVRIN_VIEW_FIELD(queue_names)
}

void to_json(nlohmann::json& j, const FailedJobInfo& v) {
  j = nlohmann::json::object();
  TAVRIN_VIEW_FIELD(id) TAVRIN_VIEW_FIELD(queue_name) TAVRIN_VIEW_FIELD(class_name) TAVRIN_VIEW_FIELD(priority)
  TAVRIN_VIEW_FIELD(error) TAVRIN_VIEW_FIELD(failed_at)
}

void to_json(nlohmann::json& j, const InProgressJobInfo& v) {
  j = nlohmann::json::object();
  TAVRIN_VIEW_FIELD(id) TAVRIN_VIEW_FIELD(job_id) TAVRIN_VIEW_FIELD(queue_name) TAVRIN_VIEW_FIELD(class_name)
  TAVRIN_VIEW_FIELD(priority) TAVRIN_VIEW_FIELD(worker_info) TAVRIN_VIEW_FIELD(started_at) TAVRIN_VIEW_FIELD(runtime)
}

void to_json(nlohmann::json& j, const QueueJobInfo& v) {
  j = nlohmann::json::object();
  TAVRIN_VIEW_FIELD(id) TAVRIN_VIEW_FIELD(class_name) TAVRIN_VIEW_FIELD(priority) TAVRIN_VIEW_FIELD(created_at)
}

void to_json(nlohmann::json& j, const ScheduledJobInfo& v) {
  j = nlohmann::json::object();
  TAVRIN_VIEW_FIELD(id) TAVRIN_VIEW_FIELD(job_id) TAVRIN_VIEW_FIELD(queue_name) TAVRIN_VIEW_FIELD(class_name)
  TAVRIN_VIEW_FIELD(priority) TAVRIN_VIEW_FIELD(created_at) TAVRIN_VIEW_FIELD(scheduled_at)
  TAVRIN_VIEW_FIELD(scheduled_in)
}

void to_json(nlohmann::json& j, const BlockedJobInfo& v) {
  j = nlohmann::json::object();
  TAVRIN_VIEW_FIELD(id) TAVRIN_VIEW_FIELD(job_id) TAVRIN_VIEW_FIELD(queue_name) TAVRIN_VIEW_FIELD(class_name)
  TAVRIN_VIEW_FIELD(priority) TAVRIN_VIEW_FIELD(concurrency_key) TAVRIN_VIEW_FIELD(created_at)
  TAVRIN_VIEW_FIELD(waiting_time) TAVRIN_VIEW_FIELD(expires_at)
}

void to_json(nlohmann::json& j, const FinishedJobInfo& v) {
  j = nlohmann::json::object();
  TAVRIN_VIEW_FIELD(id) TAVRIN_VIEW_FIELD(queue_name) TAVRIN_VIEW_FIELD(class_name) TAVRIN_VIEW_FIELD(priority)
  TAVRIN_VIEW_FIELD(created_at) TAVRIN_VIEW_FIELD(finished_at) TAVRIN_VIEW_FIELD(runtime)
}

void to_json(nlohmann::json& j, const ExecutionHistoryItem& v) {
  j = nlohmann::json::object();
  TAVRIN_VIEW_FIELD(attempt) TAVRIN_VIEW_FIELD(timestamp) TAVRIN_VIEW_FIELD(status) TAVRIN_VIEW_FIELD(error)
}

void to_json(nlohmann::json& j, const JobDetailsInfo& v) {
  j = nlohmann::json::object();
  // A JobDetailsInfo field not listed here does not reach the template context.
  TAVRIN_VIEW_FIELD(id) TAVRIN_VIEW_FIELD(queue_name) TAVRIN_VIEW_FIELD(class_name) TAVRIN_VIEW_FIELD(priority)
  TAVRIN_VIEW_FIELD(status) TAVRIN_VIEW_FIELD(created_at) TAVRIN_VIEW_FIELD(failed_at) TAVRIN_VIEW_FIELD(scheduled_at)
  TAVRIN_VIEW_FIELD(scheduled_in) TAVRIN_VIEW_FIELD(concurrency_key) TAVRIN_VIEW_FIELD(waiting_time)
  TAVRIN_VIEW_FIELD(expires_at) TAVRIN_VIEW_FIELD(started_at) TAVRIN_VIEW_FIELD(runtime) TAVRIN_VIEW_FIELD(worker_id)
  TAVRIN_VIEW_FIELD(finished_at) TAVRIN_VIEW_FIELD(error) TAVRIN_VIEW_FIELD(backtrace) TAVRIN_VIEW_FIELD(arguments)
  TAVRIN_VIEW_FIELD(context) TAVRIN_VIEW_FIELD(execution_id) TAVRIN_VIEW_FIELD(execution_history)
}

void to_json(nlohmann::json& j, const WorkerInfo& v) {
  j = nlohmann::json::object();
  TAVRIN_VIEW_FIELD(id) TAVRIN_VIEW_FIELD(name) TAVRIN_VIEW_FIELD(kind) TAVRIN_VIEW_FIELD(hostname)
  TAVRIN_VIEW_FIELD(pid) TAVRIN_VIEW_FIELD(created_at) TAVRIN_VIEW_FIELD(last_heartbeat_at)
  TAVRIN_VIEW_FIELD(seconds_since_heartbeat) TAVRIN_VIEW_FIELD(status) TAVRIN_VIEW_FIELD(quiet)
  TAVRIN_VIEW_FIELD(revision) TAVRIN_VIEW_FIELD(memory)
}

void to_json(nlohmann::json& j, const RecurringTaskInfo& v) {
  j = nlohmann::json::object();
  TAVRIN_VIEW_FIELD(id) TAVRIN_VIEW_FIELD(key) TAVRIN_VIEW_FIELD(class_name) TAVRIN_VIEW_FIELD(schedule)
  TAVRIN_VIEW_FIELD(queue_name) TAVRIN_VIEW_FIELD(priority) TAVRIN_VIEW_FIELD(description)
  TAVRIN_VIEW_FIELD(last_run_at) TAVRIN_VIEW_FIELD(next_run_at)
}

#undef TAVRIN_VIEW_FIELD

namespace {

// The reasons are those of an unsigned decimal read.
std::variant<std::uint64_t, std::string> parse_page(std::string_view text) {
  // An empty page value is refused rather than defaulted to 1.
  if (text.empty()) return std::string("cannot parse integer from empty string");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // e.g. "99999999999999999999" is past the uint64 range and gets this reason.
  if (error == std::errc::result_out_of_range) return std::string("number too large to fit in target type");
  // Trailing text after the digits, as in "3a", or a leading sign, as in "-5", is refused with the
  // invalid-digit reason.
  if (error != std::errc() || end != text.data() + text.size() || text.front() == '+' || text.front() == '-')
    return std::string("invalid digit found in string");
  return value;
}

std::optional<std::string> text_of(const http::QueryMap& query, std::string_view key) {
  const auto it = query.find(key);
  if (it == query.end()) return std::nullopt;
  // A key that is present with an empty value gives an empty string, not none.
  return it->second;
}

std::string optional_debug(const std::optional<std::string>& value) {
  // e.g. Some("x") with debug_quoted's quoting, or None.
  return value ? fmt::format("Some({})", debug_quoted(*value)) : std::string("None");
}

}  // namespace

std::variant<Pagination, std::string> Pagination::from_query(const http::QueryMap& query,
                                                              const http::KeySet& repeated_keys) {
  // Any of these keys given twice refuses the whole query: page=1&page=2 gives "duplicate field
  // `page`".
  for (const std::string_view key : {"page", "class_name", "queue_name", "status", "since", "until", "error_like"}) {
    if (repeated_keys.contains(key)) return fmt::format("duplicate field `{}`", key);
  }
  Pagination p;
  // Without a page key the page keeps Pagination's default.
  if (const auto page = text_of(query, "page")) {
    auto parsed = parse_page(*page);
    if (auto* reason = std::get_if<std::string>(&parsed)) return std::move(*reason);
    // page=0 is accepted and read as page 1.
    p.page = std::max<std::uint64_t>(std::get<std::uint64_t>(parsed), 1);
  }
  // Filters are kept as given, so an empty value still counts as a filter.
  p.class_name = text_of(query, "class_name");
  p.queue_name = text_of(query, "queue_name");
  p.status = text_of(query, "status");
  p.since = text_of(query, "since");
  p.until = text_of(query, "until");
  p.error_like = text_of(query, "error_like");
  return p;
}

std::string Pagination::debug_text() const {
  // Doubled braces print literal braces in the fmt format string.
  return fmt::format(
      "Pagination {{ page: {}, class_name: {}, queue_name: {}, status: {}, since: {}, until: {}, error_like: {} }}",
      page, optional_debug(class_name), optional_debug(queue_name), optional_debug(status), optional_debug(since),
      optional_debug(until), optional_debug(error_like));
}

}  // namespace tavrin::control_plane::models
