#pragma once

#include "commands/notification.hpp"

#include <memory>

typedef struct _GDBusConnection GDBusConnection;

namespace quenra::commands {

// Shows notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Refuses, like a build without a provider, when no session bus is reachable
// or no service owns or can be started for that name. Returns at once: the notification itself
// is sent without waiting for the service's answer. Call on the main thread.
class desktop_notification_provider final : public notification_provider {
public:
  result<no_value> notify(const std::string& title, const std::string& body) const override;

private:
  struct connection_unref {
    void operator()(GDBusConnection* connection) const;
  };
  // Kept open: a message sent on a connection that is then dropped may never leave.
  mutable std::unique_ptr<GDBusConnection, connection_unref> m_bus;
};

} // namespace quenra::commands
