/*
 * Parses the client's database URL and folds the TLS options, from keywords or TAVRIN_SSL*
 * variables, into its query. It then refuses PostgreSQL sslmode=allow. Parse and TLS failures are
 * rethrown as InvalidArgument TavrinErrors with a prefix naming the step.
 */
#include "client/client_url.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "client/client_options.hpp"
#include "error/error.hpp"
#include "url/form.hpp"

namespace tavrin::client {
namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
    // Only `text` is folded to lower case, so `lower` must already be lower case; texts of
    // different lengths never match.
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

// libpq takes "allow" as a plaintext connection first, which is not what anyone
// asking for TLS means.
void refuse_sslmode_allow(const database_url::DatabaseUrl& url) {
  if (url.kind() != database_url::DatabaseKind::PostgreSql) return;
  // Both the sslmode and ssl-mode spellings are read from the final query, so allow is caught
  // whether it was written in the URL or passed as an option. A URL without a query reads as
  // empty.
  for (const auto& [name, value] : url::parse_form(url.url().query.value_or(""))) {
    if ((name == "sslmode" || name == "ssl-mode") && equals_ignoring_case(value, "allow")) {
      throw TavrinError::invalid_argument(
          "sslmode=allow is not supported: the PostgreSQL client treats it as disable (plaintext). Use 'prefer' for "
          "opportunistic TLS, or 'require'/'verify-ca'/'verify-full' to enforce it.");
    }
  }
}

}  // namespace

database_url::DatabaseUrl resolve_client_url(std::string_view text, const context::Kwargs& kwargs,
                                             const logging::EnvLookup& env) {
  std::optional<database_url::DatabaseUrl> url;
  try {
    url = database_url::DatabaseUrl::parse(text);
  } catch (const TavrinError& error) {
    throw TavrinError::invalid_argument(fmt::format("Invalid database URL: {}", error.what()));
  }

  const auto sslmode = extract_kwarg_or_env_opt(kwargs, "sslmode", "TAVRIN_SSLMODE", env);
  const auto sslrootcert = extract_kwarg_or_env_opt(kwargs, "sslrootcert", "TAVRIN_SSLROOTCERT", env);
  const auto sslcert = extract_kwarg_or_env_opt(kwargs, "sslcert", "TAVRIN_SSLCERT", env);
  const auto sslkey = extract_kwarg_or_env_opt(kwargs, "sslkey", "TAVRIN_SSLKEY", env);
  // Any one of the four options triggers the rewrite, and the absent ones are passed on as empty
  // optionals.
  if (sslmode || sslrootcert || sslcert || sslkey) {
    // Even an empty text, set in the environment, counts as given and is refused for a URL that is
    // not PostgreSQL.
    if (url->kind() != database_url::DatabaseKind::PostgreSql) {
      throw TavrinError::invalid_argument("SSL parameters (sslmode/sslrootcert/sslcert/sslkey) require a postgres:// URL");
    }
    try {
      url = url->with_ssl_params(sslmode, sslrootcert, sslcert, sslkey);
    } catch (const TavrinError& error) {
      throw TavrinError::invalid_argument(fmt::format("Failed to apply SSL params: {}", error.what()));
    }
  }
  // The check runs after with_ssl_params, so an sslmode coming from a keyword or the environment
  // is seen too.
  refuse_sslmode_allow(*url);
  return std::move(*url);
}

}  // namespace tavrin::client
