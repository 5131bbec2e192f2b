/*
 * Converts one label between Unicode text and the ASCII digits of Punycode. Both directions run
 * the same state machine over n (the code point being inserted), a running delta and bias, and
 * both call adapt after each insertion. They must therefore update this state identically, or the
 * digits after the first insertion would be read with other thresholds than they were written
 * with.
 */
#include "net/punycode.hpp"

#include <cstdint>
#include <limits>

namespace quenra::net::punycode {
namespace {

constexpr std::uint32_t base = 36;
constexpr std::uint32_t t_min = 1;
constexpr std::uint32_t t_max = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr char32_t initial_n = 0x80;
constexpr std::uint32_t max_value = std::numeric_limits<std::uint32_t>::max();

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first_time) {
  delta = first_time ? delta / damp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  // The limit is 35 * 26 / 2 = 455; each division by 35 moves the bias up by one digit position,
  // 36.
  while (delta > ((base - t_min) * t_max) / 2) {
    delta /= base - t_min;
    k += base;
  }
  return k + (base - t_min + 1) * delta / (delta + skew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return t_min;
  if (k >= bias + t_max) return t_max;
  return k - bias;
}

char encode_digit(std::uint32_t digit) { return static_cast<char>(digit < 26 ? 'a' + digit : '0' + digit - 26); }

std::uint32_t decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0') + 26;
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  return base;
}

} // namespace

std::optional<std::string> encode(std::u32string_view label) {
  std::string out;
  for (char32_t c : label) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const std::uint32_t basic_count = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic_count;
  // The delimiter is written only after basic code points; without any, the output starts directly
  // with digits.
  if (basic_count > 0) out.push_back('-');

  char32_t n = initial_n;
  std::uint32_t delta = 0;
  std::uint32_t bias = initial_bias;
  while (handled < label.size()) {
    char32_t next = 0x10FFFF + 1;
    for (char32_t c : label) {
      if (c >= n && c < next) next = c;
    }
    // Tested by division, before the multiplication below could wrap.
    if (next - n > (max_value - delta) / (handled + 1)) return std::nullopt;
    delta += (next - n) * (handled + 1);
    n = next;
    for (char32_t c : label) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      // Example: in U+0062 U+00FC U+0063 U+0068 U+0065 U+0072, delta is 124 * 6 + 1 = 745. The
      // digits are 10, 21 and 0, so the result is "bcher-kva".
      std::uint32_t q = delta;
      for (std::uint32_t k = base;; k += base) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out.push_back(encode_digit(t + (q - t) % (base - t)));
        q = (q - t) / (base - t);
      }
      out.push_back(encode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic_count);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> decode(std::string_view text) {
  std::u32string out;
  // The last hyphen is the delimiter, because the basic part may hold hyphens itself while digits
  // never do.
  const std::size_t delimiter = text.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      if (static_cast<unsigned char>(text[j]) >= 0x80) return std::nullopt;
      out.push_back(static_cast<unsigned char>(text[j]));
    }
    in = delimiter + 1;
  }

  std::uint32_t n = initial_n;
  std::uint32_t i = 0;
  std::uint32_t bias = initial_bias;
  while (in < text.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = base;; k += base) {
      if (in >= text.size()) return std::nullopt;
      const std::uint32_t digit = decode_digit(text[in++]);
      if (digit >= base) return std::nullopt;
      if (digit > (max_value - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > max_value / (base - t)) return std::nullopt;
      w *= base - t;
    }
    // One counter carries both code point and position. For "bcher-kva", i is 745 and length 6:
    // 745 / 6 = 124 raises n from 0x80 to 0xFC, and 745 % 6 = 1 is the index to insert at.
    const auto length = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > max_value - n) return std::nullopt;
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

} // namespace quenra::net::punycode
