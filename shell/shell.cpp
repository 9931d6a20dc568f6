#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "common/duration.h"
#include "shell/automation.h"
#include "shell/developer_menu.h"
#include "shell/downloads.h"
#include "shell/gl_drivers.h"
#include "shell/glib_log.h"
#include "shell/gobject_ptr.h"
#include "shell/helper_processes.h"
#include "shell/instance_lock.h"
#include "shell/navigation_policy.h"
#include "shell/page_channel.h"
#include "shell/page_contract.h"
#include "shell/piecewise_save.h"
#include "shell/quit_action.h"
#include "shell/shell_window.h"
#include "shell/signal_watcher.h"
#include "shell/unfinished_saves.h"
#include "shell/window_state.h"

namespace tessivane::shell {
namespace {

// How long the end waits for WebKit's helper processes; they are usually gone within 50 ms.
constexpr std::chrono::seconds kHelperExitLimit{3};
// WebKit reports a crashed web process without its exit status; a crash is an end by signal.
constexpr const char* kWebProcessExecutable = "WebKitWebProcess";

// The web process's memory under a live stream. Drawing the log's entries leaves memory behind in
// WebKit that is no JavaScript garbage (collecting all of it at every collection frees none), some
// tens of MB a minute at 50 messages/s, and WebKit gives it back only once it finds itself under
// memory pressure. Left to its defaults (the machine's memory up to 3 GB as the limit, a look every
// 30 s) it lets the process grow by hundreds of MB first; with this limit it looks every few
// seconds and, past a third of the limit, releases what it can spare, past half of it all it can.
// No threshold ends the process.
constexpr guint kWebProcessMemoryLimitMb = 400;
constexpr double kWebProcessMemoryPollSeconds = 5;

WebKitWebContext* NewWebContext(WebKitWebsiteDataManager* data) {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_poll_interval(memory, kWebProcessMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  data, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  return context;
}

// One run of the shell, from the first step to the return of RunShell.
class Session {
 public:
  explicit Session(const ShellOptions& options) : options_(options), log_(*options.log) {}

  Status Run();

 private:
  Status Prepare();
  Status RegisterApplication();
  Status OpenWindow();
  void Wait();
  void Close();

  void RequestStop();
  void OnSignal(int signal);
  static gboolean OnLoadPage(gpointer self);
  void OnFirstCommit();
  void OnWebProcessGone(WebKitWebProcessTerminationReason reason);
  static gboolean OnLoadTimeout(gpointer self);
  static void OnActivate(GApplication*, gpointer self);
  void PresentWindow();
  void RemoveUnfinishedSaves();
  PageRequestHandlers PageRequests();
  void OnPageReceiving(const nlohmann::json& request, PageReply reply);

  const ShellOptions& options_;
  log::Logger& log_;
  std::unique_ptr<SignalWatcher> signals_;
  std::unique_ptr<InstanceLock> lock_;
  GObjectPtr<GtkApplication> application_;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<ShellWindow> window_;
  std::unique_ptr<DeveloperMenu> menu_;
  std::unique_ptr<QuitAction> quitAction_;
  std::unique_ptr<WindowStateKeeper> windowState_;
  std::unique_ptr<Automation> automation_;
  // Files the page writes in pieces; declared before the channel that asks for them, so that it
  // outlives the channel, and removes what is left unfinished when the program ends.
  PiecewiseSaves pieceSaves_{[this](const std::string& name, auto answer) {
    AskWhereToSave(window_ != nullptr ? window_->view() : nullptr, name, std::move(answer));
  }};
  std::unique_ptr<PageChannel> pageChannel_;
  std::unique_ptr<NavigationPolicy> navigationPolicy_;
  GMainLoop* loop_ = nullptr;
  guint loadTimeout_ = 0;
  guint loadPage_ = 0;  // requests the page once the page server's head start is over
  bool stopping_ = false;
  bool crashed_ = false;
  bool receiving_ = false;        // whether the page says it is receiving data
  std::optional<Error> failure_;  // what ends the run in failure once the loop has returned
};

Status Session::Run() {
  log_.Info("Shell worker has started");
  Status started = Prepare();
  if (started) started = RegisterApplication();
  if (started) started = OpenWindow();
  if (started) signals_->Reclaim();
  if (started) Wait();
  Close();
  log_.Info("Shell worker has stopped");
  if (!started) return started;
  if (failure_) return *failure_;
  return Status::Ok();
}

Status Session::Prepare() {
  if (!g_application_id_is_valid(options_.appId.c_str())) {
    return Error("the application id \"" + options_.appId + "\" is not a valid application id");
  }
  Result<std::unique_ptr<SignalWatcher>> watcher =
      SignalWatcher::Start([this](int signal) { OnSignal(signal); });
  if (!watcher) return watcher.error().Wrap("watching signals");
  signals_ = std::move(watcher).value();
  log_.Debug("Starting...");

  if (options_.singleInstance) {
    Result<std::unique_ptr<InstanceLock>> lock =
        InstanceLock::Acquire(options_.appId, options_.appName);
    if (!lock) return lock.error();
    lock_ = std::move(lock).value();
    lock_->OnPresentRequest([this] { PresentWindow(); });
  }
  // WM_CLASS is made of the program name and class; both carry the id so that docks match the
  // window with the desktop entry. GTK's start-up sets its own class, so ours comes after it.
  g_set_prgname(options_.appId.c_str());
  // Our own check, so that a missing display is an error rather than GTK ending the process.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return Error(std::string("cannot open the display") +
                 (display && *display ? std::string(" ") + display : " (DISPLAY is not set)"));
  }
  gdk_set_program_class(options_.appId.c_str());
  g_set_application_name(options_.appName.c_str());
  return Status::Ok();
}

// Registration with the session bus, where there is one, is the second guard of single instance;
// the process's arguments are never handed to GApplication.
Status Session::RegisterApplication() {
  const std::string& id = options_.appId;
  const GApplicationFlags flags =
      options_.singleInstance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  application_.reset(gtk_application_new(id.c_str(), flags));
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_.get()), nullptr, &error)) {
    const Error failure("registering the application " + id + ": " + error->message);
    g_error_free(error);
    return failure;
  }
  if (g_application_get_is_remote(G_APPLICATION(application_.get()))) {
    g_application_activate(G_APPLICATION(application_.get()));
    if (GDBusConnection* bus =
            g_application_get_dbus_connection(G_APPLICATION(application_.get()))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    return Error("another instance of " + options_.appName + " is already running");
  }
  g_signal_connect(application_.get(), "activate", G_CALLBACK(OnActivate), this);
  return Status::Ok();
}

Status Session::OpenWindow() {
  std::string icon;
  if (!options_.defaultIcon.empty() && options_.asset) {
    Result<std::string> bytes = options_.asset(options_.defaultIcon);
    if (!bytes) return bytes.error().Wrap("reading the window icon");
    icon = std::move(bytes).value();
  }
  // Ephemeral: nothing of the page (storage, cache, cookies) outlives the run.
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
  context_.reset(NewWebContext(data.get()));
  GiveBackEglVendors();
  // The page is in Simplified Chinese. Left alone, WebKit takes the language from the process
  // locale, and under LANG=C navigator.language is "C", which Intl rejects as a language tag.
  const gchar* const languages[] = {"zh-CN", nullptr};
  webkit_web_context_set_preferred_languages(context_.get(), languages);
  SaveDownloadsWithDialog(context_.get());
  RemoveUnfinishedSaves();
  if (options_.automation) {
    automation_ = Automation::Allow(context_.get(), options_.appName,
                                    [this] { return window_ ? window_->view() : nullptr; });
  }

  if (options_.debug) {
    menu_ = DeveloperMenu::Install(
        application_.get(), options_.appName, [this] { return window_.get(); }, log_);
  }
  quitAction_ =
      QuitAction::Install(application_.get(),
                          {.receiving = [this] { return receiving_; },
                           .parent = [this] { return window_ ? window_->window() : nullptr; }},
                          [this] { RequestStop(); });
  windowState_ = std::make_unique<WindowStateKeeper>(
      options_.stateFolder.empty() ? "" : WindowStatePath(options_.stateFolder), log_);
  const WindowSpec& windowSpec = options_.window;
  const std::string& title = windowSpec.title.empty() ? options_.appName : windowSpec.title;
  // The shell's only window: closing it ends the application.
  WindowEvents events{
      .closeRequested = [this] { RequestStop(); },
      .firstCommit = [this] { OnFirstCommit(); },
      .loaded = [this, url = windowSpec.url] { log_.Debug("Page loaded: " + url); },
      .webProcessGone =
          [this](WebKitWebProcessTerminationReason reason) { OnWebProcessGone(reason); },
  };
  Result<std::unique_ptr<ShellWindow>> window =
      ShellWindow::Create(application_.get(), context_.get(), windowState_->Fit(windowSpec), title,
                          icon, options_.debug, std::move(events));
  if (!window) return window.error();
  window_ = std::move(window).value();
  GiveBackGdkGl();  // the view has launched the web process
  Result<std::unique_ptr<PageChannel>> channel = PageChannel::Attach(
      window_->view(), windowSpec.url, PageRequests(), options_.pageTextRequests, log_);
  if (!channel) return channel.error();
  pageChannel_ = std::move(channel).value();
  navigationPolicy_ = NavigationPolicy::Install(window_->view(), windowSpec.url, log_);
  windowState_->Follow(*window_);
  log_.Debug("Opened the window");
  const auto untilReady = std::chrono::ceil<std::chrono::milliseconds>(
      options_.loadNotBefore - std::chrono::steady_clock::now());
  loadPage_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(untilReady.count(), 0)),
                            OnLoadPage, this);
  loadTimeout_ =
      g_timeout_add(static_cast<guint>(options_.loadTimeout.count()), OnLoadTimeout, this);
  return Status::Ok();
}

void Session::Wait() {
  log_.Info("Waiting for the app to end");
  loop_ = g_main_loop_new(nullptr, FALSE);
  if (!stopping_) g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
}

// The order matters: the inspector closes before its window goes, the window before the web
// context, and WebKit's helpers exit while the main context still runs.
void Session::Close() {
  for (guint* source : {&loadTimeout_, &loadPage_}) {
    if (*source != 0) g_source_remove(*source);
    *source = 0;
  }
  if (windowState_) {
    if (Status saved = windowState_->Save(); !saved) log_.Warning(saved.error().message());
    windowState_.reset();
  }
  menu_.reset();
  quitAction_.reset();
  navigationPolicy_.reset();
  pageChannel_.reset();
  window_.reset();
  const bool launched = context_ != nullptr;
  context_.reset();
  automation_.reset();
  if (WaitForChildrenToExit(kHelperExitLimit)) {
    if (launched && !crashed_) log_.Debug("App has closed");
  } else {
    log_.Warning("WebKit's helper processes are still running");
  }
  application_.reset();
  lock_.reset();
  log_.Debug("Closing...");
  signals_.reset();
}

void Session::RequestStop() {
  if (stopping_) return;
  stopping_ = true;
  log_.Debug("Stopping...");
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void Session::OnSignal(int signal) {
  const std::optional<SignalAction> action = ActionFor(signal);
  if (action != SignalAction::kQuiet) log_.Debug("Received signal " + SignalName(signal));
  if (action == SignalAction::kStop) RequestStop();
}

gboolean Session::OnLoadPage(gpointer self) {
  auto* session = static_cast<Session*>(self);
  session->loadPage_ = 0;
  session->log_.Debug("Loading " + session->options_.window.url);
  session->window_->Load();
  return G_SOURCE_REMOVE;
}

void Session::OnFirstCommit() {
  if (loadTimeout_ == 0) return;
  g_source_remove(loadTimeout_);
  loadTimeout_ = 0;
}

void Session::OnWebProcessGone(WebKitWebProcessTerminationReason reason) {
  receiving_ = false;  // the page's connections went with it
  if (options_.pageGone) options_.pageGone();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || stopping_) return;
  log_.Debug("App has crashed");
  log_.Error(std::string("'") + kWebProcessExecutable + "' exited with code: -1");
  if (window_->phase() != LoadPhase::kCommitted) {
    crashed_ = true;
    failure_ = Error("the web process ended before the page loaded");
    RequestStop();
    return;
  }
  // The program and its connections to the disk outlive the page: the user reloads it.
  window_->ShowPageGone();
}

gboolean Session::OnLoadTimeout(gpointer self) {
  auto* session = static_cast<Session*>(self);
  session->loadTimeout_ = 0;
  const std::string waited = FormatDuration(session->options_.loadTimeout);
  session->log_.Error("No TCP connection has been accepted in the past " + waited);
  session->failure_ = Error("the page did not load within " + waited);
  session->RequestStop();
  return G_SOURCE_REMOVE;
}

void Session::OnActivate(GApplication*, gpointer self) {
  static_cast<Session*>(self)->PresentWindow();
}

// The files that a killed or crashed run left half saved go at the next start. Only the one
// instance may do it: another would take the files it is writing for leftovers.
void Session::RemoveUnfinishedSaves() {
  if (!lock_ || options_.stateFolder.empty()) return;
  unfinished_saves::KeepNotesIn(std::filesystem::path(g_get_user_state_dir()) /
                                options_.stateFolder / "unfinished-saves");
  for (const std::string& file : unfinished_saves::RemoveLeftovers()) {
    log_.Info("Removed " + file + ", a file an earlier run left half saved");
  }
}

void Session::PresentWindow() {
  if (window_) window_->Present();
}

// The requests the program answers for the page, with the shell's own.
PageRequestHandlers Session::PageRequests() {
  PageRequestHandlers handlers = options_.pageRequests;
  pieceSaves_.AddTo(handlers);
  handlers[std::string(contract::kPageReceiving)] = [this](const nlohmann::json& request,
                                                           PageReply reply) {
    OnPageReceiving(request, std::move(reply));
  };
  return handlers;
}

void Session::OnPageReceiving(const nlohmann::json& request, PageReply reply) {
  const auto receiving = request.find("receiving");
  if (receiving == request.end() || !receiving->is_boolean()) {
    reply(Error("page.receiving needs \"receiving\": true or false"));
    return;
  }
  receiving_ = receiving->get<bool>();
  reply(std::string("{}"));
}

}  // namespace

Status RunShell(const ShellOptions& options) {
  if (options.log == nullptr) return Error("no log given to the shell");
  RouteGlibLogTo(*options.log);
  return Session(options).Run();
}

}  // namespace tessivane::shell
