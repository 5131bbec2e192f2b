/*
 * Converts between bytes and padded Base64 in groups of three bytes and four characters, each
 * group passing through a 24-bit word. Decoding looks characters up in a table built at compile
 * time from the encoder's alphabet, so the two directions cannot disagree.
 */
#include "transfer/base64.hpp"

#include <array>

namespace quenra::transfer {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xFF;

// One entry for each value of a byte, so a lookup needs no range check; '=' stays invalid too,
// which rejects padding outside the end.
constexpr std::array<std::uint8_t, 256> decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = invalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}
constexpr auto values = decode_table();

} // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  // Rounded up to whole groups and filled with '=', so a short last group needs no padding
  // written: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  char* out = text.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t word = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *out++ = alphabet[word >> 18];
    *out++ = alphabet[(word >> 12) & 63];
    *out++ = alphabet[(word >> 6) & 63];
    *out++ = alphabet[word & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The single byte 0x4D becomes 0x4D0000, giving T and Q, and the two '=' already there
    // complete TQ==.
    std::uint32_t word = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) word |= std::uint32_t{bytes[i + 1]} << 8;
    *out++ = alphabet[word >> 18];
    *out++ = alphabet[(word >> 12) & 63];
    if (rest == 2) *out++ = alphabet[(word >> 6) & 63];
  }
  return text;
}

bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out) {
  if (text.size() % 4 != 0) return false;
  const std::size_t start = out.size();
  // TQ== has 2 trailing '=', so 4 / 4 * 3 - 2 = 1 byte is added.
  const std::size_t trailing = text.empty() ? 0 : (text.back() == '=') + (text[text.size() - 2] == '=');
  // The exact size: room reserved for a whole object is never outgrown by its last chunk.
  out.resize(start + text.size() / 4 * 3 - trailing);
  std::uint8_t* to = out.data() + start;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t padding = last ? trailing : 0;
    // A '=' followed by another character, as in TQ=A, is not padding; the comma cuts out back to
    // its old length before false is returned.
    if (padding == 1 && text[i + 2] == '=') return out.resize(start), false;
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      const std::uint8_t value = values[static_cast<unsigned char>(text[i + k])];
      if (value == invalid) return out.resize(start), false;
      word |= std::uint32_t{value} << (18 - 6 * k);
    }
    *to++ = static_cast<std::uint8_t>(word >> 16);
    if (padding < 2) *to++ = static_cast<std::uint8_t>(word >> 8);
    if (padding < 1) *to++ = static_cast<std::uint8_t>(word);
  }
  return true;
}

} // namespace quenra::transfer
