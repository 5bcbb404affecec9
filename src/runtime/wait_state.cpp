#include "runtime/wait_state.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>

#include "runtime/wait_aborted.hpp"

namespace tavrin::runtime::detail {

// Installed in a waiter's cancellation slot. It stays there after the waiter
// was released (until the slot's next operation replaces it), so it holds the
// state weakly and finds the waiter by id, if it is still parked at all.
class WaitState::CancelWaiter {
 public:
  CancelWaiter(std::weak_ptr<WaitState> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}

  void operator()(boost::asio::cancellation_type_t type) const {
    if (type == boost::asio::cancellation_type::none) return;
    if (auto state = state_.lock()) state->abort_wait(id_);
  }

 private:
  std::weak_ptr<WaitState> state_;
  std::uint64_t id_;
};

// One per execution context: the states that have parked waiters of that
// context, so that its shutdown can drop them before the context is gone.
class WaitState::ContextWaiters : public boost::asio::execution_context::service {
 public:
  using key_type = ContextWaiters;
  static inline boost::asio::execution_context::id id;

  explicit ContextWaiters(boost::asio::execution_context& context) : service(context) {}

  void track(const std::shared_ptr<WaitState>& state) {
    std::lock_guard lock(mutex_);
    if (states_.size() >= sweep_at_) {
      std::erase_if(states_, [](const auto& entry) { return entry.second.expired(); });
      sweep_at_ = std::max<std::size_t>(16, states_.size() * 2);
    }
    states_.try_emplace(state.get(), state);
  }

 private:
  void shutdown() override {
    std::unordered_map<const WaitState*, std::weak_ptr<WaitState>> states;
    {
      std::lock_guard lock(mutex_);
      states.swap(states_);
    }
    for (auto& [key, weak] : states)
      if (auto state = weak.lock()) state->drop_waiters_of(this);
  }

  std::mutex mutex_;
  std::unordered_map<const WaitState*, std::weak_ptr<WaitState>> states_;
  std::size_t sweep_at_ = 16;
};

WaitState::~WaitState() {
  // Nobody else can reach the state any more: weak references fail to lock.
  for (auto& [id, waiter] : waiters_) complete(std::move(waiter), boost::asio::error::operation_aborted);
}

void WaitState::start_wait(Waiter waiter, boost::asio::cancellation_slot slot) {
  {
    std::lock_guard lock(mutex_);
    if (!set_.load(std::memory_order_relaxed)) {
      auto& context = boost::asio::use_service<ContextWaiters>(
          boost::asio::query(waiter.executor, boost::asio::execution::context));
      context.track(shared_from_this());
      waiter.context = &context;
      const std::uint64_t id = next_id_++;
      // Before the waiter is visible to signal(): once it is, it may already be
      // completing on another thread, and the slot belongs to its coroutine.
      if (slot.is_connected()) slot.emplace<CancelWaiter>(weak_from_this(), id);
      waiters_.emplace(id, std::move(waiter));
      return;
    }
    if (mode_ == Mode::SinglePermit) set_.store(false, std::memory_order_release);
  }
  complete(std::move(waiter), {});
}

void WaitState::abort_wait(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  auto node = waiters_.extract(id);
  lock.unlock();
  if (!node.empty()) complete(std::move(node.mapped()), boost::asio::error::operation_aborted);
}

void WaitState::drop_waiters_of(const ContextWaiters* context) {
  // Destroyed outside the lock, never completed: the context runs nothing more.
  std::vector<Waiter> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (it->second.context == context) {
        dropped.push_back(std::move(it->second));
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Completes under the lock: a signal from a thread outside the waiters'
// context could otherwise post to it after its shutdown dropped its waiters
// and it was destroyed. Posting runs nothing here.
void WaitState::signal() {
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::Broadcast) {
    set_.store(true, std::memory_order_release);
    for (auto& [id, waiter] : waiters_) complete(std::move(waiter), {});
    waiters_.clear();
  } else if (waiters_.empty()) {
    set_.store(true, std::memory_order_release);
  } else {
    complete(std::move(waiters_.extract(waiters_.begin()).mapped()), {});
  }
}

bool WaitState::try_take() {
  std::lock_guard lock(mutex_);
  if (!set_.load(std::memory_order_relaxed)) return false;
  if (mode_ == Mode::SinglePermit) set_.store(false, std::memory_order_release);
  return true;
}

std::size_t WaitState::waiter_count() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void WaitState::complete(Waiter waiter, boost::system::error_code ec) {
  boost::asio::post(waiter.executor,
                    [handler = std::move(waiter.handler), ec]() mutable { std::move(handler)(ec); });
}

boost::asio::awaitable<void> WaitHandle::wait_on(std::shared_ptr<WaitState> state) {
  const auto [ec] = co_await state->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  throw_if_aborted(ec);
}

void WaitHandle::abandon_after_fork() const noexcept {
  // One reference that is never dropped keeps the state from ever being destroyed.
  static_cast<void>(new std::shared_ptr<WaitState>(state_));
}

}  // namespace tavrin::runtime::detail
