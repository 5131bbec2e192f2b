#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenra::commands {

// The state word in the output of `systemctl is-active`: decoded as UTF-8 (each invalid sequence
// becomes U+FFFD) and trimmed of Unicode white space. std::nullopt when nothing is left.
std::optional<std::string> state_word_from_output(std::string_view output);

} // namespace quenra::commands
