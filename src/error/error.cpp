/*
 * Builds TavrinError values: each factory pairs a Kind with one payload alternative, and the
 * constructor fixes the message at once from the kind's prefix and the payload's plain text. The
 * debug form is assembled on request from the kind name, an optional field name and the payload's
 * quoted form. from_db_failure and error_text give database failures and other exceptions the same
 * wording.
 */
#include "error/error.hpp"

#include <iterator>
#include <utility>

#include "db/transaction.hpp"
#include "error/debug_text.hpp"

namespace tavrin {

namespace {

using Kind = TavrinError::Kind;

// The message is this prefix followed by the payload text; kinds mapped to "" carry the payload
// text alone, so generic("boom") reads "boom".
std::string_view message_prefix(Kind kind) {
  switch (kind) {
    case Kind::Database: return "Database error: ";
    case Kind::Transaction: return "Transaction error: ";
    case Kind::Serialization: return "Serialization error: ";
    case Kind::Yaml: return "YAML error: ";
    case Kind::UrlParse: return "URL parse error: ";
    case Kind::Io: return "IO error: ";
    case Kind::Python: return "Python error: ";
    case Kind::JobNotFound: return "Job not found: ";
    case Kind::JobClassNotRegistered: return "Job class not registered: ";
    case Kind::ConcurrencyLimitExceeded: return "Concurrency limit exceeded for key: ";
    case Kind::Config: return "Configuration error: ";
    case Kind::InvalidCron: return "Invalid cron expression: ";
    case Kind::Runtime: return "Runtime error: ";
    case Kind::Timeout: return "Operation timed out: ";
    case Kind::Validation: return "Validation error: ";
    case Kind::Unsupported: return "Unsupported operation: ";
    case Kind::Generic:
    case Kind::Other:
    case Kind::Postgres:
    case Kind::InvalidArgument:
    case Kind::ConnectionFailed:
    case Kind::OutOfRange: return "";
  }
  return "";
}

// The named field of the named-field variants.
std::string_view field_name(Kind kind) {
  // Only these three kinds print as Name { field: value }; every other kind prints as
  // Name(payload).
  switch (kind) {
    case Kind::JobNotFound: return "id";
    case Kind::JobClassNotRegistered: return "class_name";
    case Kind::ConcurrencyLimitExceeded: return "key";
    default: return "";
  }
}

// Spells each db::ErrorKind as its enumerator for the DbError debug form; a value outside them
// gives "Unknown".
std::string_view db_kind_name(db::ErrorKind kind) {
  switch (kind) {
    case db::ErrorKind::Other: return "Other";
    case db::ErrorKind::UniqueViolation: return "UniqueViolation";
    case db::ErrorKind::DeadlockOrSerialization: return "DeadlockOrSerialization";
    case db::ErrorKind::LockTimeout: return "LockTimeout";
    case db::ErrorKind::UndefinedTable: return "UndefinedTable";
    case db::ErrorKind::AlreadyExists: return "AlreadyExists";
    case db::ErrorKind::ConnectionLost: return "ConnectionLost";
    case db::ErrorKind::CommitUnanswered: return "CommitUnanswered";
    case db::ErrorKind::ConnectFailed: return "ConnectFailed";
    case db::ErrorKind::PoolTimeout: return "PoolTimeout";
    case db::ErrorKind::PoolClosed: return "PoolClosed";
    case db::ErrorKind::Decode: return "Decode";
  }
  return "Unknown";
}

std::string db_error_debug(const db::DbError& error) {
  std::string out = fmt::format("DbError {{ kind: {}", db_kind_name(error.kind()));
  // The code part is left out when empty: DbError { kind: LockTimeout, message: "m" } against
  // DbError { kind: LockTimeout, code: "c", message: "m" }.
  if (!error.code().empty()) out += fmt::format(", code: {}", debug_quoted(error.code()));
  out += fmt::format(", message: {} }}", debug_quoted(error.what()));
  return out;
}

// The payload's message, as it follows the prefix.
struct PayloadMessage {
  std::string operator()(const db::DbError& error) const { return error.what(); }
  std::string operator()(const std::string& text) const { return text; }
  // The message uses the URL error's phrase, whereas the debug form uses its enumerator name.
  std::string operator()(UrlError error) const {
    return std::string(url_error_message(error));
  }
  std::string operator()(std::int64_t id) const { return std::to_string(id); }
  // The wrapped exception's what(), unquoted; wrap always fills this pointer through make_shared.
  std::string operator()(const std::shared_ptr<const std::exception>& error) const { return error->what(); }
};

struct PayloadDebug {
  std::string operator()(const db::DbError& error) const { return db_error_debug(error); }
  // Texts are quoted and escaped here while integer ids stay bare, so config("x") debugs as
  // Config("x").
  std::string operator()(const std::string& text) const { return debug_quoted(text); }
  std::string operator()(UrlError error) const {
    return std::string(url_error_name(error));
  }
  std::string operator()(std::int64_t id) const { return std::to_string(id); }
  std::string operator()(const std::shared_ptr<const std::exception>& error) const {
    return debug_quoted(error->what());
  }
};

}  // namespace

// payload_ is declared before message_, so the message is built from the already moved-in member;
// message_ never changes afterwards, so what() keeps returning the same pointer.
TavrinError::TavrinError(Kind kind, Payload payload)
    : kind_(kind),
      payload_(std::move(payload)),
      message_(std::string(message_prefix(kind)) + std::visit(PayloadMessage{}, payload_)) {}

TavrinError TavrinError::database(db::DbError error) { return {Kind::Database, std::move(error)}; }
TavrinError TavrinError::transaction(std::string text) { return {Kind::Transaction, std::move(text)}; }
// Generic has no prefix, so custom("x") reads exactly "Custom Error: x".
TavrinError TavrinError::custom(std::string_view text) { return generic(fmt::format("Custom Error: {}", text)); }
// The Transaction payload is custom's whole message, so body_failure("x") holds "Custom Error: x"
// and its message() is "Transaction error: Custom Error: x".
TavrinError TavrinError::body_failure(std::string_view text) { return transaction(custom(text).message()); }
// url_parse(UrlError::EmptyHost) reads "URL parse error: empty host" and debugs as
// UrlParse(EmptyHost).
TavrinError TavrinError::url_parse(UrlError error) { return {Kind::UrlParse, error}; }
TavrinError TavrinError::python(std::string text) { return {Kind::Python, std::move(text)}; }
// job_not_found(7) reads "Job not found: 7".
TavrinError TavrinError::job_not_found(std::int64_t id) { return {Kind::JobNotFound, id}; }
TavrinError TavrinError::job_class_not_registered(std::string class_name) {
  return {Kind::JobClassNotRegistered, std::move(class_name)};
}
TavrinError TavrinError::concurrency_limit_exceeded(std::string key) {
  return {Kind::ConcurrencyLimitExceeded, std::move(key)};
}
TavrinError TavrinError::config(std::string text) { return {Kind::Config, std::move(text)}; }
TavrinError TavrinError::invalid_cron(std::string text) { return {Kind::InvalidCron, std::move(text)}; }
TavrinError TavrinError::runtime(std::string text) { return {Kind::Runtime, std::move(text)}; }
TavrinError TavrinError::generic(std::string text) { return {Kind::Generic, std::move(text)}; }
TavrinError TavrinError::timeout(std::string text) { return {Kind::Timeout, std::move(text)}; }
TavrinError TavrinError::validation(std::string text) { return {Kind::Validation, std::move(text)}; }
TavrinError TavrinError::unsupported(std::string text) { return {Kind::Unsupported, std::move(text)}; }
// These kinds have no prefix, so message() is exactly the given text.
TavrinError TavrinError::invalid_argument(std::string text) { return {Kind::InvalidArgument, std::move(text)}; }
TavrinError TavrinError::connection_failed(std::string text) { return {Kind::ConnectionFailed, std::move(text)}; }
TavrinError TavrinError::out_of_range(std::string text) { return {Kind::OutOfRange, std::move(text)}; }

// concurrency_limit_exceeded("k") gives ConcurrencyLimitExceeded { key: "k" }; generic("boom")
// gives Generic("boom").
std::string TavrinError::debug_string() const {
  const std::string payload = std::visit(PayloadDebug{}, payload_);
  const std::string_view field = field_name(kind_);
  if (field.empty()) return fmt::format("{}({})", kind_name(kind_), payload);
  return fmt::format("{} {{ {}: {} }}", kind_name(kind_), field, payload);
}

// Points into this object's own payload, so it lives only as long as this error; a Transaction
// error holds a string and yields null.
const db::DbError* TavrinError::database_error() const noexcept {
  return std::get_if<db::DbError>(&payload_);
}

// Copies of a TavrinError share the one wrapped exception through the shared_ptr, so the pointer
// stays good while any copy lives.
const std::exception* TavrinError::wrapped() const noexcept {
  const auto* error = std::get_if<std::shared_ptr<const std::exception>>(&payload_);
  return error ? error->get() : nullptr;
}

// Names match the enumerators and head the debug form; a value outside them gives "Unknown".
std::string_view kind_name(TavrinError::Kind kind) {
  switch (kind) {
    case Kind::Database: return "Database";
    case Kind::Transaction: return "Transaction";
    case Kind::Serialization: return "Serialization";
    case Kind::Yaml: return "Yaml";
    case Kind::UrlParse: return "UrlParse";
    case Kind::Io: return "Io";
    case Kind::Python: return "Python";
    case Kind::JobNotFound: return "JobNotFound";
    case Kind::JobClassNotRegistered: return "JobClassNotRegistered";
    case Kind::ConcurrencyLimitExceeded: return "ConcurrencyLimitExceeded";
    case Kind::Config: return "Config";
    case Kind::InvalidCron: return "InvalidCron";
    case Kind::Runtime: return "Runtime";
    case Kind::Generic: return "Generic";
    case Kind::Timeout: return "Timeout";
    case Kind::Validation: return "Validation";
    case Kind::Unsupported: return "Unsupported";
    case Kind::Other: return "Other";
    case Kind::Postgres: return "Postgres";
    case Kind::InvalidArgument: return "InvalidArgument";
    case Kind::ConnectionFailed: return "ConnectionFailed";
    case Kind::OutOfRange: return "OutOfRange";
  }
  return "Unknown";
}

TavrinError from_db_failure(const db::DbError& error) {
  // The dynamic_cast picks out the body-error subclass; its what() becomes the Transaction
  // payload, so the message reads "Transaction error: " followed by that text.
  if (dynamic_cast<const db::TransactionBodyError*>(&error)) return TavrinError::transaction(error.what());
  // Slice off any subclass: the Database variant holds the plain error.
  return TavrinError::database(db::DbError(error));
}

std::string error_text(const std::exception& error) {
  // A TransactionBodyError is also a DbError, so here it too reads "Database error: ...", unlike
  // in from_db_failure; a TavrinError passed in gives its own message through what().
  if (const auto* database = dynamic_cast<const db::DbError*>(&error)) return TavrinError::database(*database).message();
  return error.what();
}

}  // namespace tavrin
