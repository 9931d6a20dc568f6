#pragma once
// Owns one reference to a GObject and drops it with g_object_unref.

#include <glib-object.h>

#include <memory>

namespace tessivane::shell {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace tessivane::shell
