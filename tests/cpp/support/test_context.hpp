// An application context over a test pool, for code that takes a context.
#pragma once

#include <memory>

#include "context/app_context.hpp"
#include "context/kwargs.hpp"
#include "db/pool.hpp"

namespace tavrin::test_support {

// The context's table names are `tables`; its shared connection is `pool`.
std::shared_ptr<context::AppContext> test_context(std::shared_ptr<db::Pool> pool, const query_builder::TableConfig& tables,
                                                  const context::Kwargs& kwargs = {});

}  // namespace tavrin::test_support
