#include "database_url/database_url.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error/error.hpp"

namespace tavrin::database_url {
namespace {

struct ParseCase {
  std::string input;
  std::string raw;
  DatabaseKind kind;
  std::string masked;
};

TEST(DatabaseUrlTest, ParseNormalisesAndClassifies) {
  const std::vector<ParseCase> cases = {
      // Driver suffixes.
      {"postgresql+async://HOST:5432/jobs", "postgresql://HOST:5432/jobs", DatabaseKind::PostgreSql,
       "postgresql://HOST:5432/jobs"},
      {"mysql+async://HOST/app", "mysql://HOST/app", DatabaseKind::MySql, "mysql://HOST/app"},
      {"a+b+c://HOST/app", "a://HOST/app", DatabaseKind::Unknown, "a://HOST/app"},
      {"postgres://user:pa+ss@HOST/db", "postgres://user:pa+ss@HOST/db", DatabaseKind::PostgreSql,
       "postgres://user:***@HOST/db"},
      {"postgres+x://u:p+q@HOST/db?a=b+c", "postgres://u:p+q@HOST/db?a=b+c", DatabaseKind::PostgreSql,
       "postgres://u:***@HOST/db"},
      {"sqlite+x:app.db", "sqlite+x:app.db", DatabaseKind::Sqlite, "sqlite+x:app.db"},
      // SQLite forms.
      {"sqlite:///:memory:", "sqlite::memory:", DatabaseKind::Sqlite, "sqlite::memory:"},
      {"sqlite:///:memory:?cache=shared", "sqlite::memory:?cache=shared", DatabaseKind::Sqlite, "sqlite::memory:"},
      {"sqlite:////var/lib/app.db?mode=rwc", "sqlite:///var/lib/app.db?mode=rwc", DatabaseKind::Sqlite,
       "sqlite:///var/lib/app.db"},
      {"sqlite:///app.db", "sqlite://app.db", DatabaseKind::Sqlite, "sqlite://app.db"},
      {"sqlite://app.db", "sqlite://app.db", DatabaseKind::Sqlite, "sqlite://app.db"},
      {"sqlite::memory:", "sqlite::memory:", DatabaseKind::Sqlite, "sqlite::memory:"},
      {"sqlite:app.db", "sqlite:app.db", DatabaseKind::Sqlite, "sqlite:app.db"},
      {"sqlite://", "sqlite://", DatabaseKind::Sqlite, "sqlite://"},
      {"sqlite+async:///app.db", "sqlite://app.db", DatabaseKind::Sqlite, "sqlite://app.db"},
      {"SQLITE:///app.db", "SQLITE:///app.db", DatabaseKind::Sqlite, "SQLITE:///app.db"},
      {"sqlite:///app.db#x?y", "sqlite://app.db#x?y", DatabaseKind::Sqlite, "sqlite://app.db"},
      {"sqlite://u:secret@app.db", "sqlite://u:secret@app.db", DatabaseKind::Sqlite, "sqlite://u:secret@app.db"},
      // Kinds by scheme prefix, on the lower-cased scheme.
      {"postgres://HOST/db", "postgres://HOST/db", DatabaseKind::PostgreSql, "postgres://HOST/db"},
      {"postgresql://HOST/db", "postgresql://HOST/db", DatabaseKind::PostgreSql, "postgresql://HOST/db"},
      {"PostgreSQL://U:P@HOST/db", "PostgreSQL://U:P@HOST/db", DatabaseKind::PostgreSql,
       "postgresql://U:***@HOST/db"},
      {"mysqlx://HOST/db", "mysqlx://HOST/db", DatabaseKind::MySql, "mysqlx://HOST/db"},
      {"other://HOST/db", "other://HOST/db", DatabaseKind::Unknown, "other://HOST/db"},
      {"mariadb://HOST/db", "mariadb://HOST/db", DatabaseKind::Unknown, "mariadb://HOST/db"},
      // Masking keeps user, host, port and path; drops password, query and fragment.
      {"postgres://user@HOST/db?sslmode=require#f", "postgres://user@HOST/db?sslmode=require#f",
       DatabaseKind::PostgreSql, "postgres://user@HOST/db"},
      {"mysql://root:secret@HOST:3306/app?ssl-mode=required", "mysql://root:secret@HOST:3306/app?ssl-mode=required",
       DatabaseKind::MySql, "mysql://root:***@HOST:3306/app"},
      {"postgres://:secret@HOST/db", "postgres://:secret@HOST/db", DatabaseKind::PostgreSql,
       "postgres://:***@HOST/db"},
      {"postgres://user:@HOST/db", "postgres://user:@HOST/db", DatabaseKind::PostgreSql, "postgres://user@HOST/db"},
      // Credentials out of place: nothing before the last "@" is shown.
      {"postgres:user:secret@HOST/db", "postgres:user:secret@HOST/db", DatabaseKind::PostgreSql,
       "postgres:***@HOST/db"},
      {"mysql:user:secret@HOST/db", "mysql:user:secret@HOST/db", DatabaseKind::MySql, "mysql:***@HOST/db"},
      {"postgres://u:12/secret@HOST/db", "postgres://u:12/secret@HOST/db", DatabaseKind::PostgreSql,
       "postgres://***@HOST/db"},
      {"postgres://u:12/se@cret@HOST/db", "postgres://u:12/se@cret@HOST/db", DatabaseKind::PostgreSql,
       "postgres://***@HOST/db"},
      {"postgres://u:12?secret@HOST/db", "postgres://u:12?secret@HOST/db", DatabaseKind::PostgreSql,
       "postgres://***"},
      {"postgres://u:12#secret@HOST/db", "postgres://u:12#secret@HOST/db", DatabaseKind::PostgreSql,
       "postgres://***"},
      {"other:user:secret@HOST", "other:user:secret@HOST", DatabaseKind::Unknown, "other:***@HOST"},
      {"postgres:HOST/db", "postgres:HOST/db", DatabaseKind::PostgreSql, "postgres:HOST/db"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    const DatabaseUrl url = DatabaseUrl::parse(c.input);
    EXPECT_EQ(url.raw(), c.raw);
    EXPECT_EQ(url.kind(), c.kind);
    EXPECT_EQ(url.masked(), c.masked);
    EXPECT_EQ(url.url(), parse_url(c.raw));
  }
}

TEST(DatabaseUrlTest, DisplayNames) {
  EXPECT_EQ(display_name(DatabaseKind::PostgreSql), "PostgreSQL");
  EXPECT_EQ(display_name(DatabaseKind::MySql), "MySQL");
  EXPECT_EQ(display_name(DatabaseKind::Sqlite), "SQLite");
  EXPECT_EQ(display_name(DatabaseKind::Unknown), "Unknown");
  EXPECT_EQ(static_cast<int>(DatabaseKind::Unknown), 3);
}

TEST(DatabaseUrlTest, TextWithoutSchemeFailsAsUrlParse) {
  try {
    DatabaseUrl::parse("HOST/db");
    FAIL() << "parsed";
  } catch (const TavrinError& e) {
    EXPECT_EQ(e.kind(), TavrinError::Kind::UrlParse);
    EXPECT_EQ(e.message(), "URL parse error: relative URL without a base");
  }
}

// Client libraries would cut such a name short, so that another user or database is used.
TEST(DatabaseUrlTest, ANulInTheCredentialsOrTheDatabaseNameIsRefused) {
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {"postgres://postgres%00someone@127.0.0.1/rel", "NUL character in the user name"},
      {"postgres://u:pass%00word@127.0.0.1/rel", "NUL character in the password"},
      {"mysql://root@127.0.0.1/rel%00other", "NUL character in the database name"},
      {std::string("mysql://root") + '\0' + "x@127.0.0.1/rel", "NUL character in the user name"},
      {"sqlite://jobs%00.db", "NUL character in the database name"},
      {"sqlite:///tmp/jobs%00.db", "NUL character in the database name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      DatabaseUrl::parse(c.input);
      FAIL() << "parsed";
    } catch (const TavrinError& e) {
      EXPECT_EQ(e.kind(), TavrinError::Kind::InvalidArgument);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(DatabaseUrlTest, DisplayIsTheMaskedTextWithoutPadding) {
  const DatabaseUrl url = DatabaseUrl::parse("postgres://u:secret@HOST/db?sslmode=require");
  EXPECT_EQ(fmt::format("{}", url), "postgres://u:***@HOST/db");
  EXPECT_EQ(fmt::format("[{:>40}]", url), "[postgres://u:***@HOST/db]");
  EXPECT_EQ(to_string(url), "postgres://u:***@HOST/db");
}

struct SslCase {
  const char* name;
  std::string input;
  std::optional<std::string> sslmode, sslrootcert, sslcert, sslkey;
  std::string expected;
};

TEST(DatabaseUrlTest, WithSslParamsRewritesTheQuery) {
  const std::vector<SslCase> cases = {
      {"alias_replaced", "postgres://h/db?ssl-mode=disable&application_name=jobs", "require", {}, {}, {},
       "postgres://h/db?application_name=jobs&sslmode=require"},
      {"other_parameter_kept", "postgres://h/db?sslmode=verify-full&ssl-ca=x", {}, "/etc/ssl/ca.pem", {}, {},
       "postgres://h/db?sslmode=verify-full&sslrootcert=%2Fetc%2Fssl%2Fca.pem"},
      {"every_rootcert_spelling", "postgres://h/db?ssl-root-cert=a&sslrootcert=b&ssl-ca=c&x=1", {}, "d", {}, {},
       "postgres://h/db?x=1&sslrootcert=d"},
      {"blank_written_as_plus", "postgres://h/db?app=my%20app", "require", {}, {}, {},
       "postgres://h/db?app=my+app&sslmode=require"},
      {"pair_without_equals", "postgres://h/db?flag", "require", {}, {}, {},
       "postgres://h/db?flag=&sslmode=require"},
      {"no_query", "postgres://h/db", "require", {}, {}, {}, "postgres://h/db?sslmode=require"},
      {"fixed_order_and_fragment_kept", "postgres://h/db?sslkey=old#frag", "verify-ca", "ca", "cert", "key",
       "postgres://h/db?sslmode=verify-ca&sslrootcert=ca&sslcert=cert&sslkey=key#frag"},
      {"names_compared_exactly", "postgres://h/db?SSLMODE=x&ssl_mode=y", "require", {}, {}, {},
       "postgres://h/db?SSLMODE=x&ssl_mode=y&sslmode=require"},
      {"absent_parameter_spellings_stay", "postgres://h/db?ssl-cert=c&ssl-key=k", "require", {}, {}, {},
       "postgres://h/db?ssl-cert=c&ssl-key=k&sslmode=require"},
      {"empty_value_is_given", "postgres://h/db?sslmode=disable", "", {}, {}, {}, "postgres://h/db?sslmode="},
      {"suffix_dropped_again", "postgres+async://u:p@h:5433/db", "require", {}, {}, {},
       "postgres://u:p@h:5433/db?sslmode=require"},
  };
  for (const SslCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DatabaseUrl url =
        DatabaseUrl::parse(c.input).with_ssl_params(c.sslmode, c.sslrootcert, c.sslcert, c.sslkey);
    EXPECT_EQ(url.raw(), c.expected);
    EXPECT_EQ(url.kind(), DatabaseKind::PostgreSql);
  }
}

TEST(DatabaseUrlTest, WithSslParamsAllAbsentLeavesTheQueryUntouched) {
  const DatabaseUrl url = DatabaseUrl::parse("postgres://h/db?a=%7e&b+c#f");
  const DatabaseUrl same = url.with_ssl_params({}, {}, {}, {});
  EXPECT_EQ(same, url);
  EXPECT_EQ(same.raw(), "postgres://h/db?a=%7e&b+c#f");
}

TEST(DatabaseUrlTest, WithSslParamsDerivesEverythingAfresh) {
  const DatabaseUrl url = DatabaseUrl::parse("MYSQL://h/app").with_ssl_params("required", {}, {}, {});
  EXPECT_EQ(url.raw(), "mysql://h/app?sslmode=required");
  EXPECT_EQ(url.kind(), DatabaseKind::MySql);
}

}  // namespace
}  // namespace tavrin::database_url
