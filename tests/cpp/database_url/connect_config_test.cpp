#include "database_url/connect_config.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "error/error.hpp"

namespace tavrin::database_url {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

db::ConnectConfig config_of(const std::string& url) { return to_connect_config(DatabaseUrl::parse(url)); }

// The error that `url` is refused with.
TavrinError refusal_of(const std::string& url) {
  try {
    config_of(url);
  } catch (const TavrinError& e) {
    return e;
  }
  ADD_FAILURE() << url << " was accepted";
  return TavrinError::generic("accepted");
}

TEST(ConnectConfigTest, PostgresTakesServerFieldsDecoded) {
  const db::ConnectConfig config = config_of("postgresql+async://us%40er:p%40ss%3Aw@db.example:6543/my%20db");
  EXPECT_EQ(config.backend, db::Backend::Postgres);
  EXPECT_EQ(config.host, "db.example");
  EXPECT_EQ(config.port, 6543u);
  EXPECT_EQ(config.user, "us@er");
  EXPECT_EQ(config.password, "p@ss:w");
  EXPECT_EQ(config.database, "my db");
  EXPECT_TRUE(config.options.empty());
}

struct ServerCase {
  std::string url;
  std::string host;
  std::optional<unsigned> port;
  std::string database;
};

TEST(ConnectConfigTest, HostsPortsAndDatabases) {
  const std::vector<ServerCase> cases = {
      {"postgres://[::1]:5432/db", "::1", 5432, "db"},
      {"postgres://h/db", "h", std::nullopt, "db"},
      {"postgres:///db", "", std::nullopt, "db"},
      {"postgres://%2Fvar%2Frun%2Fpostgresql/db", "/var/run/postgresql", std::nullopt, "db"},
      {"postgres://h", "h", std::nullopt, ""},
      {"postgres://h/", "h", std::nullopt, ""},
      {"mysql://[2001:db8::1]:3307/app", "2001:db8::1", 3307, "app"},
      {"mysql://Host.Example/App", "Host.Example", std::nullopt, "App"},
  };
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.url);
    const db::ConnectConfig config = config_of(c.url);
    EXPECT_EQ(config.host, c.host);
    EXPECT_EQ(config.port, c.port);
    EXPECT_EQ(config.database, c.database);
  }
}

TEST(ConnectConfigTest, PostgresQueryBecomesLibpqKeywords) {
  const db::ConnectConfig config = config_of(
      "postgres://h/db?ssl-mode=verify-full&ssl-ca=%2Fca.pem&ssl-root-cert=/r.pem&ssl-cert=/c.pem&ssl-key=/k.pem"
      "&sslmode=require&application_name=my+jobs&bogus=1");
  const Options expected = {
      {"sslmode", "verify-full"}, {"sslrootcert", "/ca.pem"}, {"sslrootcert", "/r.pem"},
      {"sslcert", "/c.pem"},      {"sslkey", "/k.pem"},       {"sslmode", "require"},
      {"application_name", "my jobs"},
      // Unknown keys go through so that libpq refuses them instead of them vanishing.
      {"bogus", "1"},
  };
  EXPECT_EQ(config.options, expected);
}

TEST(ConnectConfigTest, SslParamsAppliedToAUrlReachLibpq) {
  const DatabaseUrl url = DatabaseUrl::parse("postgres://h/db?ssl-mode=disable")
                              .with_ssl_params("verify-ca", "/etc/ssl/ca.pem", {}, {});
  const Options expected = {{"sslmode", "verify-ca"}, {"sslrootcert", "/etc/ssl/ca.pem"}};
  EXPECT_EQ(to_connect_config(url).options, expected);
}

TEST(ConnectConfigTest, MySqlTakesServerFieldsAndTls) {
  const db::ConnectConfig config = config_of(
      "mysql://root:pw@h:3307/app?ssl-mode=REQUIRED&ssl-ca=/ca.pem&ssl-cert=/c.pem&ssl-key=/k.pem&charset=utf8");
  EXPECT_EQ(config.backend, db::Backend::MySql);
  EXPECT_EQ(config.host, "h");
  EXPECT_EQ(config.port, 3307u);
  EXPECT_EQ(config.user, "root");
  EXPECT_EQ(config.password, "pw");
  EXPECT_EQ(config.database, "app");
  EXPECT_EQ(config.mysql_ssl_mode, "require");
  EXPECT_EQ(config.mysql_ssl_ca, "/ca.pem");
  EXPECT_EQ(config.mysql_ssl_cert, "/c.pem");
  EXPECT_EQ(config.mysql_ssl_key, "/k.pem");
  EXPECT_TRUE(config.options.empty());
}

TEST(ConnectConfigTest, MySqlTakesLibpqSpellingsToo) {
  const db::ConnectConfig config =
      config_of("mysql://h/app?sslmode=verify-full&sslrootcert=/ca&ssl-root-cert=/ca2&sslcert=/c&sslkey=/k");
  EXPECT_EQ(config.mysql_ssl_mode, "verify-full");
  EXPECT_EQ(config.mysql_ssl_ca, "/ca2");
  EXPECT_EQ(config.mysql_ssl_cert, "/c");
  EXPECT_EQ(config.mysql_ssl_key, "/k");
}

TEST(ConnectConfigTest, MySqlTlsModeSpellings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"disable", "disable"},          {"disabled", "disable"},       {"DISABLED", "disable"},
      {"prefer", "prefer"},            {"preferred", "prefer"},       {"require", "require"},
      {"required", "require"},         {"verify-ca", "verify-ca"},    {"verify_ca", "verify-ca"},
      {"VERIFY_CA", "verify-ca"},      {"verify-full", "verify-full"}, {"verify_identity", "verify-full"},
      {"verify-identity", "verify-full"},
  };
  for (const auto& [spelling, mode] : cases) {
    EXPECT_EQ(config_of("mysql://h/app?ssl-mode=" + spelling).mysql_ssl_mode, mode) << spelling;
  }
  EXPECT_EQ(config_of("mysql://h/app").mysql_ssl_mode, "");
}

TEST(ConnectConfigTest, MySqlRefusesTlsItCannotApply) {
  const std::vector<std::string> urls = {
      "mysql://h/app?ssl-mode=bogus",
      "mysql://h/app?sslmode=",
      "mysql://h/app?sslmode=allow",
      "mysql://h/app?sslpassword=x",
      "mysql://h/app?ssl_crl=/crl.pem",
      "mysql://h/app?SSL-MODE=required",
  };
  for (const std::string& url : urls) {
    const TavrinError error = refusal_of(url);
    EXPECT_EQ(error.kind(), TavrinError::Kind::Config) << url;
    EXPECT_TRUE(error.message().starts_with("Configuration error: ")) << error.message();
  }
  EXPECT_EQ(refusal_of("mysql://h/app?ssl-mode=bogus").message(),
            "Configuration error: invalid sslmode \"bogus\" for MySQL "
            "(expected disable, prefer, require, verify-ca or verify-full)");
}

TEST(ConnectConfigTest, MySqlIgnoresOtherParameters) {
  EXPECT_NO_THROW(config_of("mysql://h/app?charset=utf8mb4&pool_size=3"));
}

struct SqliteCase {
  std::string url;
  std::string path;
  bool memory = false;
  bool create = true;
  bool read_only = false;
};

TEST(ConnectConfigTest, SqliteLocations) {
  const std::vector<SqliteCase> cases = {
      {"sqlite::memory:", ":memory:", true},
      {"sqlite:///:memory:?cache=shared", ":memory:", true},
      {"sqlite://app.db", "app.db"},
      {"sqlite:///app.db", "app.db"},
      {"sqlite+async:///app.db", "app.db"},
      {"sqlite:////var/lib/app.db?mode=rwc", "/var/lib/app.db"},
      {"sqlite:app.db", "app.db"},
      {"sqlite://./data/app.db", "./data/app.db"},
      {"sqlite://data/my%20app.db?mode=ro#x", "data/my app.db", false, false, true},
      {"sqlite://app.db#frag", "app.db"},
      {"sqlite://app.db?mode=rw", "app.db", false, false},
      {"sqlite://app.db?cache=shared&mode=rwc", "app.db"},
      {"sqlite://shared?mode=memory", "shared", true},
      {" sqlite://app.db\n", "app.db"},
  };
  for (const SqliteCase& c : cases) {
    SCOPED_TRACE(c.url);
    const db::ConnectConfig config = config_of(c.url);
    EXPECT_EQ(config.backend, db::Backend::Sqlite);
    EXPECT_EQ(config.sqlite_path, c.path);
    EXPECT_EQ(config.sqlite_memory, c.memory);
    EXPECT_EQ(config.sqlite_create, c.create);
    EXPECT_EQ(config.sqlite_read_only, c.read_only);
  }
}

TEST(ConnectConfigTest, RefusedUrls) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sqlite://app.db?mode=bogus",
       "Configuration error: invalid SQLite mode \"bogus\" (expected ro, rw, rwc or memory)"},
      {"sqlite://", "Configuration error: SQLite URL names no database file: sqlite://"},
      {"sqlite:?mode=rw", "Configuration error: SQLite URL names no database file: sqlite:"},
      {"postgres:db", "Configuration error: database URL without \"//\" after \"postgres:\": postgres:db"},
      {"mysql:user:secret@h/db", "Configuration error: database URL without \"//\" after \"mysql:\": mysql:***@h/db"},
      // A password's unencoded "/" ends the host early; the rest would reach the server as the database name.
      {"postgres://u:12/secret@h/db",
       "Configuration error: database URL with \"@\" after its host (percent-encode \"/\", \"?\", \"#\" and \"@\" "
       "in a password): postgres://***@h/db"},
      {"mysql://u:12?secret@h/db",
       "Configuration error: database URL with \"@\" after its host (percent-encode \"/\", \"?\", \"#\" and \"@\" "
       "in a password): mysql://***"},
      {"other://h/db", "Unsupported operation: no database backend for the URL scheme \"other\""},
  };
  for (const auto& [url, message] : cases) {
    EXPECT_EQ(refusal_of(url).message(), message) << url;
  }
  EXPECT_EQ(refusal_of("other://h/db").kind(), TavrinError::Kind::Unsupported);
}

}  // namespace
}  // namespace tavrin::database_url
