// Which hosts name this machine's loopback interface, and which a server
// answers for.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/beast/http/field.hpp>

#include "http/host_rules.hpp"

namespace tavrin::http {
namespace {

// The table pins down the loopback rule. localhost and its subdomains count in any case, with or
// without a port and with one trailing dot. So do 127.x.x.x addresses, ::1 and IPv4-mapped 127
// addresses in brackets. A name that merely contains localhost or starts with a 127 address does
// not count, and neither does a 127 address with a trailing dot, the unspecified address,
// userinfo, a space or the empty string.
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
      {"127.0.0.1.nip.io:80", false},
      {"127.0.0.1.", false},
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

// The status settle_host answers with (0: served) for a Host field, on a
// server that answers any host, one on loopback and one on loopback served
// under two names behind a proxy.
struct SettleCase {
  std::string host;
  unsigned any, loopback, served;
};

// Builds a bare HTTP/1.1 header carrying only the Host field, so settle_host judges nothing else.
// A refusal gives its status and no refusal gives 0, which is why 0 can stand for served in the
// table.
unsigned settled(const std::string& host, const HostRule& rule) {
  boost::beast::http::request_header<> head;
  head.version(11);
  head.target("/");
  head.set(boost::beast::http::field::host, host);
  const auto refusal = settle_host(head, rule);
  return refusal ? refusal->status : 0;
}

TEST(HostRules, WhichHostsAServerAnswers) {
  const SettleCase cases[] = {
      {"localhost:8080", 0, 0, 0},
      {"[::1]", 0, 0, 0},
      {"evil.example", 0, 421, 421},
      {"jobs.example.test", 0, 421, 0},
      {"JOBS.Example.Test.:443", 0, 421, 0},
      {"jobs.example.test.evil.example", 0, 421, 421},
      {"10.0.0.5", 0, 421, 0},
      {"[2001:DB8:0::1]:8443", 0, 421, 0},
      // Names that begin like an IPv4 address (RFC 3986 reg-name).
      {"10.0.0.5.nip.io", 0, 421, 421},
      {"10.0.0.5.nip.io:8080", 0, 421, 421},
      {"1.2.3.4a", 0, 421, 421},
      {"192.168.1.5.", 0, 421, 421},
      {"127.0.0.1.nip.io", 0, 421, 421},
      // Not a host[:port].
      {"10.0.0.5.nip.io:80x", 400, 400, 400},
      {"a b", 400, 400, 400},
      {"u@jobs.example.test", 400, 400, 400},
      {"jobs.example.test:1:2", 400, 400, 400},
      {"%zz", 400, 400, 400},
  };
  // A default HostRule serves every well-formed host, so its column holds only 0 for served and
  // 400 for malformed.
  const HostRule any;
  // With no served names, every host that is not loopback is answered 421, jobs.example.test
  // included.
  const HostRule loopback{true, {}};
  // Entries match after normalising case, a trailing dot, the port and IPv6 spelling.
  // "JOBS.Example.Test.:443" matches jobs.example.test, and "[2001:DB8:0::1]:8443" matches
  // [2001:db8::1]. The match is on the whole name, so "10.0.0.5.nip.io" does not match 10.0.0.5.
  const HostRule served{true, {"jobs.example.test", "10.0.0.5", "[2001:db8::1]"}};
  // A malformed field is 400 under all three rules, even where its name would be served, as with
  // "jobs.example.test:1:2".
  for (const auto& c : cases) {
    EXPECT_EQ(settled(c.host, any), c.any) << c.host;
    EXPECT_EQ(settled(c.host, loopback), c.loopback) << c.host;
    EXPECT_EQ(settled(c.host, served), c.served) << c.host;
  }
}

// served_host_name normalises a configured entry by lowercasing it, dropping one trailing dot and
// compressing IPv6. It refuses an entry with a port, scheme, path, userinfo or space, and refuses
// an empty entry or a lone dot.
TEST(HostRules, ServedHostNames) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"jobs.example.test", "jobs.example.test"},
      {"Jobs.Example.TEST.", "jobs.example.test"},
      {"10.0.0.5.nip.io", "10.0.0.5.nip.io"},
      {"10.0.0.5", "10.0.0.5"},
      {"[2001:DB8:0::1]", "[2001:db8::1]"},
      {"jobs.example.test:443", std::nullopt},
      {"[::1]:80", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"a b", std::nullopt},
      {"https://jobs.example.test", std::nullopt},
      {"jobs.example.test/", std::nullopt},
      {"u@jobs.example.test", std::nullopt},
  };
  for (const auto& [entry, name] : cases) EXPECT_EQ(served_host_name(entry), name) << entry;
}

TEST(HostRules, LoopbackAddresses) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", true}, {"127.1.2.3", true},        {"::1", true},       {"::ffff:127.0.0.1", true},
      {"0.0.0.0", false},  {"192.168.1.1", false},     {"::", false},       {"::ffff:192.168.1.1", false},
      {"::127.0.0.1", false},
  };
  // make_address throws on a string it cannot parse, so every entry in this table must be a valid
  // address.
  for (const auto& [address, loopback] : cases)
    EXPECT_EQ(is_loopback_address(boost::asio::ip::make_address(address)), loopback) << address;
}

}  // namespace
}  // namespace tavrin::http
