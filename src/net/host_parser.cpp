/*
 * Turns the host part of a URL into its one serialised form, or refuses it. parse_host picks the
 * path: brackets lead to the IPv6 parser and serialiser, opaque hosts are only checked and
 * escaped, and anything else is decoded and passed through domain_to_ascii. A domain whose last
 * label is numeric must then parse as IPv4, with no fallback to a name. Failure at any step is
 * passed up as std::nullopt.
 */
#include "net/host_parser.hpp"

#include "net/code_points.hpp"
#include "net/uts46.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace quenra::net {
namespace {

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
  case 0x00:
  case 0x09:
  case 0x0A:
  case 0x0D:
  case U' ':
  case U'#':
  case U'/':
  case U':':
  case U'<':
  case U'>':
  case U'?':
  case U'@':
  case U'[':
  case U'\\':
  case U']':
  case U'^':
  case U'|':
    return true;
  default:
    return false;
  }
}

// "%" is refused only for domains. They are percent-decoded before this check, whereas an opaque
// host keeps its escapes and so may contain it.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || is_c0_control(c) || c == U'%' || c == 0x7F;
}

// Returns at least one part, even for empty text, so callers may use back() directly. The parts
// are views into `text`.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values above 2^32 are all equally invalid, so the result saturates there.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t{1} << 33;

// A "0x" prefix selects hexadecimal and a plain leading zero octal, so "010" is 8 and "0x10" is
// 16. "0x" with no digits counts as 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Capping after each digit keeps the next multiplication far from overflowing 64 bits, however
    // long the part is.
    if (value > ipv4_number_cap) value = ipv4_number_cap;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  // One trailing dot is allowed, so "1.2.3.4." is judged by its "4".
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // The digit test comes first so that a label such as "09", which is not valid octal, still
  // counts as a number. parse_ipv4 then refuses the host instead of letting it pass as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the earlier ones leave. "192.168.257" has three parts, so
  // the limit is 2^16, and 257 becomes the two bytes 1 and 1: 192.168.1.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Expects a hex digit, which the caller has already tested; other characters are not detected.
int hex_digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  return static_cast<int>(c - U'A' + 10);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  // Reading past the end yields a value that is no code point, so it matches no digit, colon or
  // dot and needs no separate bounds check.
  const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0xFFFFFFFF; };

  if (at(pointer) == U':') {
    if (at(pointer + 1) != U':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (pointer < input.size()) {
    // Keeps `piece_index` at 7 or less for the writes below; a ninth piece is refused.
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == U':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == U'.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal before the dot showed that this is an IPv4 tail, so go
      // back and read them as decimal. The tail fills two pieces, hence the limit of 6.
      pointer -= static_cast<std::size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (pointer < input.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == U'.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const int number = static_cast<int>(at(pointer) - U'0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A second digit after a leading zero is refused, so unlike in parse_ipv4 there is no
            // octal here.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two numbers share one piece: 1 and then 2 give 0x0102. This relies on the array starting
        // out as zeros.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == U':') {
      ++pointer;
      if (pointer >= input.size()) return std::nullopt;
    } else if (pointer < input.size()) {
      // This also catches a fifth hex digit, because the loop above stops after four.
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end. For "1::2", `compress` is 2 and the 2 sits at
    // index 2, so one swap with index 7 leaves zeros between.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
  // the first of two equally long runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // After an earlier piece one colon is already written, so one more completes the "::".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    unsigned value = address[i];
    do {
      piece.insert(piece.begin(), digits[value & 0xF]);
      value >>= 4;
    } while (value != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Letter case is kept and no decoding is done; only controls and characters above 0x7E are
// escaped.
std::optional<std::string> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    append_percent_encoded(out, c, encode_set::c0_control);
  }
  return out;
}

} // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::optional<std::string> result;
  if (ascii) {
    // An ASCII domain is only lower-cased, even when an "xn--" label would not pass UTS #46: sites
    // with such names are reachable in browsers, and the standard keeps them working.
    result.emplace(domain);
    for (char& c : *result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    }
  } else {
    result = uts46::to_ascii(decode_utf8(domain));
  }
  // An empty domain is an error even when the conversion itself succeeded.
  if (!result || result->empty()) return std::nullopt;
  return result;
}

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == U'[') {
    // A lone "[" fails here too, so the input has at least two characters when 2 is subtracted
    // from its size.
    if (input.back() != U']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  const std::string decoded = percent_decode(encode_utf8(input));
  // The round trip replaces invalid bytes produced by percent-decoding with U+FFFD, so
  // domain_to_ascii gets well-formed UTF-8.
  const std::string domain = encode_utf8(decode_utf8(decoded));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // The check must follow decoding and mapping, since either can bring in a delimiter: "a%2Fb" has
  // become "a/b" by now.
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

} // namespace quenra::net
