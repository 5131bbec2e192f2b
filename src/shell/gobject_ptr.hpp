#pragma once

#include <glib-object.h>
#include <libsoup/soup.h>

#include <memory>

namespace quenra::shell {

struct gobject_unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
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

} // namespace quenra::shell
