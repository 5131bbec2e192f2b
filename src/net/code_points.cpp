/*
 * Converts between UTF-8 bytes and code points and does the percent-encoding and decoding that URL
 * parsing needs. Decoding never fails: malformed UTF-8 turns into U+FFFD and malformed escapes
 * stay as text, so callers get no error to check. append_utf8 is the shared encoder, used by
 * encode_utf8 for whole strings and by append_percent_encoded to get the bytes it escapes. The
 * functions keep no state between calls.
 */
#include "net/code_points.hpp"

namespace quenra::net {

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = byte_at(i);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // Range allowed for the second byte only. The special cases below refuse overlong forms (0xE0,
    // 0xF0), surrogates (0xED) and values above U+10FFFF (0xF4).
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      // Stray continuation bytes and the leads 0xC0, 0xC1 and 0xF5 to 0xFF can start no sequence,
      // so each gives its own replacement character.
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    // Maximal-subpart replacement, as the Encoding Standard decodes.
    std::size_t consumed = 1;
    bool complete = true;
    // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC. For E2 82 41 the loop stops with
    // `consumed` at 2, giving one U+FFFD, and 41 is then read afresh as "A".
    for (; consumed < length; ++consumed) {
      if (i + consumed >= bytes.size()) {
        complete = false;
        break;
      }
      const unsigned char next = byte_at(i + consumed);
      const unsigned char lo = consumed == 1 ? lower : 0x80;
      const unsigned char hi = consumed == 1 ? upper : 0xBF;
      if (next < lo || next > hi) {
        complete = false;
        break;
      }
      value = (value << 6) | (next & 0x3F);
    }
    out.push_back(complete ? value : U'\uFFFD');
    i += consumed;
  }
  return out;
}

// Expects a code point of at most 0x10FFFF, which decode_utf8 guarantees for its output; the value
// is not checked here.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

// Works in one pass, so decoded bytes are not looked at again: "%2541" becomes "%41", not "A". The
// result may be invalid UTF-8.
std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      const int high = hex_value(bytes[i + 1]);
      const int low = hex_value(bytes[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(bytes[i]);
  }
  return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_c0_control(char32_t c) { return c <= 0x1F; }
char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 0x20 : c; }

bool in_encode_set(char32_t c, encode_set set) {
  // Controls, DEL and everything non-ASCII belong to every set, so the switch decides only about
  // printable ASCII. "%" is in none of the lists, which leaves existing escapes as they are
  // instead of encoding them twice.
  if (is_c0_control(c) || c > 0x7E) return true;
  // Each set holds the ones before it in this list, except that fragment and query differ.
  const auto in = [c](std::u32string_view members) { return members.find(c) != std::u32string_view::npos; };
  switch (set) {
  case encode_set::c0_control:
    return false;
  case encode_set::fragment:
    return in(U" \"<>`");
  case encode_set::query:
    return in(U" \"#<>");
  case encode_set::special_query:
    return in(U" \"#<>'");
  case encode_set::path:
    return in(U" \"#<>?^`{}");
  case encode_set::userinfo:
    return in(U" \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

void append_percent_encoded(std::string& out, char32_t c, encode_set set) {
  // A character outside the set is at most 0x7E, as in_encode_set returns true above that, so the
  // cast to one byte loses nothing.
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  // Escapes are made per byte, not per code point: U+00E9 is C3 A9 in UTF-8 and comes out as
  // "%C3%A9".
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
}

} // namespace quenra::net
