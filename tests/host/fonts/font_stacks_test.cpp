/*
 * Tests the two halves of the font stack code: find_font_stacks, which reads font properties out
 * of a style sheet, and trimmed_stacks_css, which writes an overriding rule without the families
 * that have no font. Most sheets are inline, and one test reads the page's real sheet. Installed
 * fonts are simulated by finder callbacks, so the results do not depend on the machine.
 */
#include "fonts/font_stacks.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace quenra::fonts {
namespace {

// The entries as they stand in the sheet, with their quotes and inner blanks.
std::vector<std::string> written(const font_stack& stack) {
  std::vector<std::string> out;
  for (const family_entry& entry : stack.families) out.push_back(entry.written);
  return out;
}

// The set is moved into the finder, which therefore stays usable after the caller's temporary is
// gone.
family_finder finds_only(std::set<std::string> installed) {
  return [installed = std::move(installed)](std::string_view name) { return installed.contains(std::string{name}); };
}

TEST(FontStacks, ReadsTheFontPropertiesOfRootRules) {
  const auto stacks = find_font_stacks(R"(
    body { --font-body: Georgia, serif; }
    :root {
      --accent: #123;
      --font-sans: -apple-system, "Segoe UI", Helvetica   Neue, 'Noto Sans', Sans-Serif; /* the text */
      --font-mono: ui-monospace, Menlo /* mac */, monospace
    }
    :root{--font-serif:Georgia,serif}
  )");
  // Three stacks, in sheet order: --font-body is left out because its rule is for `body`, and
  // --accent because it is no font property. A last declaration without a semicolon still counts.
  ASSERT_EQ(stacks.size(), 3u);
  EXPECT_EQ(stacks[0].property, "--font-sans");
  EXPECT_EQ(written(stacks[0]), (std::vector<std::string>{"-apple-system", "\"Segoe UI\"", "Helvetica   Neue",
                                                          "'Noto Sans'", "Sans-Serif"}));
  // Beside the written form, an entry has a name to look up, without quotes and with runs of
  // blanks made one: `Helvetica   Neue` becomes "Helvetica Neue". Generic and system names are
  // marked as keywords, whatever their letter case.
  std::vector<std::pair<std::string, bool>> names;
  for (const family_entry& entry : stacks[0].families) names.emplace_back(entry.name, entry.keyword);
  EXPECT_EQ(names, (std::vector<std::pair<std::string, bool>>{{"-apple-system", true},
                                                              {"Segoe UI", false},
                                                              {"Helvetica Neue", false},
                                                              {"Noto Sans", false},
                                                              {"Sans-Serif", true}}));
  EXPECT_EQ(stacks[1].property, "--font-mono");
  EXPECT_EQ(written(stacks[1]), (std::vector<std::string>{"ui-monospace", "Menlo", "monospace"}));
  EXPECT_EQ(stacks[2].property, "--font-serif");
}

TEST(FontStacks, LeavesOutValuesItDoesNotTakeOnInFull) {
  // One doubtful part rules out the whole value: a var() reference, an escape, !important, a
  // CSS-wide word, an empty entry, an open quote, a size or an empty name.
  for (const char* value : {"var(--other), serif", R"("Odd\"Name", serif)", "Arial !important", "inherit", ", Arial",
                            "Arial,", "Arial,, serif", "\"unterminated, serif", "12px Arial", "''"}) {
    const std::string css = std::string{":root { --font-a: "} + value + "; }";
    const auto stacks = find_font_stacks(css);
    const bool font_a = !stacks.empty() && stacks[0].property == "--font-a";
    EXPECT_FALSE(font_a) << value;
  }
}

TEST(FontStacks, LeavesOutAPropertyAnotherRuleDeclaresToo) {
  // Trimmed on `:root` with `!important`, the theme's own stack would never apply.
  const auto stacks = find_font_stacks(R"(
    :root { --font-sans: Roboto, sans-serif; --font-mono: Menlo, monospace; }
    [data-theme="light"] { --font-sans : Georgia, serif; }
    .code { font-family: var(--font-mono); }
  )");
  // Only --font-sans is declared a second time; the `.code` rule merely uses --font-mono, so that
  // one stays.
  ASSERT_EQ(stacks.size(), 1u);
  EXPECT_EQ(stacks[0].property, "--font-mono");
}

TEST(FontStacks, ThePagesOwnSheetHasBothStacks) {
  // If the sheet cannot be opened, the text stays empty and the two expectations at the end fail.
  std::ifstream file{QUENRA_DIST_DIR "/style.css"};
  std::stringstream css;
  css << file.rdbuf();
  std::set<std::string> properties;
  for (const font_stack& stack : find_font_stacks(css.str())) {
    properties.insert(stack.property);
    EXPECT_TRUE(stack.families.back().keyword) << stack.property << " should end with a generic family";
  }
  EXPECT_TRUE(properties.contains("--font-sans"));
  EXPECT_TRUE(properties.contains("--font-mono"));
}

TEST(FontStacks, TrimsToTheNamesWithAFontInTheirOrder) {
  const auto stacks = find_font_stacks(R"(:root {
    --font-sans: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Arial, sans-serif;
    --font-mono: ui-monospace, Menlo, "Liberation Mono", monospace;
  })");
  struct row {
    std::set<std::string> installed;
    // The rule expected; nothing when no stack would lose a name.
    std::optional<std::string> css;
  };
  // Keywords such as -apple-system and ui-monospace stay in every row without being installed,
  // while BlinkMacSystemFont counts as a name and goes. The last row has every name installed, so
  // there is nothing to override.
  const row rows[] = {
      {{},
       ":root { --font-sans: -apple-system, sans-serif !important; --font-mono: ui-monospace, monospace !important; }"},
      {{"Roboto", "Arial"},
       ":root { --font-sans: -apple-system, Roboto, Arial, sans-serif !important;"
       " --font-mono: ui-monospace, monospace !important; }"},
      {{"Liberation Mono"},
       ":root { --font-sans: -apple-system, sans-serif !important;"
       " --font-mono: ui-monospace, \"Liberation Mono\", monospace !important; }"},
      {{"BlinkMacSystemFont", "Segoe UI", "Roboto", "Arial", "Menlo", "Liberation Mono"}, std::nullopt},
  };
  for (const row& row : rows) {
    EXPECT_EQ(trimmed_stacks_css(stacks, finds_only(row.installed)), row.css);
  }
}

TEST(FontStacks, KeepsWhatItCannotJudge) {
  std::vector<std::string> asked;
  // Finds no font and notes each name it is asked for, which shows what was left unjudged.
  const family_finder finds_nothing = [&asked](std::string_view name) {
    asked.emplace_back(name);
    return false;
  };
  // Keywords and names in other scripts are never dropped; a stack left with no entry stays.
  const auto stacks = find_font_stacks(R"(:root {
    --font-cjk: "微软雅黑", "Missing", serif;
    --font-only-names: "Missing One", Missing Two;
  })");
  ASSERT_EQ(stacks.size(), 2u);
  // The Chinese name stays although the finder knows no font. --font-only-names would lose both
  // its entries, so it gets no override and the sheet's own value applies.
  EXPECT_EQ(trimmed_stacks_css(stacks, finds_nothing), ":root { --font-cjk: \"微软雅黑\", serif !important; }");
  // Neither the keyword nor the Chinese name was ever passed to the finder.
  EXPECT_EQ(asked, (std::vector<std::string>{"Missing", "Missing One", "Missing Two"}));
}

} // namespace
} // namespace quenra::fonts
