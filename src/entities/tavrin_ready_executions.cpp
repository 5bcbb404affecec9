/*
 * Decodes ready executions rows through a five-field column list; this record has a decoder but no
 * debug text.
 */
#include "entities/tavrin_ready_executions.hpp"

#include <tuple>

#include "entities/model_fields.hpp"

namespace tavrin::entities::tavrin_ready_executions {
namespace {

constexpr std::tuple kFields{
    field("id", &Model::id),
    field("job_id", &Model::job_id),
    field("queue_name", &Model::queue_name),
    field("priority", &Model::priority),
    field("created_at", &Model::created_at),
};

}  // namespace

// A prefix "r." reads "r.job_id" and the rest.
Model Model::from_query_result(const db::Row& row, std::string_view prefix) {
  return decode_row<Model>(row, prefix, kFields);
}

}  // namespace tavrin::entities::tavrin_ready_executions
