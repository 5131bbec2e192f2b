// The gateway's own JSON reader and writer and its Base64 agree byte for byte with the references
// they stand in for on the hot path: the JSON library's parser (with the old depth guard) and
// dump(), and OpenSSL's Base64 block encoder.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "bounded_json.hpp"
#include "digest.hpp"
#include "json_text.hpp"

namespace quenra::gateway {
namespace {

using nlohmann::json;
using verdict = parsed_json::verdict;

// Thrown only by the guard below, so catching it tells the depth limit from a syntax error.
struct too_deep {};

// The library's parser, stopped at the first container past the limit.
parsed_json reference_parse(std::string_view text) {
  // The parser reports the outermost container at depth 0, so the 65th level opens at depth 64.
  // Throwing there ends the parse before a later error can change the verdict; returning false
  // would only drop the value and read on.
  auto guard = [](int depth, json::parse_event_t event, json&) {
    bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= max_json_depth) throw too_deep{};
    return true;
  };
  parsed_json parsed;
  try {
    // `false` makes a syntax error give a discarded value instead of an exception; the check after
    // the catch turns that into not_json.
    parsed.value = json::parse(text, guard, false);
  } catch (const too_deep&) {
    parsed.result = verdict::too_deep;
    return parsed;
  }
  parsed.result = parsed.value.is_discarded() ? verdict::not_json : verdict::ok;
  return parsed;
}

const char* verdict_name(verdict v) {
  return v == verdict::ok ? "ok" : v == verdict::too_deep ? "too_deep" : "not_json";
}

// Same verdict, and when it parsed, the same value with the same number types.
void expect_same_reading(const std::string& text) {
  auto ours = parse_bounded_json(text);
  auto theirs = reference_parse(text);
  // Verdicts are compared by name so that a failure reads as words. The text is printed with
  // `replace` because a strict dump would throw on the broken UTF-8 in some inputs.
  ASSERT_STREQ(verdict_name(ours.result), verdict_name(theirs.result))
      << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
  if (!ours.ok()) return;
  // Equality alone takes 1 and 1.0 as the same; their dumps, "1" and "1.0", tell them apart.
  EXPECT_EQ(ours.value, theirs.value) << text;
  EXPECT_EQ(ours.value.dump(-1, ' ', true, json::error_handler_t::replace),
            theirs.value.dump(-1, ' ', true, json::error_handler_t::replace))
      << text;
}

// `levels` counts rounds, not depth: 33 rounds of `[{"k":` open 66 containers. An empty `close`
// leaves them open, so the depth limit is met before the syntax error.
std::string nested(int levels, const std::string& open, const std::string& close, const std::string& inner = "1") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += inner;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(bounded_json, reads_every_text_as_the_json_library_does) {
  // The expected verdicts come from reference_parse, not from this list. Texts with a NUL byte
  // pass their length, as the string would otherwise end there, and "\x01" is split from "b"
  // because the escape would read on as \x1b.
  std::vector<std::string> texts = {
      // accepted
      "{}", "[]", " {\"a\":1} ", "{\"a\":1,\"a\":2}", "\t\r\n[ 1 , \"x\" , { } ]\n", "\"top\"", "17", "null",
      R"({"s":"plain","e":"esc\"aped\\n\/","u":"\u00e9\ud83d\ude00","utf8":"é€😀"})",
      "[0,-0,1.5,-1e10,1E+2,2e-3,18446744073709551615,18446744073709551616,-9223372036854775808,"
      "-9223372036854775809,1e400]",
      "[true,false,null]", "\xEF\xBB\xBF{}", R"({"":""})", std::string("{\"k\":\"a\x7f\"}"),
      R"({"name":"keldfs_object_chunk_put","arguments":{"params":{"position":3,"data_base64":"QUJD+/=="}}})",
      // refused
      "", " ", "{", "}", "[", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "[1,]", "[,1]", "01", "[01]", "-", "+1", ".5", "1.",
      "1e", "[1 2]", "[1-2]", "[1.2.3]", "tru", "truex", "nul", "True", "\"abc",
      std::string("\"a\x01"
                  "b\""),
      "\"\xff\"", "\"\xc3\"", "\"\xed\xa0\x80\"", R"("\q")", R"("\u12")", R"("\ud800")", R"("\")", "{\"a\":1}x",
      "{\"a\":1}{}", "\xEF\xBB{}", "/*c*/{}", "[1]]", "NaN", "Infinity", "-Infinity", "'a'", "{a:1}",
      std::string("{\"a\":\"b\0\"}", 10), std::string("{\"a\":1}\0", 8), std::string("{\"a\":1}\0x", 9),
      std::string("\0{}", 3), "\f{}", "[\"a\"\"b\"]", "{\"a\":1 \"b\":2}", "{\"a\",1}", "{1:2}", "[\"\\u0000\"]",
      // depth: 64 levels are taken, the 65th is refused where it opens, even before a later error
      nested(64, "[", "]"), nested(65, "[", "]"), nested(64, "{\"a\":", "}"), nested(65, "{\"a\":", "}"),
      nested(32, "[{\"k\":", "}]"), nested(33, "[{\"k\":", "}]"), nested(65, "[", "", "x"), "[x" + nested(65, "[", "]"),
      "{\"a\":" + nested(64, "[", "]") + "}"};
  for (const auto& text : texts) expect_same_reading(text);
}

TEST(bounded_json, agrees_with_the_json_library_on_mutated_requests) {
  const std::string seed_text =
      R"({"name":"keldfs_object_chunk_put","confirm":true,"idempotency_key":"k-1","arguments":{"params":)"
      R"({"upload":"0b7c0d2e-3f4a-4b5c-8d6e-7f8091a2b3c4","position":12,"digest":"sha256:00ff",)"
      R"("data_base64":"QUJDRA==","list":[1,-2.5e3,true,null,"\u00e9x\n"]}}})";
  // Punctuation, number parts and letters of the literals keep edits close to real JSON; the
  // others add a control character, a stray UTF-8 continuation byte and the two bytes of é.
  const std::string alphabet = "{}[]\":,\\ 0123456789.-+eEtrufalsn\x01\x80\xc3\xa9u";
  std::mt19937 gen(1234);
  for (int round = 0; round < 4000; ++round) {
    std::string text = seed_text;
    int edits = 1 + static_cast<int>(gen() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      std::size_t at = gen() % text.size();
      char c = alphabet[gen() % alphabet.size()];
      switch (gen() % 3) {
      case 0:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
        break;
      case 1:
        text.erase(at, 1);
        break;
      default:
        text[at] = c;
      }
    }
    expect_same_reading(text);
    // A failed ASSERT in the helper ends only the helper, so the loop stops itself at the first
    // differing verdict.
    if (HasFatalFailure()) return;
  }
}

TEST(json_text, prints_what_the_json_library_prints) {
  // Takes in the control characters, the quote, the backslash and DEL, where escaping is decided.
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  std::vector<json> values = {
      json::object(),
      json::array(),
      nullptr,
      true,
      0,
      -12,
      18446744073709551615ull,
      1.5,
      1e300,
      0.1,
      "",
      every_ascii,
      "é€😀 and \"quotes\" \\ \t",
      json{{"b", 1}, {"a", json::array({1, "x", nullptr, json::object()})}, {"c\n", {{"d", false}}}},
      json{{"content", json::array({json{{"type", "text"}, {"text", R"({"data_base64":"QUJD+/=="})"}}})},
           {"isError", false}},
      json::binary({1, 2, 3}),
  };
  for (const auto& value : values) {
    EXPECT_EQ(json_text(value), value.dump()) << value.dump();
    EXPECT_EQ(json_text(value, json::error_handler_t::replace),
              value.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  // Bytes that are not UTF-8: replaced under `replace`, refused under `strict`, as by the library.
  json broken = {{"k", std::string("ok \xff\xc3 end")}, {std::string("\xfe"), 1}};
  // 0xff and 0xfe never occur in UTF-8, and 0xc3 needs a continuation byte but gets a space. One
  // bad byte sits in a key, so keys are checked as well as values.
  EXPECT_EQ(json_text(broken, json::error_handler_t::replace),
            broken.dump(-1, ' ', false, json::error_handler_t::replace));
  EXPECT_EQ(json_text(broken, json::error_handler_t::ignore),
            broken.dump(-1, ' ', false, json::error_handler_t::ignore));
  // With no handler given, json_text must be strict, as dump() is.
  EXPECT_THROW(json_text(broken), json::type_error);
}

TEST(base64, encodes_as_openssl_and_decodes_its_text_back) {
  std::mt19937 gen(99);
  // Lengths 0 to 199 meet each remainder by 3, so zero, one and two padding signs all occur.
  for (std::size_t n = 0; n < 200; ++n) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(gen());
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes: 4 bytes need 8 + 1. The returned length leaves the NUL out, so the resize drops it.
    std::string expected(4 * ((n + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(n));
    expected.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(base64_encode(bytes), expected) << n;
    EXPECT_EQ(base64_decode(expected), bytes) << n;
  }
  // Padding only at the very end, and only where the length needs it.
  const char* refused[] = {
      "QQ==QQ==", "QUJD=QUJ", "Q===", "====", "QUJ=D===", "QU=D", "QUJDRA=A", "QUJDRA=", "QUJDR==="};
  // `QU=D` has a letter after padding; `QUJDRA=` has 7 characters, where its 4 bytes need `==`.
  for (const char* text : refused) EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

} // namespace
} // namespace quenra::gateway
