#pragma once

#include "assets/asset_table.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenra::app {

struct semantic_version {
  int major = 0;
  int minor = 0;
  int patch = 0;
  bool operator==(const semantic_version&) const = default;
};

// "MAJOR.MINOR.PATCH" with decimal numbers and nothing else.
std::optional<semantic_version> parse_semantic_version(std::string_view text);

struct app_identity {
  std::string product_name;
  std::string version_text;
  semantic_version version;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
  std::vector<std::string> bundle_icons;
  std::string frontend_dir; // relative to the host's configuration directory; compiled in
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
  std::string content_security_policy;
  bool policy_completion = true;
  bool freeze_prototype = false;
};

// The grant for the shell's own page facilities: the default set, to one window, for pages
// of the app origin only.
struct page_permission {
  std::string window_label;
  std::string facility_set;
  bool app_origin_only = true;
};

inline constexpr int window_icon_size = 32; // square, RGBA, 8 bits per channel, rows top to bottom

struct app_context {
  app_identity identity;
  std::vector<window_config> windows;
  security_settings security;
  std::vector<page_permission> permissions;
  const assets::asset_table* assets = nullptr;
  std::span<const std::uint8_t> window_icon_rgba;
  bool page_global_interface = true;
};

// The policy the page runs under before its digests are added.
std::string base_content_security_policy();

// Assembles the compiled-in configuration. Throws only if that data is itself broken.
app_context build_app_context(const assets::asset_table& assets);

} // namespace quenra::app
