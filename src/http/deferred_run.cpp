/*
 * Runs a Deferred's work on another executor while the calling coroutine waits, bounded first by
 * start_by and then, once the work runs, by give_up_after counted from arrived. A shared Job holds
 * a stage behind a mutex. The work's thread moves it from queued to running to answered, and the
 * waiter may move queued or running to given_up. Whichever changes it first wins, so work given up
 * before it starts never runs, and an answer that comes after the waiter gave up is dropped.
 */
#include "http/deferred_run.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/clock.hpp"
#include "utils/duration_text.hpp"

namespace tavrin::http {

namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// What the waiting coroutine and the work's thread share; whoever changes
// `stage` first decides whether the work's answer is used.
struct Job {
  enum class Stage { queued, running, answered, given_up };

  std::mutex mutex;
  Stage stage = Stage::queued;
  std::optional<Response> answer;
  runtime::CancellationToken answered;

  void run(const std::function<Response()>& work) {
    {
      std::lock_guard lock(mutex);
      // Already given up: the work is skipped.
      if (stage != Stage::queued) return;
      stage = Stage::running;
    }
    // Run without the lock, so the waiter can give up meanwhile.
    Response response = work();
    {
      std::lock_guard lock(mutex);
      if (stage != Stage::running) return;
      answer = std::move(response);
      stage = Stage::answered;
    }
    // Cancelling the token wakes the waiter; this is done after the lock is released.
    answered.cancel();
  }
};

std::string text_of(Clock::duration duration) { return duration_text(Duration::from_chrono(duration)); }

}  // namespace

asio::awaitable<Response> run_deferred(Deferred deferred, asio::any_io_executor executor, Clock::time_point start_by,
                                       Clock::time_point arrived) {
  auto job = std::make_shared<Job>();
  asio::post(executor, [job, work = std::move(deferred.work)] { job->run(work); });

  runtime::SteadyClock timer;
  // Example: arrived at 0 s, start_by 2 s, give_up_after 5 s, work starts at 1 s. The timer fires
  // at 2 s while the stage is running, so the deadline becomes 5 s. If the work is still running
  // at 5 s, the answer is a 503 "No answer within" message.
  std::optional<Clock::time_point> deadline = start_by;
  for (;;) {
    if (deadline) {
      co_await (job->answered.wait() || timer.sleep_until(*deadline));
    } else {
      co_await job->answered.wait();
    }
    std::string why;
    {
      std::lock_guard lock(job->mutex);
      if (job->stage == Job::Stage::answered) co_return std::move(*job->answer);
      if (job->stage == Job::Stage::queued) {
        // A wake before start_by while the work is still queued just waits again.
        if (Clock::now() < start_by) continue;
        why = fmt::format("No handler was free within {}", text_of(start_by - arrived));
      } else if (deferred.give_up_after == Clock::duration::zero()) {
        // A zero give_up_after never gives up, so only the answer is awaited.
        deadline.reset();
        continue;
      } else {
        deadline = arrived + deferred.give_up_after;
        if (Clock::now() < *deadline) continue;
        why = fmt::format("No answer within {}", text_of(deferred.give_up_after));
      }
      // Set under the lock, so run() drops any answer that arrives later.
      job->stage = Job::Stage::given_up;
    }
    TAVRIN_LOG_WARN("tavrin::http", "{}", why);
    Response response = Response::text(503, std::move(why));
    if (deferred.given_up) deferred.given_up(response);
    co_return response;
  }
}

}  // namespace tavrin::http
