/*
 * Registers the four package tools on a tool_registry. Their handlers are thin: they copy the
 * call's arguments out of JSON, hand them to the shared package_store and turn its outcome into a
 * tool_result. A digest answered by the build tool is what the staging and info tools take to find
 * that package again.
 */
#include "package_tools.hpp"

namespace quenra::gateway {

// The handlers keep a reference to packages, so it must outlive the registered tools. The local
// schemas are copied into the tool descriptions and may end with this function.
void add_package_tools(tool_registry& registry, package_store& packages) {
  // The JSON library reads a braced list of pairs that start with a string as an object, and other
  // lists as arrays. Hence this is an object, while {"digest", "authority"} further down becomes
  // an array of two names.
  json name_schema = {{"type", "string"}, {"minLength", 1}, {"maxLength", 128}, {"description", "package id"}};
  json version_schema = {{"type", "string"}, {"minLength", 1}, {"maxLength", 64}, {"description", "package version"}};
  json digest_schema = {{"type", "string"}, {"pattern", digest_pattern}, {"description", "package digest"}};
  registry.add({
      "pakko_package_build_references",
      "Build reference package",
      "Builds a v2 package that references stored pakko objects; answers its digest and publisher.",
      params_schema({{"name", name_schema},
                     {"version", version_schema},
                     {"files",
                      {{"type", "object"},
                       {"description", "path inside the package -> object manifest_digest"},
                       {"minProperties", 1},
                       {"additionalProperties", {{"type", "string"}, {"pattern", digest_pattern}}}}},
                     {"dependencies", {{"type", "array"}, {"maxItems", 64}, {"items", {{"type", "string"}}}}}},
                    {"name", "version", "files", "dependencies"}),
      true,
      [&packages](const tool_call& call) {
        const auto& p = call.arguments["params"];
        // The conversion to a std::map sorts the files by path, so their order in the call does
        // not matter; the dependencies keep the order given.
        package_request request{p["name"].get<std::string>(), p["version"].get<std::string>(),
                                p["files"].get<std::map<std::string, std::string>>(),
                                p["dependencies"].get<std::vector<std::string>>()};
        auto record = packages.build_references(request);
        return record.ok() ? tool_result::success(record.value()) : tool_result::failure(record.error());
      },
  });
  // Unlike the other tools with arguments, this one takes digest and authority at the top level,
  // not inside params. That is why its schema is written out and not built by params_schema.
  registry.add({
      "pakko_package_stage_native",
      "Stage native package",
      "Checks a native package (publisher, stored files, ZIP signature) and stages it; nothing is installed.",
      {{"type", "object"},
       {"properties",
        {{"digest", digest_schema},
         {"authority", {{"type", "string"}, {"minLength", 1}, {"description", "expected publisher DID"}}}}},
       {"required", {"digest", "authority"}}},
      true,
      [&packages](const tool_call& call) {
        // Read straight from arguments, to match the schema above.
        auto staging = packages.stage_native(call.arguments["digest"].get<std::string>(),
                                             call.arguments["authority"].get<std::string>());
        return staging.ok() ? tool_result::success(staging.value()) : tool_result::failure(staging.error());
      },
  });
  registry.add({
      "pakko_list_packages",
      "List packages",
      "Lists reference packages and staged native packages.",
      params_schema(json::object(), {}),
      false,
      [&packages](const tool_call&) { return tool_result::success(packages.list()); },
  });
  registry.add({
      "pakko_package_info",
      "Package info",
      "Answers the record of one package.",
      params_schema({{"digest", digest_schema}}, {"digest"}),
      false,
      [&packages](const tool_call& call) {
        auto record = packages.find(call.arguments["params"]["digest"].get<std::string>());
        return record.ok() ? tool_result::success(record.value()) : tool_result::failure(record.error());
      },
  });
}

} // namespace quenra::gateway
