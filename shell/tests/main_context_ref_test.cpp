/*
 * Checks which thread MainContextRef gives its reference up on: at once on the test's own thread,
 * or through the default main context when dropped elsewhere.
 */
#include "shell/main_context_ref.h"

#include <gtest/gtest.h>

#include <glib-object.h>

#include <optional>
#include <thread>

namespace tessivane::shell {
namespace {

// A GObject that notes the thread its last reference went on.
struct Watched {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  std::optional<GThread*> finalizedOn;

  Watched() {
    // The callback gets this object's address, so a Watched must stay in place until the GObject
    // is gone.
    g_object_weak_ref(
        object,
        [](gpointer self, GObject*) { static_cast<Watched*>(self)->finalizedOn = g_thread_self(); },
        this);
  }
};

void RunPending() {
  // FALSE keeps an iteration from blocking; the loop ends once nothing was dispatched.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(MainContextRefTest, LetsGoAtOnceOnItsOwnThread) {
  Watched watched;
  { MainContextRef ref(watched.object, g_object_unref); }
  EXPECT_EQ(watched.finalizedOn, g_thread_self());
}

TEST(MainContextRefTest, DroppedOnAnotherThreadLetsGoOnTheMainContextOnly) {
  Watched watched;
  auto* ref = new MainContextRef(watched.object, g_object_unref);
  // Joining first means the delete has finished before finalizedOn is read.
  std::thread([ref] { delete ref; }).join();
  EXPECT_FALSE(watched.finalizedOn.has_value()) << "let go on the dropping thread";
  RunPending();
  EXPECT_EQ(watched.finalizedOn, g_thread_self());
}

}  // namespace
}  // namespace tessivane::shell
