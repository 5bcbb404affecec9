// The dispatcher role of a client: moves due scheduled jobs to ready and
// maintains the concurrency semaphores. Built around the client's shared
// context; its loop is started by the client's spawn methods.
#pragma once

#include <memory>
#include <utility>

#include "context/app_context.hpp"

namespace tavrin::dispatcher {

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<context::AppContext> ctx) : ctx_(std::move(ctx)) {}

  const std::shared_ptr<context::AppContext>& context() const { return ctx_; }

 private:
  std::shared_ptr<context::AppContext> ctx_;
};

}  // namespace tavrin::dispatcher
