#pragma once

#include "bridge/call.hpp"
#include "commands/component_manager.hpp"
#include "commands/folder_viewer.hpp"
#include "commands/host_resolver.hpp"
#include "commands/notification.hpp"
#include "transfer/gateway_client.hpp"
#include "transfer/registry.hpp"

#include <asio/any_io_executor.hpp>

#include <memory>

namespace quenra::bridge {

// What the commands run on and with. Shared, so that a task may outlive the dispatcher.
struct command_services {
  asio::any_io_executor runtime;
  std::shared_ptr<const commands::host_resolver> resolver;
  std::shared_ptr<const commands::notification_provider> notifications;
  commands::component_limits component_limits;
  std::shared_ptr<transfer::transfer_registry> transfers;           // the window's object transfers
  std::shared_ptr<transfer::gateway_client> gateway_calls;          // the page's gateway calls
  std::shared_ptr<const commands::folder_viewer> folders = nullptr; // none: showing it is refused
};

class dispatcher {
public:
  explicit dispatcher(command_services services);

  // Routes a call by its exact name. False (and the responder untouched) for an unknown name.
  // Never blocks on an asynchronous command.
  bool dispatch(call& incoming) const;

  // Dispatches, and rejects an unknown name with "Command {} not found".
  void deliver(call incoming) const;

private:
  command_services m_services;
};

} // namespace quenra::bridge
