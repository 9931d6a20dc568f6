#include "startup/startup.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "captures/capture_folder.h"
#include "captures/capture_service.h"
#include "common/build_info.h"
#include "common/log.h"
#include "common/switches.h"
#include "devices/device_service.h"
#include "devices/device_store.h"
#include "shell/automation.h"
#include "shell/open_dialog.h"
#include "shell/page_contract.h"
#include "shell/shell.h"
#include "startup/settings.h"
#include "store/page_tree.h"
#include "store/store.h"
#include "web/disk_source.h"
#include "web/listener.h"
#include "web/server.h"

namespace tessivane {
namespace {

// Gives the page server a moment to be accepting before the window asks for the page. The shell
// brings up its window and web process meanwhile.
constexpr std::chrono::milliseconds kServerHeadStart{100};

// The page server on its own thread. It serves until start-up closes the listener, which ends it
// quietly; any other end of Serve is fatal.
class PageServerTask {
 public:
  PageServerTask(web::Listener& listener, const CommandLine& commandLine) : listener_(listener) {
    // -d and -l serve the page files from the working directory, so edits show on reload.
    const bool fromDisk = commandLine.debug || commandLine.local;
    if (fromDisk) diskSource_ = std::make_unique<web::DiskSource>("resources/web");
    const FileSource& source = fromDisk ? *diskSource_ : store::Assets();
    thread_ = std::thread([this, &source, fromDisk] { Run(source, fromDisk); });
  }

  // Closes the listener and waits for Serve to return.
  ~PageServerTask() {
    listener_.Close();
    thread_.join();
  }

 private:
  void Run(const FileSource& source, bool stripPrefix) {
    const Error ended = web::Serve(listener_, source, stripPrefix);
    if (!listener_.IsClosed()) log::App().Fatal(ended.message());
  }

  web::Listener& listener_;
  std::unique_ptr<web::DiskSource> diskSource_;
  std::thread thread_;
};

// The page's requests about remembered devices, each kind one of the service's verbs.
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
  };
  for (const auto& [kind, verb] : routes) {
    handlers[std::string(kind)] = [&service, verb](const nlohmann::json& request,
                                                   shell::PageReply reply) {
      service.Handle(verb, request, std::move(reply));
    };
  }
}

// The page's requests about captures: each kind "captures.<action>" is the service's action, but
// an import first asks the user for the file.
void AnswerCaptureRequests(shell::PageRequestHandlers& handlers,
                           captures::CaptureService& service) {
  constexpr std::string_view kArea = "captures.";
  for (const std::string_view kind : shell::contract::kRequestKinds) {
    if (!kind.starts_with(kArea) || kind == shell::contract::kCapturesImport) continue;
    handlers[std::string(kind)] = [&service, action = kind.substr(kArea.size())](
                                      const nlohmann::json& request, shell::PageReply reply) {
      service.Handle(action, request, std::move(reply));
    };
  }
  handlers[std::string(shell::contract::kCapturesImport)] = [&service](const nlohmann::json&,
                                                                       shell::PageReply reply) {
    const shell::OpenDialogSpec dialog{
        "导入会话记录", "导入(_I)", {{"JSON Lines", {"*.jsonl", "*.ndjson", "*.json", "*.txt"}}}};
    shell::ChooseFileToOpen(
        dialog, [&service, reply = std::move(reply)](std::optional<std::string> path) mutable {
          if (!path) return reply(nlohmann::json{{"cancelled", true}}.dump());
          service.Handle("importFile", {{"path", *path}}, std::move(reply));
        });
  };
}

shell::ShellOptions ShellOptionsFor(const CommandLine& commandLine, const std::string& port,
                                    bool automation, devices::DeviceService& rememberedDevices,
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
  options.automation = automation;
  AnswerDeviceRequests(options.pageRequests, rememberedDevices);
  AnswerCaptureRequests(options.pageRequests, captures);
  options.loadNotBefore = pageServerReady;

  shell::WindowSpec window;
  window.url = PageAddress(port);
  window.backgroundColour = "#333";
  window.centred = true;
  window.width = 1536;
  window.height = 960;
  window.minWidth = 1280;
  window.minHeight = 800;
  options.windows.push_back(window);
  return options;
}

}  // namespace

std::string PortText(std::string_view localAddress) {
  const std::size_t colon = localAddress.find(':');
  if (colon == std::string_view::npos) return "";
  const std::string_view rest = localAddress.substr(colon + 1);
  return std::string(rest.substr(0, rest.find(':')));
}

std::string PageAddress(std::string_view port) {
  return "http://127.0.0.1:" + std::string(port) + "/resources/web/index.html";
}

int RunApplication(int argc, char** argv) {
  std::vector<const char*> arguments(argv, argv + argc);
  const bool automation = shell::TakeAutomationSwitch(arguments);
  CommandLine commandLine;
  const ParseOutcome parsed = ParseCommandLine(arguments, commandLine, std::cerr);
  if (parsed != ParseOutcome::kContinue) return ExitStatusFor(parsed);
  log::App().Debug("Starting " + std::string(AppName) + "...");
  web::RaiseDescriptorLimit();

  Result<std::unique_ptr<web::Listener>> listener = web::Listener::Open("127.0.0.1", 0);
  if (!listener) log::App().Fatal(listener.error().message());
  const std::string localAddress = (*listener)->LocalAddress();
  log::App().Debug("Listening on " + localAddress);
  const std::string port = PortText(localAddress);

  {
    PageServerTask server(**listener, commandLine);
    const auto pageServerReady = std::chrono::steady_clock::now() + kServerHeadStart;
    // The page's remembered devices: the file in the configuration folder, secrets in the keyring.
    devices::DeviceService rememberedDevices(devices::DefaultDeviceFolder(), std::string(kAppId),
                                             log::App());
    // Every connection's capture, in the data folder; the storage budget beside devices.json.
    captures::CaptureService captureService(captures::DefaultCaptureFolder(),
                                            devices::DefaultDeviceFolder() / "captures.json",
                                            log::App());
    const shell::ShellOptions options = ShellOptionsFor(
        commandLine, port, automation, rememberedDevices, captureService, pageServerReady);
    if (Status ran = shell::RunShell(options); !ran) {
      log::App().Fatal("running bootstrap failed: " + ran.error().message());
    }
  }  // closes the listener, which ends the page server
  return 0;
}

}  // namespace tessivane
