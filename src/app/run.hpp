#pragma once

namespace quenra::app {

// The host's entry: builds the application context, opens the window and runs until it
// closes. Returns only on a normal quit; every failure ends the process with status 101.
void run();

} // namespace quenra::app
