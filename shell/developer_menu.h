#pragma once
// The developer menu of debug mode: one menu whose only entry is the check item "Debug"
// (Control+D). Choosing it opens the web inspector of every window, docked at the right, and
// widens the window to make room; choosing it again closes the inspectors and restores the sizes.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "common/log.h"
#include "shell/shell_window.h"

namespace tessivane::shell {

// The width the docked inspector adds to a window.
inline constexpr int kInspectorWidth = 700;

class DeveloperMenu {
 public:
  // The shell's window; null while there is none.
  using WindowOf = std::function<ShellWindow*()>;

  // Gives `application` the menu, which acts on the window that `window` gives.
  static std::unique_ptr<DeveloperMenu> Install(GtkApplication* application,
                                                const std::string& menuLabel, WindowOf window,
                                                log::Logger& log);
  ~DeveloperMenu();
  DeveloperMenu(const DeveloperMenu&) = delete;
  DeveloperMenu& operator=(const DeveloperMenu&) = delete;

 private:
  DeveloperMenu(WindowOf window, log::Logger& log) : window_(std::move(window)), log_(log) {}
  static void OnActivate(GSimpleAction* action, GVariant*, gpointer self);
  void Toggle();
  void ShowTools(ShellWindow& window);
  void HideTools(ShellWindow& window);

  WindowOf window_;
  log::Logger& log_;
  GSimpleAction* action_ = nullptr;
  bool toolsShown_ = false;
};

}  // namespace tessivane::shell
