// The dashboard's own connections, on every backend: its pages, reports and
// actions never take a connection of the client's pool, and once its budget
// is used up they answer 503 while the client's pool goes on serving. The
// health report has a thread and a connection that no page takes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <vector>

#include <boost/asio/post.hpp>

#include "control_plane/control_plane.hpp"
#include "runtime/block_on.hpp"
#include "runtime/runtime.hpp"
#include "support/dashboard_requests.hpp"
#include "support/job_tables_fixture.hpp"
#include "support/test_context.hpp"

namespace tavrin::control_plane {
namespace {

using namespace std::chrono_literals;
using test_support::send;

class ConnectionBudgetTest : public test_support::JobTablesTest {
 protected:
  void SetUp() override {
    JobTablesTest::SetUp();
    // The client's pool: a single connection, as SQLite's is.
    client_pool_ = pool_->companion({.max_connections = 1, .acquire_timeout = 200ms}, 30s);
    ctx_ = test_support::test_context(client_pool_, tables_);
    plane_ = std::make_shared<ControlPlane>(ctx_);
    router_ = ControlPlane::build_router(plane_);
  }

  std::vector<db::PooledConnection> hold_budget() {
    std::vector<db::PooledConnection> budget;
    for (std::uint64_t i = 0; i < ctx_->settings.control_plane_db_connections; ++i)
      budget.push_back(ctx_->dashboard_connections->acquire());
    return budget;
  }

  std::shared_ptr<db::Pool> client_pool_;
  std::shared_ptr<context::AppContext> ctx_;
  std::shared_ptr<const ControlPlane> plane_;
  std::shared_ptr<const http::Router> router_;
};

TEST_P(ConnectionBudgetTest, PagesReportsAndActionsLeaveTheClientsConnectionsAlone) {
  const db::PooledConnection held = client_pool_->acquire();  // the jobs' only connection
  EXPECT_EQ(send(*router_, "GET", "/failed-jobs").status, 200u);
  EXPECT_EQ(send(*router_, "GET", "/?hours=24").status, 200u);
  EXPECT_EQ(send(*router_, "GET", "/health").status, 200u);
  EXPECT_EQ(send(*router_, "POST", "/queues/all/pause").status, 303u);
  EXPECT_EQ(send(*router_, "POST", "/failed-jobs/1/retry").status, 404u);
  EXPECT_EQ(send(*router_, "POST", "/recurring-jobs/1/run").status, 404u);
}

TEST_P(ConnectionBudgetTest, AUsedUpBudgetAnswers503AndTheClientsPoolStillServes) {
  const auto budget = hold_budget();
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/failed-jobs"},
           {"POST", "/failed-jobs/1/retry"},
           {"POST", "/queues/mail/pause"},
           {"POST", "/queues/mail/resume"},
           {"POST", "/queues/all/pause"},
           {"POST", "/queues/all/resume"},
           {"POST", "/recurring-jobs/1/run"}}) {
    EXPECT_EQ(send(*router_, method, target).status, 503u) << target;
  }
  EXPECT_EQ(client_pool_->acquire()->query_one("SELECT 1 AS one")->get_i64("one"), 1);
}

TEST_P(ConnectionBudgetTest, HealthAnswersWhilePagesHoldEveryHandlerThreadAndConnection) {
  const auto budget = hold_budget();
  const auto threads = static_cast<std::ptrdiff_t>(ctx_->settings.control_plane_db_connections);
  std::latch started(threads);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  for (std::ptrdiff_t i = 0; i < threads; ++i)
    boost::asio::post(plane_->handler_executor(), [&started, released] {
      started.count_down();
      released.wait();
    });
  started.wait();

  runtime::Runtime runtime(1);
  http::Request request;
  request.method = "GET";
  request.target = "/health";
  const http::Response health = runtime::block_on(runtime, router_->answer(std::move(request)));
  release.set_value();
  EXPECT_EQ(health.status, 200u) << health.body;
}

INSTANTIATE_TEST_SUITE_P(AllBackends, ConnectionBudgetTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::control_plane
