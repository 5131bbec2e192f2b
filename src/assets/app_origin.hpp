#pragma once

#include <string_view>

namespace quenra::assets {

// The private origin the page is served from; registered secure and CORS-enabled.
inline constexpr std::string_view app_scheme = "quenra";
inline constexpr std::string_view app_origin = "quenra://localhost";

// True when the URI names a resource of the app origin (and nothing that merely starts like it).
bool is_app_origin_uri(std::string_view uri);

enum class navigation_verdict {
  load,            // the app's own page: let the web view go there
  open_in_browser, // a web link: hand it to the system's default browser
  refuse,          // anything else (file drops, other schemes, scripted redirects)
};

// What the window does with a navigation or new-window request for `uri`.
// Only a link the user followed is handed to the browser.
navigation_verdict judge_navigation(std::string_view uri, bool followed_link);

} // namespace quenra::assets
