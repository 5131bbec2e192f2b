#include "bounded_json.hpp"

#include <string>

#include "json_text.hpp"

namespace quenra::gateway {
namespace {

using nlohmann::json;
using verdict = parsed_json::verdict;

// A recursive descent over the text that stops at the first container past the limit, before
// anything deeper is built. Plain ASCII strings, the bulk of a chunk upload, are cut out
// directly; numbers and every string with an escape, a control or a non-ASCII byte are
// handed to the library's own parser, so what is accepted, and as what, stays its rule.
class bounded_reader {
public:
  explicit bounded_reader(std::string_view text) : m_text(text) {}

  verdict document(json& out) {
    if (m_text.starts_with("\xEF\xBB\xBF")) m_at = 3; // a byte order mark, as the library allows
    auto result = value(out, 0);
    if (result != verdict::ok) return result;
    skip_space();
    // The library reads a NUL byte outside a string as the end of the text.
    return at_end() || peek() == '\0' ? verdict::ok : verdict::not_json;
  }

private:
  bool at_end() const { return m_at >= m_text.size(); }
  char peek() const { return m_text[m_at]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++m_at;
  }

  verdict value(json& out, int depth) {
    skip_space();
    if (at_end()) return verdict::not_json;
    switch (peek()) {
    case '{':
      return object(out, depth);
    case '[':
      return array(out, depth);
    case '"': {
      std::string text;
      if (!string(text)) return verdict::not_json;
      out = std::move(text);
      return verdict::ok;
    }
    case 't':
      return literal("true", true, out);
    case 'f':
      return literal("false", false, out);
    case 'n':
      return literal("null", nullptr, out);
    default:
      return number(out);
    }
  }

  verdict object(json& out, int depth) {
    if (depth >= max_json_depth) return verdict::too_deep;
    ++m_at;
    out = json::object();
    skip_space();
    if (!at_end() && peek() == '}') return ++m_at, verdict::ok;
    for (;;) {
      skip_space();
      std::string key;
      if (at_end() || peek() != '"' || !string(key)) return verdict::not_json;
      skip_space();
      if (at_end() || peek() != ':') return verdict::not_json;
      ++m_at;
      json item;
      if (auto result = value(item, depth + 1); result != verdict::ok) return result;
      out[key] = std::move(item); // a repeated name: the last one wins, as in the library
      skip_space();
      if (at_end()) return verdict::not_json;
      if (peek() == ',') {
        ++m_at;
        continue;
      }
      if (peek() == '}') return ++m_at, verdict::ok;
      return verdict::not_json;
    }
  }

  verdict array(json& out, int depth) {
    if (depth >= max_json_depth) return verdict::too_deep;
    ++m_at;
    out = json::array();
    skip_space();
    if (!at_end() && peek() == ']') return ++m_at, verdict::ok;
    for (;;) {
      json item;
      if (auto result = value(item, depth + 1); result != verdict::ok) return result;
      out.push_back(std::move(item));
      skip_space();
      if (at_end()) return verdict::not_json;
      if (peek() == ',') {
        ++m_at;
        continue;
      }
      if (peek() == ']') return ++m_at, verdict::ok;
      return verdict::not_json;
    }
  }

  // At the opening quote.
  bool string(std::string& out) {
    std::size_t start = m_at + 1, at = start + plain_run_length(m_text.substr(start));
    for (; at < m_text.size(); ++at) {
      auto c = static_cast<unsigned char>(m_text[at]);
      if (c == '"') {
        out.assign(m_text.substr(start, at - start));
        m_at = at + 1;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) break;
    }
    // Find where the string ends, then let the library read it.
    for (; at < m_text.size() && m_text[at] != '"'; ++at)
      if (m_text[at] == '\\') ++at;
    if (at >= m_text.size()) return false;
    auto parsed = json::parse(m_text.substr(m_at, at + 1 - m_at), nullptr, false);
    if (!parsed.is_string()) return false;
    out = std::move(parsed.get_ref<std::string&>());
    m_at = at + 1;
    return true;
  }

  verdict number(json& out) {
    std::size_t start = m_at;
    while (!at_end() && std::string_view("-+.0123456789eE").find(peek()) != std::string_view::npos) ++m_at;
    if (m_at == start) return verdict::not_json;
    out = json::parse(m_text.substr(start, m_at - start), nullptr, false);
    return out.is_number() ? verdict::ok : verdict::not_json;
  }

  verdict literal(std::string_view word, json value, json& out) {
    if (m_text.substr(m_at, word.size()) != word) return verdict::not_json;
    m_at += word.size();
    out = std::move(value);
    return verdict::ok;
  }

  std::string_view m_text;
  std::size_t m_at = 0;
};

} // namespace

parsed_json parse_bounded_json(std::string_view text) {
  parsed_json parsed;
  parsed.result = bounded_reader(text).document(parsed.value);
  if (parsed.result == verdict::not_json) parsed.value = json(json::value_t::discarded);
  return parsed;
}

const char* parse_problem_text(parsed_json::verdict result) {
  switch (result) {
  case parsed_json::verdict::too_deep:
    return "request body nests arrays or objects more than 64 levels deep";
  case parsed_json::verdict::not_json:
    return "request body is not valid JSON";
  case parsed_json::verdict::ok:
    break;
  }
  return "";
}

} // namespace quenra::gateway
