#pragma once
// One reference to a WebKit or JavaScriptCore object that is always let go on the main context it
// was taken on, whichever thread drops it. Replies to the page are handed to services that finish
// their work on threads of their own (the capture writer, the device store's worker), and the last
// copy of a reply can go there. WebKit's and JavaScriptCore's objects belong to the main thread:
// releasing one elsewhere races with the main loop, and a JavaScriptCore context let go on a
// thread takes that thread into the engine, whose collector from then on stops it with a signal
// at every collection (and the signal's handler does not keep errno).

#include <glib.h>

namespace tessivane::shell {

class MainContextRef {
 public:
  using Release = void (*)(gpointer object);

  // Takes over one reference to `object`, to be dropped by `release` on the calling thread (the
  // one that runs its default main context).
  MainContextRef(gpointer object, Release release);
  ~MainContextRef();
  MainContextRef(const MainContextRef&) = delete;
  MainContextRef& operator=(const MainContextRef&) = delete;

  gpointer get() const { return object_; }

 private:
  gpointer object_;
  Release release_;
  GThread* thread_;
  GMainContext* context_;
};

}  // namespace tessivane::shell
