#pragma once
// Control+Q: the application's "quit" action with its accelerator, which ends the program as
// closing its window does. It is an accelerator only; no menu bar comes with it. While the page is
// receiving data it asks first, so that a slip of the keys does not drop the connections.

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace tessivane::shell {

// What decides whether Control+Q asks: whether the page is receiving now, and the window the
// question shows over.
struct QuitQuestion {
  std::function<bool()> receiving;
  std::function<GtkWindow*()> parent;
};

class QuitAction {
 public:
  // Adds the action "app.quit" to `application`, with Control+Q; `quit` runs when it is activated,
  // after the user's yes where `question` says the page is receiving.
  static std::unique_ptr<QuitAction> Install(GtkApplication* application, QuitQuestion question,
                                             std::function<void()> quit);
  // Takes the action and its accelerator off the application again, and the question if it shows.
  ~QuitAction();
  QuitAction(const QuitAction&) = delete;
  QuitAction& operator=(const QuitAction&) = delete;

 private:
  QuitAction(GtkApplication* application, QuitQuestion question, std::function<void()> quit)
      : application_(application), question_(std::move(question)), quit_(std::move(quit)) {}
  static void OnActivate(GSimpleAction*, GVariant*, gpointer self);
  static void OnAnswer(GtkDialog* dialog, int response, gpointer self);
  void Ask();

  GtkApplication* application_;
  QuitQuestion question_;
  std::function<void()> quit_;
  GSimpleAction* action_ = nullptr;
  GtkWidget* dialog_ = nullptr;  // the question, while it shows
};

}  // namespace tessivane::shell
