#pragma once
// The one contract between the page and the program. The page reaches the program through a
// single WebKit script message handler, the page channel; every request is JSON text
//   {"kind": KIND, ...the fields of that kind}
// and gets one reply: a JSON value, or an error whose message the page shows or logs. The page's
// copy of these names is page/src/desktop/contract.json; PageContractTest fails when they differ.

#include <array>
#include <string_view>

namespace tessivane::shell::contract {

// The script message handler the page posts its requests to.
inline constexpr std::string_view kChannel = "tessivane";

// Request kinds, "area.action". The fields and replies of each are described where it is answered.
// Remembered devices (devices/device_request.h):
inline constexpr std::string_view kDevicesList = "devices.list";
inline constexpr std::string_view kDevicesSave = "devices.save";
inline constexpr std::string_view kDevicesRemove = "devices.remove";
inline constexpr std::string_view kDevicesRename = "devices.rename";
inline constexpr std::string_view kDevicesGetSecret = "devices.get-secret";
// Saving a file the page made (shell/downloads.h):
inline constexpr std::string_view kDownloadSave = "download.save";

inline constexpr std::array kRequestKinds{
    kDevicesList, kDevicesSave, kDevicesRemove, kDevicesRename, kDevicesGetSecret, kDownloadSave,
};

constexpr bool IsRequestKind(std::string_view kind) {
  for (const std::string_view known : kRequestKinds) {
    if (known == kind) return true;
  }
  return false;
}

}  // namespace tessivane::shell::contract
