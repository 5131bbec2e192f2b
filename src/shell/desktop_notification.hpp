#pragma once

#include "commands/notification.hpp"

#include <memory>

namespace quenra::shell {

// Shows notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Nothing here waits on the bus: it is joined, and the service watched, in
// the background on the default main context (the window's), each step under a short limit. A request is answered at
// once from what is known by then: delivered (sent without waiting for the service's reply) while the service is known
// to be there or to be startable on demand, and refused, like a build without a provider, while there is no bus, the
// bus or the service is gone, or it is not known yet. A refusal while no bus is joined starts a new attempt. Create and
// use on the thread that runs that context; it may be destroyed anywhere.
class desktop_notification_provider final : public commands::notification_provider {
public:
  enum class service_state { finding_out, absent, present };

  desktop_notification_provider();
  ~desktop_notification_provider() override;
  desktop_notification_provider(const desktop_notification_provider&) = delete;
  desktop_notification_provider& operator=(const desktop_notification_provider&) = delete;

  commands::result<commands::no_value> notify(const std::string& title, const std::string& body) const override;

  // What is known of the service right now.
  service_state state() const;

private:
  class bus_watch;
  struct watch_release {
    void operator()(bus_watch* watch) const;
  };
  std::unique_ptr<bus_watch, watch_release> m_watch;
};

} // namespace quenra::shell
