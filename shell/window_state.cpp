/*
 * Loads a remembered window size and maximised flag from a key file, fits them to the monitor's
 * work area and tracks the live window so that the file can be rewritten. The keeper's constructor
 * does the loading, Fit gives the settings to open with, Follow connects the GTK signals, and Save
 * writes what the handlers gathered in state_. Without a call to Follow, Save writes nothing. The
 * handlers receive the keeper as a raw pointer, which is why its destructor disconnects them.
 */
#include "shell/window_state.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <memory>

#include "common/private_file.h"

namespace tessivane::shell {
namespace {

constexpr const char* kGroup = "Window";
constexpr const char* kFileName = "window.ini";
// Far more than three keys need; a larger file is not one this program wrote.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// A positive integer under `key`, or nothing when it is missing or not one.
std::optional<int> ReadSize(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  const gint value = g_key_file_get_integer(file, kGroup, key, &error);
  // GLib returns 0 on failure, so the error is what tells a missing or malformed number from a
  // stored one. It belongs to the caller and has to be freed.
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  if (value <= 0) return std::nullopt;
  return value;
}

}  // namespace

std::string WindowStatePath(const std::string& folder) {
  char* path = g_build_filename(g_get_user_state_dir(), folder.c_str(), kFileName, nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

std::optional<WindowState> LoadWindowState(const std::string& path, std::string* problem) {
  const Result<private_file::Contents> contents = private_file::Read(path, kMaxFileBytes);
  if (!contents || contents->state != private_file::Contents::State::kRead) {
    // Contents that were not read but carry no reason are passed over in silence; a failed Result
    // is reported with its own message.
    if (problem != nullptr && (!contents || !contents->reason.empty())) {
      *problem = "The window state " + path +
                 " was not read: " + (contents ? contents->reason : contents.error().message());
    }
    return std::nullopt;
  }
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), contents->text.data(), contents->text.size(),
                                 G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  const std::optional<int> width = ReadSize(file.get(), "width");
  const std::optional<int> height = ReadSize(file.get(), "height");
  // The state is taken whole or not at all: a width without a usable height is dropped, and so is
  // a good size whose "maximised" key is missing or not a boolean.
  if (!width || !height) return std::nullopt;
  GError* error = nullptr;
  const bool maximised = g_key_file_get_boolean(file.get(), kGroup, "maximised", &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return WindowState{.width = *width, .height = *height, .maximised = maximised};
}

Status SaveWindowState(const std::string& path, const WindowState& state) {
  KeyFile file(g_key_file_new());
  g_key_file_set_integer(file.get(), kGroup, "width", state.width);
  g_key_file_set_integer(file.get(), kGroup, "height", state.height);
  g_key_file_set_boolean(file.get(), kGroup, "maximised", state.maximised);
  gsize length = 0;
  char* text = g_key_file_to_data(file.get(), &length, nullptr);
  // The view points into GLib's buffer, so the buffer is freed only after Replace has returned.
  const Status saved = private_file::Replace(path, std::string_view(text, length));
  g_free(text);
  if (!saved) return saved.error().Wrap("saving the window state");
  return Status::Ok();
}

WindowSpec FitWindowSpec(WindowSpec windowSpec, const std::optional<WindowState>& remembered,
                         WorkArea area) {
  if (remembered) {
    windowSpec.width = remembered->width;
    windowSpec.height = remembered->height;
  }
  // Fit passes a zero area when there is no monitor to ask. The remembered size then still
  // applies, but nothing is limited.
  if (area.width <= 0 || area.height <= 0) return windowSpec;
  // The minimum is lowered first because std::clamp needs a lower bound no greater than the upper
  // one. For a size of 1536x960 with a minimum of 960x600, an area of 1280x720 gives 1280x720 and
  // leaves the minimum alone, while an area of 800x480 brings both the size and the minimum to
  // 800x480.
  windowSpec.minWidth = std::min(windowSpec.minWidth, area.width);
  windowSpec.minHeight = std::min(windowSpec.minHeight, area.height);
  windowSpec.width = std::clamp(windowSpec.width, windowSpec.minWidth, area.width);
  windowSpec.height = std::clamp(windowSpec.height, windowSpec.minHeight, area.height);
  return windowSpec;
}

std::optional<WorkArea> DefaultWorkArea() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // GDK may name no primary monitor, as on Wayland, so the first one stands in.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return WorkArea{.width = area.width, .height = area.height};
}

WindowStateKeeper::WindowStateKeeper(std::string path, log::Logger& log) : path_(std::move(path)) {
  if (path_.empty()) return;
  std::string problem;
  remembered_ = LoadWindowState(path_, &problem);
  if (!problem.empty()) log.Warning(problem);
}

WindowStateKeeper::~WindowStateKeeper() {
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
}

WindowSpec WindowStateKeeper::Fit(const WindowSpec& windowSpec) const {
  return FitWindowSpec(windowSpec, remembered_, DefaultWorkArea().value_or(WorkArea{}));
}

void WindowStateKeeper::Follow(ShellWindow& shellWindow) {
  if (window_ != nullptr) return;
  window_ = shellWindow.window();
  windowSpec_ = shellWindow.windowSpec();
  // Connected before the path is checked, because the frame has to fit the screen even when no
  // state is kept.
  g_signal_connect(window_, "map-event", G_CALLBACK(OnMap), this);
  if (path_.empty()) return;
  // Gives Save a size even if no configure-event arrives. It is read before maximising, so that it
  // is the ordinary size.
  gtk_window_get_size(window_, &state_.width, &state_.height);
  if (remembered_ && remembered_->maximised) gtk_window_maximize(window_);
  g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
}

Status WindowStateKeeper::Save() const {
  if (window_ == nullptr || path_.empty()) return Status::Ok();
  return SaveWindowState(path_, state_);
}

gboolean WindowStateKeeper::OnMap(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* keeper = static_cast<WindowStateKeeper*>(self);
  // Runs for the first mapping only; a later one must not shrink a window that the user has since
  // resized.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(OnMap), self);
  GdkWindow* surface = gtk_widget_get_window(widget);
  const std::optional<WorkArea> area = DefaultWorkArea();
  if (surface == nullptr || !area) return FALSE;
  GdkRectangle frame;
  gdk_window_get_frame_extents(surface, &frame);
  if (frame.width <= area->width && frame.height <= area->height) return FALSE;
  int width = 0;
  int height = 0;
  gtk_window_get_size(keeper->window_, &width, &height);
  // What the frame adds around the window is taken off the work area. With an area of 1280x720, a
  // window of 1280x720 and a frame of 1290x757, the frame adds 10 and 37, which leaves 1270x683
  // for the window.
  const WorkArea inside{.width = area->width - (frame.width - width),
                        .height = area->height - (frame.height - height)};
  const WindowSpec fitted =
      FitWindowSpec(keeper->windowSpec_, WindowState{.width = width, .height = height}, inside);
  GdkGeometry minimum = {};
  minimum.min_width = fitted.minWidth;
  minimum.min_height = fitted.minHeight;
  // The new minimum is set before the resize, since GTK holds a requested size to the minimum in
  // force.
  gtk_window_set_geometry_hints(keeper->window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_resize(keeper->window_, fitted.width, fitted.height);
  return FALSE;
}

// Followed as the window system reports it, so that a close right after a resize still sees it. A
// maximised, tiled or full-screen size is not the user's own: the one before it is kept.
gboolean WindowStateKeeper::OnConfigure(GtkWidget* widget, GdkEventConfigure* event,
                                        gpointer self) {
  auto* keeper = static_cast<WindowStateKeeper*>(self);
  GdkWindow* surface = gtk_widget_get_window(widget);
  const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState{};
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) {
    return FALSE;
  }
  keeper->state_.width = event->width;
  keeper->state_.height = event->height;
  return FALSE;
}

gboolean WindowStateKeeper::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* keeper = static_cast<WindowStateKeeper*>(self);
  // Only the flag changes here. A window of 1000x700 that is closed while maximised is saved with
  // its last ordinary size and the flag set, so the next run can restore both.
  keeper->state_.maximised = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

}  // namespace tessivane::shell
