/*
 * Renders a JobRecord in the debug form the enqueue logs show.
 */
#include "core/job_record.hpp"

#include "context/conflict_names.hpp"
#include "entities/debug_value.hpp"

namespace tavrin::core {

std::string JobRecord::debug_text() const {
  // The stateless logger of the Python object leads the form.
  std::string out = "ActiveJob { logger: ActiveLogger, ";
  // Each field ends with a ", " separator, including the last one.
  auto field = [&out](std::string_view name, const auto& value) {
    out += name;
    out += ": ";
    entities::append_debug(out, value);
    out += ", ";
  };
  field("id", id);
  field("queue_name", std::string_view(queue_name));
  field("class_name", std::string_view(class_name));
  field("arguments", std::string_view(arguments));
  field("priority", priority);
  field("executions", executions);
  field("active_job_id", std::string_view(active_job_id));
  field("scheduled_at", scheduled_at);
  field("finished_at", finished_at);
  field("concurrency_key", concurrency_key);
  field("concurrency_limit", concurrency_limit);
  // The conflict policy is written by its name from context::conflict_name instead of through
  // append_debug.
  out += "concurrency_on_conflict: ";
  out += context::conflict_name(concurrency_on_conflict);
  out += ", ";
  field("created_at", created_at);
  field("updated_at", updated_at);
  // The last field written, updated_at, always leaves a trailing ", " to drop.
  out.resize(out.size() - 2);
  out += " }";
  return out;
}

}  // namespace tavrin::core
