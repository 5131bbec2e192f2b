#pragma once

#include "shell/application.hpp"

namespace quenra {

// The host's entry: builds the application context, opens the window and runs until it
// closes. Returns only on a normal quit; every failure ends the process with status 101.
void run();

// The same host, with `on_page_ready` called for each page's web view (tools built on the host).
void run(const shell::page_ready& on_page_ready);

} // namespace quenra
