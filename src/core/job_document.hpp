// The arguments document a single enqueue stores in the jobs row.
#pragma once

#include <string>

#include "core/job_record.hpp"
#include "db/value.hpp"

namespace tavrin::core {

// The call's arguments (read as JSON) with the job's class, ids, queue,
// priority and `enqueued_at`, completed with the document's defaults and
// written compactly with sorted keys. Throws db::DbError (Custom) "Invalid
// JSON in arguments: {}" when the arguments text is not one JSON value.
std::string build_job_document(const JobRecord& job, db::Timestamp enqueued_at);

}  // namespace tavrin::core
