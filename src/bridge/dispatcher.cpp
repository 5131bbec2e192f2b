/*
 * Routes a page call by its command name and sees that its promise is settled. Quick commands run
 * inline on the caller's thread; ping_gateway and manage_component are posted to the runtime along
 * with their argument decoding. Names not matched here are offered in turn to the transfer,
 * gateway and service dispatchers, and deliver rejects what none of them takes. Argument errors go
 * to the responder, so such a call still counts as handled.
 */
#include "bridge/dispatcher.hpp"

#include "bridge/arguments.hpp"
#include "bridge/gateway_request_command.hpp"
#include "bridge/records_json.hpp"
#include "bridge/settle.hpp"
#include "bridge/service_commands.hpp"
#include "bridge/transfer_commands.hpp"
#include "commands/async_runtime.hpp"
#include "commands/ping_gateway.hpp"
#include "commands/system_info.hpp"

#include <asio/post.hpp>

namespace quenra::bridge {
namespace {

// The callback holds its own share of the responder, because the outcome may arrive after the task
// has been destroyed.
void run_ping_gateway(const command_services& services, call& task) {
  auto endpoint = take_string_argument(task.arguments, "ping_gateway", "endpoint");
  if (!endpoint.ok()) return task.reply->reject(endpoint.error());
  commands::ping_gateway(
      services.runtime, services.resolver, std::move(endpoint.value()),
      [reply = task.reply](commands::result<commands::ping_result> outcome) { settle(*reply, outcome); });
}

// Arguments are checked in order and the first failure ends the call, so with both missing only
// "name" is reported. The promise is then rejected once and the command never starts.
void run_manage_component(const command_services& services, call& task) {
  auto name = take_string_argument(task.arguments, "manage_component", "name");
  if (!name.ok()) return task.reply->reject(name.error());
  auto action = take_string_argument(task.arguments, "manage_component", "action");
  if (!action.ok()) return task.reply->reject(action.error());
  commands::manage_component(
      services.runtime, std::move(name.value()), std::move(action.value()),
      [reply = task.reply](commands::result<commands::component_status> outcome) { settle(*reply, outcome); },
      services.component_limits);
}

// Runs inline on the thread that called dispatch. Success carries no data, so the promise resolves
// with the JSON text "null".
void run_send_native_notification(const command_services& services, call& incoming) {
  auto title = take_string_argument(incoming.arguments, "send_native_notification", "title");
  if (!title.ok()) return incoming.reply->reject(title.error());
  auto body = take_string_argument(incoming.arguments, "send_native_notification", "body");
  if (!body.ok()) return incoming.reply->reject(body.error());
  auto outcome = commands::send_native_notification(*services.notifications, title.value(), body.value());
  if (!outcome.ok()) return incoming.reply->reject(outcome.error());
  incoming.reply->resolve("null");
}

// Inline, on the caller's (the main) thread, where the desktop is asked.
void run_show_download_folder(const command_services& services, call& incoming) {
  if (!services.folders) return incoming.reply->reject(std::string(commands::folder_viewer_unavailable));
  settle(*incoming.reply, services.folders->show_download_folder());
}

} // namespace

dispatcher::dispatcher(command_services services) : m_services(std::move(services)) {}

// True means the call was taken, not that it succeeded: a rejected argument also returns true. A
// caller that gets true must not use the call again, since it may have been moved from.
bool dispatcher::dispatch(call& incoming) const {
  const std::string& name = incoming.command;
  if (name == "get_system_info") {
    // Wrapped in a result so that settle can treat it like the commands that can fail.
    settle(*incoming.reply, commands::result<commands::system_info>(commands::get_system_info()));
    return true;
  }
  if (name == "send_native_notification") {
    run_send_native_notification(m_services, incoming);
    return true;
  }
  if (name == "show_download_folder") {
    run_show_download_folder(m_services, incoming);
    return true;
  }
  if (name == "ping_gateway" || name == "manage_component") {
    // Argument decoding and the command itself run on the runtime, never on the caller's thread.
    asio::post(m_services.runtime, [services = m_services, task = std::move(incoming)]() mutable {
      if (task.command == "ping_gateway") {
        run_ping_gateway(services, task);
      } else {
        run_manage_component(services, task);
      }
    });
    return true;
  }
  // Each dispatcher reports whether it took the call, and the next is asked only after a refusal;
  // the last answer becomes the result of dispatch.
  if (dispatch_transfer_command(m_services.transfers, incoming)) return true;
  if (dispatch_gateway_request(m_services.gateway_calls, incoming)) return true;
  return dispatch_service_command(m_services, incoming);
}

// Rejecting here relies on dispatch leaving the call and its responder untouched when it returns
// false; otherwise the promise could be settled twice or the reply pointer be gone.
void dispatcher::deliver(call incoming) const {
  if (!dispatch(incoming)) incoming.reply->reject("Command " + incoming.command + " not found");
}

} // namespace quenra::bridge
