/*
 * Checks TavrinError in every variant: its kind, its plain message (also given by `what()` and
 * `{}`) and its debug form (also given by `{:?}`). It also checks the fixed numeric values of some
 * kinds and how the wrapped database or library error is kept. The from_db_failure cases show that
 * an error raised inside a transaction body becomes a Transaction error, while any other database
 * error stays a Database error with the DbError inside.
 */
#include "error/error.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include "db/transaction.hpp"
#include "error/debug_text.hpp"

namespace tavrin {
namespace {

using Kind = TavrinError::Kind;

// Parses "{" to get a real parse error from the JSON library; a logic_error is thrown if the parse
// unexpectedly succeeds.
nlohmann::json::parse_error json_error() {
  try {
    [[maybe_unused]] const auto document = nlohmann::json::parse("{");
  } catch (const nlohmann::json::parse_error& e) {
    return e;
  }
  throw std::logic_error("expected a JSON parse error");
}

// Likewise for YAML with "[", so library error text is never written out by hand.
YAML::ParserException yaml_error() {
  try {
    [[maybe_unused]] const auto document = YAML::Load("[");
  } catch (const YAML::ParserException& e) {
    return e;
  }
  throw std::logic_error("expected a YAML parse error");
}

// `name` labels the case in traces; `message` and `debug` are the exact texts expected from the
// error.
struct KindCase {
  const char* name;
  TavrinError error;
  Kind kind;
  std::string message;
  std::string debug;
};

std::vector<KindCase> cases() {
  // Library and OS messages are read at run time, so the expected texts follow whatever those
  // libraries produce.
  const std::string json_message = json_error().what();
  const std::string yaml_message = yaml_error().what();
  const std::string io_message = std::generic_category().message(ENOENT);
  // Prefixes depend on the variant: custom adds "Custom Error: " under Generic, body_failure nests
  // that under Transaction, and generic, other, postgres, invalid_argument, connection_failed and
  // out_of_range use the text as it is. A DbError's debug form lists the code only when one was
  // given, e.g. `code: "23505"` between kind and message. The job id above 32 bits checks that ids
  // print in full.
  return {
      {"database", TavrinError::database(db::DbError(db::ErrorKind::Decode, "column \"id\" is NULL")), Kind::Database,
       "Database error: column \"id\" is NULL",
       R"(Database(DbError { kind: Decode, message: "column \"id\" is NULL" }))"},
      {"custom", TavrinError::custom("Task key is missing"), Kind::Generic, "Custom Error: Task key is missing",
       R"(Generic("Custom Error: Task key is missing"))"},
      {"body_failure", TavrinError::body_failure("Insert did not return an ID"), Kind::Transaction,
       "Transaction error: Custom Error: Insert did not return an ID",
       R"(Transaction("Custom Error: Insert did not return an ID"))"},
      {"database_with_code", TavrinError::database(db::DbError(db::ErrorKind::UniqueViolation, "duplicate", "23505")),
       Kind::Database, "Database error: duplicate",
       R"(Database(DbError { kind: UniqueViolation, code: "23505", message: "duplicate" }))"},
      {"transaction", TavrinError::transaction("rolled back"), Kind::Transaction, "Transaction error: rolled back",
       R"(Transaction("rolled back"))"},
      {"serialization", TavrinError::serialization(json_error()), Kind::Serialization,
       "Serialization error: " + json_message, "Serialization(" + debug_quoted(json_message) + ")"},
      {"yaml", TavrinError::yaml(yaml_error()), Kind::Yaml, "YAML error: " + yaml_message,
       "Yaml(" + debug_quoted(yaml_message) + ")"},
      {"url_parse", TavrinError::url_parse(UrlError::RelativeUrlWithoutBase), Kind::UrlParse,
       "URL parse error: relative URL without a base", "UrlParse(RelativeUrlWithoutBase)"},
      {"io", TavrinError::io(std::system_error(ENOENT, std::generic_category())), Kind::Io,
       "IO error: " + io_message, "Io(\"" + io_message + "\")"},
      {"python", TavrinError::python("ValueError: bad"), Kind::Python, "Python error: ValueError: bad",
       R"(Python("ValueError: bad"))"},
      {"job_not_found", TavrinError::job_not_found(7), Kind::JobNotFound, "Job not found: 7",
       "JobNotFound { id: 7 }"},
      {"job_not_found_negative", TavrinError::job_not_found(-42), Kind::JobNotFound, "Job not found: -42",
       "JobNotFound { id: -42 }"},
      {"job_not_found_64_bit", TavrinError::job_not_found(9007199254740993), Kind::JobNotFound,
       "Job not found: 9007199254740993", "JobNotFound { id: 9007199254740993 }"},
      {"job_class_not_registered", TavrinError::job_class_not_registered("Mailer"), Kind::JobClassNotRegistered,
       "Job class not registered: Mailer", R"(JobClassNotRegistered { class_name: "Mailer" })"},
      {"concurrency_limit_exceeded", TavrinError::concurrency_limit_exceeded("Mailer/42"),
       Kind::ConcurrencyLimitExceeded, "Concurrency limit exceeded for key: Mailer/42",
       R"(ConcurrencyLimitExceeded { key: "Mailer/42" })"},
      {"config", TavrinError::config("bad queue file"), Kind::Config, "Configuration error: bad queue file",
       R"(Config("bad queue file"))"},
      {"invalid_cron", TavrinError::invalid_cron("expected 5 or 6 fields, found 7"), Kind::InvalidCron,
       "Invalid cron expression: expected 5 or 6 fields, found 7",
       R"(InvalidCron("expected 5 or 6 fields, found 7"))"},
      {"runtime", TavrinError::runtime("shutting down"), Kind::Runtime, "Runtime error: shutting down",
       R"(Runtime("shutting down"))"},
      {"generic", TavrinError::generic("plain text"), Kind::Generic, "plain text", R"(Generic("plain text"))"},
      {"generic_empty", TavrinError::generic(""), Kind::Generic, "", R"(Generic(""))"},
      {"timeout", TavrinError::timeout("acquire"), Kind::Timeout, "Operation timed out: acquire",
       R"(Timeout("acquire"))"},
      {"validation", TavrinError::validation("priority"), Kind::Validation, "Validation error: priority",
       R"(Validation("priority"))"},
      {"unsupported", TavrinError::unsupported("LISTEN"), Kind::Unsupported, "Unsupported operation: LISTEN",
       R"(Unsupported("LISTEN"))"},
      {"other", TavrinError::other(std::runtime_error("inner")), Kind::Other, "inner", R"(Other("inner"))"},
      {"postgres", TavrinError::postgres(std::runtime_error("server closed the connection")), Kind::Postgres,
       "server closed the connection", R"(Postgres("server closed the connection"))"},
      {"invalid_argument", TavrinError::invalid_argument("worker_threads must be >= 1"), Kind::InvalidArgument,
       "worker_threads must be >= 1", R"(InvalidArgument("worker_threads must be >= 1"))"},
      {"connection_failed", TavrinError::connection_failed("Database connection failed: refused"),
       Kind::ConnectionFailed, "Database connection failed: refused",
       R"(ConnectionFailed("Database connection failed: refused"))"},
      {"out_of_range", TavrinError::out_of_range("slot 3 out of range"), Kind::OutOfRange, "slot 3 out of range",
       R"(OutOfRange("slot 3 out of range"))"},
      {"quote_in_text", TavrinError::runtime("say \"hi\""), Kind::Runtime, "Runtime error: say \"hi\"",
       R"(Runtime("say \"hi\""))"},
      {"quote_in_field", TavrinError::job_class_not_registered("a\"b"), Kind::JobClassNotRegistered,
       "Job class not registered: a\"b", R"(JobClassNotRegistered { class_name: "a\"b" })"},
  };
}

// Six views of each variant, so a change to one formatter shows which case and which view broke.
TEST(TavrinErrorTest, MessageAndDebugFormOfEveryVariant) {
  for (const KindCase& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_STREQ(c.error.what(), c.message.c_str());
    EXPECT_EQ(c.error.debug_string(), c.debug);
    EXPECT_EQ(fmt::format("{}", c.error), c.message);
    EXPECT_EQ(fmt::format("{:?}", c.error), c.debug);
  }
}

// The numeric values of these kinds are fixed, so adding or moving an enumerator ahead of them
// fails here.
TEST(TavrinErrorTest, VariantsKeepTheirOrder) {
  EXPECT_EQ(static_cast<int>(Kind::Database), 0);
  EXPECT_EQ(static_cast<int>(Kind::JobNotFound), 7);
  EXPECT_EQ(static_cast<int>(Kind::Generic), 13);
  EXPECT_EQ(static_cast<int>(Kind::Postgres), 18);
}

// `database_error()` exposes the stored DbError with its kind and code. The same error reports no
// `wrapped()` exception, and a non-database variant reports no DbError.
TEST(TavrinErrorTest, DatabaseKeepsTheDatabaseErrorWhole) {
  const TavrinError error = TavrinError::database(db::DbError(db::ErrorKind::DeadlockOrSerialization, "deadlock", "40P01"));
  ASSERT_NE(error.database_error(), nullptr);
  EXPECT_EQ(error.database_error()->kind(), db::ErrorKind::DeadlockOrSerialization);
  EXPECT_EQ(error.database_error()->code(), "40P01");
  EXPECT_EQ(error.wrapped(), nullptr);
  EXPECT_EQ(TavrinError::runtime("x").database_error(), nullptr);
}

// The wrapped exception keeps its dynamic type, so a caller can cast back and read library fields
// such as the parse error's `id`.
TEST(TavrinErrorTest, WrappedLibraryErrorKeepsItsType) {
  const TavrinError error = TavrinError::serialization(json_error());
  const auto* parse_error = dynamic_cast<const nlohmann::json::parse_error*>(error.wrapped());
  ASSERT_NE(parse_error, nullptr);
  EXPECT_EQ(parse_error->id, 101);
}

// A body failure keeps its inner message under the Transaction prefix, without the "Custom Error:
// " part that body_failure adds.
TEST(FromDbFailureTest, BodyFailureBecomesTransaction) {
  const db::TransactionBodyError body(db::DbError(db::ErrorKind::UndefinedTable, "no such table: jobs"));
  const TavrinError error = from_db_failure(body);
  EXPECT_EQ(error.kind(), Kind::Transaction);
  EXPECT_EQ(error.message(), "Transaction error: no such table: jobs");
}

// A failure outside the body, such as a lost connection at commit, stays a Database error with its
// DbError kept.
TEST(FromDbFailureTest, CommitFailureStaysDatabase) {
  const db::DbError commit(db::ErrorKind::ConnectionLost, "server closed the connection unexpectedly");
  const TavrinError error = from_db_failure(commit);
  EXPECT_EQ(error.kind(), Kind::Database);
  EXPECT_TRUE(error.message().starts_with("Database error: ")) << error.message();
  ASSERT_NE(error.database_error(), nullptr);
  EXPECT_EQ(error.database_error()->kind(), db::ErrorKind::ConnectionLost);
}

// Caught through its DbError base, a body error still maps to Transaction, so from_db_failure goes
// by the object's dynamic type, not by the reference's static type.
TEST(FromDbFailureTest, ThrownBodyFailureCaughtAsDbErrorStillBecomesTransaction) {
  try {
    throw db::TransactionBodyError(db::DbError(db::ErrorKind::UniqueViolation, "duplicate key"));
  } catch (const db::DbError& e) {
    EXPECT_EQ(from_db_failure(e).message(), "Transaction error: duplicate key");
  }
}

}  // namespace
}  // namespace tavrin
