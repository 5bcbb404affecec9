#include "database_url/whatwg_url.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error/error.hpp"

namespace tavrin::database_url {
namespace {

struct SerializeCase {
  std::string input;
  std::string expected;
};

TEST(WhatwgUrlTest, SerialisesAsTheStandardWritesBack) {
  const std::vector<SerializeCase> cases = {
      // Database schemes are not special: hosts are opaque and keep their case.
      {"postgres://user:pass@localhost:5432/db?sslmode=require#frag",
       "postgres://user:pass@localhost:5432/db?sslmode=require#frag"},
      {"POSTGRES://Host/DB", "postgres://Host/DB"},
      {"postgres://h%41st/db", "postgres://h%41st/db"},
      {"other://HOST/db", "other://HOST/db"},
      // Credentials.
      {"postgres://user:@host/db", "postgres://user@host/db"},
      {"postgres://:pw@host/db", "postgres://:pw@host/db"},
      {"postgres://us er@host/db", "postgres://us%20er@host/db"},
      {"postgres://a@b@host/db", "postgres://a%40b@host/db"},
      {"postgres://u:p:q@host", "postgres://u:p%3Aq@host"},
      {"postgres://u:p+q@host", "postgres://u:p+q@host"},
      {"postgres://u:p%40q@host", "postgres://u:p%40q@host"},
      // IPv6 hosts are normalised.
      {"postgres://[::1]:5432/db", "postgres://[::1]:5432/db"},
      {"postgres://[0:0:0:0:0:0:0:1]/db", "postgres://[::1]/db"},
      {"postgres://[2001:DB8::1]/", "postgres://[2001:db8::1]/"},
      {"postgres://[::ffff:192.168.0.1]/", "postgres://[::ffff:c0a8:1]/"},
      {"postgres://[1:0:0:2:0:0:0:3]/", "postgres://[1:0:0:2::3]/"},
      {"postgres://[1:0:0:2:0:0:3:4]/", "postgres://[1::2:0:0:3:4]/"},
      {"postgres://[1:2:3:4:5:6:7:8]/", "postgres://[1:2:3:4:5:6:7:8]/"},
      {"postgres://[::]/", "postgres://[::]/"},
      // Ports.
      {"postgres://host:05432/db", "postgres://host:5432/db"},
      {"postgres://host:/db", "postgres://host/db"},
      {"postgres://host:65535", "postgres://host:65535"},
      {"postgres://host:0", "postgres://host:0"},
      {"mysql://host:80/app", "mysql://host:80/app"},
      // Empty and absent hosts.
      {"postgres:///db", "postgres:///db"},
      {"sqlite:///var/lib/app.db", "sqlite:///var/lib/app.db"},
      {"sqlite://app.db", "sqlite://app.db"},
      {"sqlite://", "sqlite://"},
      // Opaque paths.
      {"sqlite::memory:", "sqlite::memory:"},
      {"sqlite::memory:?cache=shared", "sqlite::memory:?cache=shared"},
      {"sqlite:app.db", "sqlite:app.db"},
      {"sqlite:a b", "sqlite:a b"},
      {"sqlite:a ?q", "sqlite:a%20?q"},
      {"sqlite:caf\xc3\xa9", "sqlite:caf%C3%A9"},
      // Blanks around and tabs or newlines inside are dropped.
      {"  postgres://h/db \n", "postgres://h/db"},
      {"post\tgres://h/d\nb", "postgres://h/db"},
      // Paths: dot segments resolved, code points encoded.
      {"postgres://h/a/./b/../c", "postgres://h/a/c"},
      {"postgres://h/a/%2E%2e/c", "postgres://h/c"},
      {"postgres://h/a/..", "postgres://h/"},
      {"postgres://h/\xc3\xa4 b{}", "postgres://h/%C3%A4%20b%7B%7D"},
      {"a:/.//x", "a:/.//x"},
      {"a:/x", "a:/x"},
      // Query and fragment.
      {"postgres://h/p?a=\xc3\xa4 b&c=%zz", "postgres://h/p?a=%C3%A4%20b&c=%zz"},
      {"postgres://h/p?q='x'", "postgres://h/p?q='x'"},
      {"postgres://h/p?", "postgres://h/p?"},
      {"postgres://h/p#a b<`", "postgres://h/p#a%20b%3C%60"},
      {"postgres://h?x#y", "postgres://h?x#y"},
      {"postgres://h#y?z", "postgres://h#y?z"},
      // Special schemes (not databases) follow their own rules.
      {"http://EXAMPLE.com:80/a", "http://example.com/a"},
      {"https://h:443/", "https://h/"},
      {"https://h:8443", "https://h:8443/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://192.168.257/", "http://192.168.1.1/"},
      {"http:\\\\h\\a", "http://h/a"},
      {"http:h/a", "http://h/a"},
      {"http://h/p?q='x'", "http://h/p?q=%27x%27"},
      {"file:///C|/x", "file:///C:/x"},
      {"file://localhost/etc", "file:///etc"},
      {"file:/etc/hosts", "file:///etc/hosts"},
  };
  for (const SerializeCase& c : cases) {
    EXPECT_EQ(parse_url(c.input).serialize(), c.expected) << c.input;
  }
}

TEST(WhatwgUrlTest, ComponentsOfADatabaseUrl) {
  const Url url = parse_url("MySQL://us%20er:p%40ss@[::1]:3307/app/x?ssl-mode=required#top");
  EXPECT_EQ(url.scheme, "mysql");
  EXPECT_EQ(url.username, "us%20er");
  EXPECT_EQ(url.password, "p%40ss");
  EXPECT_EQ(url.host, "[::1]");
  EXPECT_EQ(url.port, 3307);
  EXPECT_EQ(url.pathname(), "/app/x");
  EXPECT_FALSE(url.opaque_path);
  EXPECT_EQ(url.query, "ssl-mode=required");
  EXPECT_EQ(url.fragment, "top");
}

TEST(WhatwgUrlTest, AbsentPartsStayAbsent) {
  const Url url = parse_url("sqlite::memory:");
  EXPECT_EQ(url.host, std::nullopt);
  EXPECT_EQ(url.port, std::nullopt);
  EXPECT_TRUE(url.opaque_path);
  EXPECT_EQ(url.pathname(), ":memory:");
  EXPECT_EQ(url.query, std::nullopt);
  EXPECT_EQ(url.fragment, std::nullopt);
  EXPECT_TRUE(url.password.empty());
}

struct ErrorCase {
  std::string input;
  UrlError expected;
};

TEST(WhatwgUrlTest, RejectsWithTheStandardsErrorKinds) {
  const std::vector<ErrorCase> cases = {
      {"HOST/db", UrlError::RelativeUrlWithoutBase},
      {"", UrlError::RelativeUrlWithoutBase},
      {"   ", UrlError::RelativeUrlWithoutBase},
      {"1postgres://h/db", UrlError::RelativeUrlWithoutBase},
      {"postgres//h/db", UrlError::RelativeUrlWithoutBase},
      {"/var/lib/app.db", UrlError::RelativeUrlWithoutBase},
      {"postgres://:5432/db", UrlError::EmptyHost},
      {"postgres://user@/db", UrlError::EmptyHost},
      {"postgres://user:pw@", UrlError::EmptyHost},
      {"http://?x", UrlError::EmptyHost},
      {"http:///", UrlError::EmptyHost},
      {"postgres://h:65536/db", UrlError::InvalidPort},
      {"postgres://h:99999999999999999999/db", UrlError::InvalidPort},
      {"postgres://h:12a/db", UrlError::InvalidPort},
      {"postgres://h:-1", UrlError::InvalidPort},
      {"postgres://h:5432:1/db", UrlError::InvalidPort},
      {"postgres://[::1/db", UrlError::InvalidIpv6Address},
      {"postgres://[1:2:3]/", UrlError::InvalidIpv6Address},
      {"postgres://[::1::]/", UrlError::InvalidIpv6Address},
      {"postgres://[1:2:3:4:5:6:7:8:9]/", UrlError::InvalidIpv6Address},
      {"postgres://[12345::]/", UrlError::InvalidIpv6Address},
      {"postgres://[::1.2.3.256]/", UrlError::InvalidIpv6Address},
      {"postgres://[::1.2.3]/", UrlError::InvalidIpv6Address},
      {"postgres://[::01.2.3.4]/", UrlError::InvalidIpv6Address},
      {"postgres://[host]/", UrlError::InvalidIpv6Address},
      {"postgres://a<b/db", UrlError::InvalidDomainCharacter},
      {"postgres://a b/db", UrlError::InvalidDomainCharacter},
      {"postgres://a^b/db", UrlError::InvalidDomainCharacter},
      {"postgres://a[b]c/db", UrlError::InvalidDomainCharacter},
      {"postgres://a|b/db", UrlError::InvalidDomainCharacter},
      {"http://a%25b/", UrlError::InvalidDomainCharacter},
      {"http://a%00b/", UrlError::InvalidDomainCharacter},
      {"http://1.2.3.256/", UrlError::InvalidIpv4Address},
      {"http://1.2.3.4.5/", UrlError::InvalidIpv4Address},
      {"http://0x100000000/", UrlError::InvalidIpv4Address},
      {"http://1.09/", UrlError::InvalidIpv4Address},
      {"http://b\xc3\xbc" "cher.de/", UrlError::IdnaError},
  };
  for (const ErrorCase& c : cases) {
    try {
      const Url url = parse_url(c.input);
      ADD_FAILURE() << c.input << " parsed as " << url.serialize();
    } catch (const TavrinError& e) {
      EXPECT_EQ(e.kind(), TavrinError::Kind::UrlParse) << c.input;
      EXPECT_EQ(e.message(), "URL parse error: " + std::string(url_error_message(c.expected))) << c.input;
    }
  }
}

TEST(WhatwgUrlTest, ErrorMessages) {
  const std::vector<std::pair<UrlError, std::string>> cases = {
      {UrlError::EmptyHost, "empty host"},
      {UrlError::IdnaError, "invalid international domain name"},
      {UrlError::InvalidPort, "invalid port number"},
      {UrlError::InvalidIpv4Address, "invalid IPv4 address"},
      {UrlError::InvalidIpv6Address, "invalid IPv6 address"},
      {UrlError::InvalidDomainCharacter, "invalid domain character"},
      {UrlError::RelativeUrlWithoutBase, "relative URL without a base"},
      {UrlError::Overflow, "URLs more than 4 GB are not supported"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(url_error_message(error), message);
}

}  // namespace
}  // namespace tavrin::database_url
