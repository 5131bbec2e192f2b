/*
 * Gives each kind of GLib allocation a stateless deleter for std::unique_ptr, so leaving a scope,
 * by an early return too, makes the matching C release call once. unique_ptr skips its deleter on
 * null, so an unset error or a null result can be held without a check.
 */
#pragma once

#include <glib-object.h>

#include <memory>

// The one set of owning pointers for what GLib hands out: each releases its object the way its
// kind must be released.
namespace quenra::shell {

struct gobject_unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Adopts a reference the caller already owns and adds none; a borrowed object needs g_object_ref
// first, a floating one g_object_ref_sink.
template <typename T>
using gobject_ptr = std::unique_ptr<T, gobject_unref>;

struct gbytes_unref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using gbytes_ptr = std::unique_ptr<GBytes, gbytes_unref>;

struct gerror_free {
  void operator()(GError* error) const { g_error_free(error); }
};
using gerror_ptr = std::unique_ptr<GError, gerror_free>;

struct gfree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using gchar_ptr = std::unique_ptr<gchar, gfree>;

struct gvariant_unref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using gvariant_ptr = std::unique_ptr<GVariant, gvariant_unref>;

struct gvariant_iter_free {
  void operator()(GVariantIter* iter) const { g_variant_iter_free(iter); }
};
using gvariant_iter_ptr = std::unique_ptr<GVariantIter, gvariant_iter_free>;

struct gmain_context_unref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using gmain_context_ptr = std::unique_ptr<GMainContext, gmain_context_unref>;

} // namespace quenra::shell
