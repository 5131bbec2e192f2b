#pragma once

#include <webkit2/webkit2.h>

namespace quenra::shell {

// Puts the page's native call function, `window.__QUENRA__.invoke(command, args)`, into the web
// view and routes its calls to the command dispatcher. Only the app origin's page may call.
// Called once, right after the web view is created and before it loads.
void install_command_bridge(WebKitWebView* view);

} // namespace quenra::shell
