#include "db/postgres_exchange.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "db/error.hpp"

namespace tavrin::db {
namespace {

// poll() takes an int of milliseconds; longer waits go in slices.
constexpr std::chrono::milliseconds kLongestPoll{std::chrono::hours(1)};

// The events that came, once the socket is ready for one of `events`.
short wait_socket(PGconn* conn, short events, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      throw DbError(ErrorKind::ConnectionLost,
                    fmt::format("no answer from the server within {:g} s",
                                std::chrono::duration<double>(timeout).count()));
    }
    pollfd pfd{PQsocket(conn), events, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min(left, kLongestPoll).count()));
    if (ready > 0) return pfd.revents;
    if (ready < 0 && errno != EINTR) throw DbError(ErrorKind::ConnectionLost, std::strerror(errno));
  }
}

// Writes the queued request; the server may answer before it has read all
// of it, so input is taken as it comes.
bool flush(PGconn* conn, std::chrono::milliseconds timeout) {
  for (;;) {
    const int rc = PQflush(conn);
    if (rc <= 0) return rc == 0;
    if ((wait_socket(conn, POLLIN | POLLOUT, timeout) & POLLIN) && !PQconsumeInput(conn)) return false;
  }
}

// Waits until a result can be taken without blocking; false when the
// connection broke.
bool wait_result(PGconn* conn, std::chrono::milliseconds timeout) {
  while (PQisBusy(conn)) {
    wait_socket(conn, POLLIN, timeout);
    if (!PQconsumeInput(conn)) return false;
  }
  return true;
}

// The results of one request, up to the null that ends them.
PostgresAnswer read_answer(PGconn* conn, std::chrono::milliseconds timeout) {
  PostgresAnswer answer;
  bool succeeded_before = false;
  for (;;) {
    if (!wait_result(conn, timeout)) return {};
    PgResult next(PQgetResult(conn));
    if (!next) return answer;
    if (answer.result && PQresultStatus(answer.result.get()) == PGRES_FATAL_ERROR) continue;
    if (PQresultStatus(next.get()) == PGRES_FATAL_ERROR) answer.failed_after_success = succeeded_before;
    else succeeded_before = true;
    answer.result = std::move(next);
  }
}

}  // namespace

PostgresAnswer await_answer(PGconn* conn, std::chrono::milliseconds timeout) {
  if (!flush(conn, timeout)) return {};
  return read_answer(conn, timeout);
}

std::vector<PostgresAnswer> await_pipeline(PGconn* conn, std::size_t requests, std::chrono::milliseconds timeout) {
  std::vector<PostgresAnswer> answers(requests);
  if (!PQpipelineSync(conn) || !flush(conn, timeout)) return answers;
  for (auto& answer : answers) {
    answer = read_answer(conn, timeout);
    if (!answer.result) return answers;
  }
  if (!wait_result(conn, timeout)) return answers;
  const PgResult sync(PQgetResult(conn));
  if (sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC) PQexitPipelineMode(conn);
  return answers;
}

}  // namespace tavrin::db
