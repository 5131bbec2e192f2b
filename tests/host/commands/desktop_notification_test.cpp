#include "commands/desktop_notification.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using quenra::commands::desktop_notification_provider;
namespace fs = std::filesystem;

// A private session bus for this test process: nothing of the machine's own desktop is touched.
class private_bus {
public:
  private_bus() {
    std::string pattern = (fs::temp_directory_path() / "quenra-bus-XXXXXX").string();
    m_dir = ::mkdtemp(pattern.data());
    const auto config = m_dir / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << (m_dir / "socket").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    m_pid = ::fork();
    if (m_pid == 0) {
      ::execlp("dbus-daemon", "dbus-daemon", "--nofork", ("--config-file=" + config.string()).c_str(), nullptr);
      ::_exit(127);
    }
    address = "unix:path=" + (m_dir / "socket").string();
    for (int i = 0; i < 200 && !fs::exists(m_dir / "socket"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~private_bus() {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    fs::remove_all(m_dir);
  }
  private_bus(const private_bus&) = delete;
  private_bus& operator=(const private_bus&) = delete;

  std::string address;

private:
  fs::path m_dir;
  pid_t m_pid = -1;
};

// A notification service on the bus, answering Notify from a thread of its own.
class notification_service {
public:
  explicit notification_service(const std::string& address) {
    m_thread = std::thread([this, address] { serve(address); });
    std::unique_lock lock(m_mutex);
    m_ready.wait_for(lock, std::chrono::seconds(10), [this] { return m_owned; });
  }
  ~notification_service() {
    g_main_loop_quit(m_loop);
    m_thread.join();
  }
  notification_service(const notification_service&) = delete;
  notification_service& operator=(const notification_service&) = delete;

  // Waits for the first notification: {application, summary, body}.
  std::vector<std::string> received() {
    std::unique_lock lock(m_mutex);
    m_ready.wait_for(lock, std::chrono::seconds(10), [this] { return !m_received.empty(); });
    return m_received;
  }

private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<notification_service*>(data);
    if (std::string_view(method) == "Notify") {
      const gchar *application = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &application, &replaces, &icon, &summary, &body, nullptr,
                    nullptr, nullptr);
      {
        const std::lock_guard lock(self->m_mutex);
        self->m_received = {application, summary, body};
      }
      self->m_ready.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    }
  }

  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    m_loop = g_main_loop_new(context, FALSE);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* reply =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    {
      const std::lock_guard lock(m_mutex);
      m_owned = true;
    }
    m_ready.notify_all();
    g_main_loop_run(m_loop);
    g_dbus_node_info_unref(info);
    g_object_unref(connection);
    g_main_loop_unref(m_loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread m_thread;
  GMainLoop* m_loop = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  bool m_owned = false;
  std::vector<std::string> m_received;
};

TEST(DesktopNotification, RefusesWithoutAServiceAndDeliversToOne) {
  private_bus bus;
  // The provider finds the session bus the way every desktop program does.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  const desktop_notification_provider provider;

  const auto refused = provider.notify("a", "b");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Native notification provider is not configured");

  notification_service service(bus.address);
  const auto delivered = provider.notify("Build finished", "<b>1.1.0</b> & more");
  ASSERT_TRUE(delivered.ok()) << delivered.error();
  EXPECT_EQ(service.received(), (std::vector<std::string>{"Quenra Client", "Build finished", "<b>1.1.0</b> & more"}));
}

} // namespace
