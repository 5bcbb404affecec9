/*
 * Maps each UrlError to two strings: a lowercase phrase that TavrinError's UrlParse message places
 * after its prefix, and the enumerator's own name for the debug form.
 */
#include "error/url_error.hpp"

namespace tavrin {

std::string_view url_error_message(UrlError error) {
  switch (error) {
    case UrlError::EmptyHost: return "empty host";
    case UrlError::IdnaError: return "invalid international domain name";
    case UrlError::InvalidPort: return "invalid port number";
    case UrlError::InvalidIpv4Address: return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address: return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter: return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase: return "relative URL without a base";
    case UrlError::Overflow: return "URLs more than 4 GB are not supported";
  }
  // A value outside the enumerators reads "invalid URL".
  return "invalid URL";
}

// Names are spelled as the enumerators, so the debug form shows e.g. UrlParse(InvalidPort).
std::string_view url_error_name(UrlError error) {
  switch (error) {
    case UrlError::EmptyHost: return "EmptyHost";
    case UrlError::IdnaError: return "IdnaError";
    case UrlError::InvalidPort: return "InvalidPort";
    case UrlError::InvalidIpv4Address: return "InvalidIpv4Address";
    case UrlError::InvalidIpv6Address: return "InvalidIpv6Address";
    case UrlError::InvalidDomainCharacter: return "InvalidDomainCharacter";
    case UrlError::RelativeUrlWithoutBase: return "RelativeUrlWithoutBase";
    case UrlError::Overflow: return "Overflow";
  }
  // Falls back to "Invalid" for a value outside the enumerators.
  return "Invalid";
}

}  // namespace tavrin
