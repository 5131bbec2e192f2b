#pragma once

#include "assets/asset_table.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quenra::app {

struct app_identity {
  std::string identifier; // names the application and its data directories
};

struct window_config {
  std::string label;
  std::string title;
  std::string page; // below the app origin
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
};

struct security_settings {
  std::string content_security_policy; // completed per HTML response with its script digests
};

inline constexpr int window_icon_size = 32; // square, RGBA, 8 bits per channel, rows top to bottom

struct app_context {
  app_identity identity;
  std::vector<window_config> windows;
  security_settings security;
  const assets::asset_table* assets = nullptr;
  std::span<const std::uint8_t> window_icon_rgba;
};

// The policy the page runs under before its digests are added.
std::string base_content_security_policy();

// Assembles the compiled-in configuration. Throws only if that data is itself broken.
app_context build_app_context(const assets::asset_table& assets);

} // namespace quenra::app
