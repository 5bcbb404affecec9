#include "database_url/connect_config.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "error/debug_text.hpp"
#include "error/error.hpp"
#include "url/form.hpp"
#include "url/percent.hpp"

namespace tavrin::database_url {

namespace {

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// Looks `key` up in a table of (spelling, canonical) pairs.
template <std::size_t N>
const std::string_view* find_canonical(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                       std::string_view key) {
  const auto it = std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == key; });
  return it == table.end() ? nullptr : &it->second;
}

url::FormPairs query_pairs(const Url& url) { return url::parse_form(url.query.value_or("")); }

// Host, port, credentials and database name, shared by the server backends.
db::ConnectConfig server_config(db::Backend backend, const DatabaseUrl& url) {
  const Url& parsed = url.url();
  if (!parsed.host) {
    throw TavrinError::config(fmt::format("database URL without \"//\" after \"{}:\": {}", parsed.scheme, url.masked()));
  }
  // What follows the host reaches the server, which may echo it in an error.
  if (!url.credentials_in_place()) {
    throw TavrinError::config(fmt::format(
        "database URL with \"@\" after its host (percent-encode \"/\", \"?\", \"#\" and \"@\" in a password): {}",
        url.masked()));
  }
  db::ConnectConfig config;
  config.backend = backend;
  const std::string& host = *parsed.host;
  // Client libraries take an IPv6 address without its brackets.
  config.host = host.starts_with('[') ? host.substr(1, host.size() - 2) : url::percent_decode(host);
  if (parsed.port) config.port = *parsed.port;
  config.user = url::percent_decode(parsed.username);
  config.password = url::percent_decode(parsed.password);
  const std::string path = parsed.pathname();
  config.database = url::percent_decode(std::string_view(path).substr(std::min<std::size_t>(1, path.size())));
  return config;
}

// The ssl-* spellings that libpq does not know, renamed to its keywords.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPostgresAliases{{
    {"ssl-mode", "sslmode"},
    {"ssl-ca", "sslrootcert"},
    {"ssl-root-cert", "sslrootcert"},
    {"ssl-cert", "sslcert"},
    {"ssl-key", "sslkey"},
}};

db::ConnectConfig postgres_config(const DatabaseUrl& url) {
  db::ConnectConfig config = server_config(db::Backend::Postgres, url);
  for (auto& [name, value] : query_pairs(url.url())) {
    const std::string_view* keyword = find_canonical(kPostgresAliases, name);
    config.options.emplace_back(keyword ? std::string(*keyword) : std::move(name), std::move(value));
  }
  return config;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kMySqlTlsKeys{{
    {"sslmode", "sslmode"},
    {"ssl-mode", "sslmode"},
    {"sslrootcert", "sslrootcert"},
    {"ssl-root-cert", "sslrootcert"},
    {"ssl-ca", "sslrootcert"},
    {"sslcert", "sslcert"},
    {"ssl-cert", "sslcert"},
    {"sslkey", "sslkey"},
    {"ssl-key", "sslkey"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kMySqlTlsModes{{
    {"disable", "disable"},
    {"disabled", "disable"},
    {"prefer", "prefer"},
    {"preferred", "prefer"},
    {"require", "require"},
    {"required", "require"},
    {"verify-ca", "verify-ca"},
    {"verify_ca", "verify-ca"},
    {"verify-full", "verify-full"},
    {"verify_identity", "verify-full"},
    {"verify-identity", "verify-full"},
}};

std::string mysql_tls_mode(std::string_view value) {
  const std::string_view* mode = find_canonical(kMySqlTlsModes, to_lower(value));
  if (!mode) {
    throw TavrinError::config(fmt::format(
        "invalid sslmode {} for MySQL (expected disable, prefer, require, verify-ca or verify-full)",
        debug_quoted(value)));
  }
  return std::string(*mode);
}

db::ConnectConfig mysql_config(const DatabaseUrl& url) {
  db::ConnectConfig config = server_config(db::Backend::MySql, url);
  for (auto& [name, value] : query_pairs(url.url())) {
    const std::string_view* key = find_canonical(kMySqlTlsKeys, name);
    if (!key) {
      // Anything TLS-like that we cannot apply must not pass as if it were.
      if (to_lower(name).starts_with("ssl")) {
        throw TavrinError::config(fmt::format("unsupported TLS parameter {} for MySQL", debug_quoted(name)));
      }
      continue;
    }
    if (*key == "sslmode") {
      config.mysql_ssl_mode = mysql_tls_mode(value);
    } else if (*key == "sslrootcert") {
      config.mysql_ssl_ca = std::move(value);
    } else if (*key == "sslcert") {
      config.mysql_ssl_cert = std::move(value);
    } else {
      config.mysql_ssl_key = std::move(value);
    }
  }
  return config;
}

// The file name of a SQLite URL: "sqlite://NAME" and "sqlite:NAME" name NAME,
// "sqlite:///abs" names "/abs"; the query and fragment are not part of it.
std::string sqlite_location(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string_view location = raw.substr(0, raw.find_first_of("?#"));
  location.remove_prefix(location.find(':') + 1);
  if (location.starts_with("//")) location.remove_prefix(2);
  return url::percent_decode(location);
}

db::ConnectConfig sqlite_config(const DatabaseUrl& url) {
  db::ConnectConfig config;
  config.backend = db::Backend::Sqlite;
  config.sqlite_path = sqlite_location(url.raw());
  config.sqlite_memory = config.sqlite_path == ":memory:";
  for (const auto& [name, value] : query_pairs(url.url())) {
    if (name != "mode") continue;
    if (value == "ro") {
      config.sqlite_read_only = true;
      config.sqlite_create = false;
    } else if (value == "rw") {
      config.sqlite_create = false;
    } else if (value == "rwc") {
      config.sqlite_create = true;
    } else if (value == "memory") {
      config.sqlite_memory = true;
    } else {
      throw TavrinError::config(
          fmt::format("invalid SQLite mode {} (expected ro, rw, rwc or memory)", debug_quoted(value)));
    }
  }
  if (config.sqlite_path.empty() && !config.sqlite_memory) {
    throw TavrinError::config(fmt::format("SQLite URL names no database file: {}", url.masked()));
  }
  return config;
}

}  // namespace

db::ConnectConfig to_connect_config(const DatabaseUrl& url) {
  switch (url.kind()) {
    case DatabaseKind::PostgreSql: return postgres_config(url);
    case DatabaseKind::MySql: return mysql_config(url);
    case DatabaseKind::Sqlite: return sqlite_config(url);
    case DatabaseKind::Unknown: break;
  }
  throw TavrinError::unsupported(fmt::format("no database backend for the URL scheme \"{}\"", url.url().scheme));
}

}  // namespace tavrin::database_url
