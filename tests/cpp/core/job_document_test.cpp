/*
 * Checks the JSON documents built for jobs. build_job_params lays given entries over a fixed set
 * of defaults and writes keys sorted at every depth. increment_executions reads a stored argument
 * document and writes back raised counters, and get_exception_executions reads a counter back;
 * both tolerate malformed or missing pieces. call_document and enqueued_document build the call
 * document and the full enqueued document around it. Expected values are compact dumps, so key
 * order and spacing are part of every check.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/job_document.hpp"
#include "error/error.hpp"

namespace tavrin::core {
namespace {

using nlohmann::json;

// The dump of the defaults alone: twelve keys in ascending order, which every input without
// entries must produce.
constexpr const char* kDefaults =
    R"({"arguments":[],"enqueued_at":null,"exception_executions":{},"executions":0,"job_class":"","job_id":null,)"
    R"("locale":"en","priority":0,"provider_job_id":"","queue_name":"default","scheduled_at":null,"timezone":"UTC"})";

// An empty object and every non-object (null, array, string, number) yield exactly the defaults.
TEST(BuildJobParams, InputsThatAreNotObjectsWithEntriesGiveTheDefaults) {
  for (const char* params : {"{}", "null", "[1,2]", "\"text\"", "7"})
    EXPECT_EQ(build_job_params(json::parse(params)).dump(), kDefaults) << params;
}

// "extra" lands between "executions" and "job_class" because output is sorted by key, not kept in
// insertion order.
TEST(BuildJobParams, EntriesReplaceDefaultsAndExtraKeysAreKept) {
  EXPECT_EQ(build_job_params(json::parse(R"({"queue_name":"mail","extra":1})")).dump(),
            R"({"arguments":[],"enqueued_at":null,"exception_executions":{},"executions":0,"extra":1,)"
            R"("job_class":"","job_id":null,"locale":"en","priority":0,"provider_job_id":"","queue_name":"mail",)"
            R"("scheduled_at":null,"timezone":"UTC"})");
}

// Only the prefix is checked: nested objects inside arrays inside objects come out with sorted
// keys too.
TEST(BuildJobParams, NestedObjectsAreWrittenWithSortedKeysAtEveryDepth) {
  const json params = json::parse(R"({"job_class":"Mailer","arguments":{"z":[{"b":1,"a":{"d":2,"c":3}}],"y":true}})");
  const std::string text = build_job_params(params).dump();
  EXPECT_TRUE(text.starts_with(R"({"arguments":{"y":true,"z":[{"a":{"c":3,"d":2},"b":1}]},"enqueued_at":null,)"))
      << text;
}

// A stored arguments document (nullopt when absent), the exception name to count, and the exact
// compact text expected back.
struct IncrementCase {
  std::optional<std::string> stored;
  std::string exception;
  std::string expected;
};

TEST(IncrementExecutions, CountsInWhateverDocumentItFinds) {
  const IncrementCase cases[] = {
      {std::nullopt, "ValueError", R"({"arguments":[],"exception_executions":{"ValueError":1},"executions":1})"},
      {"[1,2]", "E", R"({"arguments":[1,2],"exception_executions":{"E":1},"executions":1})"},
      {"not json", "E", R"({"arguments":[],"exception_executions":{"E":1},"executions":1})"},
      {R"({"a":1} trailing)", "E", R"({"arguments":[],"exception_executions":{"E":1},"executions":1})"},
      {R"("text")", "E", R"({"arguments":[],"exception_executions":{"E":1},"executions":1})"},
      {"null", "E", R"({"arguments":[],"exception_executions":{"E":1},"executions":1})"},
      {R"({"executions":2,"exception_executions":{"E":1}})", "E", R"({"exception_executions":{"E":2},"executions":3})"},
      {R"({"executions":2,"exception_executions":{"E":1}})", "F",
       R"({"exception_executions":{"E":1,"F":1},"executions":3})"},
      {R"({"executions":"3"})", "E", R"({"exception_executions":{"E":1},"executions":1})"},
      {R"({"executions":2.0})", "E", R"({"exception_executions":{"E":1},"executions":1})"},
      {R"({"executions":18446744073709551615})", "E", R"({"exception_executions":{"E":1},"executions":1})"},
      {R"({"executions":-5})", "E", R"({"exception_executions":{"E":1},"executions":-4})"},
      {R"({"executions":1,"executions":5})", "E", R"({"exception_executions":{"E":1},"executions":6})"},
      {R"({"exception_executions":["E"]})", "E", R"({"exception_executions":{"E":1},"executions":1})"},
      {R"({"exception_executions":{"E":"2"}})", "E", R"({"exception_executions":{"E":1},"executions":1})"},
      {R"({"z":0,"arguments":{"b":[1],"a":{"_tavrin_kwargs":true}},"executions":9223372036854775807})", "E",
       R"({"arguments":{"a":{"_tavrin_kwargs":true},"b":[1]},"exception_executions":{"E":1},)"
       R"("executions":9223372036854775807,"z":0})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(increment_executions(c.stored, c.exception), c.expected) << c.stored.value_or("(none)");
}

// Three E failures and one F failure give executions 4 and E:3, F:1, and the reader finds the 3 it
// wrote.
TEST(IncrementExecutions, ReadsBackWhatItWrote) {
  std::optional<std::string> stored = R"({"arguments":[1]})";
  for (int i = 0; i < 3; ++i) stored = increment_executions(stored, "E");
  stored = increment_executions(stored, "F");
  EXPECT_EQ(*stored, R"({"arguments":[1],"exception_executions":{"E":3,"F":1},"executions":4})");
  EXPECT_EQ(get_exception_executions(stored, "E"), 3);
}

struct CountCase {
  std::optional<std::string> stored;
  std::int32_t expected;
};

// Anything absent, unparseable, not an object, not an integer, or an unsigned value beyond signed
// 64 bits reads as 0. Other integers are cut to their low 32 bits, so 4294967297, which is 2^32 +
// 1, reads as 1.
TEST(GetExceptionExecutions, MissingOrMalformedPiecesCountAsZero) {
  const CountCase cases[] = {
      {std::nullopt, 0},
      {"not json", 0},
      {"[1,2]", 0},
      {"{}", 0},
      {R"({"exception_executions":[4]})", 0},
      {R"({"exception_executions":{"F":4}})", 0},
      {R"({"exception_executions":{"E":1.5}})", 0},
      {R"({"exception_executions":{"E":"4"}})", 0},
      {R"({"exception_executions":{"E":18446744073709551615}})", 0},
      {R"({"exception_executions":{"E":4}})", 4},
      {R"({"exception_executions":{"E":-1}})", -1},
      {R"({"exception_executions":{"E":4294967297}})", 1},  // the low 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(get_exception_executions(c.stored, "E"), c.expected) << c.stored.value_or("(none)");
}

// Besides the four given fields, the call document adds an empty "continuation" object and
// "resumptions" 0, with keys sorted and the quote in the queue name escaped.
TEST(CallDocument, HoldsTheCallWithItsSevenKeysInOrder) {
  const std::string class_name = "Mailer", job_id = "abc", queue = "mail\"s";
  EXPECT_EQ(call_document(json::array({1, "two"}), {class_name, job_id, -3, queue}),
            R"({"arguments":[1,"two"],"continuation":{},"job_class":"Mailer","job_id":"abc","priority":-3,)"
            R"("queue_name":"mail\"s","resumptions":0})");
}

// The arguments string is parsed and re-dumped sorted, provider_job_id repeats active_job_id,
// enqueued_at is the given time in T-separated form, and executions starts at 0.
TEST(EnqueuedDocument, CarriesTheCallDocumentUnderArguments) {
  JobRecord job;
  job.class_name = "Mailer";
  job.active_job_id = "abc";
  job.queue_name = "mail";
  job.priority = 3;
  job.arguments = R"({"z":1,"a":[true]})";
  const json document = json::parse(enqueued_document(job, db::parse_timestamp("2024-05-01 12:00:00").value()));
  EXPECT_EQ(document["arguments"].dump(), R"({"a":[true],"z":1})");
  EXPECT_EQ(document["job_class"], "Mailer");
  EXPECT_EQ(document["job_id"], "abc");
  EXPECT_EQ(document["provider_job_id"], "abc");
  EXPECT_EQ(document["queue_name"], "mail");
  EXPECT_EQ(document["priority"], 3);
  EXPECT_TRUE(document["enqueued_at"].get<std::string>().starts_with("2024-05-01T12:00:00"));
  EXPECT_EQ(document["executions"], 0);
}

// Malformed arguments throw before any statement runs, with the same transaction-wrapped "Invalid
// JSON in arguments" message perform_later reports.
TEST(EnqueuedDocument, ArgumentsThatAreNotJsonFailTheTransactionBody) {
  JobRecord job;
  job.arguments = "[1,";
  try {
    enqueued_document(job, db::Timestamp{});
    ADD_FAILURE() << "accepted";
  } catch (const TavrinError& e) {
    EXPECT_TRUE(e.debug_string().starts_with(R"(Transaction("Custom Error: Invalid JSON in arguments: )"))
        << e.debug_string();
  }
}

}  // namespace
}  // namespace tavrin::core
