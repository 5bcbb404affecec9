// What every MySQL session of ours is set up with, whatever the server's defaults.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "support/test_databases.hpp"

namespace tavrin {
namespace {

std::unique_ptr<db::Connection> connect_with_tls_mode(const std::string& mode) {
  db::ConnectConfig config = test_support::test_config(db::Backend::MySql);
  config.mysql_ssl_mode = mode;
  return db::connect(config);
}

TEST(MySqlSession, RequiredTlsIsRefusedByAServerThatOffersNone) {
  const auto have_ssl = connect_with_tls_mode("")->query_one("SHOW VARIABLES LIKE 'have_ssl'");
  ASSERT_TRUE(have_ssl);
  ASSERT_NE(have_ssl->get_string("Value"), "YES") << "this test needs a server with TLS disabled";

  // The client library itself refuses when it is to verify the certificate.
  const std::pair<std::string, std::string> refusals[] = {
      {"require", "TLS is required (sslmode=require) but the server does not offer it"},
      {"verify-ca", "TLS/SSL error: SSL is required, but the server does not support it"},
      {"verify-full", "TLS/SSL error: SSL is required, but the server does not support it"},
  };
  for (const auto& [mode, message] : refusals) {
    try {
      connect_with_tls_mode(mode);
      ADD_FAILURE() << mode << ": connected in plaintext";
    } catch (const db::DbError& error) {
      EXPECT_EQ(error.kind(), db::ErrorKind::ConnectFailed) << mode;
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
  for (const std::string mode : {"", "disable", "prefer"}) {
    EXPECT_NO_THROW(connect_with_tls_mode(mode)->ping()) << mode;
  }
}

TEST(MySqlSession, TooLongValuesAreRefusedOnEveryTable) {
  auto conn = connect_with_tls_mode("");
  const std::string mode = conn->query_one("SELECT @@SESSION.sql_mode AS mode")->get_string("mode");
  EXPECT_NE(mode.find("STRICT_ALL_TABLES"), std::string::npos) << mode;
  // A table without transactions, and a bad value after the first row: only
  // STRICT_ALL_TABLES refuses it rather than cutting it.
  conn->execute("CREATE TEMPORARY TABLE short_names (name varchar(4)) ENGINE=MyISAM");
  try {
    conn->execute("INSERT INTO short_names VALUES ('ok'), ('too long')");
    ADD_FAILURE() << "the value was cut";
  } catch (const db::DbError& error) {
    EXPECT_NE(std::string(error.what()).find("Data too long"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace tavrin
