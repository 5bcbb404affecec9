// The dashboard server a client starts: its sockets are served apart from the
// runtime the jobs' loops run on, so a busy runtime does not stop it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "client/dashboard.hpp"
#include "config/scoped_env.hpp"
#include "runtime/runtime_test_support.hpp"

namespace tavrin::client {
namespace {

namespace asio = boost::asio;
using config::testing::ScopedWorkDir;
using runtime::testing::eventually;

// The handles on a token's shared state, this one not counted.
class TokenHandles : public runtime::CancellationToken {
 public:
  explicit TokenHandles(const runtime::CancellationToken& token) : CancellationToken(token) {}
  long count() const { return state().use_count() - 1; }
};

unsigned short unused_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

// The status line of the answer to `GET target`, or "" when none came within 5 s.
std::string status_line_of(unsigned short port, const std::string& target) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  const timeval bound{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", target);
  if (::send(socket.native_handle(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return "";
  std::string answer;
  char chunk[4096];
  while (answer.find("\r\n") == std::string::npos) {
    const ssize_t got = ::recv(socket.native_handle(), chunk, sizeof chunk, 0);
    if (got <= 0) return "";
    answer.append(chunk, static_cast<std::size_t>(got));
  }
  return answer.substr(0, answer.find("\r\n"));
}

TEST(ClientDashboard, AnswersWhileEveryThreadOfTheJobsRuntimeIsBusy) {
  ScopedWorkDir workdir;
  const std::shared_ptr<Client> client =
      Client::create("sqlite:///" + (workdir.path() / "client.db").string(), {}, logging::process_env());
  ASSERT_TRUE(client->create_tables());
  const unsigned short port = unused_port();
  start_control_plane(*client, fmt::format("127.0.0.1:{}", port));

  const std::shared_ptr<runtime::Runtime> jobs_runtime = client->parts().runtime;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<std::size_t> busy{0};
  for (std::size_t i = 0; i < jobs_runtime->thread_count(); ++i) {
    asio::post(jobs_runtime->executor(), [&busy, released] {
      ++busy;
      released.wait();
    });
  }
  ASSERT_TRUE(eventually([&] { return busy.load() == jobs_runtime->thread_count(); }));

  const std::pair<const char*, const char*> answers[] = {{"/health", "HTTP/1.1 200 OK"},
                                                         {"/", "HTTP/1.1 200 OK"},
                                                         {"/static/chart.min.js", "HTTP/1.1 200 OK"},
                                                         {"/nowhere", "HTTP/1.1 404 Not Found"}};
  for (const auto& [target, status_line] : answers) EXPECT_EQ(status_line_of(port, target), status_line) << target;
  release.set_value();
  client->close();
}

TEST(ClientDashboard, ARenewalInTheBuildingProcessLeavesTheServerServing) {
  ScopedWorkDir workdir;
  const std::shared_ptr<Client> client =
      Client::create("sqlite:///" + (workdir.path() / "client.db").string(), {}, logging::process_env());
  const unsigned short port = unused_port();
  start_control_plane(*client, fmt::format("127.0.0.1:{}", port));
  const std::shared_ptr<context::AppContext> serving_ctx = client->context();

  client->renew_after_fork();
  EXPECT_EQ(status_line_of(port, "/nowhere"), "HTTP/1.1 404 Not Found");
  // Its task left the list with the renewal: it ends on its own context's token.
  serving_ctx->shutdown_token.cancel();
  client->close();
}

TEST(ClientDashboard, AServerThatEndedLeavesTheContextsTokensAsItFoundThem) {
  ScopedWorkDir workdir;
  const std::shared_ptr<Client> client =
      Client::create("sqlite:///" + (workdir.path() / "client.db").string(), {}, logging::process_env());
  const std::shared_ptr<context::AppContext> ctx = client->context();
  const TokenHandles shutdown(ctx->shutdown_token);
  const TokenHandles force_quit(ctx->force_quit_token);
  const long shutdown_handles = shutdown.count();
  const long force_quit_handles = force_quit.count();

  start_control_plane(*client, fmt::format("127.0.0.1:{}", unused_port()));
  client->close();  // the server, its task and its threads are gone once it returns
  // One handle short, and the context's token is freed while the context still holds it.
  EXPECT_EQ(shutdown.count(), shutdown_handles);
  EXPECT_EQ(force_quit.count(), force_quit_handles);
}

}  // namespace
}  // namespace tavrin::client
