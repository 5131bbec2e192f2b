#pragma once

#include "assets/asset_table.hpp"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace quenra::shell {

// A user style sheet that trims the font stacks of the page's style sheet to the names this
// machine has a font for (see fonts::trimmed_stacks_css); nothing when none would be dropped.
std::optional<std::string> trimmed_font_stacks(const assets::asset_table& assets);

// Adds that style sheet to the view's pages, ahead of the page's first style.
void add_font_stacks_sheet(WebKitWebView* view, const std::string& css);

} // namespace quenra::shell
