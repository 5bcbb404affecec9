/*
 * Binds each jobs Model field to its column in one list, and both decoding and the debug text walk
 * that list, so a field left out of it is neither read nor shown.
 */
#include "entities/tavrin_jobs.hpp"

#include <tuple>

#include "entities/model_fields.hpp"

namespace tavrin::entities::tavrin_jobs {
namespace {

// The order here is the order columns are read and printed.
constexpr std::tuple kFields{
    field("id", &Model::id),
    field("queue_name", &Model::queue_name),
    field("class_name", &Model::class_name),
    field("arguments", &Model::arguments),
    field("priority", &Model::priority),
    field("active_job_id", &Model::active_job_id),
    field("scheduled_at", &Model::scheduled_at),
    field("finished_at", &Model::finished_at),
    field("concurrency_key", &Model::concurrency_key),
    field("created_at", &Model::created_at),
    field("updated_at", &Model::updated_at),
};

}  // namespace

// With prefix "j." the columns read are "j.id", "j.queue_name" and so on; an empty prefix reads
// bare names.
Model Model::from_query_result(const db::Row& row, std::string_view prefix) {
  return decode_row<Model>(row, prefix, kFields);
}

std::string Model::debug_text() const { return entities::debug_text(*this, kFields); }

}  // namespace tavrin::entities::tavrin_jobs
