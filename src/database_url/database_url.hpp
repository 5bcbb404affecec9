// The database URL the application hands to the client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "database_url/whatwg_url.hpp"

namespace tavrin::database_url {

enum class DatabaseKind { PostgreSql = 0, MySql = 1, Sqlite = 2, Unknown = 3 };

// "PostgreSQL", "MySQL", "SQLite" or "Unknown", as the dashboard shows it.
std::string_view display_name(DatabaseKind kind);

class DatabaseUrl {
 public:
  // Drops a driver suffix from the scheme ("postgresql+async://" ->
  // "postgresql://"), rewrites the SQLite forms ("sqlite:///:memory:" ->
  // "sqlite::memory:", "sqlite:///x" -> "sqlite://x", "sqlite:////x" ->
  // "sqlite:///x") and parses the result. Throws TavrinError::UrlParse, or
  // InvalidArgument for a NUL in the user name, password or database name.
  static DatabaseUrl parse(std::string_view text);

  // A new URL whose query carries the given TLS parameters in place of any
  // spelling of them already there; all absent returns an equal copy.
  DatabaseUrl with_ssl_params(const std::optional<std::string>& sslmode,
                              const std::optional<std::string>& sslrootcert,
                              const std::optional<std::string>& sslcert,
                              const std::optional<std::string>& sslkey) const;

  // Safe to show: no password, query or fragment. A server URL with an "@"
  // whose credentials are not where they belong (no "//", or an "@" after the
  // host) shows nothing before its last "@": any of it could be a password.
  std::string masked() const;

  // False when the text does not read as "scheme://user:password@host/...":
  // no "//", or an "@" after the host (a password with an unencoded "/", "?"
  // or "#" ends the host early and leaves the rest in the path or query).
  bool credentials_in_place() const;

  const Url& url() const { return url_; }
  // The text that was parsed, after the rewrites.
  const std::string& raw() const { return raw_; }
  DatabaseKind kind() const { return kind_; }

  bool operator==(const DatabaseUrl&) const = default;

 private:
  DatabaseUrl(Url url, std::string raw, DatabaseKind kind)
      : url_(std::move(url)), raw_(std::move(raw)), kind_(kind) {}

  Url url_;
  std::string raw_;
  DatabaseKind kind_;
};

// The masked text.
std::string to_string(const DatabaseUrl& url);

}  // namespace tavrin::database_url

// Writes the masked text; format options are ignored.
template <>
struct fmt::formatter<tavrin::database_url::DatabaseUrl> {
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }

  template <typename FormatContext>
  auto format(const tavrin::database_url::DatabaseUrl& url, FormatContext& ctx) const {
    const std::string text = url.masked();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
