#pragma once
// The shell's window: a GTK application window holding the WebKit view of the page, with room
// beside the view for the docked web inspector.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "shell/shell.h"

namespace tessivane::shell {

struct WindowEvents {
  std::function<void()> closeRequested;  // the user asked to close the window
  std::function<void()> firstCommit;     // the page's first load committed
  std::function<void()> loaded;          // a page load finished (the page's load event)
  std::function<void(WebKitWebProcessTerminationReason)> webProcessGone;
};

// Where the window is in loading its page, in order; kWaiting and kWarm may come either way round.
enum class LoadPhase {
  kWarmingUp,  // the empty document that starts the web process is loading
  kWaiting,    // Load was called while warming up: the page is requested once warm
  kWarm,       // the web process is up; Load has not been called yet
  kRequested,  // the page was requested: load events are the page's from now on
  kCommitted,  // the page's first load committed
};

class ShellWindow {
 public:
  // Builds and shows the window and starts its web process on an empty document; the page is
  // requested by Load. `icon` is the PNG the window shows (may be empty).
  static Result<std::unique_ptr<ShellWindow>> Create(GtkApplication* application,
                                                     WebKitWebContext* context,
                                                     const WindowSpec& windowSpec,
                                                     const std::string& title,
                                                     const std::string& iconPng,
                                                     bool developerExtras, WindowEvents events);
  // Closes the inspector before the window goes: WebKit can crash disposing an attached one.
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  const WindowSpec& windowSpec() const { return windowSpec_; }
  GtkWindow* window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  LoadPhase phase() const { return phase_; }

  // Requests the window's page, as soon as the empty document that started the web process is in.
  void Load();
  // Shows, in place of a page whose web process has gone, a plain message and a button
  // "重新加载页面" that loads the page again in a new web process.
  void ShowPageGone();
  // Raises the window, restoring it first when it is minimised.
  void Present();
  Status OpenInspector();
  Status CloseInspector();
  Status Resize(int width, int height);

 private:
  ShellWindow(const WindowSpec& windowSpec, WindowEvents events)
      : windowSpec_(windowSpec), events_(std::move(events)) {}
  Status Build(GtkApplication* application, WebKitWebContext* context, const std::string& title,
               const std::string& iconPng, bool developerExtras);
  void ConnectSignals();

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static gboolean OnInspectorAttach(WebKitWebInspector* inspector, gpointer self);
  static gboolean OnInspectorDetach(WebKitWebInspector* inspector, gpointer self);

  WindowSpec windowSpec_;
  WindowEvents events_;
  GtkWidget* window_ = nullptr;
  GtkWidget* paned_ = nullptr;  // the page on the left, the docked inspector on the right
  WebKitWebView* view_ = nullptr;
  void Request();

  LoadPhase phase_ = LoadPhase::kWarmingUp;
};

}  // namespace tessivane::shell
