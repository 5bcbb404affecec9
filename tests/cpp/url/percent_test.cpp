/*
 * Tests percent_encode over each EncodeSet, the lenient and the UTF-8 percent decoding, and
 * is_percent_encoded.
 */
#include "url/percent.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tavrin::url {
namespace {

struct EncodeCase {
  EncodeSet set;
  std::string text;
  std::string expected;
};

// marks holds space and every ASCII punctuation byte, so each expected string shows what its set
// keeps. Form keeps *-._ and Unreserved keeps -._~. PathSegment adds the sub-delimiters, : and @
// but not /, OriginPath keeps the same plus /, and Slug keeps only - and _.
TEST(PercentTest, EachSetKeepsItsOwnBytes) {
  const std::string marks = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  const EncodeCase cases[] = {
      {EncodeSet::Form, marks,
       "%20%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D%7E"},
      {EncodeSet::Unreserved, marks,
       "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~"},
      {EncodeSet::PathSegment, marks, "%20!%22%23$%25&'()*+,-.%2F:;%3C=%3E%3F@%5B%5C%5D%5E_%60%7B%7C%7D~"},
      {EncodeSet::OriginPath, marks, "%20!%22%23$%25&'()*+,-./:;%3C=%3E%3F@%5B%5C%5D%5E_%60%7B%7C%7D~"},
      {EncodeSet::Slug, marks,
       "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-%2E%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D%7E"},
      {EncodeSet::OriginPath, "/queues/mail queue/caf\xC3\xA9/100%/a?b#c",
       "/queues/mail%20queue/caf%C3%A9/100%25/a%3Fb%23c"},
      {EncodeSet::PathSegment, "a/b?c#d%e f<g>", "a%2Fb%3Fc%23d%25e%20f%3Cg%3E"},
      {EncodeSet::Slug, std::string("Az09\0\x7F\xFF", 7), "Az09%00%7F%FF"},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(percent_encode(c.text, c.set), c.expected) << c.text;
}

struct DecodeCase {
  std::string text;
  std::string lenient;
  std::optional<std::string> utf8;
};

// percent_decode keeps a malformed escape or invalid UTF-8 bytes as they are and leaves + alone;
// percent_decode_utf8 gives nullopt for the same inputs. In %%41 only the first % is malformed, so
// %41 still decodes to A.
TEST(PercentTest, DecodingLenientlyKeepsWhatTheUtf8DecodingRefuses) {
  const DecodeCase cases[] = {
      {"", "", ""},
      {"%41%2f%2F", "A//", "A//"},
      {"a+b%2B", "a+b+", "a+b+"},
      {"caf%C3%A9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
      {"100%", "100%", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"%zz%41", "%zzA", std::nullopt},
      {"%%41", "%A", std::nullopt},
      {"%FF", "\xFF", std::nullopt},
      {"\xC3", "\xC3", std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.lenient) << c.text;
    EXPECT_EQ(percent_decode_utf8(c.text), c.utf8) << c.text;
  }
}

TEST(PercentTest, EncodedPathsDecodeBack) {
  const std::string decoded = "/queues/mail queue/caf\xC3\xA9/100%/a?b#c";
  EXPECT_EQ(percent_decode_utf8(percent_encode(decoded, EncodeSet::OriginPath)), decoded);
}

// The result is true only when every byte is kept by the set or starts a well-formed escape. A
// space, ?, a bare non-ASCII byte or a cut escape make it false, and / is not kept by PathSegment.
TEST(PercentTest, AlreadyEncodedForASet) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},      {"/a%20b/c", true}, {"/a%2", false}, {"/a%zz", false},
      {"/a b", false}, {"/a?b", false},    {"/\xC3\xA9", false},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(is_percent_encoded(text, EncodeSet::OriginPath), encoded) << text;
  EXPECT_FALSE(is_percent_encoded("a/b", EncodeSet::PathSegment));
}

}  // namespace
}  // namespace tavrin::url
