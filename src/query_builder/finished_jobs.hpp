// Clean-up of finished jobs: jobs rows whose finished_at lies before a
// threshold. Deleting a jobs row takes its execution rows along (the schema's
// cascading foreign keys).
#pragma once

#include <cstdint>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::finished_jobs {

// Deletes at most `limit` jobs finished strictly before `threshold`, which
// rows the database picks; returns how many this statement deleted.
std::uint64_t delete_batch(db::Connection& conn, const TableConfig& tables, db::Timestamp threshold,
                           std::int64_t limit);

// How many jobs finished strictly before `threshold`.
std::int64_t count_before(db::Connection& conn, const TableConfig& tables, db::Timestamp threshold);

}  // namespace tavrin::query_builder::finished_jobs
