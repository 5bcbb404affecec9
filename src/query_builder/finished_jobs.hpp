// The clean-up of finished jobs that are kept (preserve_finished_jobs).
#pragma once

#include <cstdint>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::finished_jobs {

// One statement, committed on its own when run outside a transaction: deletes
// at most `limit` jobs rows finished before `threshold`; returns how many.
std::uint64_t delete_batch_finished_before(db::Connection& conn, const query_builder::TableConfig& tables,
                                           db::Timestamp threshold, std::int64_t limit);

}  // namespace tavrin::query_builder::finished_jobs
