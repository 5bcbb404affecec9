// The application context: construction, the copy for a forked child, the
// shared registries, the forced-queue pin and memory recycling.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "context/app_context.hpp"
#include "error/error.hpp"
#include "runtime/runtime.hpp"

namespace tavrin::context {
namespace {

using namespace std::chrono_literals;

// Builds a keyword argument that carries a string, with the type text a str value would show.
KwargValue str_kwarg(std::string text) {
  KwargValue value;
  value.type_repr = "<class 'str'>";
  value.str_value = std::move(text);
  return value;
}

// Uses an in-memory SQLite URL, a null second argument and default connect options, with kwargs as
// the only settings.
std::unique_ptr<AppContext> make_context(const Kwargs& kwargs = {}) {
  return AppContext::create(database_url::DatabaseUrl::parse("sqlite::memory:"), nullptr, ConnectOptions{}, kwargs);
}

// Leaving `hooks` empty records no flags at all for the class.
std::shared_ptr<const context::Runnable> runnable(std::string class_name, std::optional<std::string> queue = {},
                                                 std::int32_t priority = 0,
                                                 std::optional<context::HookFlags> hooks = {}) {
  auto entry = std::make_shared<context::Runnable>();
  entry->class_name = std::move(class_name);
  entry->queue_name = std::move(queue);
  entry->priority = priority;
  entry->hook_flags = hooks;
  return entry;
}

// Packs the seven flags in a fixed order so two flag sets compare with one array equality.
std::array<bool, 7> flags_of(const context::HookFlags& f) {
  return {f.before_enqueue, f.around_enqueue, f.after_enqueue, f.before_perform,
          f.around_perform, f.after_perform,  f.after_discard};
}

// Compares against a default-constructed `HookFlags`, which is taken as having every flag false.
bool all_false(const context::HookFlags& flags) { return flags_of(flags) == flags_of({}); }

class AppContextTest : public testing::Test {
 protected:
  // Without this, TAVRIN_NAME and the other variables could replace the defaults and forced queue
  // these tests check.
  void SetUp() override {
    // The environment must not leak into what these tests expect.
    for (const char* name : {"TAVRIN_NAME", "TAVRIN_FORCE_OVERRIDE_QUEUE", "TAVRIN_TABLE_NAME_PREFIX"})
      ::unsetenv(name);
  }
};

// The forced queue "fast lane" is stored as "fast-lane". The app name falls back to "tavrin", and
// a new context has no worker selector, no cancelled token, an empty ledger and parent_pid 0.
TEST_F(AppContextTest, CreateResolvesSettingsAndStartsEmpty) {
  auto ctx = make_context({{"force_override_queue", str_kwarg("fast lane")}, {"table_name_prefix", str_kwarg("app")}});
  EXPECT_EQ(ctx->working_dir, std::filesystem::current_path());
  EXPECT_EQ(ctx->app_name, "tavrin");
  EXPECT_EQ(ctx->settings.force_override_queue, "fast-lane");
  EXPECT_EQ(ctx->table_config, query_builder::TableConfig::with_prefix("app"));
  EXPECT_FALSE(ctx->worker_queues.has_value());
  EXPECT_FALSE(ctx->shutdown_token.is_cancelled());
  EXPECT_FALSE(ctx->force_quit_token.is_cancelled());
  EXPECT_FALSE(ctx->quiet_token.is_cancelled());
  EXPECT_TRUE(ctx->ledger_snapshot().empty());
  EXPECT_TRUE(ctx->dispatcher_concurrency_maintenance);
  EXPECT_EQ(ctx->parent_pid.load(), 0u);
}

TEST_F(AppContextTest, TokensAreIndependentOfEachOther) {
  auto ctx = make_context();
  ctx->shutdown_token.cancel();
  EXPECT_FALSE(ctx->force_quit_token.is_cancelled());
  EXPECT_FALSE(ctx->quiet_token.is_cancelled());
}

// The copy gets new tokens. Cancelling the copy's quiet token does not reach the source, so they
// share no token.
TEST_F(AppContextTest, ForkCopyStartsWithFreshTokens) {
  auto source = make_context();
  source->shutdown_token.cancel();
  source->force_quit_token.cancel();

  auto copy = source->fork_clone(nullptr, nullptr);
  EXPECT_FALSE(copy->shutdown_token.is_cancelled());
  EXPECT_FALSE(copy->force_quit_token.is_cancelled());
  copy->quiet_token.cancel();
  EXPECT_FALSE(source->quiet_token.is_cancelled());
}

// The copy takes every configuration field and holds the exact pool and runtime passed in. The
// process-bound state, parent_pid and the ledger, starts over at 0 and empty.
TEST_F(AppContextTest, ForkCopyKeepsConfigurationAndResetsProcessState) {
  auto source = make_context({{"force_override_queue", str_kwarg("mail")}});
  source->worker_queues = config::QueueSelector::list({"a", "b*"});
  source->explicit_dispatcher_polling_interval = true;
  source->explicit_dispatcher_concurrency_maintenance_interval = true;
  source->dispatcher_concurrency_maintenance = false;
  source->has_exclusive_classes = true;
  source->settings.worker_threads = 9;
  source->parent_pid = 77;
  source->ledger_set(1, ClaimState::InFlight);

  // A pool made from default config and a one-thread runtime, used only to check that the copy
  // keeps these same objects.
  auto pool = db::Pool::create(db::ConnectConfig{}, {});
  auto runtime = std::make_shared<runtime::Runtime>(1);
  auto copy = source->fork_clone(pool, runtime);

  EXPECT_EQ(copy->working_dir, source->working_dir);
  EXPECT_EQ(copy->database_url, source->database_url);
  EXPECT_EQ(copy->app_name, source->app_name);
  EXPECT_EQ(copy->worker_queues, source->worker_queues);
  EXPECT_EQ(copy->table_config, source->table_config);
  EXPECT_EQ(copy->settings.worker_threads, 9u);
  EXPECT_EQ(copy->settings.force_override_queue, "mail");
  EXPECT_TRUE(copy->explicit_dispatcher_polling_interval);
  EXPECT_FALSE(copy->explicit_dispatcher_batch_size);
  EXPECT_TRUE(copy->explicit_dispatcher_concurrency_maintenance_interval);
  EXPECT_FALSE(copy->dispatcher_concurrency_maintenance);
  EXPECT_TRUE(copy->has_exclusive_classes);
  EXPECT_EQ(copy->shared_connection, pool);
  EXPECT_EQ(copy->runtime_handle, runtime);

  EXPECT_EQ(copy->parent_pid.load(), 0u);
  EXPECT_TRUE(copy->ledger_snapshot().empty());

  // The source is not changed.
  EXPECT_EQ(source->parent_pid.load(), 77u);
  EXPECT_EQ(source->ledger_snapshot().size(), 1u);
}

// The class, concurrency and rate-limit registries are shared objects, so a write through either
// context shows in both. Each context still keeps its own ledger.
TEST_F(AppContextTest, ForkCopySharesRegistriesButNotTheLedger) {
  auto source = make_context();
  source->register_runnable(runnable("Before"));
  auto copy = source->fork_clone(nullptr, nullptr);
  EXPECT_EQ(copy->get_runnable("Before")->class_name, "Before");

  source->register_runnable(runnable("FromSource"));
  copy->register_runnable(runnable("FromCopy"));
  for (const AppContext* ctx : {source.get(), copy.get()}) {
    EXPECT_NO_THROW(ctx->get_runnable("FromSource"));
    EXPECT_NO_THROW(ctx->get_runnable("FromCopy"));
  }
  copy->enable_concurrency_control("Limited");
  EXPECT_TRUE(source->has_concurrency_control("Limited"));
  // The registry runs the lambda under its write lock, and `read` returns what its lambda returns.
  copy->rate_limited_classes->write([](auto& limits) { limits["Throttled"] = RateLimitConfig{Duration::seconds(60), 10}; });
  EXPECT_TRUE(source->rate_limited_classes->read([](const auto& limits) { return limits.contains("Throttled"); }));

  source->ledger_set(1, ClaimState::Dispatched);
  copy->ledger_set(2, ClaimState::InFlight);
  EXPECT_EQ(source->ledger_snapshot(), (ClaimSnapshot{{1, ClaimState::Dispatched}}));
  EXPECT_EQ(copy->ledger_snapshot(), (ClaimSnapshot{{2, ClaimState::InFlight}}));
}

TEST_F(AppContextTest, UnknownClassGivesTheNamedErrorAndNeutralAnswers) {
  auto ctx = make_context();
  ctx->register_runnable(runnable("app.jobs.Mail"));
  try {
    // The lookup is case-sensitive, so only the exact text finds a class. A miss raises
    // JobClassNotRegistered with the name given.
    ctx->get_runnable("app.jobs.mail");  // names are compared exactly
    FAIL() << "no error";
  } catch (const TavrinError& error) {
    EXPECT_EQ(error.kind(), TavrinError::Kind::JobClassNotRegistered);
    EXPECT_EQ(error.message(), "Job class not registered: app.jobs.mail");
  }
  // The other lookups answer a miss without throwing: all-false flags, no defaults, no concurrency
  // control.
  EXPECT_TRUE(all_false(ctx->get_hook_flags("app.jobs.mail")));
  EXPECT_EQ(ctx->get_runnable_defaults("app.jobs.mail"), std::nullopt);
  EXPECT_FALSE(ctx->has_concurrency_control("app.jobs.mail"));
}

TEST_F(AppContextTest, RegisteredClassGivesItsFlagsAndDefaults) {
  auto ctx = make_context();
  context::HookFlags hooks;
  hooks.around_perform = true;
  hooks.after_discard = true;
  ctx->register_runnable(runnable("Hooked", "mail", 5, hooks));
  ctx->register_runnable(runnable("Plain"));

  EXPECT_EQ(flags_of(ctx->get_hook_flags("Hooked")), flags_of(hooks));
  EXPECT_TRUE(all_false(ctx->get_hook_flags("Plain")));  // no flags recorded
  // Defaults carry the class's queue and priority. A class registered without them gives no queue
  // and priority 0.
  EXPECT_EQ(ctx->get_runnable_defaults("Hooked"), (RunnableDefaults{"mail", 5}));
  EXPECT_EQ(ctx->get_runnable_defaults("Plain"), (RunnableDefaults{std::nullopt, 0}));
}

// Registering a name again swaps the entry. A caller already holding the old shared entry keeps
// seeing its values.
TEST_F(AppContextTest, RegisteringAgainReplacesTheClassWithoutDisturbingHolders) {
  auto ctx = make_context();
  ctx->register_runnable(runnable("Job", "old"));
  auto held = ctx->get_runnable("Job");
  ctx->register_runnable(runnable("Job", "new"));
  EXPECT_EQ(ctx->get_runnable("Job")->queue_name, "new");
  EXPECT_EQ(held->queue_name, "old");
}

// Enabling the same name twice keeps one entry.
TEST_F(AppContextTest, ConcurrencyControlNamesAreKeptOnce) {
  auto ctx = make_context();
  ctx->enable_concurrency_control("Job");
  ctx->enable_concurrency_control("Job");
  EXPECT_TRUE(ctx->has_concurrency_control("Job"));
  EXPECT_EQ(ctx->concurrency_enabled->read([](const auto& names) { return names.size(); }), 1u);
}

// With no forced queue, pinning leaves the selector as it was, absent or not.
TEST_F(AppContextTest, PinWithoutForcedQueueKeepsTheSelector) {
  auto ctx = make_context();
  ctx->worker_queues = config::QueueSelector::list({"a", "b"});
  ctx->pin_worker_queue_to_override();
  EXPECT_EQ(ctx->worker_queues, config::QueueSelector::list({"a", "b"}));

  ctx->worker_queues.reset();
  ctx->pin_worker_queue_to_override();
  EXPECT_FALSE(ctx->worker_queues.has_value());
}

// With a forced queue, pinning replaces the selector with that single queue, and sets it even when
// none was there.
TEST_F(AppContextTest, PinWithForcedQueueServesThatQueueAlone) {
  auto ctx = make_context({{"force_override_queue", str_kwarg("urgent")}});
  ctx->worker_queues = config::QueueSelector::list({"a", "b"});
  ctx->pin_worker_queue_to_override();
  EXPECT_EQ(ctx->worker_queues, config::QueueSelector::single("urgent"));

  ctx->worker_queues.reset();
  ctx->pin_worker_queue_to_override();
  EXPECT_EQ(ctx->worker_queues, config::QueueSelector::single("urgent"));
}

// In a child forked while a parent thread holds a registry's read lock: the
// child renews the locks, builds its context and registers through it.
int child_after_fork(AppContext& inherited) {
  // Runs first: the parent's reader thread holds each registry's read lock and does not exist in
  // the child, so without renewal the writes below could block forever. The codes 2, 3 and 4 show
  // which check failed, and 0 means all passed.
  inherited.renew_registry_locks_after_fork();
  auto ctx = inherited.fork_clone(nullptr, nullptr);
  ctx->register_runnable(runnable("AfterFork"));
  ctx->enable_concurrency_control("AfterFork");
  ctx->rate_limited_classes->write([](auto& limits) { limits["AfterFork"] = RateLimitConfig{}; });
  // The class was registered through the copy, so finding it through `inherited` shows that the
  // registries stay shared after the renewal.
  if (!inherited.get_runnable("AfterFork")) return 2;
  if (!ctx->get_runnable("BeforeFork")) return 3;
  return inherited.has_concurrency_control("AfterFork") ? 0 : 4;
}

// A thread parks inside all three registries' read locks at the moment of the fork, so the child
// starts with every lock held by a thread it lacks.
TEST_F(AppContextTest, ChildRenewsRegistryLocksHeldByVanishedThreads) {
  std::shared_ptr<AppContext> ctx = make_context();
  ctx->register_runnable(runnable("BeforeFork"));

  // `holding` reports that all three locks are taken, and `release` lets the reader leave them
  // only after the fork.
  std::promise<void> holding, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread reader([&] {
    ctx->runnables->read([&](const auto&) {
      ctx->concurrency_enabled->read([&](const auto&) {
        ctx->rate_limited_classes->read([&](const auto&) {
          holding.set_value();
          released.wait();
        });
      });
    });
  });
  holding.get_future().wait();

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(5);  // a child stuck on an inherited lock dies instead of hanging the suite
    ::_exit(child_after_fork(*ctx));
  }
  // Released only once the fork has happened, so the child inherits the locks in their held state.
  release.set_value();
  reader.join();
  // Checked after `join`: a failing ASSERT returns at once, and doing that while the thread was
  // still joinable would end the process.
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child stopped by the alarm dies from a signal instead of exiting, which shows up here.
  ASSERT_TRUE(WIFEXITED(status)) << "child died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child registered in its own memory after the fork, so the parent still has no such class.
  EXPECT_THROW(ctx->get_runnable("AfterFork"), TavrinError);  // the child's registration stayed there
}

}  // namespace
}  // namespace tavrin::context
