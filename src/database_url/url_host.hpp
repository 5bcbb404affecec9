// The host part of a URL, parsed the WHATWG way.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::database_url {

// The serialised host of `input`: "[v6 address]", a dotted IPv4 address (special
// schemes only), a lower-cased ASCII domain (special schemes) or an opaque host
// (any other scheme). Throws TavrinError::UrlParse.
//
// Special schemes get ASCII domains only: a name that is not ASCII after
// percent-decoding is refused as an invalid international domain name.
std::string parse_host(std::string_view input, bool special);

}  // namespace tavrin::database_url
