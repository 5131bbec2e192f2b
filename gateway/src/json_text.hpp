#pragma once
// Compact JSON text, byte for byte what nlohmann's dump() writes, without its per-character
// cost on long plain strings (a chunk's Base64 is printed two or three times per call).
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenra::gateway {

// Length of the leading run of `text` that a JSON string holds as is: no quote, backslash,
// control or non-ASCII byte. Eight bytes at a time; a chunk's Base64 is one such run.
std::size_t plain_run_length(std::string_view text);

// As value.dump(-1, ' ', false, handler): invalid UTF-8 throws with `strict`, is replaced with `replace`.
std::string json_text(const nlohmann::json& value,
                      nlohmann::json::error_handler_t handler = nlohmann::json::error_handler_t::strict);
void append_json_text(std::string& out, const nlohmann::json& value, nlohmann::json::error_handler_t handler);

} // namespace quenra::gateway
