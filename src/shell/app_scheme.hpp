#pragma once

#include "app/app_context.hpp"

#include <webkit2/webkit2.h>

namespace quenra::shell {

// Serves the app origin from the compiled-in assets and marks its scheme secure and
// CORS-enabled. `context` must outlive `web_context`.
void register_app_scheme(WebKitWebContext* web_context, const app::app_context& context);

} // namespace quenra::shell
