#include "app/app_context.hpp"

#include "app/official_hosts.hpp"
#include "app/window_icon.hpp"

#include <charconv>
#include <stdexcept>

namespace quenra::app {
namespace {

constexpr std::string_view version_text = "1.1.0";

bool parse_number(std::string_view text, int& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size();
}

std::string https(std::string_view host) { return "https://" + std::string{host}; }

} // namespace

std::optional<semantic_version> parse_semantic_version(std::string_view text) {
  const std::size_t first = text.find('.');
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  semantic_version version;
  if (!parse_number(text.substr(0, first), version.major) ||
      !parse_number(text.substr(first + 1, second - first - 1), version.minor) ||
      !parse_number(text.substr(second + 1), version.patch)) {
    return std::nullopt;
  }
  return version;
}

std::string base_content_security_policy() {
  // The command bridge travels through a WebKit user script and script-message handler,
  // which this policy does not govern: it needs no connect-src source and no digests.
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; "
         "media-src 'self' blob:; "
         "connect-src 'self' " +
         https(second_official_web_host) + " wss://" + std::string{second_official_web_host} +
         " http://127.0.0.1:8185 " + https(official_mcp_host) + " " + https(official_web_app_host);
}

app_context build_app_context(const assets::asset_table& assets) {
  const std::optional<semantic_version> version = parse_semantic_version(version_text);
  if (!version) throw std::runtime_error("invalid application version \"" + std::string{version_text} + "\"");

  const std::span<const std::uint8_t> icon = window_icon_rgba();
  if (icon.size() != std::size_t{window_icon_size} * window_icon_size * 4) {
    throw std::runtime_error("window icon must be 32 x 32 RGBA pixels");
  }

  app_context context;
  context.identity = app_identity{
      .product_name = "Quenra Client",
      .version_text = std::string{version_text},
      .version = *version,
      .identifier = std::string{application_identifier},
      .package_name = "quenra-gui-native",
      .authors = "Quenra Project Team",
      .description = "Quenra Native Desktop and Mobile Client",
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"},
      .frontend_dir = "../dist",
  };
  context.windows.push_back(window_config{
      .label = "main",
      .title = "Quenra 统一图形客户端",
      .page = "index.html",
      .width = 1240,
      .height = 820,
      .min_width = 360,
      .min_height = 520,
  });
  context.security = security_settings{
      .content_security_policy = base_content_security_policy(),
      .policy_completion = true,
      .freeze_prototype = false,
  };
  context.permissions.push_back(page_permission{.window_label = "main", .facility_set = "default"});
  context.assets = &assets;
  context.window_icon_rgba = icon;
  return context;
}

} // namespace quenra::app
