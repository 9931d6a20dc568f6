#include "shell/shell_window.h"

#include <algorithm>

#include "common/quote.h"
#include "shell/context_menu.h"
#include "shell/gobject_ptr.h"

namespace tessivane::shell {
namespace {

using Pixbuf = GObjectPtr<GdkPixbuf>;

Result<Pixbuf> DecodeImage(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool decoded =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                              &error) &&
      gdk_pixbuf_loader_close(loader, &error);
  Pixbuf pixbuf;
  if (decoded) pixbuf.reset(GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader))));
  if (!decoded) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  if (!decoded) {
    const std::string cause = error ? error->message : "unknown image format";
    g_clear_error(&error);
    return Error("decoding the window icon: " + cause);
  }
  return pixbuf;
}

// The icon at the sizes desktops draw. The X property that carries it has to fit in one request,
// which a 1024-pixel image does not, so GTK would drop a large icon without a word.
void SetIcon(GtkWindow* window, GdkPixbuf* icon) {
  const int largest = std::max(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon));
  GList* sizes = nullptr;
  for (int size : {256, 128, 64, 48, 32, 16}) {
    if (size > largest) continue;
    sizes = g_list_append(sizes, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR));
  }
  if (sizes == nullptr) sizes = g_list_append(sizes, g_object_ref(icon));
  gtk_window_set_icon_list(window, sizes);
  g_list_free_full(sizes, g_object_unref);
}

// Paints `colour` behind this one widget only: a provider on the whole screen would also darken
// the menu bar's text into invisibility.
void PaintBackground(GtkWidget* widget, const std::string& colour) {
  GtkCssProvider* provider = gtk_css_provider_new();
  const std::string css = "* { background-color: " + colour + "; }";
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

Result<std::unique_ptr<ShellWindow>> ShellWindow::Create(
    GtkApplication* application, WebKitWebContext* context, const WindowSpec& windowSpec,
    const std::string& title, const std::string& iconPng, bool developerExtras,
    WindowEvents events) {
  std::unique_ptr<ShellWindow> window(new ShellWindow(windowSpec, std::move(events)));
  if (Status built = window->Build(application, context, title, iconPng, developerExtras); !built) {
    return built.error();
  }
  window->ConnectSignals();
  gtk_widget_show_all(window->window_);
  return window;
}

void ShellWindow::Load() {
  if (phase_ == LoadPhase::kWarmingUp) phase_ = LoadPhase::kWaiting;
  if (phase_ == LoadPhase::kWarm) Request();
}

// Only once the empty document is in, so that none of its load events is taken for the page's.
void ShellWindow::Request() {
  phase_ = LoadPhase::kRequested;
  webkit_web_view_load_uri(view_, windowSpec_.url.c_str());
}

Status ShellWindow::Build(GtkApplication* application, WebKitWebContext* context,
                          const std::string& title, const std::string& iconPng,
                          bool developerExtras) {
  GdkRGBA background;
  if (!gdk_rgba_parse(&background, windowSpec_.backgroundColour.c_str())) {
    return Error("creating the window: bad background colour " +
                 Quote(windowSpec_.backgroundColour));
  }
  // The view first: its empty document launches the web process, which starts up while the rest
  // of the window is built and the page server gets its head start.
  // A view that automation may drive has to say so when it is made.
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                   webkit_web_context_is_automation_allowed(context), nullptr)));
  webkit_web_view_set_background_color(view_, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Without a GPU, software rendering paints sooner and takes less memory.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, developerExtras);
  if (!developerExtras) LimitContextMenu(view_);
  webkit_web_view_load_uri(view_, "about:blank");

  Pixbuf icon;
  if (!iconPng.empty()) {
    Result<Pixbuf> decoded = DecodeImage(iconPng);
    if (!decoded) return decoded.error().Wrap("creating the window");
    icon = std::move(decoded).value();
  }

  window_ = gtk_application_window_new(application);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, windowSpec_.width, windowSpec_.height);
  GdkGeometry minimum = {};
  minimum.min_width = windowSpec_.minWidth;
  minimum.min_height = windowSpec_.minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  if (windowSpec_.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (icon) SetIcon(window, icon.get());

  paned_ = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_paned_pack1(GTK_PANED(paned_), GTK_WIDGET(view_), TRUE, FALSE);
  g_object_unref(view_);  // the paned holds it now
  gtk_container_add(GTK_CONTAINER(window_), paned_);
  // The page's area, not the whole window: the menu bar draws on the window's own background.
  PaintBackground(paned_, windowSpec_.backgroundColour);
  return Status::Ok();
}

void ShellWindow::ConnectSignals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  g_signal_connect(inspector, "attach", G_CALLBACK(OnInspectorAttach), this);
  g_signal_connect(inspector, "detach", G_CALLBACK(OnInspectorDetach), this);
}

ShellWindow::~ShellWindow() {
  if (window_ == nullptr) {
    if (view_ != nullptr) g_object_unref(view_);  // the build failed after the view
    return;
  }
  g_signal_handlers_disconnect_by_data(window_, this);
  if (view_ != nullptr) {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    g_signal_handlers_disconnect_by_data(view_, this);
    webkit_web_inspector_close(inspector);
    g_signal_handlers_disconnect_by_data(inspector, this);
  }
  gtk_widget_destroy(window_);
}

void ShellWindow::ShowPageGone() {
  // The button asks for the page by its address (the program's own, so it holds no quote).
  const std::string html = R"html(<!DOCTYPE html>
<html lang="zh"><head><meta charset="utf-8"><title>Tessivane</title>
<style>body{font:16px sans-serif;margin:20vh auto;max-width:40em;text-align:center}</style></head>
<body><p>页面已停止运行。</p>
<button autofocus onclick="location.replace(')html" +
                           windowSpec_.url + R"html(')">重新加载页面</button></body></html>)html";
  webkit_web_view_load_alternate_html(view_, html.c_str(), windowSpec_.url.c_str(), nullptr);
}

void ShellWindow::Present() {
  gtk_window_deiconify(window());
  gtk_window_present(window());
}

Status ShellWindow::OpenInspector() {
  if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_))) {
    return Error("the developer extras of the web view are off");
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  webkit_web_inspector_show(inspector);
  // Shown for the first time it would open in a window of its own; docking is asked for outright.
  webkit_web_inspector_attach(inspector);
  return Status::Ok();
}

Status ShellWindow::CloseInspector() {
  webkit_web_inspector_close(webkit_web_view_get_inspector(view_));
  return Status::Ok();
}

Status ShellWindow::Resize(int width, int height) {
  if (width <= 0 || height <= 0) {
    return Error("bad size " + std::to_string(width) + "x" + std::to_string(height));
  }
  gtk_window_resize(window(), width, height);
  return Status::Ok();
}

gboolean ShellWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  // The shell decides how the window goes, so that the inspector closes first.
  auto* window = static_cast<ShellWindow*>(self);
  window->events_.closeRequested();
  return TRUE;
}

void ShellWindow::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  switch (window->phase_) {
    case LoadPhase::kWarmingUp:
      if (event == WEBKIT_LOAD_FINISHED) window->phase_ = LoadPhase::kWarm;
      return;
    case LoadPhase::kWaiting:
      if (event == WEBKIT_LOAD_FINISHED) window->Request();
      return;
    case LoadPhase::kWarm: return;
    case LoadPhase::kRequested:
    case LoadPhase::kCommitted: break;
  }
  if (event == WEBKIT_LOAD_FINISHED && window->events_.loaded) window->events_.loaded();
  if (event != WEBKIT_LOAD_COMMITTED || window->phase_ == LoadPhase::kCommitted) return;
  window->phase_ = LoadPhase::kCommitted;
  window->events_.firstCommit();
}

void ShellWindow::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
  static_cast<ShellWindow*>(self)->events_.webProcessGone(reason);
}

// Docks the inspector at the right of the page, which keeps its configured width.
gboolean ShellWindow::OnInspectorAttach(WebKitWebInspector* inspector, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  GtkWidget* inspectorView = GTK_WIDGET(webkit_web_inspector_get_web_view(inspector));
  if (gtk_widget_get_parent(inspectorView) == nullptr) {
    gtk_paned_pack2(GTK_PANED(window->paned_), inspectorView, TRUE, FALSE);
  }
  gtk_paned_set_position(GTK_PANED(window->paned_), window->windowSpec_.width);
  gtk_widget_show(inspectorView);
  return TRUE;
}

gboolean ShellWindow::OnInspectorDetach(WebKitWebInspector* inspector, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  GtkWidget* inspectorView = GTK_WIDGET(webkit_web_inspector_get_web_view(inspector));
  if (inspectorView != nullptr && gtk_widget_get_parent(inspectorView) == window->paned_) {
    gtk_container_remove(GTK_CONTAINER(window->paned_), inspectorView);
  }
  return TRUE;
}

}  // namespace tessivane::shell
