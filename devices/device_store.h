#pragma once
// The remembered devices, newest use first, in devices.json of the application's configuration
// folder. The file holds no secret. Each change is written atomically (a temporary file in the same
// folder, fsync, rename), the file with mode 0600 in a folder created with 0700. A file that cannot
// be read as a device list is moved aside to devices.json.bad-<time> with a warning, and the list
// starts empty.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/result.h"
#include "devices/device.h"

namespace tessivane::devices {

// $XDG_CONFIG_HOME/tessivane, or ~/.config/tessivane when it is unset or not absolute.
std::filesystem::path DefaultDeviceFolder();

class DeviceStore {
 public:
  // Beyond this many devices the least recently used one is forgotten.
  static constexpr std::size_t kCapacity = 50;
  static constexpr const char* kFileName = "devices.json";

  using Clock = std::function<std::int64_t()>;  // milliseconds since the epoch
  static std::int64_t Now();

  DeviceStore(std::filesystem::path folder, log::Logger& log, Clock clock = Now);

  Result<std::vector<Device>> List();

  struct Remembered {
    Device device;
    std::vector<DeviceKey> forgotten;  // pushed out by the bound; their secrets go too
  };
  // Adds the device at the top, or moves it there, stamped with the current time. A new device
  // gets its default name; a known one keeps its name.
  Result<Remembered> Remember(const DeviceKey& key);
  // Whether there was such a device.
  Result<bool> Forget(const DeviceKey& key);
  // The renamed device, or nothing when there is no such device.
  Result<std::optional<Device>> Rename(const DeviceKey& key, const std::string& name);

  const std::filesystem::path& file() const { return file_; }

 private:
  Status Load();
  Status MoveAside(const std::string& reason);
  // Writes `devices` and, once they are safely on disk, makes them the list.
  Status Commit(std::vector<Device> devices);

  std::filesystem::path folder_;
  std::filesystem::path file_;
  log::Logger& log_;
  Clock clock_;
  std::optional<std::vector<Device>> devices_;  // read on first use
};

}  // namespace tessivane::devices
