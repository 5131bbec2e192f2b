#pragma once

#include "app/app_context.hpp"
#include "shell/gobject_ptr.hpp"

#include <webkit2/webkit2.h>

namespace quenra::shell {

// A web context whose data (local storage and the rest) persists in the user's data
// directory under the application identifier, and which serves the app origin.
gobject_ptr<WebKitWebContext> create_web_context(const app::app_context& context);

} // namespace quenra::shell
