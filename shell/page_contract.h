#pragma once
// The one contract between the page and the program. The page reaches the program through a
// single WebKit script message handler, the page channel; every request is JSON text
//   {"kind": KIND, ...the fields of that kind}
// and gets one reply: a JSON value, or an error whose message the page shows or logs. The page's
// copy of these names is page/src/desktop/contract.json; PageContractTest fails when they differ.
//
// The handler lives in a script world of its own, which only a relay script injected into the
// page's top frame sees: no frame inside the page can reach it. The page and the relay share only
// the window's messages (window.postMessage, strings of JSON):
//   page → relay  {"channel": kChannel, "request": ID, "text": the request's JSON text}
//   relay → page  {"channel": kChannel, "reply": ID, "value": the reply}  or  {..., "error": why}
// and the relay answers only messages the top frame posted to itself. It marks the page's root
// element with kPresenceAttribute, so the page knows at once that it runs in the program.

#include <array>
#include <cstddef>
#include <string_view>

namespace tessivane::shell::contract {

// The script message handler the page's requests go to, and the tag of the relay's messages.
inline constexpr std::string_view kChannel = "tessivane";
// The script world of the handler and the relay.
inline constexpr std::string_view kScriptWorld = "tessivane-desktop";
// The attribute of the page's root element that says the relay is there.
inline constexpr std::string_view kPresenceAttribute = "data-tessivane-desktop";
// The longest request text the relay passes on, in characters: room for a batch of messages of
// up to 16 MiB each, escaped.
inline constexpr std::size_t kMaxRequestChars = 64 * 1024 * 1024;

// Request kinds, "area.action". The fields and replies of each are described where it is answered.
// Remembered devices (devices/device_request.h):
inline constexpr std::string_view kDevicesList = "devices.list";
inline constexpr std::string_view kDevicesSave = "devices.save";
inline constexpr std::string_view kDevicesRemove = "devices.remove";
inline constexpr std::string_view kDevicesRename = "devices.rename";
inline constexpr std::string_view kDevicesGetSecret = "devices.get-secret";
// A remembered device's saved commands and recently sent messages (devices/device_request.h):
inline constexpr std::string_view kDevicesCommands = "devices.commands";
inline constexpr std::string_view kDevicesSaveCommand = "devices.save-command";
inline constexpr std::string_view kDevicesRenameCommand = "devices.rename-command";
inline constexpr std::string_view kDevicesDeleteCommand = "devices.delete-command";
inline constexpr std::string_view kDevicesRecordSent = "devices.record-sent";
// The device tabs open in the window, opened again at the next start (devices/open_tabs.h):
inline constexpr std::string_view kTabsLoad = "tabs.load";
inline constexpr std::string_view kTabsSave = "tabs.save";
// Captures on disk (captures/capture_service.h; captures.import asks for the file first):
inline constexpr std::string_view kCapturesStart = "captures.start";
inline constexpr std::string_view kCapturesAppend = "captures.append";
inline constexpr std::string_view kCapturesEnd = "captures.end";
inline constexpr std::string_view kCapturesStatus = "captures.status";
inline constexpr std::string_view kCapturesList = "captures.list";
inline constexpr std::string_view kCapturesInfo = "captures.info";
inline constexpr std::string_view kCapturesRename = "captures.rename";
inline constexpr std::string_view kCapturesDelete = "captures.delete";
inline constexpr std::string_view kCapturesSetBudget = "captures.setBudget";
inline constexpr std::string_view kCapturesImport = "captures.import";
inline constexpr std::string_view kCapturesRead = "captures.read";
inline constexpr std::string_view kCapturesCount = "captures.count";
inline constexpr std::string_view kCapturesMessage = "captures.message";
// Saving a file the page writes a piece at a time (shell/piecewise_save.h):
inline constexpr std::string_view kDownloadBegin = "download.begin";
inline constexpr std::string_view kDownloadWrite = "download.write";
inline constexpr std::string_view kDownloadFinish = "download.finish";
inline constexpr std::string_view kDownloadAbort = "download.abort";
// Whether any of the page's devices is receiving data, {"receiving": true | false}, told at start
// and on every change; Control+Q asks first while it is (shell/quit_action.h):
inline constexpr std::string_view kPageReceiving = "page.receiving";

inline constexpr std::array kRequestKinds{
    kDevicesList,          kDevicesSave,       kDevicesRemove,      kDevicesRename,
    kDevicesGetSecret,     kDevicesCommands,   kDevicesSaveCommand, kDevicesRenameCommand,
    kDevicesDeleteCommand, kDevicesRecordSent, kCapturesStart,
    kCapturesAppend,       kCapturesEnd,       kCapturesStatus,     kCapturesList,
    kCapturesInfo,         kCapturesRename,    kCapturesDelete,     kCapturesSetBudget,
    kCapturesImport,       kCapturesRead,      kCapturesCount,      kCapturesMessage,
    kDownloadBegin,        kDownloadWrite,     kDownloadFinish,     kDownloadAbort,
    kPageReceiving,        kTabsLoad,          kTabsSave,
};

constexpr bool IsRequestKind(std::string_view kind) {
  for (const std::string_view known : kRequestKinds) {
    if (known == kind) return true;
  }
  return false;
}

}  // namespace tessivane::shell::contract
