// Percent-encoding and decoding, byte by byte, with the sets of bytes that
// each part of a URL escapes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::url {

// The sets of bytes written as %XX. Every byte at or above 0x80 belongs to
// all of them (it is part of a non-ASCII code point).
enum class EncodeSet {
  // The WHATWG URL Standard's sets, one per component of a parsed URL.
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
  // All but an RFC 3986 pchar (unreserved, sub-delimiters, ":" and "@"): one
  // segment of an origin-form path.
  PathSegment,
  // As PathSegment, with "/" kept: a whole origin-form path.
  OriginPath,
  // All but ASCII alphanumerics, "-" and "_": a name fit for an element id.
  Slug,
};

// Appends `text` to `out`, writing bytes of `set` as %XX (upper-case hex).
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);
std::string percent_encode(std::string_view text, EncodeSet set);

// Whether `text` is already encoded for `set`: each "%" starts a %XX escape
// and no other byte belongs to `set`.
bool is_percent_encoded(std::string_view text, EncodeSet set);

// The value of a hexadecimal digit of either case.
std::optional<unsigned> hex_digit_value(char c);

// Replaces each %XX by its byte, as browsers do: a "%" not followed by two
// hex digits stays, and the result may hold any byte.
std::string percent_decode(std::string_view text);

// Replaces each %XX by its byte; nothing when a "%" starts no escape or the
// result is not valid UTF-8. "+" stays "+".
std::optional<std::string> percent_decode_utf8(std::string_view text);

}  // namespace tavrin::url
