// The worker role of a client: claims ready jobs and runs them. Built around
// the client's shared context; its loop is started by the client's spawn
// methods.
#pragma once

#include <memory>
#include <utility>

#include "context/app_context.hpp"
#include "worker/handler_list.hpp"

namespace tavrin::worker {

class Worker {
 public:
  explicit Worker(std::shared_ptr<context::AppContext> ctx) : ctx_(std::move(ctx)) {}

  const std::shared_ptr<context::AppContext>& context() const { return ctx_; }

  // The application's handlers run when the worker loop starts and stops.
  HandlerList& start_handlers() { return start_handlers_; }
  HandlerList& stop_handlers() { return stop_handlers_; }

 private:
  std::shared_ptr<context::AppContext> ctx_;
  HandlerList start_handlers_;
  HandlerList stop_handlers_;
};

}  // namespace tavrin::worker
