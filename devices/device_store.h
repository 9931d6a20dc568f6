#pragma once
// The remembered devices, newest use first, with their saved commands and recently sent messages,
// in devices.json of the application's configuration folder. The file holds no secret.
//
// Every change is a read-modify-write under an advisory lock on devices.json.lock, so that two
// programs sharing the folder never lose each other's changes: the file is read again under the
// lock, changed, and replaced atomically (a temporary file in the same folder, fsync, rename), with
// mode 0600 in a folder created with 0700. It never grows past kMaxFileBytes: the oldest sent
// messages go first.
//
// A file that cannot be read as a device list (not JSON, not a regular file, larger than
// kMaxFileBytes) is moved aside to devices.json.bad-<time> and the list starts empty; entries that
// cannot be read are moved aside alone and the others kept. A file that is a symbolic link or
// belongs to another user is left as it is: the list is empty and changes fail. Each of these is a
// warning in the log and a problem the next reply carries.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/private_file.h"
#include "common/result.h"
#include "devices/device.h"

namespace tessivane::devices {

// $XDG_CONFIG_HOME/tessivane, or ~/.config/tessivane when it is unset or not absolute.
std::filesystem::path DefaultDeviceFolder();

class DeviceStore {
 public:
  // Beyond this many devices the least recently used one is forgotten.
  static constexpr std::size_t kCapacity = 50;
  static constexpr std::size_t kMaxFileBytes = 1024 * 1024;
  static constexpr const char* kFileName = "devices.json";
  // How long a change waits for another program's change to finish.
  static constexpr std::chrono::seconds kLockPatience{5};

  using Clock = std::function<std::int64_t()>;  // milliseconds since the epoch
  static std::int64_t Now();

  // `stop`, when given, ends a wait for the lock early (the program is closing).
  DeviceStore(std::filesystem::path folder, log::Logger& log, Clock clock = Now,
              const std::atomic<bool>* stop = nullptr);

  Result<std::vector<Device>> List();

  struct Remembered {
    Device device;
    std::vector<DeviceKey> forgotten;  // pushed out by the bound; their secrets go too
  };
  // Adds the device at the top, or moves it there, stamped with the current time. A new device
  // gets its default name; a known one keeps its name and commands.
  Result<Remembered> Remember(const DeviceKey& key);
  // Whether there was such a device.
  Result<bool> Forget(const DeviceKey& key);
  // The renamed device, or nothing when there is no such device.
  Result<std::optional<Device>> Rename(const DeviceKey& key, const std::string& name);

  // The device's commands and sent messages; none for a device not remembered.
  Result<Device> Commands(const DeviceKey& key);
  // Saves `command`, replacing the one of the same name in place or adding it last.
  Result<Command> SaveCommand(const DeviceKey& key, const Command& command);
  Result<Command> RenameCommand(const DeviceKey& key, const std::string& name,
                                const std::string& newName);
  // Whether there was such a command.
  Result<bool> DeleteCommand(const DeviceKey& key, const std::string& name);
  // Puts `message` at the top of the device's sent messages, stamped with the current time (the
  // same message sent before moves up), and returns them.
  Result<std::vector<SentMessage>> RecordSent(const DeviceKey& key, const Message& message);

  // What went wrong with the file since the last call, for the page; empty when nothing did.
  std::string TakeProblem();

  const std::filesystem::path& file() const { return file_; }

 private:
  // A change to the list: whether it changed anything, or why it is refused.
  using Change = std::function<Result<bool>(std::vector<Device>&)>;
  // Reads the list under the lock, applies `change` and writes the result when it changed; the list
  // as it is now.
  Result<std::vector<Device>> Modify(const Change& change);
  // Changes the remembered device `key`; an error when there is none.
  Result<std::vector<Device>> ModifyDevice(const DeviceKey& key,
                                           const std::function<Result<bool>(Device&)>& change);
  Result<private_file::Lock> LockFile();
  // The list as the file holds it, repaired where it must be; only under the lock.
  Result<std::vector<Device>> Load();
  Result<std::vector<Device>> MoveAside(const std::string& reason);
  void Warn(const std::string& problem, const std::string& warning);

  std::filesystem::path folder_;
  std::filesystem::path file_;
  log::Logger& log_;
  Clock clock_;
  const std::atomic<bool>* stop_;
  std::string problem_;
};

}  // namespace tessivane::devices
