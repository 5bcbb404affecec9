#include "utils/job_params.hpp"

#include <limits>

#include "utils/json_integer.hpp"

namespace tavrin::utils {
namespace {

using nlohmann::json;

// The value when the text is one readable JSON value, else a discarded value.
json read_document(const std::optional<std::string>& text) {
  if (!text) return json(json::value_t::discarded);
  return json::parse(*text, nullptr, /*allow_exceptions=*/false);
}

std::int64_t integer_or_zero(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? 0 : json_integer(*it).value_or(0);
}

// Saturating, so a counter at the top of its range cannot wrap.
std::int64_t plus_one(std::int64_t n) { return n == std::numeric_limits<std::int64_t>::max() ? n : n + 1; }

}  // namespace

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
    for (auto& [key, value] : params.items()) document[key] = std::move(value);
  }
  return document;
}

std::string increment_executions(const std::optional<std::string>& arguments, std::string_view exception_name) {
  json document = read_document(arguments);
  if (!document.is_object()) {
    json kept = document.is_array() ? std::move(document) : json::array();
    document = {{"arguments", std::move(kept)}, {"executions", 0}, {"exception_executions", json::object()}};
  }
  document["executions"] = plus_one(integer_or_zero(document, "executions"));
  json& per_exception = document["exception_executions"];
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
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(json_integer(*count).value_or(0)));
}

}  // namespace tavrin::utils
