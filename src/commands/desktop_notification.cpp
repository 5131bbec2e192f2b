/*
 * Sends a desktop notification over the session bus. Each call to notify reuses or opens the bus
 * connection, asks the bus daemon whether the notification service is running or can be started,
 * and only then sends the message. The two questions to the daemon block, each under its own time
 * limit, while the message itself goes out without waiting for a reply. A failed step before
 * sending ends in the same refusal, and the GLib error behind it is freed, not reported.
 */
#include "commands/desktop_notification.hpp"

#include <gio/gio.h>

#include <memory>
#include <string_view>

namespace quenra::commands {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* application_name = "Quenra Client";
// Bounds the quick questions to the bus daemon, so that a stuck bus cannot hold up the window.
constexpr int bus_query_timeout_ms = 1000;

struct variant_unref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct error_free {
  void operator()(GError* error) const { g_error_free(error); }
};
using variant_ptr = std::unique_ptr<GVariant, variant_unref>;

// Returns null when the call fails, times out or answers with a type other than reply_type, so
// callers may unpack a non-null reply without checking its type. A floating `parameters` value is
// consumed by the call and must not be freed by the caller.
variant_ptr ask_bus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
  GError* raw_error = nullptr;
  variant_ptr reply{g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NONE, bus_query_timeout_ms, nullptr, &raw_error)};
  // Takes ownership only after the call has filled raw_error; on success it is null and nothing is
  // freed.
  const std::unique_ptr<GError, error_free> error{raw_error};
  return reply;
}

bool service_available(GDBusConnection* bus) {
  // A running owner settles the question with one round trip. If this query fails, the second is
  // still asked, so a stuck bus can cost both limits, about two seconds.
  if (auto owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", service_name), "(b)")) {
    gboolean has_owner = FALSE;
    g_variant_get(owned.get(), "(b)", &has_owner);
    if (has_owner) return true;
  }
  // A service the bus starts on demand counts too.
  if (auto names = ask_bus(bus, "ListActivatableNames", nullptr, "(as)")) {
    GVariantIter* iter = nullptr;
    // "as" allocates an iterator that must be freed below, while "&s" lends strings that belong to
    // `names` and must not be freed.
    g_variant_get(names.get(), "(as)", &iter);
    const gchar* name = nullptr;
    bool found = false;
    while (g_variant_iter_next(iter, "&s", &name)) found = found || std::string_view(name) == service_name;
    g_variant_iter_free(iter);
    return found;
  }
  return false;
}

} // namespace

void desktop_notification_provider::connection_unref::operator()(GDBusConnection* connection) const {
  g_object_unref(connection);
}

result<no_value> desktop_notification_provider::notify(const std::string& title, const std::string& body) const {
  const auto refused = [] { return result<no_value>(fail(std::string(notification_unavailable))); };
  // A connection closed since the last call is replaced here; the deleter drops the reference
  // g_bus_get_sync gave.
  if (!m_bus || g_dbus_connection_is_closed(m_bus.get())) {
    GError* raw_error = nullptr;
    m_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    const std::unique_ptr<GError, error_free> error{raw_error};
  }
  if (!m_bus || !service_available(m_bus.get())) return refused();

  // Both builders stay empty, but the signature needs the two containers; g_variant_new ends and
  // clears them. The 0 replaces no earlier notification, and the first -1 leaves the expiry to the
  // service.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_call(
      m_bus.get(), service_name, service_path, service_name, "Notify",
      g_variant_new("(susssasa{sv}i)", application_name, 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  return no_value{};
}

} // namespace quenra::commands
