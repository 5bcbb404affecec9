#include "core/job_document.hpp"

#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "utils/datetime_text.hpp"
#include "utils/job_params.hpp"

namespace tavrin::core {

std::string build_job_document(const JobRecord& job, db::Timestamp enqueued_at) {
  nlohmann::json arguments;
  try {
    arguments = nlohmann::json::parse(job.arguments);
  } catch (const nlohmann::json::parse_error& e) {
    throw db::DbError::custom(std::string("Invalid JSON in arguments: ") + e.what());
  }
  nlohmann::json params = {
      {"job_class", job.class_name},
      {"job_id", job.active_job_id},
      {"provider_job_id", job.active_job_id},
      {"queue_name", job.queue_name},
      {"priority", job.priority},
      {"arguments", std::move(arguments)},
      {"enqueued_at", utils::format_document_datetime(enqueued_at)},
  };
  return utils::build_job_params(std::move(params)).dump();
}

}  // namespace tavrin::core
