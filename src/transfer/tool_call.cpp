/*
 * Writes the JSON bodies of tool calls and turns an HTTP answer into either one JSON value or a
 * failure message. Reading goes in stages: the status, the content type, the body's parse, the
 * tool's own error flag, and only then the content. Each stage can end the reading, so a later one
 * relies on those before it.
 */
#include "transfer/tool_call.hpp"

#include "transfer/json_reader.hpp"

namespace quenra::transfer {
namespace {

constexpr std::string_view tool_failed_default = "Tool execution failed";

std::string failure_message(const http_answer& answer) {
  // Parsing without exceptions gives a discarded value for a body that is not JSON; that is no
  // object, so the message falls back to the status line, such as "HTTP 502: Bad Gateway".
  const json body = json::parse(answer.body, nullptr, false);
  if (body.is_object()) {
    const auto error = body.find("error");
    if (error != body.end() && error->is_string() && !error->get<std::string>().empty())
      return error->get<std::string>();
  }
  return "HTTP " + std::to_string(answer.status) + ": " + answer.reason;
}

// JavaScript's truthiness of a JSON value.
bool truthy(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get<std::string>().empty();
  return !value.is_null();
}

std::string text_of(const json& item) {
  const auto text = item.find("text");
  if (text == item.end() || text->is_null()) return {};
  if (text->is_string()) return text->get<std::string>();
  // String() of a number or boolean; objects read as the page would print them.
  if (text->is_object()) return "[object Object]";
  return text->dump();
}

// The answer's text items joined by newlines, as the page joins them.
std::string joined_text(const json& result) {
  std::string text;
  bool first = true;
  if (result.is_object() && result.contains("content") && result["content"].is_array()) {
    for (const auto& item : result["content"]) {
      if (!item.is_object() || item.value("type", json()) != "text") continue;
      // A flag rather than a test for empty text: an empty first item still gets its newline after
      // it.
      if (!first) text += '\n';
      text += text_of(item);
      first = false;
    }
  }
  return text;
}

// The structured content is moved out, not copied: a chunk's Base64 text is most of the answer.
commands::result<json> unwrap(json&& result) {
  // Comes before the structured content, so a tool that reports an error does not pass as a result
  // even when it sends both.
  if (result.is_object() && result.contains("isError") && truthy(result["isError"])) {
    std::string text = joined_text(result);
    return commands::fail(text.empty() ? std::string(tool_failed_default) : std::move(text));
  }
  if (result.is_object() && result.contains("structuredContent")) return json(std::move(result["structuredContent"]));
  std::string text = joined_text(result);
  // Text that is itself JSON comes back parsed: "42" gives the number 42, while plain words are
  // wrapped under "text".
  json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) return parsed;
  return json{{"text", std::move(text)}};
}

} // namespace

std::string tool_call_body(std::string_view name, const json& arguments, bool confirm, std::string_view key) {
  json body;
  body["name"] = name;
  body["arguments"] = arguments;
  body["confirm"] = confirm;
  body["idempotency_key"] = key;
  return body.dump();
}

std::string chunk_put_body(std::string_view app, std::string_view upload, std::uint64_t position,
                           std::string_view digest, std::string_view data_base64) {
  const std::string at = std::to_string(position);
  std::string body;
  body.reserve(data_base64.size() + 256);
  // The app and upload go in unescaped as well, so neither may hold a quote, backslash or control
  // character.
  body.append(R"({"name":")").append(app).append(R"(_object_chunk_put","arguments":{"params":{"upload":")");
  body.append(upload).append(R"(","position":)").append(at).append(R"(,"digest":")").append(digest);
  body.append(R"(","data_base64":")").append(data_base64).append(R"("}},"confirm":true,"idempotency_key":")");
  // Upload "u1" at position 3 gives "u1-chunk-3", the same key each time that chunk is sent.
  body.append(upload).append("-chunk-").append(at).append(R"("})");
  return body;
}

commands::result<json> read_tool_answer(const http_answer& answer) {
  if (answer.status < 200 || answer.status > 299) return commands::fail(failure_message(answer));
  // Searched for anywhere in the header, so a charset after the type is accepted.
  if (answer.header("Content-Type").find("application/json") == std::string_view::npos) {
    // The page reads such an answer as text, in which it finds no content.
    return json{{"text", ""}};
  }
  json result = parse_json(answer.body);
  if (result.is_discarded()) return commands::fail("JSON Parse error: Unable to parse JSON string");
  return unwrap(std::move(result));
}

} // namespace quenra::transfer
