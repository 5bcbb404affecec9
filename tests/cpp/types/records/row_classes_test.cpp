/*
 * Checks the Python objects made from claimed-execution and job rows. A claimed execution shows
 * only `id` and `job_id`, as read-only ints. A job object keeps its own copy of the row, which
 * `tavrin_job_of` hands back, and neither type can be built from Python. Each test holds the
 * interpreter lock from `test_support::python()` while it touches Python objects. `error_of` turns
 * a raised exception into "TypeName: message" so that whole messages can be compared.
 */
#include <gtest/gtest.h>

#include <limits>

#include "support/python_interpreter.hpp"
#include "types/records/row_classes.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

using Claimed = entities::tavrin_claimed_executions::Model;
using Job = entities::tavrin_jobs::Model;

// The exception type name and message that running `code` raised, or "" when it ran.
std::string error_of(const char* code, py::dict names) {
  // `names` is passed as the locals, so whatever a test stores in it is visible to `code`. Only
  // Python errors are caught; a C++ exception still propagates.
  try {
    py::exec(code, py::globals(), names);
  } catch (py::error_already_set& error) {
    // The output has the form "AttributeError: 'X' object has no attribute 'y'", matching the
    // expected strings below.
    return std::string(py::str(error.type().attr("__name__"))) + ": " + std::string(py::str(error.value()));
  }
  return "";
}

Job sample_job() {
  Job job;
  job.id = 41;
  job.queue_name = "mailers";
  job.class_name = "SendMail";
  job.arguments = R"({"a":1})";
  job.priority = -3;
  job.concurrency_key = "k";
  // The microsecond count has a nonzero sub-second part, so comparing the copied row checks full
  // microsecond precision.
  job.created_at = db::Timestamp(std::chrono::microseconds(1'700'000'000'123'456));
  job.updated_at = job.created_at;
  return job;
}

TEST(RowClassesTest, ClaimedExecutionShowsIdAndJobIdOnly) {
  auto gil = test_support::python();
  // The extreme int64 values show that both ids reach Python ints unclipped. The other two fields
  // are never read back through Python.
  const Claimed claimed{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 7, {}};
  py::dict names;
  names["c"] = new_claimed_execution(claimed);
  EXPECT_EQ(py::eval("c.id", py::globals(), names).cast<std::int64_t>(), claimed.id);
  EXPECT_EQ(py::eval("c.job_id", py::globals(), names).cast<std::int64_t>(), claimed.job_id);
  EXPECT_TRUE(py::eval("type(c.id) is int and type(c.job_id) is int", py::globals(), names).cast<bool>());
  EXPECT_EQ(error_of("c.process_id", names), "AttributeError: 'tavrin.TavrinClaimedExecution' object has no attribute 'process_id'");
  EXPECT_EQ(error_of("c.created_at", names), "AttributeError: 'tavrin.TavrinClaimedExecution' object has no attribute 'created_at'");
  // Only the exception type is checked: assignment is refused, whatever the message says.
  EXPECT_NE(error_of("c.id = 1", names).find("AttributeError"), std::string::npos);
  EXPECT_EQ(error_of("type(c)()", names), "TypeError: cannot create 'tavrin.TavrinClaimedExecution' instances");
}

TEST(RowClassesTest, JobObjectsCarryIndependentCopies) {
  auto gil = test_support::python();
  Job job = sample_job();
  py::object first = new_tavrin_job(job);
  py::object second = new_tavrin_job(job);
  // The source row changes after both objects exist, and the first object still equals a fresh
  // `sample_job()`. This shows each object copied the row when it was made.
  job.queue_name = "changed";
  EXPECT_FALSE(first.is(second));
  ASSERT_NE(tavrin_job_of(first), nullptr);
  EXPECT_EQ(*tavrin_job_of(first), sample_job());
  // Distinct pointers show that the two objects do not share one record.
  EXPECT_NE(tavrin_job_of(first), tavrin_job_of(second));

  py::dict names;
  names["j"] = first;
  EXPECT_EQ(error_of("j.id", names), "AttributeError: 'tavrin.TavrinJob' object has no attribute 'id'");
  EXPECT_EQ(error_of("type(j)()", names), "TypeError: cannot create 'tavrin.TavrinJob' instances");
}

TEST(RowClassesTest, OnlyJobObjectsHaveAJobRecord) {
  auto gil = test_support::python();
  // Any object that is not a job object gives null, including another row class.
  EXPECT_EQ(tavrin_job_of(py::int_(1)), nullptr);
  EXPECT_EQ(tavrin_job_of(new_claimed_execution(Claimed{})), nullptr);
}

}  // namespace
}  // namespace tavrin::types
