#pragma once
// The developer menu of debug mode: one menu whose only entry is the check item "Debug"
// (Control+D). Choosing it opens the web inspector of every window, docked at the right, and
// widens the window to make room; choosing it again closes the inspectors and restores the sizes.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "shell/shell_window.h"

namespace tessivane::shell {

// The width the docked inspector adds to a window.
inline constexpr int kInspectorWidth = 700;

class DeveloperMenu {
 public:
  using Windows = std::function<std::vector<ShellWindow*>()>;

  // Gives `application` the menu; `windows` lists the open windows in the order of their creation.
  static std::unique_ptr<DeveloperMenu> Install(GtkApplication* application,
                                                const std::string& menuLabel, Windows windows,
                                                log::Logger& log);
  ~DeveloperMenu();
  DeveloperMenu(const DeveloperMenu&) = delete;
  DeveloperMenu& operator=(const DeveloperMenu&) = delete;

 private:
  DeveloperMenu(Windows windows, log::Logger& log) : windows_(std::move(windows)), log_(log) {}
  static void OnActivate(GSimpleAction* action, GVariant*, gpointer self);
  void Toggle();
  void ShowTools(ShellWindow& window);
  void HideTools(ShellWindow& window);

  Windows windows_;
  log::Logger& log_;
  GSimpleAction* action_ = nullptr;
  bool toolsShown_ = false;
};

}  // namespace tessivane::shell
