#pragma once

#include "bridge/call.hpp"
#include "commands/command_result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quenra::bridge {

// Takes the string member `key` of the call's argument object, or gives the bridge's argument
// error for `command`.
commands::result<std::string> take_string_argument(const call_payload& arguments, std::string_view command,
                                                   std::string_view key);

// Takes the string member `key` when the argument object has it, else the empty string; an
// argument error when it is there but not a string.
commands::result<std::string> take_optional_string_argument(const call_payload& arguments, std::string_view command,
                                                            std::string_view key);

// Takes the member `key` as an unsigned 32-bit count, or gives the bridge's argument error.
commands::result<std::uint32_t> take_count_argument(const call_payload& arguments, std::string_view command,
                                                    std::string_view key);

// What a JSON decoder reports for a value that should have been a string, e.g.
// "invalid type: integer `5`, expected a string".
std::string expected_string_error(const nlohmann::json& value);

} // namespace quenra::bridge
