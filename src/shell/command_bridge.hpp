#pragma once

#include "bridge/dispatcher.hpp"
#include "transfer/registry.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

namespace quenra::shell {

// What one page's native calls are answered with; composed outside the shell (see run()).
struct page_commands {
  // Served on the app origin's transfer paths and cancelled with the page.
  std::shared_ptr<transfer::transfer_registry> transfers;
  // The page's gateway calls on kept connections, closed with the page.
  std::shared_ptr<transfer::gateway_client> gateway_calls;
  // Built at the page's first call, since building them starts the worker pool.
  std::function<bridge::command_services()> services;
};

// Gives each new page its commands.
using page_commands_factory = std::function<page_commands()>;

// Puts the page's native call function, `window.__QUENRA__.invoke(command, args)`, into the web
// view and routes its calls to a dispatcher over `commands`. Only the app origin's page may call.
// Called once, right after the web view is created and before it loads.
void install_command_bridge(WebKitWebView* view, page_commands commands);

} // namespace quenra::shell
