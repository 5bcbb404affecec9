// Mirroring the schedule into the recurring-tasks table when the scheduler
// starts: the file's tasks become static rows, static rows of tasks that left
// the file go, rows made by other means stay.
#pragma once

#include <vector>

#include "context/scheduled_entry.hpp"
#include "db/pool.hpp"
#include "query_builder/table_config.hpp"
#include "scheduler/schedule_file.hpp"

namespace tavrin::scheduler {

// Each task is upserted in a transaction of its own; then the stale static
// rows are deleted. Returns every entry in upsert order, its key set to its
// task name. Throws TavrinError: Config for args with no JSON form, Database
// or Transaction for a failed statement (tasks upserted before it stay, and no
// row is deleted).
std::vector<context::ScheduledEntry> sync_tasks_to_db(db::Pool& pool, const query_builder::TableConfig& tables,
                                                      Schedule schedule);

}  // namespace tavrin::scheduler
