#pragma once
// JSON answers and the {"error": "..."} shape of every failed request.
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace quenra::gateway {

using json = nlohmann::json;

inline void reply_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

inline void reply_error(httplib::Response& res, int status, const std::string& message) {
    reply_json(res, status, json{{"error", message}});
}

}  // namespace quenra::gateway
