#include "shell/font_stacks_sheet.hpp"

#include "fonts/family_lookup.hpp"
#include "fonts/font_stacks.hpp"

namespace quenra::shell {
namespace {

// The style sheet every page of the client links.
constexpr std::string_view page_style_sheet = "/style.css";

} // namespace

std::optional<std::string> trimmed_font_stacks(const assets::asset_table& assets) {
  const std::optional<std::string> css = assets::lookup_asset(assets, page_style_sheet);
  if (!css) return std::nullopt;
  // Held for the whole question, so that a configuration reloaded meanwhile cannot go away under it.
  FcConfig* config = FcConfigReference(nullptr);
  if (!config) return std::nullopt;
  std::optional<std::string> sheet =
      fonts::trimmed_stacks_css(fonts::find_font_stacks(*css),
                                [config](std::string_view name) { return fonts::engine_finds_family(config, name); });
  FcConfigDestroy(config);
  return sheet;
}

void add_font_stacks_sheet(WebKitWebView* view, const std::string& css) {
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view), sheet);
  webkit_user_style_sheet_unref(sheet);
}

} // namespace quenra::shell
