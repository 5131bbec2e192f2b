#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenra::fonts {

// One entry of a font-family list.
struct family_entry {
  std::string written;  // as the style sheet writes it: `"Segoe UI"`, `Roboto`, `sans-serif`
  std::string name;     // the family name it asks for, without quotes
  bool keyword = false; // a generic family or an engine keyword, never looked up as a name
};

// A custom property of a `:root` rule whose name starts with `--font-` and whose value is a
// plain font-family list.
struct font_stack {
  std::string property;
  std::vector<family_entry> families;
};

// The font stacks the style sheet's `:root` rules declare. A value this reader does not take on
// in full (functions, escapes, `!important`, CSS-wide keywords), and a property some other rule
// declares too (a theme's, say), is left out, so it is never rewritten.
std::vector<font_stack> find_font_stacks(std::string_view css);

// Whether the engine finds any installed font for a family name.
using family_finder = std::function<bool(std::string_view name)>;

// A user style sheet that sets each stack to the entries the engine can find a font for, in
// their order; keywords and names with non-ASCII letters are always kept, and a stack that would
// keep no entry is left as it is. Nothing when no entry is dropped.
//
// The engine walks a stack for every font size and weight the page uses and pays for each name
// it cannot find (fontconfig matches it against every family the configuration adds); a name
// with no font behind it never decides what is drawn, so dropping it changes nothing on screen.
std::optional<std::string> trimmed_stacks_css(const std::vector<font_stack>& stacks, const family_finder& finds);

} // namespace quenra::fonts
