/*
 * Keeps the tools in registration order with an index by name, and builds the JSON around them:
 * the catalog, the input schemas and the call results. add stores a definition and its position,
 * find goes through the index, and catalog and names walk the list. A handler reads its arguments
 * with params_of and answers with success or failure, which to_json turns into the reply body.
 */
#include "tool_registry.hpp"

#include <stdexcept>

#include "json_text.hpp"

namespace quenra::gateway {

tool_result tool_result::success(json structured) {
  tool_result result;
  // The text is made before the value is moved away. The replace handler puts a substitute
  // character for invalid UTF-8, where strict would throw.
  result.text = json_text(structured, json::error_handler_t::replace);
  result.structured = std::move(structured);
  return result;
}

tool_result tool_result::failure(std::string message) {
  tool_result result;
  result.is_error = true;
  result.text = std::move(message);
  return result;
}

// The temporary copy selects the && overload, so the layout is written once and this object stays
// whole.
json tool_result::to_json() const& { return tool_result(*this).to_json(); }

json tool_result::to_json() && {
  json item = json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  json out = json::object();
  out["content"] = json::array();
  out["content"].push_back(std::move(item));
  out["isError"] = is_error;
  if (structured) out["structuredContent"] = std::move(*structured);
  return out;
}

const json& params_of(const tool_call& call) {
  // Static because the function returns a reference. Otherwise the reference points into the
  // call's arguments and lives only as long as they do.
  static const json empty = json::object();
  auto it = call.arguments.find("params");
  return it == call.arguments.end() ? empty : *it;
}

void tool_registry::add(tool_definition definition) {
  if (m_index.contains(definition.name)) throw std::logic_error("tool registered twice: " + definition.name);
  // The size before push_back is the position the new tool gets: the third tool is stored under 2.
  m_index.emplace(definition.name, m_tools.size());
  m_tools.push_back(std::move(definition));
}

const tool_definition* tool_registry::find(std::string_view name) const {
  auto it = m_index.find(name);
  // The pointer leads into the vector, so a later add may invalidate it.
  return it == m_index.end() ? nullptr : &m_tools[it->second];
}

json tool_registry::catalog() const {
  json tools = json::array();
  for (const auto& t : m_tools) {
    tools.push_back({
        {"name", t.name},
        {"title", t.title},
        {"description", t.description},
        {"inputSchema", t.input_schema},
        {"annotations",
         {{"title", t.title},
          {"readOnlyHint", !t.writes},
          {"destructiveHint", t.writes},
          {"idempotentHint", !t.writes},
          {"openWorldHint", false}}},
    });
  }
  return tools;
}

std::vector<std::string> tool_registry::names() const {
  std::vector<std::string> out;
  for (const auto& t : m_tools) out.push_back(t.name);
  return out;
}

json params_schema(json properties, std::vector<std::string> required) {
  json params = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  json schema = {{"type", "object"}};
  // Tools without required params may also be called with empty arguments.
  if (!required.empty()) {
    // With required {"id"}, "id" becomes mandatory inside params and params itself mandatory at
    // the top level.
    params["required"] = std::move(required);
    schema["required"] = json::array({"params"});
  }
  schema["properties"] = {{"params", std::move(params)}};
  return schema;
}

json string_schema(std::string description) { return {{"type", "string"}, {"description", std::move(description)}}; }

json integer_schema(std::string description, std::int64_t minimum, std::int64_t maximum) {
  return {{"type", "integer"}, {"description", std::move(description)}, {"minimum", minimum}, {"maximum", maximum}};
}

} // namespace quenra::gateway
