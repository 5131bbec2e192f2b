/*
 * Cuts the state word out of command output by trimming both ends.
 */
#include "commands/service_state.hpp"

#include "net/code_points.hpp"

namespace quenra::commands {
namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

// Trims code points, not bytes, because 0x85 and 0xA0 also occur inside longer UTF-8 sequences.
// "active\n" leaves the range 0 to 6, "active"; white space inside the text stays.
std::optional<std::string> state_word_from_output(std::string_view output) {
  const std::u32string text = net::decode_utf8(output);
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_white_space(text[first])) ++first;
  while (last > first && is_white_space(text[last - 1])) --last;
  if (first == last) return std::nullopt;
  return net::encode_utf8(std::u32string_view(text).substr(first, last - first));
}

} // namespace quenra::commands
