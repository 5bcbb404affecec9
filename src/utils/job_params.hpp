// The job arguments document: the JSON object in a jobs row's `arguments`
// column. Its objects are written compactly with keys in ascending byte order
// at every depth (nlohmann::json's default object is ordered by key).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin::utils {

// The twelve default keys (job_class "", job_id null, provider_job_id "",
// queue_name "default", priority 0, arguments [], executions 0,
// exception_executions {}, locale "en", timezone "UTC", scheduled_at null,
// enqueued_at null) overlaid with the entries of `params`; a `params` that is
// not an object is ignored. Further keys are kept as they are.
nlohmann::json build_job_params(nlohmann::json params);

// The document text after one more failed execution with `exception_name`:
// `executions` and exception_executions[exception_name] go up by one (from 0
// when missing or not an integer). A stored array becomes the `arguments` of a
// new document; anything else unreadable becomes a new document. Never fails.
std::string increment_executions(const std::optional<std::string>& arguments, std::string_view exception_name);

// exception_executions[exception_name] of a stored document (its low 32 bits);
// 0 when anything on the way is missing or malformed.
std::int32_t get_exception_executions(const std::optional<std::string>& arguments,
                                      std::string_view exception_name);

}  // namespace tavrin::utils
