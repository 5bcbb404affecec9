// A PostgreSQL context with a runtime of its own and a unique application
// name, for tests of NOTIFY and LISTEN against the real server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "db/pool.hpp"
#include "notify/listener.hpp"
#include "runtime/runtime.hpp"

namespace tavrin::notify::testing {

class PostgresNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A context of the test database whose application name is `app_suffix`
  // behind a prefix of this test's own.
  std::shared_ptr<context::AppContext> make_context(const std::string& app_suffix = "app");

  // The backend pids LISTENing on `channel`, read from pg_stat_activity.
  std::vector<std::int64_t> listener_pids(const std::string& channel);
  // The pid of the one LISTEN connection on `channel` other than `not_pid`, once it is there.
  std::int64_t await_listener(const std::string& channel, std::int64_t not_pid = 0,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void terminate_backend(std::int64_t pid);

  // The next payload within `timeout`; none when nothing came or the channel is closed.
  std::optional<std::string> receive(const PayloadReceiver& receiver,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<std::string> receive(PayloadChannel& channel, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  std::shared_ptr<runtime::Runtime> runtime_;
  std::shared_ptr<db::Pool> pool_;
  std::vector<std::shared_ptr<context::AppContext>> contexts_;
};

}  // namespace tavrin::notify::testing
