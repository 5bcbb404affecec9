#include <gtest/gtest.h>

#include "continuation/continuation_context.hpp"
#include "continuation/continuation_state.hpp"

namespace tavrin::continuation {
namespace {

using nlohmann::json;

TEST(ContinuationStateTest, EnqueuedDocumentReadsAsEmptyState) {
  const auto parsed = parse_continuation_from_arguments(
      R"({"arguments":[1],"continuation":{},"job_class":"J","resumptions":0})");
  EXPECT_EQ(parsed.state, ContinuationState{});
  EXPECT_EQ(parsed.resumptions, 0);
  EXPECT_EQ(parsed.document, json::parse(R"({"arguments":[1],"job_class":"J"})"));
}

TEST(ContinuationStateTest, MissingOrInvalidTextGivesEmptyArrayAndWritesBackWrapped) {
  for (const std::optional<std::string>& text : {std::optional<std::string>{}, std::optional<std::string>{"{nope"}}) {
    const auto parsed = parse_continuation_from_arguments(text);
    EXPECT_EQ(parsed.document, json::array());
    EXPECT_EQ(serialize_continuation_to_arguments(parsed.document, parsed.state, 0),
              json::parse(R"({"arguments":[],"continuation":{"completed":[],"current":null},"resumptions":0})"));
  }
}

TEST(ContinuationStateTest, UnreadableValuesFallBack) {
  const char* documents[] = {
      R"({"continuation":"x","resumptions":"2"})",
      R"({"continuation":{"completed":[1]},"resumptions":2.0})",
      R"({"continuation":{"current":["a",1,2]},"resumptions":18446744073709551615})",
  };
  for (const char* text : documents) {
    const auto parsed = parse_continuation_from_arguments(std::string(text));
    EXPECT_EQ(parsed.state, ContinuationState{}) << text;
    EXPECT_EQ(parsed.resumptions, 0) << text;
  }
}

TEST(ContinuationStateTest, ReadsBothShapesAndDropsExtraKeys) {
  const auto from_object = parse_continuation_from_arguments(
      std::string(R"({"continuation":{"completed":["download"],"current":["process",120],"x":1},"resumptions":3})"));
  EXPECT_EQ(from_object.state.completed, std::vector<std::string>{"download"});
  EXPECT_EQ(from_object.state.get_cursor("process"), json(120));
  EXPECT_EQ(from_object.resumptions, 3);
  EXPECT_FALSE(from_object.state.to_json().contains("x"));
  const auto from_array = ContinuationState::from_json(json::parse(R"([["a"]])"));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->completed, std::vector<std::string>{"a"});
  EXPECT_FALSE(from_array->current);
}

TEST(ContinuationStateTest, RoundTripKeepsStateCountAndDocument) {
  ContinuationState state;
  state.complete_step("a");
  state.set_current("b", json("cursor"));
  const json document = json::parse(R"({"arguments":[1,2],"executions":1})");
  const json written = serialize_continuation_to_arguments(document, state, 4);
  const auto parsed = parse_continuation_from_arguments(written.dump());
  EXPECT_EQ(parsed.state, state);
  EXPECT_EQ(parsed.resumptions, 4);
  EXPECT_EQ(parsed.document, document);
}

TEST(ContinuationStateTest, CompleteAndSetCurrent) {
  ContinuationState state;
  state.set_current("a", json(1));
  state.set_current("b", json(2));
  EXPECT_FALSE(state.get_cursor("a"));
  state.complete_step("b");
  state.set_current("b", json(3));
  state.complete_step("b");
  EXPECT_EQ(state.completed, std::vector<std::string>{"b"});
  EXPECT_FALSE(state.current);
}

TEST(ContinuationStateTest, StrictEqualityAndDebugForms) {
  EXPECT_FALSE(json_strictly_equal(json(1), json(1.0)));
  EXPECT_TRUE(json_strictly_equal(json::parse("[1,{\"a\":2}]"), json::parse("[1,{\"a\":2}]")));
  EXPECT_EQ(cursor_debug(json(42)), "Some(Number(42))");
  EXPECT_EQ(cursor_debug(std::nullopt), "None");
  EXPECT_EQ(json_debug(json::parse(R"([true,null,"a\"b",{"k":1.5}])")),
            R"(Array [Bool(true), Null, String("a\"b"), Object {"k": Number(1.5)}])");
  ContinuationState state;
  state.complete_step("a");
  state.set_current("c", json(7));
  EXPECT_EQ(state.completed_debug(), R"(["a"])");
  EXPECT_EQ(state.current_debug(), R"(Some("c"))");
}

ContinuationState resumed_state() {
  ContinuationState state;
  state.complete_step("a");
  state.complete_step("b");
  state.set_current("c", json(7));
  return state;
}

TEST(ContinuationContextTest, ResumedStepsSkipAndResumeInOrder) {
  ContinuationContext context(resumed_state(), 1, std::nullopt);
  EXPECT_TRUE(context.declare("a", false).skip);
  EXPECT_TRUE(context.declare("b", false).skip);
  const StepStart c = context.declare("c", false);
  EXPECT_TRUE(c.resumed);
  EXPECT_EQ(c.saved_cursor, json(7));
}

TEST(ContinuationContextTest, OrderErrors) {
  struct Case {
    std::vector<std::string> steps;
    std::string message;
  };
  const Case cases[] = {
      {{"x"}, "Step 'x' found, expected to resume from 'c'"},
      {{"b"}, "Step 'b' found, expected to see 'a'"},
      {{"a", "a"}, "Step 'a' has already been encountered"},
  };
  for (const Case& c : cases) {
    ContinuationContext context(resumed_state(), 0, std::nullopt);
    try {
      for (const std::string& step : c.steps) context.declare(step, false);
      ADD_FAILURE() << c.message;
    } catch (const StepError& error) {
      EXPECT_EQ(error.kind(), StepError::Kind::InvalidStep);
      EXPECT_STREQ(error.what(), c.message.c_str());
    }
  }
}

TEST(ContinuationContextTest, NestingIsRefused) {
  ContinuationContext context({}, 0, std::nullopt);
  context.declare("outer", false);
  context.begin_running("outer");
  EXPECT_THROW(context.declare("inner", false), StepError);
  context.end_running(false);
  EXPECT_NO_THROW(context.declare("inner", false));
}

TEST(ContinuationContextTest, IsolatedStepStopsAfterWorkInTheSameExecution) {
  ContinuationContext first({}, 0, std::nullopt);
  first.declare("a", false);
  first.complete("a");
  try {
    first.declare("i", true);
    FAIL();
  } catch (const StepError& error) {
    EXPECT_EQ(error.kind(), StepError::Kind::Interrupted);
    EXPECT_STREQ(error.what(), "Isolated step 'i' requires separate execution");
  }
  ContinuationState saved = first.snapshot().state;
  ContinuationContext second(saved, 1, std::nullopt);
  second.declare("a", false);
  second.declare("i", true);
  second.complete("i");
  EXPECT_THROW(second.declare("b", false), StepError);
}

TEST(ContinuationContextTest, CheckpointInterruptsOnlyOnceCancelled) {
  runtime::CancellationToken token;
  ContinuationContext context({}, 0, token);
  EXPECT_NO_THROW(context.checkpoint("s", json(1)));
  token.cancel();
  try {
    context.checkpoint("s", json(1));
    FAIL();
  } catch (const StepError& error) {
    EXPECT_STREQ(error.what(), "Job interrupted at step 's' for graceful shutdown");
  }
  ContinuationContext untokened({}, 0, std::nullopt);
  EXPECT_NO_THROW(untokened.checkpoint("s", std::nullopt));
}

}  // namespace
}  // namespace tavrin::continuation
