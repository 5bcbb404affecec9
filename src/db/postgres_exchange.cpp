#include "db/postgres_exchange.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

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

}  // namespace

PostgresAnswer await_answer(PGconn* conn, std::chrono::milliseconds timeout) {
  if (!flush(conn, timeout)) return {};
  std::unique_ptr<PGresult, decltype(&PQclear)> kept(nullptr, PQclear);
  bool succeeded_before = false;
  bool failed_after_success = false;
  for (;;) {
    while (PQisBusy(conn)) {
      wait_socket(conn, POLLIN, timeout);
      if (!PQconsumeInput(conn)) return {};
    }
    PGresult* next = PQgetResult(conn);
    if (!next) return {kept.release(), failed_after_success};
    const bool failed = PQresultStatus(next) == PGRES_FATAL_ERROR;
    if (kept && PQresultStatus(kept.get()) == PGRES_FATAL_ERROR) {
      PQclear(next);
      continue;
    }
    if (failed) failed_after_success = succeeded_before;
    else succeeded_before = true;
    kept.reset(next);
  }
}

}  // namespace tavrin::db
