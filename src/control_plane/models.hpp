// The records that page handlers hand to the templates, the query-string
// record of the list pages, and the queue slug used in element ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/percent.hpp"

// An absent optional is written as null and read back from null.
template <class T>
struct nlohmann::adl_serializer<std::optional<T>> {
  static void to_json(json& j, const std::optional<T>& value) {
    if (value)
      j = *value;
    else
      j = nullptr;
  }
  static void from_json(const json& j, std::optional<T>& value) {
    if (j.is_null())
      value.reset();
    else
      value = j.get<T>();
  }
};

namespace tavrin::control_plane::models {

// The text of a queue name usable inside an element id: ASCII letters,
// digits, "_" and "-" as they are, every other byte as "%XX".
std::string queue_slug(std::string_view name);

struct QueueInfo {
  std::string name;
  std::string slug;
  std::int64_t jobs_count = 0;
  std::string status;  // "active" or "paused"
  std::optional<std::int32_t> concurrency_limit;
};

struct FilterOptions {
  std::vector<std::string> class_names;
  std::vector<std::string> queue_names;
};

struct FailedJobInfo {
  std::int64_t id = 0;
  std::string queue_name;
  std::string class_name;
  std::int32_t priority = 0;
  std::string error;
  std::string failed_at;
};

struct InProgressJobInfo {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::string queue_name;
  std::string class_name;
  std::int32_t priority = 0;
  std::string worker_info;
  std::string started_at;
  std::string runtime;
};

struct QueueJobInfo {
  std::int64_t id = 0;
  std::string class_name;
  std::int32_t priority = 0;
  std::string created_at;
};

struct ScheduledJobInfo {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::string queue_name;
  std::string class_name;
  std::int32_t priority = 0;
  std::string created_at;
  std::string scheduled_at;
  std::string scheduled_in;
};

struct BlockedJobInfo {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::string queue_name;
  std::string class_name;
  std::int32_t priority = 0;
  std::string concurrency_key;
  std::string created_at;
  std::string waiting_time;
  std::optional<std::string> expires_at;
};

struct FinishedJobInfo {
  std::int64_t id = 0;
  std::string queue_name;
  std::string class_name;
  std::int32_t priority = 0;
  std::string created_at;
  std::string finished_at;
  std::string runtime;
};

struct ExecutionHistoryItem {
  std::int32_t attempt = 0;
  std::string timestamp;
  std::string status;
  std::optional<std::string> error;
};

struct JobDetailsInfo {
  std::int64_t id = 0;
  std::string queue_name;
  std::string class_name;
  std::int32_t priority = 0;
  std::string status;
  std::string created_at;
  std::optional<std::string> failed_at;
  std::optional<std::string> scheduled_at;
  std::optional<std::string> scheduled_in;
  std::optional<std::string> concurrency_key;
  std::optional<std::string> waiting_time;
  std::optional<std::string> expires_at;
  std::optional<std::string> started_at;
  std::optional<std::string> runtime;
  std::optional<std::string> worker_id;
  std::optional<std::string> finished_at;
  std::optional<std::string> error;
  std::optional<std::string> backtrace;
  std::string arguments;
  std::optional<std::string> context;
  std::optional<std::int64_t> execution_id;
  std::vector<ExecutionHistoryItem> execution_history;
};

struct WorkerInfo {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  std::string hostname;
  std::int32_t pid = 0;
  std::string created_at;
  std::string last_heartbeat_at;
  std::int64_t seconds_since_heartbeat = 0;
  std::string status;  // "alive" or "dead"
  bool quiet = false;
  std::optional<std::string> revision;
  std::optional<std::string> memory;
};

struct RecurringTaskInfo {
  std::int64_t id = 0;
  std::string key;
  std::string class_name;
  std::string schedule;
  std::string queue_name;
  std::int32_t priority = 0;
  std::optional<std::string> description;
  std::optional<std::string> last_run_at;
  std::optional<std::string> next_run_at;
};

// Each record as the template object of its fields, an absent optional as null.
void to_json(nlohmann::json& j, const QueueInfo& v);
void to_json(nlohmann::json& j, const FilterOptions& v);
void to_json(nlohmann::json& j, const FailedJobInfo& v);
void to_json(nlohmann::json& j, const InProgressJobInfo& v);
void to_json(nlohmann::json& j, const QueueJobInfo& v);
void to_json(nlohmann::json& j, const ScheduledJobInfo& v);
void to_json(nlohmann::json& j, const BlockedJobInfo& v);
void to_json(nlohmann::json& j, const FinishedJobInfo& v);
void to_json(nlohmann::json& j, const ExecutionHistoryItem& v);
void to_json(nlohmann::json& j, const JobDetailsInfo& v);
void to_json(nlohmann::json& j, const WorkerInfo& v);
void to_json(nlohmann::json& j, const RecurringTaskInfo& v);

// The query of the list pages and the bulk actions.
struct Pagination {
  std::uint64_t page = 1;  // at least 1
  std::optional<std::string> class_name;
  std::optional<std::string> queue_name;
  std::optional<std::string> status;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> error_like;

  // From the decoded query: one of the seven keys given more than once
  // ("duplicate field `page`") or a "page" that is no unsigned decimal number
  // gives the reason instead; a page of 0 reads as 1; other keys are ignored,
  // repeated or not.
  static std::variant<Pagination, std::string> from_query(const http::QueryMap& query,
                                                          const http::KeySet& repeated_keys);

  // "Pagination { page: 1, class_name: None, ... }", as log records show it.
  std::string debug_text() const;

  bool operator==(const Pagination&) const = default;
};

}  // namespace tavrin::control_plane::models
