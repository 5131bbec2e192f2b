#pragma once
// Checks tool arguments against the subset of JSON Schema the catalog uses:
// type, properties, required, additionalProperties, items, minimum, maximum,
// minLength, maxLength, pattern, enum, maxItems.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quenra::gateway {

// The first problem found, naming where it is ("params.position: expected integer"), or nothing.
std::optional<std::string> check_against_schema(const nlohmann::json& schema, const nlohmann::json& value,
                                                const std::string& where = "arguments");

} // namespace quenra::gateway
