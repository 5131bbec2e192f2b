// The composition root: the one place where the layers meet. It chooses the production pieces
// (the worker pools, the system resolver, the desktop's notification service and download folder,
// the window's transfers) and hands them to the shell, which knows only their interfaces.
#include "composition/run.hpp"

#include "app/app_context.hpp"
#include "app/startup.hpp"
#include "assets/embedded_assets.hpp"
#include "commands/async_runtime.hpp"
#include "commands/host_resolver.hpp"
#include "shell/desktop_folder.hpp"
#include "shell/desktop_notification.hpp"
#include "transfer/gateway_target.hpp"

#include <filesystem>
#include <memory>

namespace quenra {
namespace {

// One page's commands. The notification service is looked for from the start, so that it is known
// by the first call.
shell::page_commands production_page_commands() {
  const std::filesystem::path downloads = shell::download_folder();
  auto transfers = std::make_shared<transfer::transfer_registry>(
      [] { return commands::transfer_runtime().executor(); },
      transfer::gateway_origins(app::base_content_security_policy()), downloads);
  shell::remove_stale_saves(downloads);
  auto gateway_calls =
      std::make_shared<transfer::gateway_client>([] { return commands::transfer_runtime().executor(); },
                                                 transfer::gateway_origins(app::base_content_security_policy()));
  std::shared_ptr<const commands::notification_provider> notifications =
      std::make_shared<shell::desktop_notification_provider>();
  std::shared_ptr<const commands::folder_viewer> folders = std::make_shared<shell::desktop_folder_viewer>(downloads);
  return shell::page_commands{
      .transfers = transfers,
      .gateway_calls = gateway_calls,
      .services =
          [transfers, gateway_calls, notifications, folders] {
            return bridge::command_services{
                .runtime = commands::shared_runtime().executor(),
                .resolver = std::make_shared<commands::system_host_resolver>(),
                .notifications = notifications,
                .component_limits = {},
                .transfers = transfers,
                .gateway_calls = gateway_calls,
                .folders = folders,
            };
          },
  };
}

} // namespace

void run() { run({}); }

void run(const shell::page_ready& on_page_ready) {
  app::start_host(assets::embedded_asset_table(),
                  app::startup_steps{.run_shell = [&on_page_ready](const app::app_context& context) {
                    return shell::run_application(context, production_page_commands, on_page_ready);
                  }});
}

} // namespace quenra
