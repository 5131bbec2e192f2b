/*
 * Turns a tools/call request into an answer in fixed stages: the request's shape, the tool lookup,
 * the schema, confirm, the idempotency key, then the handler. Malformed requests, unknown tools,
 * key clashes and handler exceptions get an HTTP error status, while bad arguments and a missing
 * confirm come back as a tool result with status 200. A key is claimed only after the checks have
 * passed, and the outcome of the run decides whether it is completed or released.
 */
#include "tools_call.hpp"

#include <exception>

#include "digest.hpp"
#include "json_text.hpp"
#include "schema_check.hpp"

namespace quenra::gateway {
namespace {

constexpr std::size_t max_key_length = 256;

call_answer refuse(int status, std::string message) { return {status, json{{"error", std::move(message)}}}; }

} // namespace

std::string requested_tool_name(const json& request) {
  // The contains test must come first: operator[] on a const json must not be given a key that is
  // absent.
  if (!request.is_object() || !request.contains("name") || !request["name"].is_string()) return {};
  return request["name"].get<std::string>();
}

call_answer tool_dispatcher::call(const json& request, std::string_view path) {
  if (!request.is_object()) return refuse(400, "request body must be a JSON object");
  std::string name = requested_tool_name(request);
  if (name.empty()) return refuse(400, "name must be a non-empty string");
  // Static and named so that the reference below binds without copying what may be large
  // arguments.
  static const json no_arguments = json::object();
  const json& arguments = request.contains("arguments") ? request["arguments"] : no_arguments;
  if (!arguments.is_object()) return refuse(400, "arguments must be a JSON object");
  if (request.contains("confirm") && !request["confirm"].is_boolean())
    return refuse(400, "confirm must be true or false");
  bool confirm = request.value("confirm", false);
  std::string key;
  if (request.contains("idempotency_key")) {
    const auto& k = request["idempotency_key"];
    if (!k.is_string() || k.get<std::string>().empty() || k.get<std::string>().size() > max_key_length)
      return refuse(400, "idempotency_key must be a string of 1 to 256 characters");
    key = k.get<std::string>();
  }

  const tool_definition* tool = m_registry.find(name);
  if (!tool) return refuse(404, "unknown tool: " + name);
  if (auto problem = check_against_schema(tool->input_schema, arguments))
    return {200, tool_result::failure("invalid arguments: " + *problem).to_json()};
  if (tool->writes && !confirm)
    return {200, tool_result::failure(name + " writes; call it again with confirm set to true").to_json()};

  // Keys matter only for tools that write; a read-only tool runs again each time, whatever key
  // came with it.
  bool remember = tool->writes && !key.empty();
  std::string fingerprint;
  if (remember) {
    std::string call_text;
    // The name goes into the fingerprint too, so the same arguments sent to another tool make a
    // different call.
    call_text.append(name).append("\n");
    append_json_text(call_text, arguments, json::error_handler_t::strict);
    fingerprint = call_fingerprint(call_text);
    auto claim = m_replays.claim_key(key, fingerprint);
    switch (claim.verdict) {
    case idempotency_table::state::replay:
      return {200, claim.answer, true};
    case idempotency_table::state::conflict:
      return refuse(409, "idempotency_key " + key + " was already used for a different call");
    case idempotency_table::state::running:
      return refuse(409, "a call with idempotency_key " + key + " is still running");
    case idempotency_table::state::fresh:
      // From here this call holds the key and must end in release or complete; otherwise a retry
      // could be told that it is still running.
      break;
    }
  }

  tool_result result;
  try {
    result = tool->handler(tool_call{name, path, arguments});
  } catch (const std::exception& error) {
    if (remember) m_replays.release(key);
    return refuse(500, name + " failed: " + error.what());
  }
  json answer = std::move(result).to_json();
  if (remember) {
    // Reading result after the move is fine: to_json moves out the text and the structured value
    // but only copies this flag. Only a success is kept for replay, so a failed call can be
    // retried with its key.
    if (result.is_error)
      m_replays.release(key);
    else
      m_replays.complete(key, fingerprint, answer);
  }
  return {200, std::move(answer)};
}

} // namespace quenra::gateway
