/*
 * Passes a notification request to whichever provider the caller supplies; the fallback provider
 * here ignores its arguments and fails with a fixed message.
 */
#include "commands/notification.hpp"

namespace quenra::commands {

result<no_value> no_notification_provider::notify(const std::string& /*title*/, const std::string& /*body*/) const {
  return fail(std::string(notification_unavailable));
}

result<no_value> send_native_notification(const notification_provider& provider, const std::string& title,
                                          const std::string& body) {
  return provider.notify(title, body);
}

} // namespace quenra::commands
