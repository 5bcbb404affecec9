#include "database_url/database_url.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "error/error.hpp"
#include "url/form.hpp"
#include "url/percent.hpp"

namespace tavrin::database_url {

namespace {

// "a+b+c://x" -> "a://x": everything from the first "+" before "://" up to it.
std::string drop_driver_suffix(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::string(text);
  const std::size_t plus = text.substr(0, separator).find('+');
  if (plus == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, plus)).append(text.substr(separator));
}

std::string rewrite_sqlite_forms(std::string text) {
  constexpr std::string_view kPrefix = "sqlite://";
  if (!text.starts_with(kPrefix)) return text;
  const std::string_view rest = std::string_view(text).substr(kPrefix.size());
  if (rest.starts_with("/:memory:")) return "sqlite::memory:" + text.substr(18);
  if (rest.starts_with("//")) return "sqlite:///" + text.substr(11);
  if (rest.starts_with("/")) return "sqlite://" + text.substr(10);
  return text;
}

DatabaseKind kind_of(std::string_view scheme) {
  if (scheme.starts_with("postgres")) return DatabaseKind::PostgreSql;
  if (scheme.starts_with("mysql")) return DatabaseKind::MySql;
  if (scheme.starts_with("sqlite")) return DatabaseKind::Sqlite;
  return DatabaseKind::Unknown;
}

// The client libraries take these as C strings, which a NUL would cut short without a word.
void refuse_nul_characters(const Url& url, DatabaseKind kind) {
  const std::string database = kind == DatabaseKind::Sqlite ? url.host.value_or("") + url.pathname() : url.pathname();
  const std::array<std::pair<std::string_view, const std::string*>, 3> parts{{
      {"user name", &url.username},
      {"password", &url.password},
      {"database name", &database},
  }};
  for (const auto& [name, text] : parts) {
    if (url::percent_decode(*text).find('\0') != std::string::npos)
      throw TavrinError::invalid_argument(fmt::format("NUL character in the {}", name));
  }
}

struct SslParameter {
  const std::optional<std::string>& value;
  std::string_view name;
  // Every spelling of the parameter that a given value replaces.
  std::vector<std::string_view> spellings;
};

}  // namespace

std::string_view display_name(DatabaseKind kind) {
  switch (kind) {
    case DatabaseKind::PostgreSql: return "PostgreSQL";
    case DatabaseKind::MySql: return "MySQL";
    case DatabaseKind::Sqlite: return "SQLite";
    case DatabaseKind::Unknown: return "Unknown";
  }
  return "Unknown";
}

DatabaseUrl DatabaseUrl::parse(std::string_view text) {
  std::string raw = rewrite_sqlite_forms(drop_driver_suffix(text));
  Url url = parse_url(raw);
  const DatabaseKind kind = kind_of(url.scheme);
  refuse_nul_characters(url, kind);
  return DatabaseUrl(std::move(url), std::move(raw), kind);
}

DatabaseUrl DatabaseUrl::with_ssl_params(const std::optional<std::string>& sslmode,
                                         const std::optional<std::string>& sslrootcert,
                                         const std::optional<std::string>& sslcert,
                                         const std::optional<std::string>& sslkey) const {
  const std::array<SslParameter, 4> parameters{{
      {sslmode, "sslmode", {"sslmode", "ssl-mode"}},
      {sslrootcert, "sslrootcert", {"sslrootcert", "ssl-root-cert", "ssl-ca"}},
      {sslcert, "sslcert", {"sslcert", "ssl-cert"}},
      {sslkey, "sslkey", {"sslkey", "ssl-key"}},
  }};
  if (std::none_of(parameters.begin(), parameters.end(), [](const auto& p) { return p.value.has_value(); })) {
    return *this;
  }

  url::FormPairs pairs = url::parse_form(url_.query.value_or(""));
  std::erase_if(pairs, [&](const auto& pair) {
    return std::any_of(parameters.begin(), parameters.end(), [&](const SslParameter& p) {
      return p.value && std::find(p.spellings.begin(), p.spellings.end(), pair.first) != p.spellings.end();
    });
  });
  for (const SslParameter& p : parameters) {
    if (p.value) pairs.emplace_back(p.name, *p.value);
  }

  Url changed = url_;
  changed.query = url::serialize_form(pairs);
  return parse(changed.serialize());
}

bool DatabaseUrl::credentials_in_place() const {
  const auto has_at = [](std::string_view text) { return text.find('@') != std::string_view::npos; };
  return url_.host && !url_.opaque_path && !has_at(url_.pathname()) && !has_at(url_.query.value_or("")) &&
         !has_at(url_.fragment.value_or(""));
}

std::string DatabaseUrl::masked() const {
  if (kind_ == DatabaseKind::Sqlite) return raw_.substr(0, raw_.find_first_of("?#"));
  Url shown = url_;
  shown.query.reset();
  shown.fragment.reset();
  // Without any "@" nothing reads as credentials.
  if (credentials_in_place() || url_.serialize().find('@') == std::string::npos) {
    if (!shown.password.empty()) shown.password = "***";
    return shown.serialize();
  }
  const std::string text = shown.serialize();
  const std::string_view rest = std::string_view(text).substr(shown.scheme.size() + 1);
  std::string out = shown.scheme + ":" + (rest.starts_with("//") ? "//" : "") + "***";
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) out.append(rest.substr(at));
  return out;
}

std::string to_string(const DatabaseUrl& url) { return url.masked(); }

}  // namespace tavrin::database_url
