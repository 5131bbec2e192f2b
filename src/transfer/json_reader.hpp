#pragma once

#include "transfer/tool_call.hpp"

#include <string_view>

namespace quenra::transfer {

// Parses JSON text to the value nlohmann's parser gives (a discarded value when the text is not
// JSON), several times faster on what a chunk answer is made of: long ASCII strings, most of them
// Base64, with few escapes. Text with anything this reader does not take on (bytes outside ASCII,
// numbers other than short integers, deep nesting, anything invalid) goes to nlohmann's parser.
json parse_json(std::string_view text);

} // namespace quenra::transfer
