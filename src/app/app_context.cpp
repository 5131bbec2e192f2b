/*
 * Assembles the start-up description of the application: its identity, the main window, the
 * content security policy, the assets and the icon. The icon is checked before anything is filled
 * in, so a wrong size stops the start with an exception and no half-built context gets out.
 */
#include "app/app_context.hpp"

#include "app/official_hosts.hpp"
#include "app/window_icon.hpp"

#include <stdexcept>

namespace quenra::app {
namespace {

std::string https(std::string_view host) { return "https://" + std::string{host}; }

} // namespace

// Directives are separated by "; " and sources within one by a blank. connect-src comes last, so a
// host appended at the end joins its list.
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
  const std::span<const std::uint8_t> icon = window_icon_rgba();
  // Four bytes per pixel: 32 x 32 x 4 = 4096. The size_t operand makes the product the same type
  // as size().
  if (icon.size() != std::size_t{window_icon_size} * window_icon_size * 4) {
    throw std::runtime_error("window icon must be 32 x 32 RGBA pixels");
  }

  app_context context;
  context.identity = app_identity{.identifier = std::string{application_identifier}};
  context.windows.push_back(window_config{
      .label = "main",
      .title = "Quenra 统一图形客户端",
      .page = "index.html",
      .width = 1240,
      .height = 820,
      .min_width = 360,
      .min_height = 520,
  });
  context.security = security_settings{.content_security_policy = base_content_security_policy()};
  // Only the address is kept, so the asset table must outlive the context.
  context.assets = &assets;
  context.window_icon_rgba = icon;
  return context;
}

} // namespace quenra::app
