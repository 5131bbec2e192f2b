#pragma once

#include <webkit2/webkit2.h>

namespace quenra::shell {

// Puts the page's native call function into the web view and routes its calls to the
// command dispatcher. Called once, right after the web view is created and before it loads.
void install_command_bridge(WebKitWebView* view);

} // namespace quenra::shell
