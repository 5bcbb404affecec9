/*
 * Builds application contexts over a test's own pool and tables, and registers job classes with
 * concurrency settings on a context.
 */
#include "support/test_context.hpp"

#include "database_url/database_url.hpp"

namespace tavrin::test_support {

std::shared_ptr<context::AppContext> test_context(std::shared_ptr<db::Pool> pool, const query_builder::TableConfig& tables,
                                                  const context::Kwargs& kwargs) {
  // The URL names the pool's backend; every connection comes from `pool`.
  const char* url = pool->backend() == db::Backend::Postgres ? "postgres://127.0.0.1/test"
                    : pool->backend() == db::Backend::MySql  ? "mysql://127.0.0.1/test"
                                                             : "sqlite::memory:";
  // The URL sets only the backend. The table config is replaced right after creation, so the
  // context uses the test's prefixed tables.
  auto ctx = context::AppContext::create(database_url::DatabaseUrl::parse(url), pool, context::ConnectOptions{},
                                         kwargs);
  ctx->table_config = tables;
  return std::shared_ptr<context::AppContext>(std::move(ctx));
}

void register_concurrency_class(context::AppContext& ctx, const std::string& name, std::optional<std::int32_t> limit,
                                std::optional<std::int32_t> duration, context::ConcurrencyConflict policy) {
  auto runnable = std::make_shared<context::Runnable>();
  runnable->class_name = name;
  runnable->concurrency_limit = limit;
  runnable->concurrency_duration = duration;
  runnable->concurrency_on_conflict = policy;
  // Unlike ClaimTest::register_class, this sets a conflict policy and never marks the class
  // exclusive.
  ctx.register_runnable(runnable);
}

}  // namespace tavrin::test_support
