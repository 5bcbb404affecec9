// TavrinError: the one error type of the system.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "error/url_error.hpp"
#include "db/error.hpp"

namespace tavrin {

class TavrinError : public std::exception {
 public:
  // In this order; the names are those of the debug form.
  enum class Kind {
    Database,
    Transaction,
    Serialization,
    Yaml,
    UrlParse,
    Io,
    Python,
    JobNotFound,
    JobClassNotRegistered,
    ConcurrencyLimitExceeded,
    Config,
    InvalidCron,
    Runtime,
    Generic,
    Timeout,
    Validation,
    Unsupported,
    Other,
    Postgres,
    InvalidArgument,
    ConnectionFailed,
    OutOfRange,
  };

  static TavrinError database(db::DbError error);
  static TavrinError transaction(std::string text);
  // A check of the system's own that fails: Generic, reading "Custom Error:
  // {text}" as every such failure does.
  static TavrinError custom(std::string_view text);
  // The same inside a transaction's body (so nothing of it is stored):
  // Transaction, reading "Custom Error: {text}".
  static TavrinError body_failure(std::string_view text);
  static TavrinError url_parse(UrlError error);
  // `text` is "{qualified type name}: {str(exception)}", built by the binding layer.
  static TavrinError python(std::string text);
  static TavrinError job_not_found(std::int64_t id);
  static TavrinError job_class_not_registered(std::string class_name);
  static TavrinError concurrency_limit_exceeded(std::string key);
  static TavrinError config(std::string text);
  static TavrinError invalid_cron(std::string text);
  static TavrinError runtime(std::string text);
  static TavrinError generic(std::string text);
  static TavrinError timeout(std::string text);
  static TavrinError validation(std::string text);
  static TavrinError unsupported(std::string text);
  // Failures whose text is the whole message, without a kind's prefix: a
  // value the caller gave that cannot be used (an argument, a setting, a URL),
  // a database that cannot be reached, and an index beyond what there is.
  static TavrinError invalid_argument(std::string text);
  static TavrinError connection_failed(std::string text);
  static TavrinError out_of_range(std::string text);

  // Errors of other libraries, kept whole (reach them again through `wrapped()`).
  template <std::derived_from<std::exception> E>
  static TavrinError serialization(E error) { return wrap(Kind::Serialization, std::move(error)); }
  template <std::derived_from<std::exception> E>
  static TavrinError yaml(E error) { return wrap(Kind::Yaml, std::move(error)); }
  template <std::derived_from<std::exception> E>
  static TavrinError io(E error) { return wrap(Kind::Io, std::move(error)); }
  template <std::derived_from<std::exception> E>
  static TavrinError other(E error) { return wrap(Kind::Other, std::move(error)); }
  template <std::derived_from<std::exception> E>
  static TavrinError postgres(E error) { return wrap(Kind::Postgres, std::move(error)); }

  Kind kind() const noexcept { return kind_; }
  // The message text, e.g. "Database error: ...".
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  // The structural form, e.g. `JobNotFound { id: 7 }` or `Runtime("stopped")`.
  std::string debug_string() const;

  // The database error of a `Database` error, else null.
  const db::DbError* database_error() const noexcept;
  // The library error of a wrapping variant (Serialization, Yaml, Io, Other, Postgres), else null.
  const std::exception* wrapped() const noexcept;

 private:
  using Payload = std::variant<db::DbError, std::string, UrlError, std::int64_t,
                               std::shared_ptr<const std::exception>>;

  TavrinError(Kind kind, Payload payload);

  template <typename E>
  static TavrinError wrap(Kind kind, E error) {
    return TavrinError(kind, std::shared_ptr<const std::exception>(std::make_shared<E>(std::move(error))));
  }

  Kind kind_;
  Payload payload_;
  std::string message_;
};

std::string_view kind_name(TavrinError::Kind kind);

// A failure of a transaction-wrapped operation: an error of the body
// (db::TransactionBodyError) becomes Transaction with its message; a failure to
// begin, commit or roll back, like any other database error, becomes Database.
TavrinError from_db_failure(const db::DbError& error);

// What a log line shows of any error: a database error as TavrinError's
// Database variant words it, every other error by its what().
std::string error_text(const std::exception& error);

}  // namespace tavrin

// "{}" writes the message text, "{:?}" the debug form.
template <>
struct fmt::formatter<tavrin::TavrinError> {
  bool debug = false;

  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '?') {
      debug = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') throw format_error("invalid format for TavrinError");
    return it;
  }

  template <typename FormatContext>
  auto format(const tavrin::TavrinError& error, FormatContext& ctx) const {
    return debug ? fmt::format_to(ctx.out(), "{}", error.debug_string())
                 : fmt::format_to(ctx.out(), "{}", error.message());
  }
};
