#pragma once
// JSON answers and the {"error": "..."} shape of every failed request.
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "json_text.hpp"

namespace quenra::gateway {

using json = nlohmann::json;

// Named with its charset, so that every reader takes the text as UTF-8.
inline constexpr const char* json_content_type = "application/json; charset=utf-8";

inline void reply_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(json_text(body, json::error_handler_t::replace), json_content_type);
}

inline void reply_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, status, json{{"error", message}});
}

} // namespace quenra::gateway
