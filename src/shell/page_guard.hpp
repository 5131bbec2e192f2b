#pragma once

#include <webkit2/webkit2.h>

namespace quenra::shell {

// Keeps the web view on the app origin, so no page of another origin ever runs in the
// window (and so none can reach the command bridge): other navigations and new-window
// requests are refused, a followed web link opens in the system's browser instead, a
// dropped file does not replace the page, and every permission request is denied.
void guard_page(WebKitWebView* view);

} // namespace quenra::shell
