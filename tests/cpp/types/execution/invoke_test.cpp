/*
 * Runs a small Python job through invoke_job twice. With a token that is not cancelled, the job
 * walks all three steps and leaves neither retry nor continuation info. With a cancelled token,
 * the first checkpoint stops it, and the retry arguments carry the step's saved cursor and a
 * resumption count raised from 0 to 1. continuation_info reports the same count.
 */
#include <gtest/gtest.h>

#include <pybind11/eval.h>

#include "runtime/cancellation_token.hpp"
#include "support/python_interpreter.hpp"
#include "types/execution/continuable.hpp"
#include "types/execution/invoke.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// A checkpoint interrupts only a run whose shutdown token is cancelled; the
// follow-up document then carries the steps' state and one more resumption.
TEST(InvokeJob, ACheckpointAfterShutdownInterruptsWithTheSavedCursor) {
  auto gil = test_support::python();
  // types.ModuleType gives a bare module to register the continuation classes in.
  py::module_ classes = py::module_::import("types").attr("ModuleType")("steps");
  register_continuation_classes(classes);
  py::dict scope;
  py::exec(R"(
class Walker:
    _continuation = None
    def perform(self):
        with self._continuation.step("walk", start=0) as step:
            for i in range(step.cursor, 3):
                step.advance(from_=i)
)",
           scope);
  context::Runnable runnable;
  runnable.class_name = "Walker";
  // Borrowed, because scope keeps the class object alive for the whole test.
  runnable.python_class = PyRef::borrow(scope["Walker"].ptr());
  entities::tavrin_jobs::Model job;
  job.id = 7;
  job.arguments = R"({"arguments":[],"continuation":{},"resumptions":0})";

  transitions::RunOutputs finished;
  EXPECT_FALSE(invoke_job(runnable, finished, job, runtime::CancellationToken{}));
  EXPECT_FALSE(finished.retry_info);
  EXPECT_FALSE(finished.continuation_info);

  runtime::CancellationToken shutdown;
  shutdown.cancel();
  transitions::RunOutputs stopped;
  EXPECT_FALSE(invoke_job(runnable, stopped, job, shutdown));
  ASSERT_TRUE(stopped.retry_info);
  const auto document = nlohmann::json::parse(stopped.retry_info->arguments);
  // The start was 0. After one advance the saved cursor is 1 and no step is completed yet.
  EXPECT_EQ(document["continuation"], nlohmann::json::parse(R"({"completed":[],"current":["walk",1]})"));
  EXPECT_EQ(document["resumptions"], 1);
  EXPECT_EQ(stopped.continuation_info->resumptions, 1);
}

}  // namespace
}  // namespace tavrin::types
