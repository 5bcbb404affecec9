// The client's database URL: TLS options from keyword arguments or the
// environment, and the refusal of sslmode=allow on PostgreSQL.
#include <gtest/gtest.h>
#include "error/error.hpp"

#include "context/settings_test_support.hpp"
#include "client/client_url.hpp"

namespace tavrin::client {
namespace {

using namespace context::test;

// Expected whenever sslmode resolves to allow on a postgres URL, whether it comes from the query,
// a keyword or the environment.
constexpr const char* kAllowRefused =
    "sslmode=allow is not supported: the PostgreSQL client treats it as disable (plaintext). Use 'prefer' for "
    "opportunistic TLS, or 'require'/'verify-ca'/'verify-full' to enforce it.";
// Expected when any TLS option reaches a URL that is not postgres, even when the option came only
// from the environment.
constexpr const char* kNeedsPostgres = "SSL parameters (sslmode/sslrootcert/sslcert/sslkey) require a postgres:// URL";

// `url` is resolved with `kwargs` and `env`. `message` must equal the whole text of the
// InvalidArgument error.
struct RefusedCase {
  const char* name;
  const char* url;
  context::Kwargs kwargs;
  EnvMap env;
  const char* message;
};

class RefusedUrlTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedUrlTest, RaisesValueError) {
  const RefusedCase& c = GetParam();
  try {
    resolve_client_url(c.url, c.kwargs, env_of(c.env));
    FAIL() << "accepted";
  } catch (const TavrinError& error) {
    EXPECT_EQ(error.kind(), TavrinError::Kind::InvalidArgument);
    EXPECT_EQ(std::string(error.what()), c.message);
  }
}

// allow is caught in any letter case, under the dashed ssl-mode spelling, and when percent-encoded
// in the query. It is also caught as a keyword or a variable. TLS options on mysql or sqlite are
// refused before any value is looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedUrlTest,
    testing::Values(
        RefusedCase{"allow_in_query", "postgres://u@h/db?sslmode=ALLOW", {}, {}, kAllowRefused},
        RefusedCase{"allow_in_dashed_query", "postgres://u@h/db?ssl-mode=Allow", {}, {}, kAllowRefused},
        RefusedCase{"allow_percent_encoded", "postgres://u@h/db?sslmode=%61llow", {}, {}, kAllowRefused},
        RefusedCase{"allow_keyword", "postgres://u@h/db", {{"sslmode", py_str("allow")}}, {}, kAllowRefused},
        RefusedCase{"allow_env", "postgres://u@h/db", {}, {{"TAVRIN_SSLMODE", "allow"}}, kAllowRefused},
        RefusedCase{"keyword_on_mysql", "mysql://u@h/db", {{"sslmode", py_str("require")}}, {}, kNeedsPostgres},
        RefusedCase{"env_cert_on_sqlite", "sqlite::memory:", {}, {{"TAVRIN_SSLCERT", "/c.pem"}}, kNeedsPostgres}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the prefix is checked, since the parser's own detail follows it.
TEST(ClientUrlTest, UnparsableUrlNamesTheError) {
  try {
    resolve_client_url("not a url", {}, env_of({}));
    FAIL() << "accepted";
  } catch (const TavrinError& error) {
    EXPECT_EQ(error.kind(), TavrinError::Kind::InvalidArgument);
    EXPECT_TRUE(std::string(error.what()).starts_with("Invalid database URL: ")) << error.what();
  }
}

// The sslmode keyword replaces the dashed ssl-mode in the query. The sslkey keyword, an int, falls
// back to the variable. TLS options go after the remaining query parameters, with '/'
// percent-encoded as %2F.
TEST(ClientUrlTest, TlsOptionsReplaceThoseInTheQuery) {
  const auto url = resolve_client_url("postgres://u@h/db?ssl-mode=disable&application_name=x",
                                      {{"sslmode", py_str("verify-full")}, {"sslkey", py_int(3)}},
                                      env_of({{"TAVRIN_SSLKEY", "/k.pem"}}));
  EXPECT_EQ(url.url().query, "application_name=x&sslmode=verify-full&sslkey=%2Fk.pem");
}

// On other backends, TLS parameters already in the query are neither refused nor checked for
// allow.
TEST(ClientUrlTest, OtherBackendsAreNotInspectedForAllow) {
  EXPECT_NO_THROW(resolve_client_url("mysql://u@h/db?sslmode=allow", {}, env_of({})));
}

}  // namespace
}  // namespace tavrin::client
