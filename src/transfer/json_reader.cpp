/*
 * Parses JSON text by recursive descent over a pair of pointers, and hands the whole text to
 * nlohmann's parser whenever it meets something it does not take on. A parsing step gives up by
 * answering an empty optional, which travels up through the enclosing containers to document.
 * Nobody restores the cursor on the way, because the fallback starts again from the first byte.
 * Giving up therefore does not mean that the text is invalid; nlohmann decides that. A step that
 * succeeds leaves the cursor just past what it read.
 */
#include "transfer/json_reader.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace quenra::transfer {
namespace {

// Nesting deeper than this is left to nlohmann's parser (and so is the recursion).
constexpr int max_depth = 64;
// Integers with more digits may not fit 64 bits; nlohmann then reads them as floating point.
constexpr std::size_t max_integer_digits = 18;

// Bytes that end a plain run inside a string: the quote, the backslash, control characters and
// every byte outside ASCII (left to nlohmann, which checks UTF-8).
constexpr std::array<bool, 256> string_stops = [] {
  std::array<bool, 256> stops{};
  // The counter is an int because an unsigned char could never reach 256, and the loop would not
  // end.
  for (int c = 0; c < 256; ++c) stops[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return stops;
}();

class reader {
public:
  explicit reader(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

  std::optional<json> document() {
    auto value = this->value(0);
    skip_space();
    // Anything but space after the value, such as the second 1 in "1 1", leaves the whole text to
    // nlohmann.
    if (!value || m_at != m_end) return std::nullopt;
    return value;
  }

private:
  void skip_space() {
    while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')) ++m_at;
  }

  // Skips space first and consumes nothing else on a mismatch, so a caller can try ',' and then
  // '}' at the same place.
  bool take(char expected) {
    skip_space();
    if (m_at == m_end || *m_at != expected) return false;
    ++m_at;
    return true;
  }

  // Checks the remaining length first, so a text that ends in "tru" is not read past its end. What
  // follows the word is not looked at: in "truex" the x stays for the caller, where no comma,
  // bracket or end matches it.
  bool take_word(std::string_view word) {
    if (static_cast<std::size_t>(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word) {
      return false;
    }
    m_at += word.size();
    return true;
  }

  std::optional<json> value(int depth) {
    skip_space();
    // A value at depth 64 is still read and one at 65 is not, which bounds the recursion through
    // object and array.
    if (m_at == m_end || depth > max_depth) return std::nullopt;
    switch (*m_at) {
    case '{':
      return object(depth);
    case '[':
      return array(depth);
    case '"': {
      auto text = string();
      if (!text) return std::nullopt;
      return json(std::move(*text));
    }
    case 't':
      return take_word("true") ? std::optional<json>(true) : std::nullopt;
    case 'f':
      return take_word("false") ? std::optional<json>(false) : std::nullopt;
    case 'n':
      return take_word("null") ? std::optional<json>(nullptr) : std::nullopt;
    default:
      return integer();
    }
  }

  std::optional<json> object(int depth) {
    ++m_at;
    json result = json::object();
    // The empty object is settled before the loop, since the loop demands a key after each comma
    // and so gives up on {"a":1,}.
    if (take('}')) return result;
    do {
      skip_space();
      if (m_at == m_end || *m_at != '"') return std::nullopt;
      auto key = string();
      if (!key || !take(':')) return std::nullopt;
      auto item = value(depth + 1);
      if (!item) return std::nullopt;
      // A repeated key keeps its first place and takes the later value, as nlohmann's parser does.
      result[std::move(*key)] = std::move(*item);
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return result;
  }

  std::optional<json> array(int depth) {
    ++m_at;
    json result = json::array();
    if (take(']')) return result;
    do {
      auto item = value(depth + 1);
      if (!item) return std::nullopt;
      result.push_back(std::move(*item));
    } while (take(','));
    if (!take(']')) return std::nullopt;
    return result;
  }

  // -?(0|[1-9][0-9]*) and no more: fractions and exponents are nlohmann's.
  std::optional<json> integer() {
    const bool negative = *m_at == '-';
    const char* digits = m_at + (negative ? 1 : 0);
    const char* end = digits;
    while (end != m_end && *end >= '0' && *end <= '9') ++end;
    const auto count = static_cast<std::size_t>(end - digits);
    // 18 digits reach at most 999999999999999999, below 2^63 - 1, so neither the sum nor the
    // negation below can overflow. A lone 0 passes, 012 does not.
    if (count == 0 || count > max_integer_digits || (*digits == '0' && count > 1)) return std::nullopt;
    if (end != m_end && (*end == '.' || *end == 'e' || *end == 'E')) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (const char* at = digits; at != end; ++at) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*at - '0');
    m_at = end;
    // Negative numbers are stored signed and all others unsigned, the same split nlohmann's parser
    // makes.
    if (negative) return json(-static_cast<std::int64_t>(magnitude));
    return json(magnitude);
  }

  // Each digit shifts the earlier ones up by four bits: "20AC" grows as 0x2, 0x20, 0x20A, 0x20AC.
  // A bad digit leaves the cursor midway, which does not matter because the callers give up as
  // well.
  std::optional<unsigned> hex4() {
    if (m_end - m_at < 4) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *m_at++;
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  // The lead byte carries the length and the top bits, each later byte six more: 0x20AC becomes E2
  // 82 AC. Surrogates must be resolved before this call.
  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // \uXXXX, a surrogate pair taken whole; a lone surrogate is invalid, as nlohmann has it.
  bool escaped_code_point(std::string& out) {
    auto code = hex4();
    if (!code) return false;
    if (*code >= 0xDC00 && *code <= 0xDFFF) return false;
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      if (!take_word("\\u")) return false;
      auto low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, *code);
    return true;
  }

  // At the opening quote.
  std::optional<std::string> string() {
    ++m_at;
    std::string out;
    for (;;) {
      const char* run = m_at;
      while (m_at != m_end && !string_stops[static_cast<unsigned char>(*m_at)]) ++m_at;
      out.append(run, m_at);
      if (m_at == m_end) return std::nullopt;
      const char c = *m_at++;
      if (c == '"') return out;
      // Control characters and bytes outside ASCII end a run too and give up here, as does a text
      // that stops right after a backslash.
      if (c != '\\' || m_at == m_end) return std::nullopt;
      switch (*m_at++) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        if (!escaped_code_point(out)) return std::nullopt;
        break;
      default:
        return std::nullopt;
      }
    }
  }

  const char* m_at;
  const char* m_end;
};

} // namespace

json parse_json(std::string_view text) {
  if (auto value = reader(text).document()) return std::move(*value);
  // No callback and no exceptions: invalid text comes back as a discarded value, which the caller
  // has to check for.
  return json::parse(text, nullptr, false);
}

} // namespace quenra::transfer
