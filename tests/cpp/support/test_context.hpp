// An application context over a test pool, for code that takes a context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "context/kwargs.hpp"
#include "db/pool.hpp"

namespace tavrin::test_support {

// The context's table names are `tables`; its shared connection is `pool`.
std::shared_ptr<context::AppContext> test_context(std::shared_ptr<db::Pool> pool, const query_builder::TableConfig& tables,
                                                  const context::Kwargs& kwargs = {});

// Registers a job class with these concurrency settings (and no Python class).
void register_concurrency_class(context::AppContext& ctx, const std::string& name, std::optional<std::int32_t> limit,
                                std::optional<std::int32_t> duration, context::ConcurrencyConflict policy);

}  // namespace tavrin::test_support
