// One CREATE TABLE statement per job table, under the configured names.
#pragma once

#include "query_builder/table_config.hpp"
#include "schema_builder/table_def.hpp"

namespace tavrin::schema_builder {

// Each builder takes its table names from `tables`, so one schema can be built under any
// configured prefix or naming, and returns the definition rather than running it.
TableDef create_jobs_table(const query_builder::TableConfig& tables);
TableDef create_ready_executions_table(const query_builder::TableConfig& tables);
TableDef create_claimed_executions_table(const query_builder::TableConfig& tables);
TableDef create_scheduled_executions_table(const query_builder::TableConfig& tables);
TableDef create_failed_executions_table(const query_builder::TableConfig& tables);
TableDef create_blocked_executions_table(const query_builder::TableConfig& tables);
TableDef create_recurring_executions_table(const query_builder::TableConfig& tables);
TableDef create_recurring_tasks_table(const query_builder::TableConfig& tables);
TableDef create_pauses_table(const query_builder::TableConfig& tables);
TableDef create_processes_table(const query_builder::TableConfig& tables);
// The last of eleven builders, one for each job table named in this header.
TableDef create_semaphores_table(const query_builder::TableConfig& tables);

}  // namespace tavrin::schema_builder
