#pragma once
// The loopback-only control API tests use: recorded requests and armed faults.
#include <string_view>

#include "faults.hpp"
#include "http_router.hpp"
#include "request_log.hpp"

namespace quenra::gateway {

inline constexpr std::string_view control_prefix = "/_standin/";

bool is_control_path(std::string_view path);
void add_control_routes(http_router& http, fault_board& faults, request_log& log);

} // namespace quenra::gateway
