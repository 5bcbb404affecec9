// The set-up calls of the client core: what they answer and log, and the
// error they raise once the client is closed. SQLite only: the schema itself
// is tested on every backend by the schema builder's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "config/scoped_env.hpp"
#include "context/settings_test_support.hpp"
#include "error/error.hpp"

namespace tavrin::client {
namespace {

using config::testing::ScopedEnv;
using config::testing::ScopedWorkDir;
using context::test::EventCapture;
using context::test::py_str;

class ClientSchemaTest : public testing::Test {
 protected:
  std::shared_ptr<Client> create(const context::Kwargs& kwargs = {}) {
    return Client::create("sqlite:///" + (workdir_.path() / "client.db").string(), kwargs, logging::process_env());
  }

  ScopedWorkDir workdir_;
  ScopedEnv env_[2] = {{"TAVRIN_CONFIG", std::nullopt}, {"TAVRIN_TABLE_NAME_PREFIX", std::nullopt}};
};

TEST_F(ClientSchemaTest, CreateTablesLogsThePrefixOfTheJobsTable) {
  const struct {
    context::Kwargs kwargs;
    const char* event;
  } cases[] = {
      {{{"table_name_prefix", py_str("billing")}},
       "INFO tavrin::types: Database tables created successfully with prefix: billing"},
      {{}, "INFO tavrin::types: Database tables created successfully with prefix: tavrin"},
  };
  for (const auto& c : cases) {
    const std::shared_ptr<Client> client = create(c.kwargs);
    EventCapture events;
    EXPECT_TRUE(client->create_tables());
    EXPECT_TRUE(client->create_tables());  // tables already there
    const std::vector<std::string> logged = events.events();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), c.event), 2) << c.event;
    EXPECT_TRUE(client->ping());
    client->close();
  }
}

TEST_F(ClientSchemaTest, ClosedClientRefusesBothCalls) {
  const std::shared_ptr<Client> client = create();
  client->close();
  for (bool (Client::*call)() const : {&Client::create_tables, &Client::ping}) {
    try {
      (client.get()->*call)();
      ADD_FAILURE() << "a closed client answered";
    } catch (const TavrinError& error) {
      EXPECT_EQ(error.kind(), TavrinError::Kind::Generic);
      EXPECT_STREQ(error.what(), "Tavrin client is closed");
    }
  }
}

}  // namespace
}  // namespace tavrin::client
