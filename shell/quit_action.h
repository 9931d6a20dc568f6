#pragma once
// Control+Q: the application's "quit" action with its accelerator, which ends the program as
// closing its window does. It is an accelerator only; no menu bar comes with it.

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace tessivane::shell {

class QuitAction {
 public:
  // Adds the action "app.quit" to `application`, with Control+Q; `quit` runs when it is activated.
  static std::unique_ptr<QuitAction> Install(GtkApplication* application,
                                             std::function<void()> quit);
  // Takes the action and its accelerator off the application again.
  ~QuitAction();
  QuitAction(const QuitAction&) = delete;
  QuitAction& operator=(const QuitAction&) = delete;

 private:
  QuitAction(GtkApplication* application, std::function<void()> quit)
      : application_(application), quit_(std::move(quit)) {}
  static void OnActivate(GSimpleAction*, GVariant*, gpointer self);

  GtkApplication* application_;
  std::function<void()> quit_;
  GSimpleAction* action_ = nullptr;
};

}  // namespace tessivane::shell
