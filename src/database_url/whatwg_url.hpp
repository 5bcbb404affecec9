// A URL parsed and written back under the WHATWG URL Standard, for absolute
// URLs without a base (all a database URL needs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::database_url {

struct Url {
  std::string scheme;  // lower-cased
  // Both as written in the serialisation (percent-encoded); the password is
  // present only when not empty.
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised; empty for e.g. "postgres:///db"
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  // Segments of a hierarchical path, or one element holding an opaque path
  // (a URL such as "sqlite::memory:" with nothing after "scheme:" but text).
  std::vector<std::string> path;
  bool opaque_path = false;
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // "/a/b" for a hierarchical path, the text itself for an opaque one.
  std::string pathname() const;
  std::string serialize() const;

  bool operator==(const Url&) const = default;
};

// Throws TavrinError::UrlParse.
Url parse_url(std::string_view input);

}  // namespace tavrin::database_url
