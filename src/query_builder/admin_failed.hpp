// The operator's lookup of one failed execution before retrying or discarding it.
#pragma once

#include <cstdint>
#include <optional>

#include "db/connection.hpp"
#include "entities/tavrin_failed_executions.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::admin_failed {

// The job's failed execution, locked until the caller's transaction ends
// (PostgreSQL and MySQL): a second retry or discard of the same job waits,
// then finds it gone.
std::optional<entities::tavrin_failed_executions::Model> find_by_job_id_for_update(db::Connection& conn,
                                                                                   const TableConfig& tables,
                                                                                   std::int64_t job_id);

}  // namespace tavrin::query_builder::admin_failed
