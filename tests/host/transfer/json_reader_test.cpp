// The quick JSON reader must give exactly what nlohmann's parser gives, for valid and invalid
// text alike: a table of the cases its own code takes on or hands over, then chunk answers with
// bytes changed at random.
#include "transfer/json_reader.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quenra::transfer {
namespace {

// Requires both parsers to agree on whether the text is valid, then on the value. The false
// argument turns exceptions off, so invalid text yields a discarded value instead of a throw.
void expect_same_as_nlohmann(std::string_view text) {
  const json expected = json::parse(text, nullptr, false);
  const json got = parse_json(text);
  ASSERT_EQ(got.is_discarded(), expected.is_discarded()) << text;
  if (expected.is_discarded()) return;
  // dump() shows number kinds apart only by their text; the type is compared down the tree too.
  EXPECT_EQ(got.dump(), expected.dump()) << text;
  EXPECT_EQ(got, expected) << text;
  // nlohmann's equality compares numbers across kinds, so a signed 1 equals an unsigned 1. Writing
  // out each node's type number in iteration order makes such a difference visible.
  const auto kinds = [](const json& value) {
    std::string out;
    // A lambda cannot name itself, so it receives itself as self in order to recurse.
    const auto walk = [&out](const auto& self, const json& item) -> void {
      out += std::to_string(static_cast<int>(item.type()));
      if (item.is_structured()) {
        for (const auto& child : item) self(self, child);
      }
    };
    walk(walk, value);
    return out;
  };
  EXPECT_EQ(kinds(got), kinds(expected)) << text;
}

// Builds a tool answer with 600 times 20, so 12000, base64 characters. They appear twice: in
// structuredContent, and in the text item, where the same object is serialised to a string and its
// quotes are escaped once more.
std::string chunk_answer() {
  std::string base64;
  for (int i = 0; i < 600; ++i) base64 += "QUJDRGVmZ2g0NTY3+/==";
  const json structured = {{"object", "obj-1"}, {"position", 3}, {"digest", "sha256:ab"}, {"data_base64", base64}};
  const json answer = {{"jsonrpc", "2.0"},
                       {"id", 7},
                       {"result",
                        {{"content", json::array({{{"type", "text"}, {"text", structured.dump()}}})},
                         {"structuredContent", structured},
                         {"isError", false}}}};
  return answer.dump();
}

TEST(JsonReader, GivesWhatNlohmannGives) {
  const char* cases[] = {
      // taken on by the quick reader
      R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
      " \t\r\n{ \"a\" : [ 1 , -2 , 0 , -0 ] } \n",
      R"({"k":1,"k":2,"j":3})",
      R"("esc \" \\ \/ \b \f \n \r \t \u0041 \u00e9 \u4e2d \ud83d\ude00")",
      R"([[[[[[]]]]],{},[],""])",
      "123456789012345678",
      "-123456789012345678",
      // handed to nlohmann
      "1.5",
      "-1e3",
      "12345678901234567890",
      "99999999999999999999999",
      "\"caf\xC3\xA9\"",
      "\"\xC3\"",
      "\"\xFF\"",
      // invalid
      "",
      " ",
      "{",
      "}",
      R"({"a":1,})",
      "[1,]",
      "[1 2]",
      R"({"a" 1})",
      R"({a:1})",
      "01",
      "-",
      "-01",
      "+1",
      "1.",
      "tru",
      "nul",
      "true false",
      R"("unterminated)",
      "\"tab\there\"",
      R"("\x")",
      R"("\u12")",
      R"("\ud800")",
      R"("\ud800\u0041")",
      R"("\udc00")",
      "[1]x",
      "{\"a\":1}}",
  };
  for (const char* text : cases) expect_same_as_nlohmann(text);
  std::string deep(100, '[');
  // Balanced at 100 levels here. The 150 characters checked further down keep all 100 opening
  // brackets but only 50 closing ones, so that text is invalid.
  deep += std::string(100, ']');
  expect_same_as_nlohmann(deep);
  expect_same_as_nlohmann(deep.substr(0, 150));
  expect_same_as_nlohmann(chunk_answer());
}

TEST(JsonReader, ChunkAnswersWithRandomDamageStillMatch) {
  const std::string answer = chunk_answer();
  // The fixed seed gives the same edits on each run, so a failure can be repeated.
  std::mt19937 random(20261215);
  // Mostly characters that mean something in JSON, plus a control character, DEL and the two bytes
  // of a UTF-8 é, which are invalid when inserted singly.
  const std::string alphabet = "{}[]\":,\\ u0-1e.tfnaAZ\x01\x7f\xc3\xa9";
  for (int round = 0; round < 3000; ++round) {
    std::string text = answer;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < edits; ++i) {
      // The size cannot reach zero: three edits remove at most 9 bytes from a text of more than
      // 24000.
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
      case 0:
        text.erase(at, 1 + random() % 3);
        break;
      case 1:
        text.insert(at, 1, alphabet[random() % alphabet.size()]);
        break;
      default:
        text[at] = alphabet[random() % alphabet.size()];
      }
    }
    expect_same_as_nlohmann(text);
    // An ASSERT in the helper returns only from the helper, so the loop has to stop itself;
    // otherwise one fault could be reported thousands of times.
    if (::testing::Test::HasFailure()) return;
  }
}

} // namespace
} // namespace quenra::transfer
