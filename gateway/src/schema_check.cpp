/*
 * Walks a value and its schema together, depth first, and stops at the first rule broken,
 * returning text that starts with the path to the spot, such as "arguments.tags[2]". Type comes
 * first, then enum, then the keywords for the value's own kind; those for another kind are passed
 * over. A malformed schema can end in an exception from the JSON library or std::regex instead of
 * a returned problem.
 */
#include "schema_check.hpp"

#include <map>
#include <mutex>
#include <regex>

namespace quenra::gateway {
namespace {

using nlohmann::json;

bool has_type(const json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  // Goes by how the number is stored: 3 passes, 3.0 is a float and fails, while "number" takes
  // both.
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  return false;
}

// Each pattern is compiled once and kept. The reference stays valid after the lock is released
// because map nodes do not move and nothing is erased, so matching runs outside the mutex.
const std::regex& compiled(const std::string& pattern) {
  static std::mutex mutex;
  static std::map<std::string, std::regex> cache;
  std::lock_guard lock(mutex);
  auto it = cache.find(pattern);
  if (it == cache.end()) it = cache.emplace(pattern, std::regex(pattern, std::regex::ECMAScript)).first;
  return it->second;
}

// Integers are tested first because is_number() is true for them too, and type_name() says
// "number" for both.
std::string json_type_name(const json& value) {
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "number";
  return value.type_name();
}

} // namespace

std::optional<std::string> check_against_schema(const json& schema, const json& value, const std::string& where) {
  if (schema.contains("type")) {
    const auto& type = schema["type"];
    // A list of types passes if one of them fits: ["string", "null"] accepts null.
    bool ok = false;
    if (type.is_string())
      ok = has_type(value, type.get<std::string>());
    else
      for (const auto& t : type) ok |= has_type(value, t.get<std::string>());
    if (!ok)
      return where + ": expected " + (type.is_string() ? type.get<std::string>() : type.dump()) + ", got " +
             json_type_name(value);
  }
  if (schema.contains("enum")) {
    bool found = false;
    for (const auto& option : schema["enum"]) found |= option == value;
    if (!found) return where + ": must be one of " + schema["enum"].dump();
  }
  if (value.is_number()) {
    if (schema.contains("minimum") && value.get<double>() < schema["minimum"].get<double>())
      return where + ": must be at least " + schema["minimum"].dump();
    if (schema.contains("maximum") && value.get<double>() > schema["maximum"].get<double>())
      return where + ": must be at most " + schema["maximum"].dump();
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (schema.contains("minLength") && text.size() < schema["minLength"].get<std::size_t>())
      return where + ": must be at least " + schema["minLength"].dump() + " characters";
    if (schema.contains("maxLength") && text.size() > schema["maxLength"].get<std::size_t>())
      return where + ": must be at most " + schema["maxLength"].dump() + " characters";
    // The pattern may match anywhere in the text: "b" accepts "abc", "^b$" does not.
    if (schema.contains("pattern") && !std::regex_search(text, compiled(schema["pattern"].get<std::string>())))
      return where + ": does not match " + schema["pattern"].get<std::string>();
  }
  if (value.is_array()) {
    if (schema.contains("maxItems") && value.size() > schema["maxItems"].get<std::size_t>())
      return where + ": must have at most " + schema["maxItems"].dump() + " items";
    if (schema.contains("items"))
      for (std::size_t i = 0; i < value.size(); ++i)
        if (auto problem = check_against_schema(schema["items"], value[i], where + "[" + std::to_string(i) + "]"))
          return problem;
  }
  if (value.is_object()) {
    if (schema.contains("required"))
      for (const auto& name : schema["required"])
        if (!value.contains(name.get<std::string>())) return where + "." + name.get<std::string>() + ": missing";
    // A named empty object lets both branches below yield a reference, so the properties are not
    // copied.
    const json no_properties = json::object();
    const auto& properties = schema.contains("properties") ? schema["properties"] : no_properties;
    for (const auto& [key, item] : value.items()) {
      if (properties.contains(key)) {
        if (auto problem = check_against_schema(properties[key], item, where + "." + key)) return problem;
      } else if (schema.contains("additionalProperties")) {
        // Without this keyword, or with true, unknown keys pass; false refuses them, and a schema
        // is applied to their values.
        const auto& extra = schema["additionalProperties"];
        if (extra.is_boolean() && !extra.get<bool>()) return where + "." + key + ": unexpected";
        if (extra.is_object())
          if (auto problem = check_against_schema(extra, item, where + "." + key)) return problem;
      }
    }
    if (schema.contains("minProperties") && value.size() < schema["minProperties"].get<std::size_t>())
      return where + ": must have at least " + schema["minProperties"].dump() + " entries";
  }
  return std::nullopt;
}

} // namespace quenra::gateway
