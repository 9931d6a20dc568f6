#include "startup/startup.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "captures/capture_folder.h"
#include "captures/capture_service.h"
#include "common/build_info.h"
#include "common/log.h"
#include "common/page_folder.h"
#include "devices/device_service.h"
#include "devices/device_store.h"
#include "shell/automation.h"
#include "shell/gl_drivers.h"
#include "shell/language.h"
#include "shell/open_dialog.h"
#include "shell/page_contract.h"
#include "shell/shell.h"
#include "startup/command_line.h"
#include "startup/settings.h"
#include "store/page_tree.h"
#include "store/store.h"
#include "web/page_server.h"

namespace tessivane {
namespace {

// Gives the page server a moment to be accepting before the window asks for the page. The shell
// brings up its window and web process meanwhile.
constexpr std::chrono::milliseconds kServerHeadStart{100};

std::unique_ptr<web::PageServer> StartPageServer(const CommandLine& commandLine) {
  auto files = commandLine.PageFilesFromWorkingDirectory()
                   ? web::PageFiles::Folder(std::string(kPageFolder))
                   : web::PageFiles::Tree(store::Assets());
  // Start-up stops the server by destroying it; any other end of serving is fatal.
  Result<std::unique_ptr<web::PageServer>> server = web::PageServer::Start(
      std::move(files), [](const Error& ended) { log::App().Fatal(ended.message()); });
  if (!server) log::App().Fatal(server.error().message());
  return std::move(server).value();
}

// The page's requests about remembered devices and the tabs open on them, each kind one of the
// service's verbs.
void AnswerDeviceRequests(shell::PageRequestHandlers& handlers, devices::DeviceService& service) {
  namespace contract = shell::contract;
  const std::pair<std::string_view, devices::Verb> routes[] = {
      {contract::kDevicesList, devices::Verb::kList},
      {contract::kDevicesSave, devices::Verb::kSave},
      {contract::kDevicesRemove, devices::Verb::kRemove},
      {contract::kDevicesRename, devices::Verb::kRename},
      {contract::kDevicesGetSecret, devices::Verb::kGetSecret},
      {contract::kDevicesCommands, devices::Verb::kCommands},
      {contract::kDevicesSaveCommand, devices::Verb::kSaveCommand},
      {contract::kDevicesRenameCommand, devices::Verb::kRenameCommand},
      {contract::kDevicesDeleteCommand, devices::Verb::kDeleteCommand},
      {contract::kDevicesRecordSent, devices::Verb::kRecordSent},
      {contract::kTabsLoad, devices::Verb::kLoadTabs},
      {contract::kTabsSave, devices::Verb::kSaveTabs},
  };
  for (const auto& [kind, verb] : routes) {
    handlers[std::string(kind)] = [&service, verb](const nlohmann::json& request,
                                                   shell::PageReply reply) {
      service.Handle(verb, request, std::move(reply));
    };
  }
}

// The page's requests about captures: each kind "captures.<action>" is the service's action, but
// an import first asks the user for the file, and a batch to append goes to the service as text,
// to be read off the main thread.
void AnswerCaptureRequests(shell::PageRequestHandlers& handlers,
                           shell::PageTextHandlers& textHandlers,
                           captures::CaptureService& service) {
  namespace contract = shell::contract;
  constexpr std::string_view kArea = "captures.";
  for (const std::string_view kind : contract::kRequestKinds) {
    if (!kind.starts_with(kArea) || kind == contract::kCapturesImport ||
        kind == contract::kCapturesAppend)
      continue;
    handlers[std::string(kind)] = [&service, action = kind.substr(kArea.size())](
                                      const nlohmann::json& request, shell::PageReply reply) {
      service.Handle(action, request, std::move(reply));
    };
  }
  textHandlers[std::string(contract::kCapturesAppend)] = [&service](std::string request,
                                                                    shell::PageReply reply) {
    service.Append(std::move(request), std::move(reply));
  };
  handlers[std::string(contract::kCapturesImport)] = [&service](const nlohmann::json&,
                                                                shell::PageReply reply) {
    const shell::OpenDialogOptions dialog{
        "导入会话记录", "导入(_I)", {{"JSON Lines", {"*.jsonl", "*.ndjson", "*.json", "*.txt"}}}};
    shell::ChooseFileToOpen(
        dialog, [&service, reply = std::move(reply)](std::optional<std::string> path) mutable {
          if (!path) return reply(nlohmann::json{{"cancelled", true}}.dump());
          service.Handle("importFile", {{"path", *path}}, std::move(reply));
        });
  };
}

shell::ShellOptions ShellOptionsFor(const CommandLine& commandLine, const web::PageServer& server,
                                    devices::DeviceService& rememberedDevices,
                                    captures::CaptureService& captures,
                                    std::chrono::steady_clock::time_point pageServerReady) {
  shell::ShellOptions options;
  options.appName = std::string(AppName);
  options.appId = std::string(kAppId);
  options.defaultIcon = "resources/icon.png";
  options.asset = [](std::string_view name) { return store::Asset(name); };
  options.singleInstance = true;
  options.stateFolder = "tessivane";
  options.debug = commandLine.debug;
  options.log = &log::App();
  options.automation = commandLine.automation;
  AnswerDeviceRequests(options.pageRequests, rememberedDevices);
  AnswerCaptureRequests(options.pageRequests, options.pageTextRequests, captures);
  options.pageGone = [&captures] { captures.EndAll(); };
  options.loadNotBefore = pageServerReady;

  options.window = {.url = server.PageFolderAddress() + "index.html",
                    .backgroundColour = "#333",
                    .centred = true,
                    .width = 1536,
                    .height = 960,
                    .minWidth = 960,  // half a 1920 px screen
                    .minHeight = 600};
  return options;
}

}  // namespace

int RunApplication(int argc, char** argv) {
  CommandLine commandLine;
  const ParseOutcome parsed = ParseCommandLine(std::span<const char* const>(argv, argc),
                                               shell::StartedByWebDriver(), commandLine, std::cerr);
  shell::CloseInspectorUnlessAutomated(commandLine.automation);
  shell::FollowPageLanguageWhereUnset();
  shell::KeepGlDriversOut();
  if (parsed != ParseOutcome::kContinue) return ExitStatusFor(parsed);
  log::App().Debug("Starting " + std::string(AppName) + "...");

  const std::unique_ptr<web::PageServer> server = StartPageServer(commandLine);
  log::App().Debug("Listening on " + server->LocalAddress());
  const auto pageServerReady = std::chrono::steady_clock::now() + kServerHeadStart;
  // The page's remembered devices: the file in the configuration folder, secrets in the keyring.
  devices::DeviceService rememberedDevices(devices::DefaultDeviceFolder(), std::string(kAppId),
                                           log::App());
  // Every connection's capture, in the data folder; the storage budget beside devices.json.
  captures::CaptureService captureService(captures::DefaultCaptureFolder(),
                                          devices::DefaultDeviceFolder() / "captures.json",
                                          log::App());
  const shell::ShellOptions options =
      ShellOptionsFor(commandLine, *server, rememberedDevices, captureService, pageServerReady);
  if (Status ran = shell::RunShell(options); !ran) {
    log::App().Fatal("running bootstrap failed: " + ran.error().message());
  }
  return 0;
}  // the server goes last: it stops serving once the shell has ended

}  // namespace tessivane
