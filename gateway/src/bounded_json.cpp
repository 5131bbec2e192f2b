#include "bounded_json.hpp"

namespace quenra::gateway {
namespace {

struct too_deep {};

} // namespace

parsed_json parse_bounded_json(std::string_view text) {
  // The parser itself keeps its levels on a heap stack; the callback stops it at the first
  // container past the limit, before anything deeper is built.
  auto guard = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    bool opens =
        event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= max_json_depth) throw too_deep{};
    return true;
  };
  parsed_json parsed;
  try {
    parsed.value = nlohmann::json::parse(text, guard, false);
  } catch (const too_deep&) {
    parsed.result = parsed_json::verdict::too_deep;
    return parsed;
  }
  parsed.result = parsed.value.is_discarded() ? parsed_json::verdict::not_json : parsed_json::verdict::ok;
  return parsed;
}

const char* parse_problem_text(parsed_json::verdict result) {
  switch (result) {
  case parsed_json::verdict::too_deep:
    return "request body nests arrays or objects more than 64 levels deep";
  case parsed_json::verdict::not_json:
    return "request body is not valid JSON";
  case parsed_json::verdict::ok:
    break;
  }
  return "";
}

} // namespace quenra::gateway
