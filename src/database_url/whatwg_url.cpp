/*
 * Parses an absolute URL (no base URL) into a Url and writes a Url back as text. parse_url first
 * rejects over-long input, then trims it and drops tabs and newlines. A Parser then reads the
 * result one byte at a time through a state machine, with one extra step at the end that sees
 * kEof. The states share a position `p_`, a `buffer_` for the component being read, and the Url
 * being filled. A state hands over control by setting `state_`, and by calling reprocess() when
 * the next state must see the same byte. Host text is passed to parse_host, and each failure
 * throws TavrinError::url_parse.
 */
#include "database_url/whatwg_url.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "database_url/url_host.hpp"
#include "error/error.hpp"
#include "url/percent.hpp"

namespace tavrin::database_url {

namespace {

// The value at() returns past the end. States test for it to finish the component they are
// building.
constexpr int kEof = -1;
constexpr std::size_t kMaxUrlLength = std::size_t{1} << 32;

// Schemes with their own host and path rules; database schemes are not among them.
struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

// The default port of a scheme is dropped in port(). "file" has no default, so any port it is
// given is kept.
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

[[noreturn]] void fail(UrlError error) { throw TavrinError::url_parse(error); }

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// Compared case-insensitively, so "%2E" counts as a dot too.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}
bool is_windows_drive_letter(std::string_view s) {
  // "C:" and "C|" both count; path() rewrites the '|' to ':'.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
std::string preprocess(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    // Trimming runs first, so only inner tabs and newlines are dropped: "a\tb" becomes "ab".
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The basic URL parser of the standard, minus the states that need a base URL
// or a state override.
class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  // Each position from 0 to the input's size is stepped, and the last step passes kEof. A
  // reprocess at the end moves p_ back below the size, so the next state also sees kEof. When p_
  // is 0, a reprocess wraps p_ to kRewound, which the break test lets through so that ++p_ returns
  // it to 0.
  Url run() {
    for (;; ++p_) {
      step(at(p_));
      if (p_ >= input_.size() && p_ != kRewound) break;
    }
    return std::move(url_);
  }

 private:
  static constexpr std::size_t kRewound = static_cast<std::size_t>(-1);

  int at(std::size_t i) const {
    // The byte is read as unsigned char, so bytes at or above 0x80 stay positive and can never
    // equal kEof.
    return i < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof;
  }
  bool remaining_starts_with(char c) const { return at(p_ + 1) == c; }
  // "Decrease pointer by 1": the loop's increment brings it back.
  void reprocess() { --p_; }
  bool special() const { return special_ != nullptr; }
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }

  void step(int c) {
    switch (state_) {
      case State::SchemeStart: return scheme_start(c);
      case State::Scheme: return scheme(c);
      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        // The extra ++p_ consumes the second '/'. Any other input is left for IgnoreSlashes, which
        // skips any mix of '/' and '\'.
        if (c == '/' && remaining_starts_with('/')) {
          ++p_;
        } else {
          reprocess();
        }
        return;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          reprocess();
        }
        return;
      case State::PathOrAuthority:
        // The scheme state already skipped the first '/', so this checks for the second one of
        // "//".
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          reprocess();
        }
        return;
      case State::Authority: return authority(c);
      case State::Host: return host(c);
      case State::Port: return port(c);
      case State::File:
        url_.host = "";
        state_ = State::FileSlash;
        if (c != '/' && c != '\\') {
          state_ = State::Path;
          reprocess();
        }
        return;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          state_ = State::Path;
          reprocess();
        }
        return;
      case State::FileHost: return file_host(c);
      case State::PathStart: return path_start(c);
      case State::Path: return path(c);
      case State::OpaquePath: return opaque_path(c);
      case State::Query: return query(c);
      case State::Fragment:
        if (c != kEof) {
          // `c` is not kEof, so `p_` indexes a real byte.
          url::append_percent_encoded(*url_.fragment, std::string_view(&input_[p_], 1), url::EncodeSet::Fragment);
        }
        return;
    }
  }

  void scheme_start(int c) {
    // Empty input reaches here as kEof and is refused too.
    if (!is_alpha(c)) fail(UrlError::RelativeUrlWithoutBase);
    buffer_.push_back(to_lower(c));
    state_ = State::Scheme;
  }

  void scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(to_lower(c));
      return;
    }
    // Without a base URL, text that does not start with "scheme:" cannot be resolved.
    if (c != ':') fail(UrlError::RelativeUrlWithoutBase);
    // std::exchange leaves buffer_ empty for the next state.
    url_.scheme = std::exchange(buffer_, {});
    special_ = find_special(url_.scheme);
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining_starts_with('/')) {
      state_ = State::PathOrAuthority;
      ++p_;
    } else {
      url_.opaque_path = true;
      // Gives opaque_path() an element to append to.
      url_.path.emplace_back();
      state_ = State::OpaquePath;
    }
  }

  void authority(int c) {
    if (c == '@') {
      // buffer_ holds only the text since the previous '@'. That earlier '@' rejoins the userinfo
      // as "%40", so "u@ser@host" gives the username "u%40ser".
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char b : buffer_) {
        // Only the first ':' of the whole userinfo starts the password. The flag lasts across '@',
        // so later colons go through the encoder with the rest.
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        url::append_percent_encoded(password_token_seen_ ? url_.password : url_.username, std::string_view(&b, 1),
                                    url::EncodeSet::Userinfo);
      }
      buffer_.clear();
    } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
      if (at_sign_seen_ && buffer_.empty()) fail(UrlError::EmptyHost);
      p_ -= buffer_.size() + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_.push_back(static_cast<char>(c));
    }
  }

  void host(int c) {
    // Colons inside "[...]" belong to an IPv6 address, not to a port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) fail(UrlError::EmptyHost);
      url_.host = parse_host(std::exchange(buffer_, {}), special());
      state_ = State::Port;
    } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
      reprocess();
      if (special() && buffer_.empty()) fail(UrlError::EmptyHost);
      url_.host = parse_host(std::exchange(buffer_, {}), special());
      state_ = State::PathStart;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_.push_back(static_cast<char>(c));
    }
  }

  void port(int c) {
    if (is_digit(c)) {
      buffer_.push_back(static_cast<char>(c));
      return;
    }
    // "h:" followed directly by a terminator leaves the port unset.
    if (c != kEof && !is_slash(c) && c != '?' && c != '#') fail(UrlError::InvalidPort);
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char d : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(d - '0');
        // The check runs after every digit, so `value` stays far below the uint32 limit.
        if (value > 0xFFFF) fail(UrlError::InvalidPort);
      }
      const auto port = static_cast<std::uint16_t>(value);
      if (!(special() && special_->default_port == port)) url_.port = port;
      buffer_.clear();
    }
    state_ = State::PathStart;
    reprocess();
  }

  void file_host(int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_.push_back(static_cast<char>(c));
      return;
    }
    reprocess();
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x": the drive letter is the path's first segment, kept in the buffer.
      state_ = State::Path;
      return;
    }
    if (!buffer_.empty()) {
      std::string host = parse_host(std::exchange(buffer_, {}), true);
      // "localhost" is stored as the empty host.
      url_.host = host == "localhost" ? "" : std::move(host);
    }
    state_ = State::PathStart;
  }

  void path_start(int c) {
    if (special()) {
      state_ = State::Path;
      if (c != '/' && c != '\\') reprocess();
    } else if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      state_ = State::Path;
      if (c != '/') reprocess();
    }
  }

  void path(int c) {
    if (c != kEof && !is_slash(c) && c != '?' && c != '#') {
      // Each byte is encoded as it arrives. The dot tests below therefore see the encoded segment,
      // which is why they accept "%2e" forms.
      url::append_percent_encoded(buffer_, std::string_view(&input_[p_], 1), url::EncodeSet::Path);
      return;
    }
    const bool ends_with_slash = is_slash(c);
    if (is_double_dot(buffer_)) {
      shorten_path();
      if (!ends_with_slash) url_.path.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!ends_with_slash) url_.path.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    }
  }

  void shorten_path() {
    const bool drive_only = url_.scheme == "file" && url_.path.size() == 1 &&
                            is_windows_drive_letter(url_.path[0]) && url_.path[0][1] == ':';
    // A file path holding only a normalised drive letter keeps it, and an empty path stays empty.
    if (!drive_only && !url_.path.empty()) url_.path.pop_back();
  }

  void opaque_path(int c) {
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c == ' ') {
      // A blank right before "?" or "#" would be lost to trimming when the
      // query or fragment is later removed; it is kept encoded.
      const int next = at(p_ + 1);
      url_.path[0] += (next == '?' || next == '#') ? "%20" : " ";
    } else if (c != kEof) {
      url::append_percent_encoded(url_.path[0], std::string_view(&input_[p_], 1), url::EncodeSet::C0Control);
    }
  }

  void query(int c) {
    if (c != kEof && c != '#') {
      buffer_.push_back(static_cast<char>(c));
      return;
    }
    // The whole query is buffered and encoded once, at '#' or at the end. Special schemes use a
    // different encode set.
    url::append_percent_encoded(*url_.query, buffer_, special() ? url::EncodeSet::SpecialQuery : url::EncodeSet::Query);
    buffer_.clear();
    if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    }
  }

  std::string input_;
  // This may hold kRewound for a moment between a reprocess and the loop's increment.
  std::size_t p_ = 0;
  State state_ = State::SchemeStart;
  // Each state leaves this empty for the next one. The one exception is FileHost, which hands a
  // drive letter on to Path on purpose.
  std::string buffer_;
  Url url_;
  const SpecialScheme* special_ = nullptr;
  bool at_sign_seen_ = false;
  bool password_token_seen_ = false;
  bool inside_brackets_ = false;
};

}  // namespace

std::string Url::pathname() const {
  // An opaque path is written as its single element. A hierarchical path puts "/" before each
  // segment, so [""] gives "/" and no segments give "".
  if (opaque_path) return path.empty() ? std::string() : path.front();
  std::string out;
  for (const auto& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // Userinfo and its '@' are written only when a username or password is non-empty, and the ':'
    // only when the password is non-empty.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out.push_back('@');
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    // Keeps "scheme:/.//x" from reading back as a host "x".
    out += "/.";
  }
  out += pathname();
  // An empty but present query or fragment still writes its "?" or "#", so "x?" reads back the
  // same.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Url parse_url(std::string_view input) {
  // The length is checked on the raw input, before trimming.
  if (input.size() >= kMaxUrlLength) fail(UrlError::Overflow);
  return Parser(preprocess(input)).run();
}

}  // namespace tavrin::database_url
