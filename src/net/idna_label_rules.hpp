#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenra::net::idna {

// Character-property rules UTS #46 applies to a label after mapping and Punycode decoding.

bool is_nfc(std::u32string_view label);
std::u32string to_nfc(std::u32string_view text);

// A label must not begin with a combining mark (General_Category M).
bool begins_with_combining_mark(std::u32string_view label);

// RFC 5892 appendix A: ZERO WIDTH NON-JOINER and ZERO WIDTH JOINER only where a script needs them.
bool joiners_allowed(std::u32string_view label);

// RFC 5893 section 2, applied to every label once any label holds right-to-left text.
bool bidi_rule_holds(const std::vector<std::u32string>& labels);

} // namespace quenra::net::idna
