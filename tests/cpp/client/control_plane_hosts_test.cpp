// The dashboard's host names taken from the queue file: a flat file or an
// environment's section, and a value of another type refused as a bad entry is.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/control_plane_hosts.hpp"
#include "config/scoped_env.hpp"
#include "context/settings_test_support.hpp"
#include "error/error.hpp"

namespace tavrin::client {
namespace {

// One row of the table: the YAML text, the names expected, and the exact refusal message. An empty
// refusal marks a row that must succeed.
struct FileCase {
  const char* yaml;
  std::vector<std::string> names;  // served when `refusal` is empty
  std::string refusal;
};

// Lets gtest print a failing row as its YAML text instead of the struct's bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.yaml; }

// TAVRIN_ENV is unset for every case, and in that state the rows expect the development section to
// be read.
class ControlPlaneHostsFromTheQueueFile : public ::testing::TestWithParam<FileCase> {
 protected:
  config::testing::ScopedEnv no_tavrin_env_{"TAVRIN_ENV", std::nullopt};
};

// No keyword and an empty environment leave the queue file as the only source of host names.
TEST_P(ControlPlaneHostsFromTheQueueFile, ServesTheListOrRefusesTheClient) {
  const auto& c = GetParam();
  const auto file = config::QueueConfig::parse_yaml(c.yaml, std::nullopt);
  const auto resolve = [&] { return resolve_control_plane_hosts({}, context::test::env_of({}), file); };
  if (c.refusal.empty()) {
    EXPECT_EQ(resolve(), c.names);
    return;
  }
  try {
    resolve();
    FAIL() << "no refusal";
  } catch (const TavrinError& e) {
    EXPECT_EQ(e.kind(), TavrinError::Kind::InvalidArgument);
    EXPECT_EQ(e.message(), c.refusal);
  }
}

// A bracketed IPv6 address with a port is refused. The flat file and the development section give
// the same text, both naming the queue file.
constexpr const char* kNoHostName =
    "control_plane_hosts (queue file): \"[::1]:80\" is no host name (a name, an IPv4 address or a bracketed IPv6 "
    "address, without a port)";

// A trailing dot is dropped and names are lower-cased. Other top-level keys are ignored, and a
// bracketed IPv6 address without a port passes. A section without the key yields an empty list. A
// value of the wrong type is refused by its YAML type name, and a wrong element adds "in a
// sequence".
INSTANTIATE_TEST_SUITE_P(
    Table, ControlPlaneHostsFromTheQueueFile,
    ::testing::Values(
        FileCase{"control_plane_hosts: [A.example.test.]\n", {"a.example.test"}, ""},
        FileCase{"name: shop\ncontrol_plane_hosts: [a.example.test, '[::1]']\n", {"a.example.test", "[::1]"}, ""},
        FileCase{"development:\n  control_plane_hosts: [a.example.test]\n", {"a.example.test"}, ""},
        FileCase{"development:\n  workers: []\n", {}, ""},
        FileCase{"control_plane_hosts: ['[::1]:80']\n", {}, kNoHostName},
        FileCase{"development:\n  control_plane_hosts: ['[::1]:80']\n", {}, kNoHostName},
        FileCase{"control_plane_hosts: a.example.test\n", {},
                 "control_plane_hosts (queue file): expected a list of str, got string"},
        FileCase{"name: shop\ncontrol_plane_hosts: 5\n", {},
                 "control_plane_hosts (queue file): expected a list of str, got integer"},
        FileCase{"workers: []\ncontrol_plane_hosts: true\n", {},
                 "control_plane_hosts (queue file): expected a list of str, got boolean"},
        FileCase{"control_plane_hosts: ~\n", {},
                 "control_plane_hosts (queue file): expected a list of str, got unit value"},
        FileCase{"development:\n  control_plane_hosts: {a: b}\n", {},
                 "control_plane_hosts (queue file): expected a list of str, got map"},
        FileCase{"control_plane_hosts: [a.example.test, 5]\n", {},
                 "control_plane_hosts (queue file): expected a list of str, got integer in a sequence"}));

}  // namespace
}  // namespace tavrin::client
