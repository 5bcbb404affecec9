/*
 * Builds and updates the JSON job document kept in a jobs row. call_document writes the bulk form
 * directly as text. enqueued_document parses the client's call arguments and overlays the job's
 * fields on the defaults of build_job_params. increment_executions and get_exception_executions
 * read a stored document tolerantly, treating unreadable text as an empty document instead of
 * failing.
 */
#include "core/job_document.hpp"

#include <limits>

#include <fmt/format.h>

#include "error/error.hpp"
#include "utils/datetime_text.hpp"
#include "utils/json_integer.hpp"

namespace tavrin::core {
namespace {

using nlohmann::json;
using utils::json_integer;

// The value when the text is one readable JSON value, else a discarded value.
json read_document(const std::optional<std::string>& text) {
  // A missing text and a parse failure both yield a discarded value, which is_object() rejects.
  if (!text) return json(json::value_t::discarded);
  return json::parse(*text, nullptr, /*allow_exceptions=*/false);
}

std::int64_t integer_or_zero(const json& object, std::string_view key) {
  const auto it = object.find(key);
  // A present key whose value json_integer does not accept, for example a string, counts as 0.
  return it == object.end() ? 0 : json_integer(*it).value_or(0);
}

// Saturating, so a counter at the top of its range cannot wrap.
std::int64_t plus_one(std::int64_t n) { return n == std::numeric_limits<std::int64_t>::max() ? n : n + 1; }

}  // namespace

// Each string field goes through json(...).dump() so it comes out quoted and escaped; the literal
// braces are doubled for fmt.
std::string call_document(const json& call_arguments, const CallDocumentFields& fields) {
  // Written key by key in sorted order: the keys are fixed, and a bulk
  // enqueue writes one document per job.
  return fmt::format(R"({{"arguments":{},"continuation":{{}},"job_class":{},"job_id":{},"priority":{},)"
                     R"("queue_name":{},"resumptions":0}})",
                     call_arguments.dump(), json(fields.class_name).dump(), json(fields.job_id).dump(),
                     fields.priority, json(fields.queue_name).dump());
}

std::string enqueued_document(const JobRecord& job, db::Timestamp enqueued_at) {
  json arguments;
  try {
    arguments = json::parse(job.arguments);
  } catch (const json::parse_error& e) {
    // The parse error text is kept so the caller sees where the arguments broke.
    throw TavrinError::body_failure(std::string("Invalid JSON in arguments: ") + e.what());
  }
  // provider_job_id takes the same value as job_id.
  json params = {
      {"job_class", job.class_name},
      {"job_id", job.active_job_id},
      {"provider_job_id", job.active_job_id},
      {"queue_name", job.queue_name},
      {"priority", job.priority},
      {"arguments", std::move(arguments)},
      {"enqueued_at", utils::format_document_datetime(enqueued_at)},
  };
  return build_job_params(std::move(params)).dump();
}

json build_job_params(json params) {
  json document = {
      {"job_class", ""},
      {"job_id", nullptr},
      {"provider_job_id", ""},
      {"queue_name", "default"},
      {"priority", 0},
      {"arguments", json::array()},
      {"executions", 0},
      {"exception_executions", json::object()},
      {"locale", "en"},
      {"timezone", "UTC"},
      {"scheduled_at", nullptr},
      {"enqueued_at", nullptr},
  };
  if (params.is_object()) {
    // Entries of params replace defaults key by key; for example params {"priority":5,"x":1} gives
    // priority 5, keeps the other eleven defaults and adds x.
    for (auto& [key, value] : params.items()) document[key] = std::move(value);
  }
  return document;
}

std::string increment_executions(const std::optional<std::string>& arguments, std::string_view exception_name) {
  json document = read_document(arguments);
  if (!document.is_object()) {
    // A stored array such as [1,2] becomes
    // {"arguments":[1,2],"executions":0,"exception_executions":{}} before counting, so after the
    // increments below executions is 1.
    json kept = document.is_array() ? std::move(document) : json::array();
    document = {{"arguments", std::move(kept)}, {"executions", 0}, {"exception_executions", json::object()}};
  }
  document["executions"] = plus_one(integer_or_zero(document, "executions"));
  json& per_exception = document["exception_executions"];
  // A non-object exception_executions is replaced, and its old value is dropped.
  if (!per_exception.is_object()) per_exception = json::object();
  const std::string name(exception_name);
  per_exception[name] = plus_one(integer_or_zero(per_exception, name));
  try {
    return document.dump();
  } catch (const json::exception&) {
    return "{}";  // only an exception name that is not UTF-8 gets here
  }
}

std::int32_t get_exception_executions(const std::optional<std::string>& arguments,
                                      std::string_view exception_name) {
  const json document = read_document(arguments);
  if (!document.is_object()) return 0;
  const auto per_exception = document.find("exception_executions");
  if (per_exception == document.end() || !per_exception->is_object()) return 0;
  const auto count = per_exception->find(exception_name);
  if (count == per_exception->end()) return 0;
  // Going through uint32 keeps the low 32 bits: a stored 4294967297 reads as 1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(json_integer(*count).value_or(0)));
}

}  // namespace tavrin::core
