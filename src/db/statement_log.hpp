// The statement log: every statement at TRACE under the target "tavrin::db".
#pragma once

#include <string_view>

#include "db/value.hpp"
#include "logging/log.hpp"

namespace tavrin::db {

inline void log_statement(std::string_view sql, const Params& params) {
  TAVRIN_LOG_EVENT(Trace, "tavrin::db", ("db.statement", sql, "db.bound_values", params.size()), "statement");
}

}  // namespace tavrin::db
