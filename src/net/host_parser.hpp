#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenra::net {

// Parses a URL host and returns its serialisation: a lower-case ASCII domain, a dotted IPv4
// address, a bracketed compressed IPv6 address, or (when `is_opaque`) a percent-encoded opaque
// host. std::nullopt when the host is not valid.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque);

// Domain to ASCII: an ASCII domain is lower-cased; any other goes through UTS #46 ToASCII
// (non-transitional, no hyphen, STD3 or DNS length rules; bidi and joiner rules on).
std::optional<std::string> domain_to_ascii(std::string_view domain);

} // namespace quenra::net
