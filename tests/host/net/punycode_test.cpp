#include "net/punycode.hpp"

#include <gtest/gtest.h>

namespace {

using quenra::net::punycode::decode;
using quenra::net::punycode::encode;

struct sample {
  const char32_t* text;
  const char* encoded;
};

// RFC 3492 section 7.1 samples and a few labels whose A-labels are widely published.
const sample samples[] = {
    {U"他们为什么不说中文", "ihqwcrb4cv8a8dqg056pqjye"},
    {U"3年B組金八先生", "3B-ww4c5e180e575a65lsy2b"},
    {U"安室奈美恵-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
    {U"ひとつ屋根の下2", "2-u9tlzr9756bt3uc0v"},
    {U"そのスピードで", "d9juau41awczczp"},
    {U"münchen", "mnchen-3ya"},
    {U"ß", "zca"},
    {U"💩", "ls8h"},
    {U"a†--", "a---kp0a"},
    {U"-†", "--xhn"},
};

TEST(Punycode, EncodesAndDecodesSamples) {
  for (const auto& s : samples) {
    SCOPED_TRACE(s.encoded);
    EXPECT_EQ(encode(s.text), s.encoded);
    EXPECT_EQ(decode(s.encoded), std::u32string(s.text));
  }
}

TEST(Punycode, RefusesMalformedInput) {
  const char* const malformed[] = {
      "ab!",          // not a base-36 digit
      "-abc",         // a leading delimiter is no delimiter, and "-" is no digit
      "mnchen-3y",    // the last integer lacks its final digit
      "zzzzzzzzzzzz", // every digit continues the integer until it overflows
      "99999999999a", // overflows
  };
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode(text).has_value());
  }
}

TEST(Punycode, BasicPartAloneDecodesToItself) { EXPECT_EQ(decode("abc-"), std::u32string(U"abc")); }

} // namespace
