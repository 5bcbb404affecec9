/*
 * Binds the processes Model fields to their columns in one list that drives both its row decoder
 * and its debug text, so a field left out is neither read nor printed.
 */
#include "entities/tavrin_processes.hpp"

#include <tuple>

#include "entities/model_fields.hpp"

namespace tavrin::entities::tavrin_processes {
namespace {

constexpr std::tuple kFields{
    field("id", &Model::id),
    field("kind", &Model::kind),
    field("last_heartbeat_at", &Model::last_heartbeat_at),
    field("supervisor_id", &Model::supervisor_id),
    field("pid", &Model::pid),
    field("hostname", &Model::hostname),
    field("metadata", &Model::metadata),
    field("created_at", &Model::created_at),
    field("name", &Model::name),
};

}  // namespace

// Prefix and field name are joined as they are, so the caller supplies any separator, e.g. "p."
// for "p.kind".
Model Model::from_query_result(const db::Row& row, std::string_view prefix) {
  return decode_row<Model>(row, prefix, kFields);
}

std::string Model::debug_text() const { return entities::debug_text(*this, kFields); }

}  // namespace tavrin::entities::tavrin_processes
