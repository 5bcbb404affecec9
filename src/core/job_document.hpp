// The job document: the JSON object a jobs row keeps in `arguments`. Its
// objects are written compactly with keys in ascending byte order at every
// depth (nlohmann::json's default object is ordered by key).
//
// A bulk enqueue stores the call document as it is; a single enqueue stores
// the full document, which carries the call document under `arguments`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/job_record.hpp"
#include "db/value.hpp"

namespace tavrin::core {

struct CallDocumentFields {
  const std::string& class_name;
  const std::string& job_id;
  std::int32_t priority;
  const std::string& queue_name;
};

// The call document: the call's arguments (`call_arguments`), `continuation`
// {}, `job_class`, `job_id`, `priority`, `queue_name` and `resumptions` 0.
// Throws nlohmann::json::exception for text that is not UTF-8.
std::string call_document(const nlohmann::json& call_arguments, const CallDocumentFields& fields);

// The full document a single enqueue stores: `job.arguments` (read as JSON)
// with the job's class, ids, queue, priority and `enqueued_at`, completed with
// the defaults of build_job_params. Throws TavrinError (a body failure)
// "Invalid JSON in arguments: {}" when the arguments text is not one JSON value.
std::string enqueued_document(const JobRecord& job, db::Timestamp enqueued_at);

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

}  // namespace tavrin::core
