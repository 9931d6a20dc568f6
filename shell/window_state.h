#pragma once
// Where the window opens: at the size and maximised state it had when the program last ended, kept
// in a key file under the user's state directory, and never larger than the screen's work area. The
// key file is one of the user's own private files: a link, another user's file or something that
// is not a regular file is ignored with a warning, and only a regular file of the user's is ever
// replaced. On
// a screen smaller than the window's minimum size the minimum shrinks to the work area, so that the
// whole window stays reachable.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "common/log.h"
#include "common/result.h"
#include "shell/shell.h"
#include "shell/shell_window.h"

namespace tessivane::shell {

struct WindowState {
  int width = 0;  // the size when neither maximised nor full screen
  int height = 0;
  bool maximised = false;
};

struct WorkArea {
  int width = 0;
  int height = 0;
};

// The key file in `folder` under the user's state directory ($XDG_STATE_HOME, ~/.local/state).
std::string WindowStatePath(const std::string& folder);

// The state kept in `path`; nothing when the file is missing or does not hold a usable state.
// `problem`, when given, receives why a file that is there was not even read (a link, another
// user's file, a FIFO, too large).
std::optional<WindowState> LoadWindowState(const std::string& path, std::string* problem = nullptr);

// Replaces the file at `path` with the state atomically, creating its folder; refuses to replace a
// link or another user's file.
Status SaveWindowState(const std::string& path, const WindowState& state);

// The settings the window opens with on `area`: the remembered size in place of the configured one,
// the minimum no larger than the work area, the size between the minimum and the work area.
WindowSpec FitWindowSpec(WindowSpec windowSpec, const std::optional<WindowState>& remembered,
                         WorkArea area);

// The work area of the default display's primary monitor (the first one when none is primary).
std::optional<WorkArea> DefaultWorkArea();

// The window state of one run: read at the start, followed while the first window lives, written
// at the end however the program ends.
class WindowStateKeeper {
 public:
  // Reads the state kept in `path`; an empty path keeps nothing (the window opens as configured,
  // fitted to the screen). A file not read is a warning in `log`.
  WindowStateKeeper(std::string path, log::Logger& log);
  ~WindowStateKeeper();
  WindowStateKeeper(const WindowStateKeeper&) = delete;
  WindowStateKeeper& operator=(const WindowStateKeeper&) = delete;

  // The settings a window opens with on this screen.
  WindowSpec Fit(const WindowSpec& windowSpec) const;
  // Follows the first window it is given, maximising it first when it was left maximised. Once the
  // window is mapped and the frame of the window manager is known, a window whose frame sticks out
  // of the work area shrinks, with its minimum, by the frame's size.
  void Follow(ShellWindow& window);
  // Writes the followed window's state; nothing to do when nothing is kept or followed.
  Status Save() const;

 private:
  static gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean OnMap(GtkWidget* widget, GdkEvent*, gpointer self);
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);

  std::string path_;
  std::optional<WindowState> remembered_;
  GtkWindow* window_ = nullptr;
  WindowSpec windowSpec_;  // what the followed window opened with
  WindowState state_;
};

}  // namespace tessivane::shell
