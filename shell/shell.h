#pragma once
// The desktop shell: one GTK window hosting a WebKit view of the page, in this process. RunShell
// blocks until the application ends: the window closed, a stop signal, or the web process gone.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/result.h"

namespace tessivane::shell {

struct WindowSpec {
  std::string url;                        // the page address the window loads
  std::string backgroundColour = "#333";  // shown until the page paints
  bool centred = true;
  int width = 0;
  int height = 0;
  int minWidth = 0;  // the user cannot make the window smaller than this
  int minHeight = 0;
  std::string title{};  // empty: the application name
};

// The page's requests (page_contract.h lists their kinds). A handler gets the request as a JSON
// object and answers it once, now or later, through `reply` with JSON text or an error. Handlers
// run on the GTK main thread and must never block it: slow work goes to a thread of its own and
// replies from the main thread.
using PageReply = std::function<void(Result<std::string> json)>;
using PageRequestHandler = std::function<void(const nlohmann::json& request, PageReply reply)>;
using PageRequestHandlers = std::map<std::string, PageRequestHandler, std::less<>>;
// A handler of a kind whose requests are large (a batch of messages): it gets the request as the
// page sent it, JSON text read only as far as its kind, so that reading the rest can happen off
// the main thread. It checks the text itself and refuses what is not a request of its kind.
using PageTextHandler = std::function<void(std::string request, PageReply reply)>;
using PageTextHandlers = std::map<std::string, PageTextHandler, std::less<>>;

struct ShellOptions {
  std::string appName;
  // Reverse-DNS id the desktop matches the running program on: the GApplication id, the program
  // name and WM_CLASS of the windows, the name of the single-instance lock.
  std::string appId;
  // Store name of the window icon, read through `asset`.
  std::string defaultIcon = "resources/icon.png";
  std::function<Result<std::string>(std::string_view name)> asset;
  bool singleInstance = true;
  // Adds the developer menu with its "Debug" item (Control+D) that opens the web inspector.
  bool debug = false;
  // Folder under the user's state directory where the window's size and maximised state are kept
  // between runs; empty: nothing is kept.
  std::string stateFolder;
  log::Logger* log = nullptr;
  WindowSpec window;
  // The handlers of the page's requests, by kind, answered only for the page's own origin. The
  // shell answers its own kinds (saving downloads) itself.
  PageRequestHandlers pageRequests;
  // The kinds taken as text (see PageTextHandler); a kind is either here or in pageRequests.
  PageTextHandlers pageTextRequests;
  // Told when the web process has ended, and with it everything the page had started.
  std::function<void()> pageGone;
  // Started by WebKitWebDriver: WebKit's automation may drive the window.
  bool automation = false;
  // The window is built and the web process started at once, but the page is not requested before
  // this moment (the page server's head start).
  std::chrono::steady_clock::time_point loadNotBefore{};
  // How long the first page load may take to commit before the shell gives up.
  std::chrono::milliseconds loadTimeout = std::chrono::seconds(30);
};

// Runs the application until it ends. Fails when the application id is not a valid GApplication id,
// when a step of bringing it up fails, when another instance already runs, or when the first page
// load does not commit in time.
Status RunShell(const ShellOptions& options);

}  // namespace tessivane::shell
