/*
 * Checks how a named argument is taken out of a bridge call, as a string or as an unsigned 32-bit
 * count, and how each wrong form is reported. A table row is turned into a payload, the argument
 * is taken, and the value or the error is compared. Errors are compared word for word, so
 * rewording one means editing the rows here.
 */
#include "bridge/arguments.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using quenra::bridge::bytes_payload;
using quenra::bridge::call_payload;
using quenra::bridge::take_count_argument;
using quenra::bridge::take_string_argument;

// Shared by both tables. The ok flag decides whether expected is held against the value or the
// error; for errors the test puts the common "invalid args" prefix in front.
struct argument_case {
  const char* arguments; // JSON text; "<bytes>" for a raw bytes payload
  const char* key;
  bool ok;
  const char* expected; // the value, or the whole error text
};

// A raw bytes payload cannot be written as JSON, hence the marker, which is itself not valid JSON
// and so cannot clash with a real row. Malformed text in a row makes json::parse throw and fails
// the test.
call_payload payload_of(const char* text) {
  if (std::string_view(text) == "<bytes>") return bytes_payload{{1, 2, 3}};
  return json::parse(text);
}

// Keys match exactly, so "Title" and "title " count as missing, and so does the key when the whole
// payload is null or an array. A key present with the value null is a type error instead. In
// messages floating-point numbers keep a decimal part (2.0) and are written out without an
// exponent (1e21), while 18446744073709551615, the largest unsigned 64-bit number, is still shown
// as an integer.
TEST(TakeStringArgument, EveryFormOfValueAndError) {
  const std::string prefix = "invalid args `title` for command `send_native_notification`: ";
  const argument_case cases[] = {
      {R"({"title":"a"})", "title", true, "a"},
      {R"({"title":""})", "title", true, ""},
      {R"({"title":"a","other":5})", "title", true, "a"},
      {R"({"title":"<script>alert(1)</script>"})", "title", true, "<script>alert(1)</script>"},
      {R"({})", "title", false, "command send_native_notification missing required key title"},
      {R"({"Title":"a"})", "title", false, "command send_native_notification missing required key title"},
      {R"({"title ":"a"})", "title", false, "command send_native_notification missing required key title"},
      {"null", "title", false, "command send_native_notification missing required key title"},
      {R"(["a"])", "title", false, "command send_native_notification missing required key title"},
      {R"({"title":5})", "title", false, "invalid type: integer `5`, expected a string"},
      {R"({"title":-5})", "title", false, "invalid type: integer `-5`, expected a string"},
      {R"({"title":18446744073709551615})", "title", false,
       "invalid type: integer `18446744073709551615`, expected a string"},
      {R"({"title":1.5})", "title", false, "invalid type: floating point `1.5`, expected a string"},
      {R"({"title":2.0})", "title", false, "invalid type: floating point `2.0`, expected a string"},
      {R"({"title":1e21})", "title", false,
       "invalid type: floating point `1000000000000000000000.0`, expected a string"},
      {R"({"title":0.1})", "title", false, "invalid type: floating point `0.1`, expected a string"},
      {R"({"title":null})", "title", false, "invalid type: null, expected a string"},
      {R"({"title":true})", "title", false, "invalid type: boolean `true`, expected a string"},
      {R"({"title":false})", "title", false, "invalid type: boolean `false`, expected a string"},
      {R"({"title":["a"]})", "title", false, "invalid type: sequence, expected a string"},
      {R"({"title":{"a":1}})", "title", false, "invalid type: map, expected a string"},
      {"<bytes>", "title", false,
       "command send_native_notification expected a value for key title but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    // Adds the row's JSON text to a failure below, as the checks themselves do not say which row
    // they belong to.
    SCOPED_TRACE(c.arguments);
    const auto taken = take_string_argument(payload_of(c.arguments), "send_native_notification", c.key);
    // Leaves the test on a mismatch, so value() and error() are asked only of a result that has
    // them.
    ASSERT_EQ(taken.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(taken.value(), c.expected);
    } else {
      EXPECT_EQ(taken.error(), prefix + c.expected);
    }
  }
}

// The limit lies at 4294967295, or 2^32 - 1: one more is an "invalid value", as is -1, whereas a
// wrong kind of value is an "invalid type". Zero is accepted, and the string "5" is not converted
// to a number.
TEST(TakeCountArgument, EveryFormOfValueAndError) {
  const std::string prefix = "invalid args `lines` for command `component_log`: ";
  const argument_case cases[] = {
      {R"({"lines":50})", "lines", true, "50"},
      {R"({"lines":0})", "lines", true, "0"},
      {R"({"lines":4294967295})", "lines", true, "4294967295"},
      {R"({"lines":4294967296})", "lines", false, "invalid value: integer `4294967296`, expected u32"},
      {R"({"lines":-1})", "lines", false, "invalid value: integer `-1`, expected u32"},
      {R"({"lines":"5"})", "lines", false, "invalid type: string \"5\", expected u32"},
      {R"({"lines":1.5})", "lines", false, "invalid type: floating point `1.5`, expected u32"},
      {R"({"lines":null})", "lines", false, "invalid type: null, expected u32"},
      {R"({"Lines":5})", "lines", false, "command component_log missing required key lines"},
      {"<bytes>", "lines", false,
       "command component_log expected a value for key lines but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto taken = take_count_argument(payload_of(c.arguments), "component_log", c.key);
    ASSERT_EQ(taken.ok(), c.ok);
    if (c.ok) {
      // Turned into text because the shared case struct keeps its expected value as a string.
      EXPECT_EQ(std::to_string(taken.value()), c.expected);
    } else {
      EXPECT_EQ(taken.error(), prefix + c.expected);
    }
  }
}

} // namespace
