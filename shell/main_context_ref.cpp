#include "shell/main_context_ref.h"

namespace tessivane::shell {
namespace {

struct Dropped {
  gpointer object;
  MainContextRef::Release release;
};

gboolean ReleaseDropped(gpointer data) {
  auto* dropped = static_cast<Dropped*>(data);
  dropped->release(dropped->object);
  delete dropped;
  return G_SOURCE_REMOVE;
}

}  // namespace

MainContextRef::MainContextRef(gpointer object, Release release)
    : object_(object),
      release_(release),
      thread_(g_thread_self()),
      context_(g_main_context_ref_thread_default()) {}

// On its own thread the reference goes at once; from any other it goes at the context's next
// iteration (never at once, even where that thread could take the context for a moment).
MainContextRef::~MainContextRef() {
  if (g_thread_self() == thread_) {
    release_(object_);
  } else {
    GSource* later = g_idle_source_new();
    g_source_set_callback(later, ReleaseDropped, new Dropped{object_, release_}, nullptr);
    g_source_attach(later, context_);
    g_source_unref(later);
  }
  g_main_context_unref(context_);
}

}  // namespace tessivane::shell
