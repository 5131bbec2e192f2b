#include "shell/desktop_notification.hpp"

#include "shell/gobject_ptr.hpp"

#include <gio/gio.h>

#include <optional>
#include <string_view>

namespace quenra::shell {

using commands::fail;
using commands::no_value;
using commands::notification_unavailable;
using commands::result;

namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* application_name = "Quenra Client";
// Joining the bus (finding it, authenticating, the bus's greeting) gives up after this.
constexpr guint join_limit_ms = 2000;
// A question to the bus daemon gives up after this; the service's state stays unknown until then.
constexpr int bus_query_limit_ms = 1000;

bool cancelled(const GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// On a thread of GLib's pool: finding the session bus may start a helper program, and joining
// it reads from a socket; both block. The attempt's cancellable cuts the socket reads short.
void join_session_bus(GTask* task, gpointer, gpointer, GCancellable* cancellable) {
  GError* error = nullptr;
  const gchar_ptr address{g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &error)};
  // The task takes the error, or the connection, over.
  if (!address) return g_task_return_error(task, error);
  gobject_ptr<GDBusConnection> bus{
      g_dbus_connection_new_for_address_sync(address.get(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, cancellable, &error)};
  if (!bus) return g_task_return_error(task, error);
  g_task_return_pointer(task, bus.release(), g_object_unref);
}

} // namespace

// Lives on the default main context, where GLib also reports on connections made on its pool's
// threads. Every callback it registers is either cut off by its destructor
// (source removed, name unwatched, signal disconnected) or cancelled by it and then touches
// nothing of it.
class desktop_notification_provider::bus_watch {
public:
  bus_watch() : m_context(g_main_context_ref(g_main_context_default())), m_lifetime(g_cancellable_new()) { join(); }

  ~bus_watch() {
    g_cancellable_cancel(m_lifetime.get());
    end_attempt();
    forget_bus();
  }

  bus_watch(const bus_watch&) = delete;
  bus_watch& operator=(const bus_watch&) = delete;

  GMainContext* context() const { return m_context.get(); }

  service_state state() const {
    if (!m_bus) return m_attempt ? service_state::finding_out : service_state::absent;
    if (m_has_owner.value_or(false) || m_activatable.value_or(false)) return service_state::present;
    if (!m_has_owner || !m_activatable) return service_state::finding_out;
    return service_state::absent;
  }

  result<no_value> notify(const std::string& title, const std::string& body) {
    if (state() != service_state::present) {
      if (!m_bus && !m_attempt) join();
      return fail(std::string(notification_unavailable));
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // No reply handler: the message goes out marked as expecting none, and nothing waits.
    g_dbus_connection_call(
        m_bus.get(), service_name, service_path, service_name, "Notify",
        g_variant_new("(susssasa{sv}i)", application_name, 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return no_value{};
  }

private:
  void join() {
    m_attempt.reset(g_cancellable_new());
    const gobject_ptr<GTask> task{g_task_new(nullptr, m_attempt.get(), on_joined, this)};
    // A join stuck beyond cancelling is left to finish on its own; its result is dropped.
    g_task_set_return_on_cancel(task.get(), TRUE);
    g_task_run_in_thread(task.get(), join_session_bus);
    m_attempt_limit = g_timeout_add(join_limit_ms, on_join_limit, this);
  }

  void end_attempt() {
    if (m_attempt_limit) g_source_remove(m_attempt_limit);
    m_attempt_limit = 0;
    if (!m_attempt) return;
    g_cancellable_cancel(m_attempt.get());
    m_attempt.reset();
  }

  static gboolean on_join_limit(gpointer data) {
    auto* self = static_cast<bus_watch*>(data);
    self->m_attempt_limit = 0;
    self->end_attempt();
    return G_SOURCE_REMOVE;
  }

  static void on_joined(GObject*, GAsyncResult* outcome, gpointer data) {
    GError* raw_error = nullptr;
    gobject_ptr<GDBusConnection> bus{
        static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(outcome), &raw_error))};
    const gerror_ptr error{raw_error};
    if (cancelled(error.get())) return; // given up on, or the watch is gone
    auto* self = static_cast<bus_watch*>(data);
    self->end_attempt();
    if (!bus) return; // no bus: refused until a later request tries again
    self->watch(std::move(bus));
  }

  void watch(gobject_ptr<GDBusConnection> bus) {
    m_bus = std::move(bus);
    m_closed_handler = g_signal_connect(m_bus.get(), "closed", G_CALLBACK(on_closed), this);
    m_name_watch = g_bus_watch_name_on_connection(m_bus.get(), service_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                                  on_vanished, this, nullptr);
    // A service the bus starts on demand counts too.
    g_dbus_connection_call(m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                           bus_query_limit_ms, m_lifetime.get(), on_activatable_names, this);
  }

  void forget_bus() {
    if (!m_bus) return;
    g_bus_unwatch_name(m_name_watch);
    g_signal_handler_disconnect(m_bus.get(), m_closed_handler);
    m_bus.reset();
    m_name_watch = 0;
    m_closed_handler = 0;
    m_has_owner.reset();
    m_activatable.reset();
  }

  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<bus_watch*>(data)->m_has_owner = true;
  }

  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<bus_watch*>(data)->m_has_owner = false;
  }

  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    // The next request joins again.
    static_cast<bus_watch*>(data)->forget_bus();
  }

  static void on_activatable_names(GObject* bus, GAsyncResult* outcome, gpointer data) {
    GError* raw_error = nullptr;
    const gvariant_ptr names{g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), outcome, &raw_error)};
    const gerror_ptr error{raw_error};
    if (cancelled(error.get())) return;
    auto* self = static_cast<bus_watch*>(data);
    if (G_DBUS_CONNECTION(bus) != self->m_bus.get()) return; // an answer on a bus given up since
    bool found = false;
    if (names) {
      GVariantIter* raw_iter = nullptr;
      g_variant_get(names.get(), "(as)", &raw_iter);
      const gvariant_iter_ptr iter{raw_iter};
      const gchar* name = nullptr;
      while (g_variant_iter_next(iter.get(), "&s", &name)) found = found || std::string_view(name) == service_name;
    }
    self->m_activatable = found;
  }

  gmain_context_ptr m_context;
  gobject_ptr<GCancellable> m_lifetime;
  gobject_ptr<GCancellable> m_attempt;
  guint m_attempt_limit = 0;
  // Kept open while it lives: a message sent on a connection that is then dropped may never leave.
  gobject_ptr<GDBusConnection> m_bus;
  guint m_name_watch = 0;
  gulong m_closed_handler = 0;
  std::optional<bool> m_has_owner;
  std::optional<bool> m_activatable;
};

void desktop_notification_provider::watch_release::operator()(bus_watch* watch) const {
  // Torn down on its own context: the last owner of the provider may be another thread.
  const gmain_context_ptr context{g_main_context_ref(watch->context())};
  if (g_main_context_acquire(context.get())) {
    std::unique_ptr<bus_watch>{watch}.reset();
    g_main_context_release(context.get());
  } else {
    g_main_context_invoke_full(
        context.get(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          const std::unique_ptr<bus_watch> owned{static_cast<bus_watch*>(data)};
          return G_SOURCE_REMOVE;
        },
        watch, nullptr);
  }
}

desktop_notification_provider::desktop_notification_provider() : m_watch(std::make_unique<bus_watch>().release()) {}

desktop_notification_provider::~desktop_notification_provider() = default;

result<no_value> desktop_notification_provider::notify(const std::string& title, const std::string& body) const {
  return m_watch->notify(title, body);
}

desktop_notification_provider::service_state desktop_notification_provider::state() const { return m_watch->state(); }

} // namespace quenra::shell
