// Which hosts name this machine's loopback interface.
#include <gtest/gtest.h>

#include <string>

#include "http/host_rules.hpp"

namespace tavrin::http {
namespace {

TEST(HostRules, LoopbackHostNames) {
  const std::pair<std::string, bool> cases[] = {
      {"localhost", true},
      {"localhost:8080", true},
      {"LocalHost.:8080", true},
      {"foo.localhost", true},
      {"a.b.LOCALHOST.:9", true},
      {"127.0.0.1", true},
      {"127.255.0.9:1", true},
      {"[::1]:8080", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::ffff:127.0.0.1]:80", true},
      {"[::FFFF:7f00:2]", true},
      {"evil.example", false},
      {"evil.example:8080", false},
      {"localhost.evil.example", false},
      {"evillocalhost", false},
      {"localhost..", false},
      {"127.0.0.1.example", false},
      {"128.0.0.1", false},
      {"0.0.0.0", false},
      {"[::]", false},
      {"[::2]", false},
      {"[::ffff:10.0.0.1]", false},
      {"[v1.x]", false},
      {"", false},
      {"u@localhost", false},
      {"a b", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(names_loopback_host(host), loopback) << host;
}

TEST(HostRules, LoopbackAddresses) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", true}, {"127.1.2.3", true},        {"::1", true},       {"::ffff:127.0.0.1", true},
      {"0.0.0.0", false},  {"192.168.1.1", false},     {"::", false},       {"::ffff:192.168.1.1", false},
      {"::127.0.0.1", false},
  };
  for (const auto& [address, loopback] : cases)
    EXPECT_EQ(is_loopback_address(boost::asio::ip::make_address(address)), loopback) << address;
}

}  // namespace
}  // namespace tavrin::http
