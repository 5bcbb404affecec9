/*
 * Turns the host text of a URL into its serialised form, throwing TavrinError::url_parse on any
 * failure. Text in square brackets is read as an IPv6 address into eight 16-bit pieces and then
 * written back with the first longest zero run shortened to "::". For special schemes the text is
 * percent-decoded and lower-cased, and it must stay ASCII and free of forbidden bytes; if its last
 * dot-separated label is numeric, it is reparsed as an IPv4 address and written in dotted decimal.
 * For other schemes it is kept as an opaque host: forbidden bytes are refused and the rest is
 * percent-encoded.
 */
#include "database_url/url_host.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "error/error.hpp"
#include "url/percent.hpp"

namespace tavrin::database_url {

namespace {

// Every rejection goes through here, so callers can treat each check as final and need no fallback
// value after it.
[[noreturn]] void fail_host(UrlError error) { throw TavrinError::url_parse(error); }

bool is_forbidden_host_byte(unsigned char b) {
  switch (b) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains are checked after percent-decoding. A "%2F" therefore arrives here as '/', and a '%' not
// followed by two hex digits is still refused.
bool is_forbidden_domain_byte(unsigned char b) {
  return is_forbidden_host_byte(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- IPv6 ----

using Ipv6 = std::array<std::uint16_t, 8>;

// `input` is the text between the brackets. `piece` is the next index to fill, and `compress` is
// the index that held "::". Pieces written after it are moved to the end at the finish. Trace of
// "1::2": address[0]=1, the second ':' sets piece=compress=2, then address[2]=2 and piece=3. The
// final swap moves 2 to address[7], giving 1:0:0:0:0:0:0:2.
Ipv6 parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto eof = [&] { return p >= input.size(); };

  // A leading ':' is valid only as "::", which counts as a compressed piece at index 0.
  if (at(p) == ':') {
    if (at(p + 1) != ':') fail_host(UrlError::InvalidIpv6Address);
    p += 2;
    compress = ++piece;
  }
  while (!eof()) {
    // All eight pieces are already filled but more text follows.
    if (piece == 8) fail_host(UrlError::InvalidIpv6Address);
    if (at(p) == ':') {
      if (compress) fail_host(UrlError::InvalidIpv6Address);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits, so `value` never exceeds 0xFFFF.
    while (length < 4 && !eof() && url::hex_digit_value(at(p))) {
      value = value * 16 + *url::hex_digit_value(at(p));
      ++p, ++length;
    }
    if (at(p) == '.' && !eof()) {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) fail_host(UrlError::InvalidIpv6Address);
      // Rewinds to the start of the digits just read, so they are read again as the first decimal
      // number of an IPv4 address.
      p -= length;
      // The dotted form needs two free pieces, so it can start no later than index 6.
      if (piece > 6) fail_host(UrlError::InvalidIpv6Address);
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            fail_host(UrlError::InvalidIpv6Address);
          }
        }
        if (eof() || !is_digit(at(p))) fail_host(UrlError::InvalidIpv6Address);
        while (!eof() && is_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            fail_host(UrlError::InvalidIpv6Address);
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) fail_host(UrlError::InvalidIpv6Address);
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) fail_host(UrlError::InvalidIpv6Address);
      break;
    }
    // After a piece there must be either the end or a ':' that has more text after it, so a
    // trailing single ':' is refused.
    if (at(p) == ':' && !eof()) {
      ++p;
      if (eof()) fail_host(UrlError::InvalidIpv6Address);
    } else if (!eof()) {
      fail_host(UrlError::InvalidIpv6Address);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }

  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    fail_host(UrlError::InvalidIpv6Address);
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 means only runs of two or more zeros count. The strict '>' keeps the first of
  // several equally long runs. 1:0:0:2:0:0:0:3 compresses at index 4 and becomes "[1:0:0:2::3]".
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      compress = i;
      best_length = j - i;
    }
    // Skips past a whole zero run, or moves one step past a non-zero piece.
    i = j == i ? i + 1 : j;
  }

  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // Each earlier piece already wrote its own trailing ':', so only a run at index 0 needs both
      // colons.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    // Lower-case hex without leading zeros.
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 ----

std::vector<std::string_view> split_dots(std::string_view input) {
  // Always yields at least one part. Consecutive dots and a trailing dot yield empty parts.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    parts.push_back(input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A number in decimal, octal (leading 0) or hex (leading 0x); values that
// cannot fit an address are capped, since any of them is rejected anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // After its prefix is removed, "0x" is left empty and reads as 0, while text that was empty to
  // begin with is no number.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  // 2^40 is above any value an address accepts, and the min keeps later digits from overflowing.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    const auto digit = url::hex_digit_value(c);
    if (!digit || *digit >= radix) return std::nullopt;
    value = std::min(value * radix + *digit, kCap);
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  // One trailing dot is ignored, but empty text or a lone "." does not end in a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // An all-decimal label counts even when it is not a valid octal number. "a.09" is therefore
  // refused as an IPv4 address rather than kept as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::string parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  // Each of the first numbers is one byte, and the last one fills all the remaining bytes.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) fail_host(UrlError::InvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) fail_host(UrlError::InvalidIpv4Address);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) fail_host(UrlError::InvalidIpv4Address);
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) fail_host(UrlError::InvalidIpv4Address);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// ---- domains and opaque hosts ----

std::string parse_domain(std::string_view input) {
  // Decoding comes first, so encoded bytes are checked like literal ones.
  std::string domain = url::percent_decode(input);
  for (char& c : domain) {
    const auto byte = static_cast<unsigned char>(c);
    // No IDNA mapping is done, so any byte at or above 0x80 is refused.
    if (byte >= 0x80) fail_host(UrlError::IdnaError);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (char c : domain) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) fail_host(UrlError::InvalidDomainCharacter);
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

std::string parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) fail_host(UrlError::InvalidDomainCharacter);
  }
  std::string out;
  // The opaque host is not decoded. Bytes of the C0-control set are encoded, and all other
  // accepted bytes stay as written.
  url::append_percent_encoded(out, input, url::EncodeSet::C0Control);
  return out;
}

}  // namespace

std::string parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // This check also guarantees at least two bytes, which the substr below relies on.
    if (input.back() != ']') fail_host(UrlError::InvalidIpv6Address);
    return serialize_ipv6(parse_ipv6(input.substr(1, input.size() - 2)));
  }
  return special ? parse_domain(input) : parse_opaque_host(input);
}

}  // namespace tavrin::database_url
