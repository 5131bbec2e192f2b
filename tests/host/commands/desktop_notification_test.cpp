/*
 * Checks a desktop notification provider against buses the tests create themselves: a real daemon,
 * one that is stopped and replaced, and a socket that never speaks. Each test points
 * DBUS_SESSION_BUS_ADDRESS at its bus before constructing the provider, then turns the default
 * GLib context until the provider reports the awaited state. The fake service runs its own main
 * loop on a second thread, so it can take Notify while the test thread is busy, and hands the
 * arguments back under a mutex. Providers and services are declared after the bus they use, so
 * they are destroyed before it.
 */
#include "shell/desktop_notification.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using quenra::shell::desktop_notification_provider;
namespace fs = std::filesystem;

// A private session bus for this test process: nothing of the machine's own desktop is touched.
class private_bus {
public:
  // Starts the daemon and waits up to 2 s (200 polls of 10 ms) for its socket file, since a client
  // connecting earlier would find nothing to connect to.
  private_bus() {
    std::string pattern = (fs::temp_directory_path() / "quenra-bus-XXXXXX").string();
    m_dir = ::mkdtemp(pattern.data());
    const auto config = m_dir / "bus.conf";
    // The temporary stream is closed at the end of this statement, so the configuration is
    // complete on disk before the fork.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << (m_dir / "socket").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    m_pid = ::fork();
    // If exec fails the child must leave through _exit: returning would run the rest of the tests
    // a second time in the copy.
    if (m_pid == 0) {
      ::execlp("dbus-daemon", "dbus-daemon", "--nofork", ("--config-file=" + config.string()).c_str(), nullptr);
      ::_exit(127);
    }
    address = "unix:path=" + (m_dir / "socket").string();
    for (int i = 0; i < 200 && !fs::exists(m_dir / "socket"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reaping the daemon before deleting the directory means it no longer uses the socket there, and
  // leaves no zombie behind.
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
  enum class reply { at_once, never };

  // Returns once the serving thread has set m_owned, or after 10 s. m_loop is assigned before that
  // flag is set under the mutex, so the destructor sees a valid loop.
  notification_service(const std::string& address, reply replies) : m_replies(replies) {
    m_thread = std::thread([this, address] { serve(address); });
    std::unique_lock lock(m_mutex);
    m_ready.wait_for(lock, std::chrono::seconds(10), [this] { return m_owned; });
  }
  // Quitting the loop lets serve() fall through to its own cleanup; the join keeps the members
  // alive until that is done.
  ~notification_service() {
    g_main_loop_quit(m_loop);
    m_thread.join();
  }
  notification_service(const notification_service&) = delete;
  notification_service& operator=(const notification_service&) = delete;

  // Waits for the first notification: {application, summary, body}.
  std::vector<std::string> received() {
    // The predicate also covers a notification that arrived before this call. After 10 s without
    // one, the result is an empty vector.
    std::unique_lock lock(m_mutex);
    m_ready.wait_for(lock, std::chrono::seconds(10), [this] { return !m_received.empty(); });
    return m_received;
  }

private:
  // Runs on the serving thread, inside its main loop, because the object is registered while that
  // thread's context is the default.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<notification_service*>(data);
    if (std::string_view(method) == "Notify") {
      const gchar *application = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      // The "&s" formats borrow pointers into the parameters instead of copying, so the strings
      // are copied into m_received before the handler returns. The null pointers skip the actions,
      // hints and timeout.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &application, &replaces, &icon, &summary, &body, nullptr,
                    nullptr, nullptr);
      {
        const std::lock_guard lock(self->m_mutex);
        self->m_received = {application, summary, body};
      }
      self->m_ready.notify_all();
      // Returning a value consumes the invocation. In the other case the reference stays with
      // m_unanswered, which only the serving thread touches and which therefore needs no lock.
      if (self->m_replies == reply::at_once) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
      } else {
        self->m_unanswered.push_back(invocation); // answered by nobody; dropped at the end
      }
    }
  }

  void serve(const std::string& address) {
    // A context of its own keeps Notify calls off the default context, which the test thread
    // iterates; otherwise the service would answer only while the test was turning its loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    m_loop = g_main_loop_new(context, FALSE);
    // The message bus flag makes GDBus send the Hello call that a bus demands before it accepts
    // other messages.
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
    // The object is registered before the name is requested, so whoever sees the name appear can
    // already call Notify.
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
    // The loop has ended, so no handler can add to the list any more; this gives up the references
    // held for calls left without a reply.
    for (GDBusMethodInvocation* invocation : m_unanswered) g_object_unref(invocation);
    g_dbus_node_info_unref(info);
    g_object_unref(connection);
    g_main_loop_unref(m_loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  reply m_replies;
  std::vector<GDBusMethodInvocation*> m_unanswered;
  std::thread m_thread;
  GMainLoop* m_loop = nullptr;
  // Guards m_owned and m_received, the two members both threads use while the loop runs; m_ready
  // signals a change to either.
  std::mutex m_mutex;
  std::condition_variable m_ready;
  bool m_owned = false;
  std::vector<std::string> m_received;
};

// A socket where a session bus should be that accepts connections and never says a word, as a
// hung bus daemon would. After `let_go_after` it closes them and stops listening, so that a
// caller blocked on it comes back at last.
class silent_bus {
public:
  // Binds and listens before starting the thread, so a client can connect as soon as the
  // constructor returns. The countdown also starts here, not at the first connection.
  explicit silent_bus(std::chrono::milliseconds let_go_after) {
    std::string pattern = (fs::temp_directory_path() / "quenra-silent-bus-XXXXXX").string();
    m_dir = ::mkdtemp(pattern.data());
    const std::string path = (m_dir / "socket").string();
    address = "unix:path=" + path;
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // At most size minus one bytes are copied into the zeroed structure, which keeps the path
    // null-terminated.
    path.copy(where.sun_path, sizeof(where.sun_path) - 1);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&where), sizeof(where));
    ::listen(m_listener, 16);
    m_thread = std::thread([this, let_go_after] { serve(std::chrono::steady_clock::now() + let_go_after); });
  }
  // The serving loop looks at m_stop at least about every 10 ms, so the join is short even when
  // the let-go time is far off.
  ~silent_bus() {
    m_stop = true;
    m_thread.join();
    fs::remove_all(m_dir);
  }
  silent_bus(const silent_bus&) = delete;
  silent_bus& operator=(const silent_bus&) = delete;

  int accepted() const { return m_accepted; }
  bool let_go() const { return m_let_go; }

  std::string address;

private:
  void serve(std::chrono::steady_clock::time_point let_go_at) {
    std::vector<int> held;
    while (!m_stop && std::chrono::steady_clock::now() < let_go_at) {
      // The 10 ms timeout lets the loop notice the deadline or m_stop when nobody connects; a bare
      // accept would block past both.
      pollfd waiting{m_listener, POLLIN, 0};
      if (::poll(&waiting, 1, 10) == 1) {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
          // Connections stay open on purpose: closing one would show the client an end of stream,
          // not silence.
          held.push_back(connection);
          ++m_accepted;
        }
      }
    }
    // Set before any descriptor is closed, so a caller released by the closing already sees
    // let_go() as true.
    m_let_go = true;
    // Later callers are refused outright.
    ::close(m_listener);
    for (const int connection : held) ::close(connection);
  }

  fs::path m_dir;
  int m_listener = -1;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_let_go{false};
  std::atomic<int> m_accepted{0};
};

// Runs this thread's loop until the provider knows whether the service is there.
desktop_notification_provider::service_state learned(const desktop_notification_provider& provider,
                                                     desktop_notification_provider::service_state awaited) {
  // Gives up after 10 s and returns whatever state holds then, so a failed wait shows up in the
  // caller's assertion. The iteration doesn't block, which keeps the deadline checked even when no
  // event arrives.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (provider.state() != awaited && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return provider.state();
}

// Counts turns of the loop; a tick that doesn't come means something blocked the thread.
gboolean count_tick(gpointer ticks) {
  ++*static_cast<int*>(ticks);
  return G_SOURCE_CONTINUE;
}

TEST(DesktopNotification, ASilentBusHoldsUpNeitherTheCallNorTheLoop) {
  silent_bus bus(std::chrono::seconds(5));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  // The window's loop, on this thread: a tick every 10 ms.
  int ticks = 0;
  // Besides counting, the timer wakes the blocking iterations below. Fifty ticks take about 500
  // ms, well short of the 5 s after which the bus lets go, so reaching them first proves the loop
  // kept running.
  const guint ticker = g_timeout_add(10, count_tick, &ticks);

  const desktop_notification_provider provider;
  const auto first = provider.notify("a", "b");
  const auto second = provider.notify("c", "d");
  EXPECT_FALSE(bus.let_go()) << "the call waited for the silent bus";
  for (const auto* outcome : {&first, &second}) {
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error(), "Native notification provider is not configured");
  }

  while (ticks < 50 && !bus.let_go()) g_main_context_iteration(nullptr, TRUE);
  EXPECT_FALSE(bus.let_go()) << "the loop stood still while the bus was silent (" << ticks << " ticks)";
  EXPECT_GE(bus.accepted(), 1) << "the bus was never tried";
  // The timer holds a pointer to the local counter and would otherwise keep firing during later
  // iterations.
  g_source_remove(ticker);

  // The attempt is given up within its limit, while the bus is still silent.
  using state = desktop_notification_provider::service_state;
  // learned() may wait 10 s, longer than the bus stays silent, so only the check after it shows
  // that the state was reached before the bus let go.
  EXPECT_EQ(learned(provider, state::absent), state::absent);
  EXPECT_FALSE(bus.let_go()) << "the attempt waited for the bus to let go";
}

TEST(DesktopNotification, RefusesWithoutAServiceAndDeliversToOne) {
  using state = desktop_notification_provider::service_state;
  private_bus bus;
  // The provider finds the session bus the way every desktop program does.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  const desktop_notification_provider provider;
  // The daemon is running but nobody owns the notification name, so absent here means no service,
  // not no bus.
  ASSERT_EQ(learned(provider, state::absent), state::absent);

  const auto refused = provider.notify("a", "b");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Native notification provider is not configured");

  // A service that takes notifications and never replies: nothing waits for a reply.
  notification_service service(bus.address, notification_service::reply::never);
  ASSERT_EQ(learned(provider, state::present), state::present);
  const auto delivered = provider.notify("Build finished", "<b>1.1.0</b> & more");
  ASSERT_TRUE(delivered.ok()) << delivered.error();
  // The markup characters in the body must arrive unchanged, next to the application name the
  // provider supplies itself.
  EXPECT_EQ(service.received(), (std::vector<std::string>{"Quenra Client", "Build finished", "<b>1.1.0</b> & more"}));
}

TEST(DesktopNotification, ABusThatGoesAwayIsJoinedAgain) {
  using state = desktop_notification_provider::service_state;
  // The optional lets the test destroy the daemon midway and put another, with a new directory and
  // address, in its place while the provider lives on.
  std::optional<private_bus> bus(std::in_place);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address.c_str(), 1);
  const desktop_notification_provider provider;
  {
    // The inner scope ends the service's connection before the daemon is stopped.
    notification_service service(bus->address, notification_service::reply::at_once);
    ASSERT_EQ(learned(provider, state::present), state::present);
  }
  bus.reset();
  ASSERT_EQ(learned(provider, state::absent), state::absent);

  // A refusal while no bus is joined starts a new attempt, which finds the new bus.
  bus.emplace();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address.c_str(), 1);
  EXPECT_FALSE(provider.notify("a", "b").ok());
  notification_service service(bus->address, notification_service::reply::at_once);
  ASSERT_EQ(learned(provider, state::present), state::present);
  EXPECT_TRUE(provider.notify("again", "b").ok());
  // Element 1 is the summary. This service is new and keeps only what reaches it, so the refused
  // "a" must not turn up here.
  EXPECT_EQ(service.received()[1], "again");
}

} // namespace
