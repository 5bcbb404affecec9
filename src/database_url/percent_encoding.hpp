// Percent-encoding and decoding of URL components, byte by byte.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::database_url {

// The sets of bytes that a URL component writes as %XX. Every byte at or above
// 0x80 belongs to all of them (it is part of a non-ASCII code point).
enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  // application/x-www-form-urlencoded: all but ASCII alphanumerics and *-._
  Form,
  // All but the unreserved ASCII alphanumerics and -._~: one path segment or query value.
  Unreserved,
};

// Appends `text` to `out`, writing bytes of `set` as %XX (upper-case hex).
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);

// Replaces each %XX by its byte; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

}  // namespace tavrin::database_url
