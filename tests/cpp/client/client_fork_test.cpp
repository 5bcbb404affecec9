// The fork protocol and the slot of the client core, without Python: what a
// renewal keeps and what it replaces, in the building process and in a
// forked child, and what an inherited core does when it is released.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "client/client.hpp"
#include "error/error.hpp"
#include "config/scoped_env.hpp"

namespace tavrin::client {
namespace {

using config::testing::ScopedEnv;
using config::testing::ScopedWorkDir;

class ClientForkTest : public testing::Test {
 protected:
  std::shared_ptr<Client> create() {
    return Client::create("sqlite:///" + (workdir_.path() / "client.db").string(), {}, logging::process_env());
  }

  // GCC 12's AddressSanitizer allocator is not fork-safe: a child forked while
  // a runtime thread allocates can inherit its lock and hang.
  static bool forks_unsafely() { return std::getenv("TAVRIN_SANITIZER_RUN") != nullptr; }

  // Runs `body` in a forked child, which ends with its result as exit status
  // (or is killed after ten seconds); true when the child returned true.
  static bool in_child(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(10);
      bool passed = false;
      try {
        passed = body();
      } catch (...) {
      }
      ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  ScopedWorkDir workdir_;
  ScopedEnv env_[3] = {{"TAVRIN_CONFIG", std::nullopt}, {"TAVRIN_ENV", std::nullopt},
                       {"TAVRIN_WORKER_THREADS", std::nullopt}};
};

TEST_F(ClientForkTest, RenewalInTheBuildingProcessStartsAfresh) {
  const std::shared_ptr<Client> client = create();
  client->apply_slot(SlotRole::Worker, 3);
  const ClientParts before = client->parts();
  before.worker->exclusive_owner()->take(5);
  before.worker->set_claim_in_progress_for_test(true);
  before.worker->memory_recycle().request(1024);
  client->bind_queue();
  client->renew_after_fork();

  const ClientParts after = client->parts();
  EXPECT_NE(after.runtime, before.runtime);
  EXPECT_NE(after.ctx, before.ctx);
  EXPECT_NE(after.ctx->shared_connection, before.ctx->shared_connection);
  EXPECT_EQ(after.ctx->runtime_handle, after.runtime);
  EXPECT_EQ(after.ctx->runnables, before.ctx->runnables);
  EXPECT_EQ(after.ctx->settings.worker_threads, before.ctx->settings.worker_threads);
  EXPECT_EQ(after.worker->context(), after.ctx);
  EXPECT_EQ(&after.engine->context(), after.ctx.get());
  // The slot stays; the worker's claim state is the new worker's own.
  EXPECT_EQ(client->proc_slot(), (ProcSlot{0, 3}));
  EXPECT_NE(after.worker, before.worker);
  EXPECT_FALSE(after.worker->exclusive_owner()->held());
  EXPECT_FALSE(after.worker->claim_in_progress());
  EXPECT_FALSE(after.worker->memory_recycle().requested());
  EXPECT_FALSE(after.worker->memory_recycle().elapsed().has_value());
  EXPECT_TRUE(before.worker->memory_recycle().requested());
  EXPECT_FALSE(client->queue_bound());
  EXPECT_EQ(client->owner_pid(), ::getpid());
  EXPECT_NO_THROW(client->ensure_usable());
}

TEST_F(ClientForkTest, ChildRefusesDatabaseWorkUntilItRenews) {
  if (forks_unsafely()) GTEST_SKIP() << "fork while runtime threads allocate under ASan";
  const std::shared_ptr<Client> client = create();
  client->bind_queue();
  const ClientParts parent = client->parts();
  EXPECT_TRUE(in_child([&] {
    if (!client->inherited()) return false;
    try {
      client->ensure_usable();
      return false;
    } catch (const TavrinError& error) {
      if (error.kind() != TavrinError::Kind::Generic ||
          std::string(error.what()) !=
              "Tavrin client was inherited through fork(): call reset_after_fork() first")
        return false;
    }
    client->renew_after_fork();
    const ClientParts renewed = client->parts();
    return !client->inherited() && client->owner_pid() == ::getpid() && !client->queue_bound() &&
           renewed.runtime != parent.runtime && renewed.ctx->runnables == parent.ctx->runnables &&
           renewed.runtime->thread_count() == runtime::Runtime::default_thread_count &&
           (client->pool()->acquire()->ping(), true);
  }));
  // The parent's core is untouched by what the child did.
  EXPECT_EQ(client->parts().runtime, parent.runtime);
  EXPECT_TRUE(client->queue_bound());
  EXPECT_NO_THROW(client->pool()->acquire()->ping());
}

TEST_F(ClientForkTest, ChildLeaksAnInheritedCoreInsteadOfJoiningItsThreads) {
  if (forks_unsafely()) GTEST_SKIP() << "fork while runtime threads allocate under ASan";
  std::shared_ptr<Client> client = create();
  EXPECT_TRUE(in_child([&] {
    client.reset();  // would wait for ever on the parent's threads
    return true;
  }));
  EXPECT_TRUE(in_child([&] {
    try {
      client->close();
      return false;
    } catch (const TavrinError& error) {
      return error.kind() == TavrinError::Kind::Generic;
    }
  }));
}

TEST_F(ClientForkTest, SlotTakesItsEntryAndKeepsTheSupervisor) {
  std::ofstream(workdir_.path() / "queue.yml") << "workers:\n"
                                                  "  - {queues: [a], threads: 2, processes: 2}\n"
                                                  "  - {queues: [b], threads: 5}\n";
  const std::shared_ptr<Client> client = create();
  EXPECT_EQ(client->proc_slot(), std::nullopt);
  client->watch_parent_pid();
  const ClientParts before = client->parts();

  client->apply_slot(SlotRole::Worker, 2);
  const ClientParts after = client->parts();
  EXPECT_NE(after.ctx, before.ctx);
  EXPECT_EQ(after.runtime, before.runtime);
  EXPECT_EQ(after.ctx->shared_connection, before.ctx->shared_connection);
  EXPECT_EQ(after.ctx->settings.worker_threads, 5u);
  EXPECT_EQ(client->proc_slot(), (ProcSlot{1, 0}));
  EXPECT_EQ(after.ctx->parent_pid.load(), static_cast<std::uint32_t>(::getppid()));

  client->apply_slot(SlotRole::Worker, 1);
  EXPECT_EQ(client->proc_slot(), (ProcSlot{0, 1}));
  try {
    client->apply_slot(SlotRole::Worker, 3);
    FAIL() << "slot 3 was accepted";
  } catch (const TavrinError& error) {
    EXPECT_EQ(error.kind(), TavrinError::Kind::OutOfRange);
    EXPECT_STREQ(error.what(),
                 "apply_worker_config: slot 3 out of range (have 3 total worker processes across 2 entries)");
  }
  // Without dispatcher entries, the slot is only recorded.
  client->apply_slot(SlotRole::Dispatcher, 7);
  EXPECT_EQ(client->proc_slot(), (ProcSlot{0, 7}));
}

}  // namespace
}  // namespace tavrin::client
