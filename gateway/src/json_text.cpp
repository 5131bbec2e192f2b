/*
 * Writes a JSON value by walking it recursively and appending to one string. Strings are copied in
 * whole plain runs with an escape between them, and plain_run_length finds where each run ends.
 * Numbers, literals and strings with non-ASCII bytes go through the library's own dump, which
 * keeps its formatting and its handling of bad UTF-8.
 */
#include "json_text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace quenra::gateway {
namespace {

using nlohmann::json;

// 0: printed as is; 1: escaped; 2: not ASCII, left to the library (UTF-8 checks and their handler).
constexpr std::array<unsigned char, 256> byte_kind = [] {
  std::array<unsigned char, 256> kinds{};
  for (int c = 0; c < 0x20; ++c) kinds[c] = 1;
  kinds['"'] = 1;
  kinds['\\'] = 1;
  // 0x7f stays kind 0, since the library also prints it unescaped when it is not asked for ASCII
  // only.
  for (int c = 0x80; c < 0x100; ++c) kinds[c] = 2;
  return kinds;
}();

void append_escape(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
  case '"':
    out += "\\\"";
    return;
  case '\\':
    out += "\\\\";
    return;
  case '\b':
    out += "\\b";
    return;
  case '\f':
    out += "\\f";
    return;
  case '\n':
    out += "\\n";
    return;
  case '\r':
    out += "\\r";
    return;
  case '\t':
    out += "\\t";
    return;
  default:
    out += "\\u00";
    out += hex[c >> 4];
    out += hex[c & 0x0f];
  }
}

// run marks the first byte not yet copied and i the next byte that needs care. For a, newline, b:
// i = 1 copies "a" and writes the escape, run becomes 2, i reaches 3 and ends the loop, and the
// tail "b" is copied last.
void append_string(std::string& out, const std::string& whole, json::error_handler_t handler) {
  std::string_view text = whole;
  std::size_t start = out.size(), run = 0;
  out += '"';
  for (std::size_t i = plain_run_length(text); i < text.size(); i = run + plain_run_length(text.substr(run))) {
    auto c = static_cast<unsigned char>(text[i]);
    if (byte_kind[c] == 2) {
      // Takes back the opening quote and all that was copied of this string, then lets the library
      // print it whole. Text before start belongs to earlier values and must stay.
      out.resize(start);
      out += json(whole).dump(-1, ' ', false, handler);
      return;
    }
    out.append(text, run, i - run);
    append_escape(out, c);
    run = i + 1;
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

} // namespace

std::size_t plain_run_length(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  // Nonzero when some byte of v is zero / below n (n <= 128); exact about whether, not where.
  auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  auto has_below = [](std::uint64_t v, std::uint64_t n) { return (v - ones * n) & ~v & highs; };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    // A borrow can flag a byte above the real one, so the word only tells that a stop is somewhere
    // in these eight bytes; the loop below finds it, and also handles a tail shorter than eight.
    if ((word & highs) | has_below(word, 0x20) | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'))) break;
  }
  while (i < text.size() && byte_kind[static_cast<unsigned char>(text[i])] == 0) ++i;
  return i;
}

void append_json_text(std::string& out, const json& value, json::error_handler_t handler) {
  switch (value.type()) {
  case json::value_t::object: {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ',';
      first = false;
      append_string(out, key, handler);
      out += ':';
      append_json_text(out, item, handler);
    }
    out += '}';
    return;
  }
  case json::value_t::array: {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      append_json_text(out, item, handler);
    }
    out += ']';
    return;
  }
  case json::value_t::string:
    append_string(out, value.get_ref<const std::string&>(), handler);
    return;
  default:
    out += value.dump(-1, ' ', false, handler);
    return;
  }
}

std::string json_text(const json& value, json::error_handler_t handler) {
  std::string out;
  append_json_text(out, value, handler);
  return out;
}

} // namespace quenra::gateway
