/*
 * Reads the font stacks out of a style sheet's `:root` rules and writes an overriding rule without
 * the families that have no font. find_font_stacks strips comments, cuts each rule body into
 * declarations and passes the `--font-` values to read_family_list, which calls read_entry for
 * each family. Parsing is all or nothing per value: one entry that is not understood discards the
 * whole stack. trimmed_stacks_css then works only on the parsed stacks and asks the caller's
 * finder about each name.
 */
#include "fonts/font_stacks.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace quenra::fonts {
namespace {

constexpr std::array<std::string_view, 13> generic_families = {
    "serif",         "sans-serif",   "monospace",  "cursive", "fantasy", "system-ui", "ui-serif",
    "ui-sans-serif", "ui-monospace", "ui-rounded", "math",    "emoji",   "fangsong"};
constexpr std::array<std::string_view, 6> css_wide_keywords = {"inherit", "initial",      "unset",
                                                               "revert",  "revert-layer", "default"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_name_char(char c) {
  // Bytes from 0x80 up are accepted as they are, so UTF-8 letters pass without being decoded.
  return is_ascii_letter_or_digit(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool has_non_ascii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string lower_ascii(std::string_view text) {
  std::string lower{text};
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The comparison is exact and the lists are in lower case, so callers pass the word through
// lower_ascii first.
bool one_of(std::string_view word, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The text with its comments removed (a comment never starts inside a string).
std::string without_comments(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  char quote = 0;
  for (std::size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      out += c;
    } else if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const std::size_t end = css.find("*/", i + 2);
      // An unclosed comment runs to the end of the sheet, so everything after it is dropped.
      if (end == std::string_view::npos) break;
      i = end + 1;
      // A space takes the comment's place so that the words on either side of it do not join.
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The parts of a rule's body between semicolons outside strings.
std::vector<std::string_view> declarations_of(std::string_view body) {
  std::vector<std::string_view> parts;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      parts.push_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last declaration needs no semicolon. After a final semicolon this adds an empty or blank
  // part, which find_font_stacks skips because it has no colon.
  parts.push_back(body.substr(start));
  return parts;
}

// One entry from `at` up to the comma or the end; nothing when it is not a plain family.
std::optional<family_entry> read_entry(std::string_view value, std::size_t& at) {
  // The caller guarantees that `at` is inside `value` and not on white space. On success `at` is
  // left on the comma, at the end, or just after the closing quote.
  const std::size_t start = at;
  family_entry entry;
  if (value[at] == '"' || value[at] == '\'') {
    const char quote = value[at++];
    const std::size_t close = value.find(quote, at);
    if (close == std::string_view::npos) return std::nullopt;
    entry.name = std::string{value.substr(at, close - at)};
    // A backslash would start a CSS escape, which is not decoded here, so the name could not be
    // compared with a font's real one.
    if (entry.name.empty() || entry.name.find_first_of("\\\n\r\f") != std::string::npos) return std::nullopt;
    at = close + 1;
  } else {
    // One or more names separated by white space: `Helvetica Neue` asks for "Helvetica Neue".
    std::size_t words = 0;
    while (at < value.size() && value[at] != ',') {
      if (is_space(value[at])) {
        ++at;
        continue;
      }
      const std::size_t word_start = at;
      while (at < value.size() && is_name_char(value[at])) ++at;
      // A character that cannot be in a name ends up here with an empty word: `var(--x)` reads
      // "var", then stops at the parenthesis and refuses the value. A word that starts with a
      // digit is refused too.
      if (at == word_start || (value[word_start] >= '0' && value[word_start] <= '9')) return std::nullopt;
      if (!entry.name.empty()) entry.name += ' ';
      entry.name += value.substr(word_start, at - word_start);
      ++words;
    }
    if (words == 0) return std::nullopt;
    const std::string lower = lower_ascii(entry.name);
    if (words == 1 && one_of(lower, css_wide_keywords)) return std::nullopt;
    // Only a single unquoted word can be a keyword: `serif` is one, while `"serif"` in quotes is
    // looked up as a family name. A leading hyphen marks engine names such as `-apple-system`.
    entry.keyword = words == 1 && (one_of(lower, generic_families) || lower.front() == '-');
  }
  // The unquoted loop also runs over white space before the comma, hence the trim. Inner spacing
  // stays as written here, while `name` has single spaces.
  entry.written = std::string{trim(value.substr(start, at - start))};
  return entry;
}

std::optional<std::vector<family_entry>> read_family_list(std::string_view value) {
  std::vector<family_entry> families;
  std::size_t at = 0;
  for (;;) {
    while (at < value.size() && is_space(value[at])) ++at;
    if (at == value.size()) return std::nullopt; // empty value or a comma with nothing after it
    std::optional<family_entry> entry = read_entry(value, at);
    if (!entry) return std::nullopt;
    families.push_back(std::move(*entry));
    while (at < value.size() && is_space(value[at])) ++at;
    if (at == value.size()) return families;
    // After a quoted name only a comma may follow, so `"Roboto" !important` is refused here.
    if (value[at] != ',') return std::nullopt;
    ++at;
  }
}

// Whether `property` is declared outside the given rule bodies (a themed rule, say): the stack
// read from `:root` would then not be all the page says about it.
bool declared_elsewhere(std::string_view text, std::string_view property,
                        const std::vector<std::pair<std::size_t, std::size_t>>& root_bodies) {
  for (std::size_t at = text.find(property); at != std::string_view::npos; at = text.find(property, at + 1)) {
    const bool inside_root = std::any_of(root_bodies.begin(), root_bodies.end(),
                                         [at](const auto& body) { return at > body.first && at < body.second; });
    if (inside_root) continue;
    std::size_t next = at + property.size();
    while (next < text.size() && is_space(text[next])) ++next;
    // The colon test tells a declaration from a use such as `var(--font-a)`, and from a longer
    // name: searching for `--font-a` also hits `--font-ab:`, but the next character is then "b".
    if (next < text.size() && text[next] == ':') return true;
  }
  return false;
}

} // namespace

std::vector<font_stack> find_font_stacks(std::string_view css) {
  const std::string text = without_comments(css);
  const std::string_view view{text};
  std::vector<font_stack> stacks;
  // Positions of each body's braces in the comment-free text. They are valid only for `view`,
  // which is why declared_elsewhere searches that and not `css`.
  std::vector<std::pair<std::size_t, std::size_t>> root_bodies;
  for (std::size_t at = view.find(":root"); at != std::string_view::npos; at = view.find(":root", at)) {
    std::size_t open = at + 5;
    while (open < view.size() && is_space(view[open])) ++open;
    // Only a bare `:root` directly before the brace counts. `:root.dark {` is passed over, so a
    // font property declared there is seen as declared elsewhere.
    if (open == view.size() || view[open] != '{') {
      at = open;
      continue;
    }
    const std::size_t close = view.find('}', open);
    if (close == std::string_view::npos) break;
    root_bodies.emplace_back(open, close);
    for (std::string_view declaration : declarations_of(view.substr(open + 1, close - open - 1))) {
      const std::size_t colon = declaration.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view property = trim(declaration.substr(0, colon));
      if (!property.starts_with("--font-")) continue;
      if (std::optional<std::vector<family_entry>> families = read_family_list(trim(declaration.substr(colon + 1)))) {
        stacks.push_back({std::string{property}, std::move(*families)});
      }
    }
    at = close + 1;
  }
  // This has to wait until the loop ends, because a property can be judged only once all the
  // `:root` bodies are known.
  std::erase_if(stacks, [&](const font_stack& stack) { return declared_elsewhere(view, stack.property, root_bodies); });
  return stacks;
}

std::optional<std::string> trimmed_stacks_css(const std::vector<font_stack>& stacks, const family_finder& finds) {
  std::string declarations;
  for (const font_stack& stack : stacks) {
    std::string kept;
    bool dropped = false;
    for (const family_entry& entry : stack.families) {
      // The order of the tests matters: `finds` is asked only about ASCII names that are not
      // keywords. It must hold a callable, since calling an empty std::function throws.
      if (entry.keyword || has_non_ascii(entry.name) || finds(entry.name)) {
        if (!kept.empty()) kept += ", ";
        kept += entry.written;
      } else {
        dropped = true;
      }
    }
    // An untouched stack needs no override, and an empty list would not be a valid font-family
    // value.
    if (!dropped || kept.empty()) continue;
    // A user style sheet beats the page's own declarations only with `!important`. For `"Segoe
    // UI", Roboto, sans-serif` with no font for the first name, the value becomes `Roboto,
    // sans-serif !important`.
    declarations += ' ' + stack.property + ": " + kept + " !important;";
  }
  if (declarations.empty()) return std::nullopt;
  return ":root {" + declarations + " }";
}

} // namespace quenra::fonts
