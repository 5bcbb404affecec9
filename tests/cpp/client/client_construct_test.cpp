// Client construction: which of keyword argument, environment, queue file and
// default gives each setting, what the constructor logs, and the roles it
// builds, without Python. SQLite only: the database plays no part in these rules.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "client/client.hpp"
#include "error/error.hpp"
#include "config/scoped_env.hpp"
#include "context/settings_test_support.hpp"

namespace tavrin::client {
namespace {

using config::testing::ScopedEnv;
using config::testing::ScopedWorkDir;
using context::Kwargs;
using context::test::EventCapture;
using context::test::py_float;
using context::test::py_int;
using context::test::py_none;
using context::test::py_str;

// A flat file with no environment sections. The settings come from the first entry of each list: 4
// threads, not the 9 of the second worker.
constexpr const char* kQueueFile = R"(
name: billing
workers:
  - queues: [mail, "reports*"]
    threads: 4
    polling_interval: 0.5
  - threads: 9
dispatchers:
  - polling_interval: 2
    batch_size: 7
    concurrency_maintenance_interval: 30
    concurrency_maintenance: false
)";

// One section per environment. With neither an env keyword nor TAVRIN_ENV, the development section
// is read.
constexpr const char* kSectionedFile = R"(
development:
  workers: [{queues: [dev]}]
production:
  workers: [{queues: [prod], threads: 6}]
staging:
  workers: [{queues: [stage]}]
)";

class ClientConstructionTest : public testing::Test {
 protected:
  // Each call builds a new Client on the same SQLite file inside the working directory.
  std::shared_ptr<Client> create(const Kwargs& kwargs = {}) {
    return Client::create(url_, kwargs, logging::process_env());
  }

  // The constructor finds queue.yml in the working directory while TAVRIN_CONFIG is unset.
  void write_queue_file(const char* text) { std::ofstream(workdir_.path() / "queue.yml") << text; }

  // The message of the ValueError the constructor raises.
  std::string value_error(const Kwargs& kwargs = {}) {
    try {
      create(kwargs);
    } catch (const TavrinError& error) {
      // Other kinds, and no throw at all, end with the marker text, so a mismatch shows up in the
      // expectation.
      if (error.kind() == TavrinError::Kind::InvalidArgument) return error.what();
    }
    return "(no ValueError)";
  }

  // The constructor's own events, without those of the layers below it.
  static std::vector<std::string> client_events(const EventCapture& events) {
    std::vector<std::string> own;
    for (auto& event : events.events())
      if (event.find(" tavrin::types: ") != std::string::npos) own.push_back(std::move(event));
    return own;
  }

  // Compares whole event lines exactly.
  static bool logged(const EventCapture& events, const std::string& event) {
    const auto all = client_events(events);
    return std::find(all.begin(), all.end(), event) != all.end();
  }

  // db_path_ and url_ are built from workdir_, so it must be declared before them: members are
  // initialised in declaration order.
  ScopedWorkDir workdir_;
  std::filesystem::path db_path_ = workdir_.path() / "client.db";
  std::string url_ = "sqlite:///" + db_path_.string();
  // Nothing from the environment of the run may reach these tests.
  ScopedEnv env_[11] = {
      {"TAVRIN_CONFIG", std::nullopt},
      {"TAVRIN_ENV", std::nullopt},
      {"TAVRIN_NAME", std::nullopt},
      {"TAVRIN_FORCE_OVERRIDE_QUEUE", std::nullopt},
      {"TAVRIN_WORKER_THREADS", std::nullopt},
      {"TAVRIN_WORKER_POLLING_INTERVAL", std::nullopt},
      {"TAVRIN_DISPATCHER_POLLING_INTERVAL", std::nullopt},
      {"TAVRIN_DISPATCHER_BATCH_SIZE", std::nullopt},
      {"TAVRIN_DISPATCHER_CONCURRENCY_MAINTENANCE_INTERVAL", std::nullopt},
      {"TAVRIN_SSLMODE", std::nullopt},
      {"TAVRIN_TABLE_NAME_PREFIX", std::nullopt},
  };
};

TEST_F(ClientConstructionTest, DefaultsWithoutQueueFile) {
  EventCapture events;
  // With no file and no keywords: app name tavrin, 3 worker threads and no queue selection.
  const std::shared_ptr<const Client> client = create();
  const context::AppContext& ctx = *client->context();
  EXPECT_EQ(ctx.app_name, "tavrin");
  EXPECT_EQ(ctx.settings.worker_threads, 3u);
  EXPECT_FALSE(ctx.worker_queues.has_value());
  const ClientParts parts = client->parts();
  // The context holds the same runtime that the parts expose.
  EXPECT_EQ(ctx.runtime_handle, parts.runtime);
  EXPECT_EQ(parts.runtime->thread_count(), runtime::Runtime::default_thread_count);
  EXPECT_EQ(client->url(), url_);
  // The client records the process that created it and is not marked inherited.
  EXPECT_EQ(client->owner_pid(), ::getpid());
  EXPECT_FALSE(client->inherited());
  // The engine and every role are built on this one context.
  EXPECT_EQ(&parts.engine->context(), &ctx);
  EXPECT_EQ(parts.worker->context(), parts.ctx);
  EXPECT_EQ(parts.dispatcher->context(), parts.ctx);
  EXPECT_EQ(parts.scheduler->context(), parts.ctx);
  // The shared connection is held to a single connection.
  EXPECT_EQ(ctx.shared_connection->options().max_connections, 1u);
  // Exactly these three events, in this order.
  EXPECT_EQ(client_events(events), (std::vector<std::string>{
                                 "INFO tavrin::types: PyTavrin<sqlite://" + db_path_.string() + ">",
                                 "INFO tavrin::types: No configuration file found, using defaults",
                                 "INFO tavrin::types: Worker queues: None (will process all queues)",
                             }));
}

TEST_F(ClientConstructionTest, QueueFileFillsWhatNothingElseGave) {
  write_queue_file(kQueueFile);
  EventCapture events;
  const std::shared_ptr<const Client> client = create();
  const context::AppContext& ctx = *client->context();
  EXPECT_EQ(ctx.app_name, "billing");
  EXPECT_EQ(ctx.settings.worker_threads, 4u);
  // 0.5 s is stored as 0 seconds and 500,000,000 nanoseconds.
  EXPECT_EQ(ctx.settings.worker_polling_interval, (Duration{0, 500'000'000}));
  EXPECT_EQ(ctx.worker_queues, config::QueueSelector::list({"mail", "reports*"}));
  EXPECT_EQ(ctx.settings.dispatcher_polling_interval, Duration::seconds(2));
  EXPECT_EQ(ctx.settings.dispatcher_batch_size, 7u);
  EXPECT_EQ(ctx.settings.dispatcher_concurrency_maintenance_interval, Duration::seconds(30));
  EXPECT_FALSE(ctx.dispatcher_concurrency_maintenance);
  // Values from the file are not explicit, so all three flags stay false.
  EXPECT_FALSE(ctx.explicit_dispatcher_polling_interval);
  EXPECT_FALSE(ctx.explicit_dispatcher_batch_size);
  EXPECT_FALSE(ctx.explicit_dispatcher_concurrency_maintenance_interval);
  EXPECT_TRUE(logged(events, "INFO tavrin::types: Loaded configuration successfully"));
  EXPECT_TRUE(logged(events, R"(INFO tavrin::types: Worker queues configured: ["mail", "reports*"])"));
}

TEST_F(ClientConstructionTest, KeywordArgumentsWinOverTheQueueFile) {
  write_queue_file(kQueueFile);
  // 1.5 becomes 1 s and 500,000,000 ns. The dispatcher settings given here are marked explicit;
  // the maintenance interval, not given, stays unmarked.
  const std::shared_ptr<const Client> client =
      create(Kwargs{{"worker_threads", py_int(2)},
                    {"worker_polling_interval", py_float(1.5)},
                    {"dispatcher_batch_size", py_int(100)},
                    {"dispatcher_polling_interval", py_int(3)}});
  const context::AppContext& ctx = *client->context();
  EXPECT_EQ(ctx.settings.worker_threads, 2u);
  EXPECT_EQ(ctx.settings.worker_polling_interval, (Duration{1, 500'000'000}));
  EXPECT_EQ(ctx.settings.dispatcher_batch_size, 100u);
  EXPECT_EQ(ctx.settings.dispatcher_polling_interval, Duration::seconds(3));
  EXPECT_TRUE(ctx.explicit_dispatcher_polling_interval);
  EXPECT_TRUE(ctx.explicit_dispatcher_batch_size);
  EXPECT_FALSE(ctx.explicit_dispatcher_concurrency_maintenance_interval);
  // No explicitness for these two: the file always applies.
  EXPECT_EQ(ctx.worker_queues, config::QueueSelector::list({"mail", "reports*"}));
  EXPECT_FALSE(ctx.dispatcher_concurrency_maintenance);
}

TEST_F(ClientConstructionTest, EnvironmentWinsOverTheQueueFile) {
  write_queue_file(kQueueFile);
  ScopedEnv threads("TAVRIN_WORKER_THREADS", "5");
  ScopedEnv maintenance("TAVRIN_DISPATCHER_CONCURRENCY_MAINTENANCE_INTERVAL", "12.5");
  ScopedEnv name("TAVRIN_NAME", "ops");
  const std::shared_ptr<const Client> client = create();
  // The environment wins too. 12.5 becomes 12 s and 500,000,000 ns and is marked explicit, and
  // TAVRIN_NAME replaces the name from the file.
  EXPECT_EQ(client->context()->settings.worker_threads, 5u);
  EXPECT_EQ(client->context()->settings.dispatcher_concurrency_maintenance_interval, (Duration{12, 500'000'000}));
  EXPECT_TRUE(client->context()->explicit_dispatcher_concurrency_maintenance_interval);
  EXPECT_EQ(client->context()->app_name, "ops");
}

TEST_F(ClientConstructionTest, UnusableExplicitValuesLeaveTheFileInCharge) {
  write_queue_file(kQueueFile);
  ScopedEnv threads("TAVRIN_WORKER_THREADS", "four");
  const std::shared_ptr<const Client> client = create(Kwargs{{"dispatcher_batch_size", py_str("many")}});
  // Values that do not parse, four and many, are ignored instead of refused, so the file's 4 and 7
  // apply and nothing is marked explicit.
  EXPECT_EQ(client->context()->settings.worker_threads, 4u);
  EXPECT_EQ(client->context()->settings.dispatcher_batch_size, 7u);
  EXPECT_FALSE(client->context()->explicit_dispatcher_batch_size);
}

TEST_F(ClientConstructionTest, ZeroWorkerThreads) {
  write_queue_file(kQueueFile);
  // Zero threads is refused. When the value comes from the file, the message names the file as its
  // source.
  EXPECT_EQ(value_error(Kwargs{{"worker_threads", py_int(0)}}), "worker_threads must be >= 1");

  write_queue_file("workers: [{threads: 0}]");
  EXPECT_EQ(value_error(), "worker_threads must be >= 1 (set via queue.yml workers.threads)");
  // A keyword of 2 wins, so the 0 in the file is never checked.
  EXPECT_EQ(create(Kwargs{{"worker_threads", py_int(2)}})->context()->settings.worker_threads, 2u);
}

TEST_F(ClientConstructionTest, UnusableIntervalsInTheQueueFile) {
  write_queue_file("dispatchers: [{polling_interval: -1}]");
  // A bad interval in the file is refused with the setting name and the value as read: -1, NaN,
  // -inf.
  EXPECT_EQ(value_error(), "dispatcher_polling_interval must be finite, >= 0, and within Duration range, got -1");
  write_queue_file("workers: [{polling_interval: .nan}]");
  EXPECT_EQ(value_error(), "worker_polling_interval must be finite, >= 0, and within Duration range, got NaN");
  write_queue_file("dispatchers: [{concurrency_maintenance_interval: -.inf}]");
  EXPECT_EQ(value_error(),
            "dispatcher_concurrency_maintenance_interval must be finite, >= 0, and within Duration range, got -inf");
  // An explicit value means the file's entry is never read.
  EXPECT_NO_THROW(create(Kwargs{{"dispatcher_concurrency_maintenance_interval", py_int(5)}}));
}

TEST_F(ClientConstructionTest, ForcedQueueReplacesTheFileQueues) {
  write_queue_file(kQueueFile);
  ScopedEnv forced("TAVRIN_FORCE_OVERRIDE_QUEUE", "urgent");
  EventCapture events;
  const std::shared_ptr<const Client> client = create();
  // The forced queue replaces the queue list from the file with a single queue.
  EXPECT_EQ(client->context()->worker_queues, config::QueueSelector::single("urgent"));
  const auto all = client_events(events);
  const auto configured =
      std::find(all.begin(), all.end(), R"(INFO tavrin::types: Worker queues configured: ["urgent"])");
  ASSERT_NE(configured, all.end());
  // The warning must come directly after the configured-queues event.
  ASSERT_NE(configured + 1, all.end());
  EXPECT_TRUE((configured + 1)->starts_with(
      "WARN tavrin::types: TAVRIN_FORCE_OVERRIDE_QUEUE is active: every enqueue will be rewritten to queue 'urgent'"));
}

TEST_F(ClientConstructionTest, EnvironmentSectionFromKeywordThenVariable) {
  write_queue_file(kSectionedFile);
  // The env keyword picks the section; with neither it nor TAVRIN_ENV, development is read.
  EXPECT_EQ(create(Kwargs{{"env", py_str("production")}})->context()->worker_queues,
            config::QueueSelector::list({"prod"}));
  EXPECT_EQ(create()->context()->worker_queues, config::QueueSelector::list({"dev"}));

  ScopedEnv env("TAVRIN_ENV", "staging");
  // A None keyword counts as absent, so TAVRIN_ENV picks staging. queue_file_env reports the
  // section that was used.
  const std::shared_ptr<const Client> from_variable = create(Kwargs{{"env", py_none()}});
  EXPECT_EQ(from_variable->context()->worker_queues, config::QueueSelector::list({"stage"}));
  EXPECT_EQ(from_variable->queue_file_env(), "staging");
  EXPECT_EQ(create(Kwargs{{"env", py_str("production")}})->queue_file_env(), "production");
}

TEST_F(ClientConstructionTest, UnusableQueueFileIsAWarningWithItsReason) {
  const struct {
    const char* name;
    const char* file;  // queue.yml in the working directory, if any
    std::optional<std::string> config_variable;
    std::optional<std::string> env;
    const char* reason;
  } cases[] = {
      {"missing TAVRIN_CONFIG file", nullptr, "/nonexistent/queue.yml", std::nullopt,
       "Config file specified in TAVRIN_CONFIG not found: /nonexistent/queue.yml"},
      {"missing section", kSectionedFile, std::nullopt, "qa", "Environment 'qa' not found in config"},
      {"bad YAML", "workers: [", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the previous case, so the missing-file case finds none.
    std::filesystem::remove(workdir_.path() / "queue.yml");
    if (c.file) write_queue_file(c.file);
    // A nullopt value unsets the variable for the cases that give none.
    ScopedEnv config("TAVRIN_CONFIG", c.config_variable);
    EventCapture events;
    Kwargs kwargs;
    if (c.env) kwargs["env"] = py_str(*c.env);
    create(kwargs);
    std::string warning;
    // The last matching warning is kept. If none is logged, warning stays empty and the ends_with
    // check fails.
    for (const auto& event : client_events(events))
      if (event.starts_with("WARN tavrin::types: Failed to load configuration: ")) warning = event;
    // The empty reason of the bad YAML case matches any warning text.
    EXPECT_NE(warning.find(c.reason), std::string::npos) << warning;
    EXPECT_TRUE(warning.ends_with(", using defaults")) << warning;
    // An unusable file must never be reported as a missing one.
    EXPECT_FALSE(logged(events, "INFO tavrin::types: No configuration file found, using defaults"));
  }
}

}  // namespace
}  // namespace tavrin::client
