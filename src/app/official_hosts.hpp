#pragma once

#include <string_view>

// The deployment's official hosts and the application identifier: the one place that names them.
namespace quenra::app {

inline constexpr std::string_view official_web_app_host = "app.quenra.network";
inline constexpr std::string_view second_official_web_host = "node.quenra.network";
inline constexpr std::string_view official_mcp_host = "mcp.quenra.network";
inline constexpr std::string_view application_identifier = "network.quenra.client";

} // namespace quenra::app
