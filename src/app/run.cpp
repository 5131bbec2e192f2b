/*
 * Starts the host with the embedded assets and the real window shell, keeping the default context
 * builder and thread creator.
 */
#include "app/run.hpp"

#include "app/startup.hpp"
#include "assets/embedded_assets.hpp"
#include "shell/application.hpp"

namespace quenra::app {

void run() {
  start_host(assets::embedded_asset_table(),
             startup_steps{.run_shell = [](const app_context& context) { return shell::run_application(context); }});
}

} // namespace quenra::app
