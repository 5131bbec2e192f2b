#pragma once
// JSON answers and the {"error": "..."} shape of every failed request.
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "json_text.hpp"

namespace quenra::gateway {

using json = nlohmann::json;

// With the charset named, the HTTP library leaves answers uncompressed: browsers offer Brotli,
// and compressing every 40 KB chunk answer at Brotli's default quality costs ~70 ms a request.
inline constexpr const char* json_content_type = "application/json; charset=utf-8";

inline void reply_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(json_text(body, json::error_handler_t::replace), json_content_type);
}

inline void reply_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, status, json{{"error", message}});
}

} // namespace quenra::gateway
