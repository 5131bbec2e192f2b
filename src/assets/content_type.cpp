#include "assets/content_type.hpp"

#include <array>
#include <utility>

namespace quenra::assets {

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> by_extension{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".sh", "text/x-shellscript"},
      // The Windows launcher is served as HTML by design of the asset table.
      {".bat", "text/html"},
  }};
  for (const auto& [extension, type] : by_extension) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

} // namespace quenra::assets
