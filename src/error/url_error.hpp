// Why a URL could not be parsed.
#pragma once

#include <string_view>

namespace tavrin {

enum class UrlError {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  Overflow,
};

// "empty host", "invalid port number" and so on.
std::string_view url_error_message(UrlError error);

// The variant name, for debug forms: "EmptyHost" and so on.
std::string_view url_error_name(UrlError error);

}  // namespace tavrin
