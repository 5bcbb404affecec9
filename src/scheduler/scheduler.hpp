// The scheduler role of a client: enqueues recurring tasks when they are due.
// Built around the client's shared context; its loop is started by the
// client's spawn methods.
#pragma once

#include <memory>
#include <utility>

#include "context/app_context.hpp"

namespace tavrin::scheduler {

class Scheduler {
 public:
  explicit Scheduler(std::shared_ptr<context::AppContext> ctx) : ctx_(std::move(ctx)) {}

  const std::shared_ptr<context::AppContext>& context() const { return ctx_; }

 private:
  std::shared_ptr<context::AppContext> ctx_;
};

}  // namespace tavrin::scheduler
