#pragma once
// Tool descriptors (MCP shape), their handlers and the MCP tool result.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenra::gateway {

using json = nlohmann::json;

struct tool_result {
  bool is_error = false;
  std::string text;
  std::optional<json> structured;

  static tool_result success(json structured);
  static tool_result failure(std::string message);
  json to_json() const&;
  json to_json() &&; // moves the text and the structured value, which may hold a whole chunk
};

struct tool_call {
  std::string_view name;
  std::string_view path;
  const json& arguments;
};

// The "params" object of a call, or an empty object when the tool has no required params.
const json& params_of(const tool_call& call);

using tool_handler = std::function<tool_result(const tool_call&)>;

struct tool_definition {
  std::string name;
  std::string title;
  std::string description;
  json input_schema;
  bool writes = false; // destructive: refused without confirm
  tool_handler handler;
};

class tool_registry {
public:
  void add(tool_definition definition);
  const tool_definition* find(std::string_view name) const;
  json catalog() const;
  std::vector<std::string> names() const;
  std::size_t size() const { return m_tools.size(); }

private:
  std::vector<tool_definition> m_tools;
  std::map<std::string, std::size_t, std::less<>> m_index;
};

// Schema helpers: every tool but one takes its arguments inside "params".
json params_schema(json properties, std::vector<std::string> required);
json string_schema(std::string description);
json integer_schema(std::string description, std::int64_t minimum, std::int64_t maximum);

inline constexpr std::string_view uuid_pattern =
    "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$";
inline constexpr std::string_view digest_pattern = "^sha256:[0-9a-f]{64}$";

} // namespace quenra::gateway
