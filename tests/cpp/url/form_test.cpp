/*
 * Tests the form-urlencoded helpers. parse_form splits a query into ordered pairs, serialize_form
 * writes pairs back, and decode_form_component_utf8 decodes a single component strictly.
 */
#include "url/form.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin::url {
namespace {

struct FormParseCase {
  std::string query;
  FormPairs expected;
};

// Parsing is lenient: empty pieces between & are skipped, the first = splits key from value, and +
// means space. Malformed escapes stay as written, invalid UTF-8 such as %FF becomes the
// replacement character, and repeated keys are all kept in order.
TEST(FormTest, ParsesPairs) {
  const std::vector<FormParseCase> cases = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"%41=%2F%2f", {{"A", "//"}}},
      {"flag", {{"flag", ""}}},
      {"flag=", {{"flag", ""}}},
      {"=v", {{"", "v"}}},
      {"&&a=1&", {{"a", "1"}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"a=%zz&b=%4", {{"a", "%zz"}, {"b", "%4"}}},
      {"a=%2B", {{"a", "+"}}},
      {"a=%C3%A4", {{"a", "\xc3\xa4"}}},
      {"%FF=x", {{"\xef\xbf\xbd", "x"}}},
      {"k=1&k=2", {{"k", "1"}, {"k", "2"}}},
  };
  for (const FormParseCase& c : cases) {
    EXPECT_EQ(parse_form(c.query), c.expected) << c.query;
  }
}

struct FormSerializeCase {
  FormPairs pairs;
  std::string expected;
};

// Only letters, digits and *-._ stay as they are. Space becomes +, and every other byte, ~ and +
// included, becomes an upper-case %XX escape.
TEST(FormTest, SerialisesPairs) {
  const std::vector<FormSerializeCase> cases = {
      {{}, ""},
      {{{"a", "1"}, {"b", "2"}}, "a=1&b=2"},
      {{{"app", "my app"}}, "app=my+app"},
      {{{"sslrootcert", "/etc/ssl/ca.pem"}}, "sslrootcert=%2Fetc%2Fssl%2Fca.pem"},
      {{{"flag", ""}}, "flag="},
      {{{"", ""}, {"", ""}}, "=&="},
      {{{"keep", "*-._"}}, "keep=*-._"},
      {{{"escape", "~+&=%"}}, "escape=%7E%2B%26%3D%25"},
      {{{"a", "\xc3\xa4"}}, "a=%C3%A4"},
  };
  for (const FormSerializeCase& c : cases) {
    EXPECT_EQ(serialize_form(c.pairs), c.expected) << c.expected;
  }
}

// Unlike parse_form, a malformed escape or bytes that are not UTF-8 give nullopt instead of text.
TEST(FormTest, ComponentsDecodeAsUtf8OrNotAtAll) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"x+y%2B", "x y+"}, {"%41+%20", "A  "}, {"", ""},
      {"%2", std::nullopt}, {"%zz", std::nullopt}, {"%FF", std::nullopt}, {"\xC3+", std::nullopt},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(decode_form_component_utf8(text), decoded) << text;
}

// &, =, + and % inside keys and values must be escaped for the pairs to read back unchanged.
TEST(FormTest, SerialisedPairsParseBack) {
  const FormPairs pairs = {{"a b", "c&d=e"}, {"x+y", "100%"}, {"", "\xc3\xa4"}};
  EXPECT_EQ(parse_form(serialize_form(pairs)), pairs);
}

}  // namespace
}  // namespace tavrin::url
