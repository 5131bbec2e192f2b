#pragma once
// Cross-origin access for the client's origins only: the host's app origin and loopback pages.
#include <string_view>

#include <httplib.h>

namespace quenra::gateway {

bool is_client_origin(std::string_view origin);
// Adds Access-Control-Allow-Origin (echoing the origin) and Vary when the origin is a client's.
void add_cors_headers(const httplib::Request& req, httplib::Response& res);
// Answers an OPTIONS preflight; the allow-origin header itself comes from add_cors_headers.
void answer_preflight(const httplib::Request& req, httplib::Response& res);

} // namespace quenra::gateway
