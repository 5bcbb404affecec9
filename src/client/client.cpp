#include "client/client.hpp"

#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "client/shutdown_wait.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "transitions/release_claimed.hpp"

namespace tavrin::client {
namespace {

using namespace std::chrono_literals;

// close(): one deadline for all tasks together; tasks still running then end
// on the cancelled token by themselves.
constexpr auto kTaskWait = 2s;
// close(): connections in use get this long to come back before the pool closes.
constexpr auto kPoolWait = 2s;
// close(): runtime threads still busy then are detached and end when their handler returns.
constexpr auto kRuntimeWait = 2s;
// Socket work only: the dashboard's database waits run on threads of its own.
constexpr std::size_t kDashboardIoThreads = 2;

// RuntimeError in Python, with the text as it is.
[[noreturn]] void throw_runtime_error(std::string message) { throw TavrinError::generic(std::move(message)); }

}  // namespace

Client::Client(std::string url, std::optional<std::string> queue_file_env, std::shared_ptr<runtime::Runtime> runtime,
               std::shared_ptr<context::AppContext> ctx)
    : url_(std::move(url)), queue_file_env_(std::move(queue_file_env)) {
  static_cast<void>(install(std::move(runtime), std::move(ctx), ::getpid(), nullptr));
}

Client::~Client() {
  // The parent's threads and connections: never joined, never closed from here.
  if (inherited()) {
    static_cast<void>(parts_mutex_.release());
    static_cast<void>(new ClientParts(std::move(parts_)));
    tasks_.abandon_after_fork();
  }
}

ClientParts Client::parts() const {
  std::lock_guard lock(*parts_mutex_);
  return parts_;
}

std::shared_ptr<runtime::Runtime> Client::dashboard_io() {
  std::lock_guard lock(*parts_mutex_);
  if (!parts_.dashboard_io)
    parts_.dashboard_io = build_runtime("Failed to start the dashboard's threads", kDashboardIoThreads);
  return parts_.dashboard_io;
}

ClientParts Client::install(std::shared_ptr<runtime::Runtime> runtime, std::shared_ptr<context::AppContext> ctx,
                            pid_t owner, std::shared_ptr<runtime::Runtime> dashboard_io) {
  const std::shared_ptr<worker::Worker> previous_worker = parts().worker;
  ClientParts next{
      .runtime = std::move(runtime),
      .ctx = ctx,
      .engine = std::make_shared<core::Tavrin>(ctx),
      .worker = std::make_shared<worker::Worker>(ctx),
      .dispatcher = std::make_shared<dispatcher::Dispatcher>(ctx),
      .scheduler = std::make_shared<scheduler::Scheduler>(ctx),
      .dashboard_io = std::move(dashboard_io),
  };
  if (previous_worker) {
    next.worker->start_handlers().assign(previous_worker->start_handlers().snapshot());
    next.worker->stop_handlers().assign(previous_worker->stop_handlers().snapshot());
  }
  {
    std::lock_guard lock(*parts_mutex_);
    std::swap(parts_, next);
  }
  owner_pid_.store(owner);
  return next;  // the previous parts now
}

bool Client::inherited() const { return owner_pid_.load() != ::getpid(); }

void Client::ensure_not_inherited() const {
  if (inherited()) throw_runtime_error(kInheritedText);
}

void Client::ensure_usable() const {
  ensure_not_inherited();
  const std::shared_ptr<context::AppContext> ctx = context();
  if (ctx->shared_connection && ctx->shared_connection->closed()) throw_client_closed();
}

std::shared_ptr<db::Pool> Client::pool() const {
  ensure_usable();
  try {
    return context()->get_db();
  } catch (const db::DbError& error) {
    throw TavrinError::connection_failed(fmt::format("Database connection failed: {}", error.what()));
  }
}

worker::HandlerList& Client::handlers(HandlerKind kind) {
  switch (kind) {
    case HandlerKind::Start: return start_handlers_;
    case HandlerKind::Stop: return stop_handlers_;
    case HandlerKind::Shutdown: break;
  }
  return shutdown_handlers_;
}

void Client::close() {
  // The parent's connections: closing them would end its sessions.
  ensure_not_inherited();
  const std::shared_ptr<context::AppContext> ctx = context();
  ctx->shutdown_token.cancel();
  runtime::TaskHandle::join_all(tasks_.take_all(), kTaskWait);
  // Jobs handed out and never performed, also without a worker loop to drain them.
  try {
    transitions::release_unstarted_claims(*ctx, *worker()->exclusive_owner());
  } catch (const std::exception& e) {
    TAVRIN_LOG_WARN("tavrin::worker", "Failed to release unperformed claims on close: {}", e.what());
  }
  if (ctx->shared_connection) ctx->shared_connection->close(kPoolWait);
  if (ctx->dashboard_connections) ctx->dashboard_connections->close(kPoolWait);
  if (ctx->health_connection) ctx->health_connection->close(kPoolWait);
  // The bridge's dashboard and its handler threads.
  dashboard_router_slot_.reset();
  // Here rather than in the destructor: Python references to the client (a
  // job class or a handler that names it) may keep the core alive for good.
  const ClientParts current = parts();
  if (current.dashboard_io) current.dashboard_io->stop(kRuntimeWait);
  current.runtime->stop(kRuntimeWait);
}

void Client::wait_for_shutdown() {
  // A core inherited through fork() has no task and no loop in this process:
  // the parent's are not ours to stop or wait for.
  if (inherited()) return;
  const std::shared_ptr<context::AppContext> ctx = context();
  ctx->shutdown_token.cancel();
  wait_for_tasks(tasks_, ctx->force_quit_token, ctx->settings.shutdown_timeout.to_chrono());
}

void Client::quiet() const {
  const std::shared_ptr<context::AppContext> ctx = context();
  if (ctx->quiet_token.is_cancelled()) return;
  TAVRIN_LOG_INFO("tavrin::types", "Tavrin entering quiet mode (worker stops claiming new jobs)");
  ctx->quiet_token.cancel();
}

void Client::watch_parent_pid() const {
  context()->parent_pid.store(static_cast<std::uint32_t>(::getppid()), std::memory_order_relaxed);
}

// A child whose supervisor died is adopted by another process.
bool Client::is_orphaned() const {
  const std::uint32_t parent = context()->parent_pid.load(std::memory_order_relaxed);
  return parent != 0 && static_cast<std::uint32_t>(::getppid()) != parent;
}

int Client::visit_python_refs(const std::function<int(PyObject*)>& visit) const {
  const ClientParts current = parts();
  const std::array<const worker::HandlerList*, 5> lists{&start_handlers_, &stop_handlers_, &shutdown_handlers_,
                                                       &current.worker->start_handlers(),
                                                       &current.worker->stop_handlers()};
  for (const worker::HandlerList* list : lists) {
    if (const int result = list->visit(visit)) return result;
  }
  return current.ctx->runnables->read([&](const auto& classes) {
    for (const auto& [name, runnable] : classes) {
      if (const int result = visit(runnable->python_class.get())) return result;
    }
    return 0;
  });
}

void Client::drop_python_refs() {
  const ClientParts current = parts();
  for (worker::HandlerList* list : {&start_handlers_, &stop_handlers_, &shutdown_handlers_,
                                    &current.worker->start_handlers(), &current.worker->stop_handlers()})
    list->assign({});
  // Released after the registry's lock: dropping a class may run Python code.
  const auto classes = current.ctx->runnables->write([](auto& registered) { return std::exchange(registered, {}); });
}

void throw_client_closed() { throw_runtime_error("Tavrin client is closed"); }

std::shared_ptr<runtime::Runtime> build_runtime(const char* failure, std::size_t thread_count) {
  try {
    return std::make_shared<runtime::Runtime>(thread_count);
  } catch (const std::system_error& error) {
    throw_runtime_error(fmt::format("{}: {}", failure, error.what()));
  }
}

}  // namespace tavrin::client
