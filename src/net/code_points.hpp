#pragma once

#include <string>
#include <string_view>

namespace quenra::net {

// Decodes UTF-8; every invalid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

// Replaces each "%XY" (two hex digits) by its byte; anything else is copied as is.
std::string percent_decode(std::string_view bytes);

bool is_ascii_alpha(char32_t c);
bool is_ascii_digit(char32_t c);
bool is_ascii_hex_digit(char32_t c);
bool is_ascii_alphanumeric(char32_t c);
bool is_c0_control(char32_t c);
char32_t ascii_lower(char32_t c);

// The percent-encode sets a URL needs for the parts this parser keeps.
enum class encode_set { c0_control, fragment, query, special_query, path, userinfo };
bool in_encode_set(char32_t c, encode_set set);

// Appends the UTF-8 bytes of `c`, each written as %XY when `c` is in `set`.
void append_percent_encoded(std::string& out, char32_t c, encode_set set);

} // namespace quenra::net
