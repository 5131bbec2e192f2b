/*
 * Pins the JSON text that tool calls send and the way their answers are read, with no network: the
 * answers are built by hand. The first test compares bodies as exact strings, so key order counts
 * as well as content. The second runs a table through read_tool_answer, each row giving either an
 * expected error or an expected value.
 */
#include "transfer/tool_call.hpp"

#include <gtest/gtest.h>

namespace quenra::transfer {
namespace {

// `reason` matters to the error rows: it ends the fallback message when the body offers no error
// text.
http_answer answer(int status, std::string reason, std::string body, std::string type = "application/json") {
  http_answer item;
  item.status = status;
  item.reason = std::move(reason);
  item.headers = {{"Content-Type", std::move(type)}};
  item.body = std::move(body);
  return item;
}

TEST(ToolCall, BodiesAreTheCallRecordInItsOrder) {
  EXPECT_EQ(tool_call_body("keldfs_object_finish", json{{"params", json{{"upload", "u"}}}}, true, "u-finish"),
            R"({"name":"keldfs_object_finish","arguments":{"params":{"upload":"u"}},"confirm":true,)"
            R"("idempotency_key":"u-finish"})");
  json params;
  params["upload"] = "u1";
  params["position"] = 7;
  params["digest"] = "sha256:ab";
  params["data_base64"] = "Zm9v";
  // The app name prefixes the tool name, and upload and position form the idempotency key: "u1"
  // and 7 give "u1-chunk-7".
  EXPECT_EQ(chunk_put_body("pakko", "u1", 7, "sha256:ab", "Zm9v"),
            tool_call_body("pakko_object_chunk_put", json{{"params", params}}, true, "u1-chunk-7"));
}

TEST(ToolCall, AnswersReadAsThePageReadsThem) {
  struct reading {
    const char* name;
    http_answer wire;
    // When set, the row expects a failure with this text and `value` is not looked at.
    std::optional<std::string> error; // else the value
    json value;
  };
  // A failed status gives the body's error text, or "HTTP 503: Service Unavailable" when that is
  // empty. A tool error joins its texts with a newline, "a" and "b" giving "a\nb". Structured
  // content is taken even when null; otherwise text is parsed as JSON, or wrapped as {"text":"hi"}
  // when it is not JSON.
  const reading cases[] = {
      {"error text", answer(500, "Internal Server Error", R"({"error":"boom"})"), "boom", {}},
      {"empty error", answer(503, "Service Unavailable", R"({"error":""})"), "HTTP 503: Service Unavailable", {}},
      {"not json", answer(502, "Bad Gateway", "<html>", "text/html"), "HTTP 502: Bad Gateway", {}},
      {"tool error",
       answer(200, "OK",
              R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}],)"
              R"("isError":true})"),
       "a\nb",
       {}},
      {"tool error without text", answer(200, "OK", R"({"content":[],"isError":true})"), "Tool execution failed", {}},
      {"structured",
       answer(200, "OK", R"({"content":[],"structuredContent":{"digest":"d","length":3}})"),
       {},
       json{{"digest", "d"}, {"length", 3}}},
      {"structured null", answer(200, "OK", R"({"structuredContent":null})"), {}, json()},
      {"text json", answer(200, "OK", R"({"content":[{"type":"text","text":"{\"a\":1}"}]})"), {}, json{{"a", 1}}},
      {"plain text", answer(200, "OK", R"({"content":[{"type":"text","text":"hi"}]})"), {}, json{{"text", "hi"}}},
      {"not json answer", answer(200, "OK", "hello", "text/plain"), {}, json{{"text", ""}}},
  };
  for (const auto& item : cases) {
    const auto outcome = read_tool_answer(item.wire);
    if (item.error) {
      // Fatal, so that error() is not read from an outcome that succeeded.
      ASSERT_FALSE(outcome.ok()) << item.name;
      EXPECT_EQ(outcome.error(), *item.error) << item.name;
    } else {
      ASSERT_TRUE(outcome.ok()) << item.name << ": " << outcome.error();
      EXPECT_EQ(outcome.value(), item.value) << item.name;
    }
  }
}

} // namespace
} // namespace quenra::transfer
