/*
 * Checks that state_word_from_output replaces invalid UTF-8, strips ASCII and Unicode white space
 * at both ends but not inside, and answers nothing when no text is left.
 */
#include "commands/service_state.hpp"

#include <gtest/gtest.h>

namespace {

using quenra::commands::state_word_from_output;

TEST(StateWord, DecodesAndTrims) {
  // Literals are split after some escapes because a following "a" would be read as another
  // hexadecimal digit.
  const struct {
    std::string output;
    std::optional<std::string> expected;
  } cases[] = {
      {"active\n", "active"},
      {"inactive\n", "inactive"},
      {"  failed \r\n", "failed"},
      {"\xC2\xA0\xE3\x80\x80"
       "activating\xE2\x80\xA8",
       "activating"}, // NBSP, ideographic space, LS
      {"\xFF"
       "active\n",
       "\xEF\xBF\xBD"
       "active"},                               // invalid byte -> U+FFFD
      {"act\xE2\x82ive", "act\xEF\xBF\xBDive"}, // truncated sequence
      {"two words\n", "two words"},
      {"", std::nullopt},
      {"\n\n  \n", std::nullopt},
      {"\t\v\f\r\n\xC2\x85", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(state_word_from_output(c.output), c.expected);
  }
}

} // namespace
