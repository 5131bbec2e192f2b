#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenra::net::uts46 {

// UTS #46 ToASCII with the options URL hosts use: non-transitional processing, CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off, CheckBidi and CheckJoiners on. std::nullopt when
// processing records an error.
std::optional<std::string> to_ascii(std::u32string_view domain);

} // namespace quenra::net::uts46
