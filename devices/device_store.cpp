/*
 * Keeps the device list in one JSON file, the most recently remembered device first. Nothing is
 * cached: a change goes through Modify, which locks, reads the file afresh, lets a function edit
 * the list and replaces the file, while List reads under the same lock. Load serves both and also
 * repairs, moving an unreadable file or single unreadable entries aside and leaving a message that
 * the caller collects with TakeProblem. The limits on devices, on sent messages per device and on
 * the file's size are met by dropping the oldest, except that saved commands are never dropped.
 */
#include "devices/device_store.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unordered_set>

#include "devices/device_json.h"

namespace tessivane::devices {
namespace {

namespace fs = std::filesystem;
using private_file::Contents;

constexpr int kFileVersion = 1;
constexpr const char* kLockSuffix = ".lock";

// An empty HOME counts as unset; the user database comes next, and the root folder last, so that
// there is a path in any case.
fs::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr) return entry->pw_dir;
  return "/";
}

// The device list in a file's text: the devices it holds, and the entries that could not be read.
struct ParsedFile {
  std::vector<Device> devices;
  nlohmann::json unreadable = nlohmann::json::array();
  std::string firstReason;  // why the first unreadable entry is one
};

// The list in the file's text, or why it is not one at all.
Result<ParsedFile> ParseDeviceFile(const std::string& text) {
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  // The parser's own message quotes what it read; the file's content stays out of the log.
  if (document.is_discarded()) return Error("not valid JSON");
  if (!document.is_object()) return Error("not a JSON object");
  // Failures up to here condemn the whole file; from here on a bad entry condemns only itself.
  const auto list = document.find("devices");
  if (list == document.end() || !list->is_array()) return Error("no devices array");
  ParsedFile parsed;
  std::unordered_set<std::string> seen;  // the keys so far, one line each: linear in the entries
  for (std::size_t index = 0; index < list->size(); ++index) {
    const nlohmann::json& entry = (*list)[index];
    Result<Device> device = DeviceFromJson(entry);
    if (!device) {
      // Only the first reason is kept, with entries counted from 1: a bad third entry reads
      // "device 3: " and its error.
      if (parsed.unreadable.empty()) {
        parsed.firstReason =
            "device " + std::to_string(index + 1) + ": " + device.error().message();
      }
      // Kept as the raw JSON, so what is written aside is the entry as it was found.
      parsed.unreadable.push_back(entry);
      continue;
    }
    const DeviceKey& key = device->key;
    // Of entries with the same key the first stays, being nearer the front, and later ones are
    // dropped without counting as unreadable. The line breaks keep neighbouring parts apart: "ab"
    // with "c" is not "a" with "bc".
    if (!seen.insert(key.platform + '\n' + key.account + '\n' + key.uuid).second) continue;
    parsed.devices.push_back(std::move(device).value());
  }
  // Cuts from the back, where the devices remembered longest ago are.
  if (parsed.devices.size() > DeviceStore::kCapacity) parsed.devices.resize(DeviceStore::kCapacity);
  return parsed;
}

std::string ListText(nlohmann::json list) {
  const nlohmann::json document = {{"version", kFileVersion}, {"devices", std::move(list)}};
  return document.dump(2) + "\n";
}

std::string DeviceFileText(const std::vector<Device>& devices) {
  nlohmann::json list = nlohmann::json::array();
  for (const Device& device : devices) list.push_back(DeviceEntryToJson(device));
  return ListText(std::move(list));
}

// The file's text for `devices`, no larger than `bound`: the oldest sent messages of any device are
// dropped until it fits. Saved commands are never dropped; when they alone pass the bound, the
// change is refused.
Result<std::string> FileTextWithin(std::vector<Device>& devices, std::size_t bound) {
  // Each round drops at least one message or returns, so the loop ends. The messages go from the
  // caller's own list, which therefore matches the text returned.
  for (;;) {
    std::string text = DeviceFileText(devices);
    if (text.size() <= bound) return text;
    std::vector<std::pair<std::int64_t, std::size_t>> sent;  // time, device
    for (std::size_t i = 0; i < devices.size(); ++i) {
      for (const SentMessage& message : devices[i].recent) sent.emplace_back(message.sentAtMs, i);
    }
    if (sent.empty()) {
      return Error("the device list would be larger than " + std::to_string(bound) + " bytes");
    }
    // Orders the messages of all devices together by time, so a device with old messages loses
    // them before a busier one loses recent ones.
    std::sort(sent.begin(), sent.end());
    // Each dropped message takes at least its compact text off the file.
    std::size_t excess = text.size() - bound;
    for (const auto& [time, device] : sent) {
      // A device appears in the sorted list once for each of its messages, so its list cannot be
      // empty here.
      std::vector<SentMessage>& recent = devices[device].recent;  // newest first
      // The min keeps the unsigned excess from wrapping below zero. With 150 bytes too many and
      // messages of 100 and 80 bytes, the excess goes 150, 50, 0 and two are dropped. As the
      // indented file shrinks by at least that much, the next round fits.
      excess -= std::min(excess, SentMessageToJson(recent.back()).dump().size());
      recent.pop_back();
      if (excess == 0) break;
    }
  }
}

// The pointer leads into the vector and holds only until devices are added or removed; null means
// there is no such device.
Device* FindDevice(std::vector<Device>& devices, const DeviceKey& key) {
  const auto found =
      std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.key == key; });
  return found == devices.end() ? nullptr : &*found;
}

std::vector<Command>::iterator FindCommand(Device& device, const std::string& name) {
  return std::find_if(device.commands.begin(), device.commands.end(),
                      [&](const Command& c) { return c.name == name; });
}

}  // namespace

fs::path DefaultDeviceFolder() {
  // A relative path is treated like an unset variable: "/cfg" gives "/cfg/tessivane", while "cfg"
  // falls back to .config in the home folder.
  const char* configured = std::getenv("XDG_CONFIG_HOME");
  const fs::path config = configured != nullptr && fs::path(configured).is_absolute()
                              ? fs::path(configured)
                              : HomeFolder() / ".config";
  return config / "tessivane";
}

std::int64_t DeviceStore::Now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The file's path is built from the member folder_, as the parameter has been moved from by then,
// so folder_ must be declared before file_ in the class. The stop flag is held by pointer and has
// to outlive the store.
DeviceStore::DeviceStore(fs::path folder, log::Logger& log, Clock clock,
                         const std::atomic<bool>* stop)
    : folder_(std::move(folder)),
      file_(folder_ / kFileName),
      log_(log),
      clock_(std::move(clock)),
      stop_(stop) {}

// Leaves the member empty, so each problem is handed out once.
std::string DeviceStore::TakeProblem() { return std::exchange(problem_, {}); }

// The log gets every warning, but only the latest problem is kept for TakeProblem.
void DeviceStore::Warn(const std::string& problem, const std::string& warning) {
  log_.Warning(warning);
  problem_ = problem;
}

Result<private_file::Lock> DeviceStore::LockFile() {
  // Locks a file of its own beside the list, because the list's file may itself be moved away
  // while the lock is held.
  return private_file::Lock::Acquire(file_.string() + kLockSuffix, kLockPatience, stop_);
}

// A successful move counts as an empty list, so a change can carry on and write a new file. A
// failed move is an error, which stops Modify before it writes over the unreadable list.
Result<std::vector<Device>> DeviceStore::MoveAside(const std::string& reason) {
  Result<fs::path> aside = private_file::MoveAside(file_);
  if (!aside) return aside.error().Wrap("the unreadable device list");
  const std::string problem =
      file_.string() + " could not be read (" + reason + "); it was moved to " + aside->string();
  Warn(problem, "The device list " + problem + " and the list starts empty");
  return std::vector<Device>();
}

// Needs the lock held, as it may move or rewrite the file; List and Modify both take it first. A
// missing file is an empty list and no error.
Result<std::vector<Device>> DeviceStore::Load() {
  Result<Contents> contents = private_file::Read(file_, kMaxFileBytes);
  if (!contents) return contents.error();
  switch (contents->state) {
    case Contents::State::kMissing: return std::vector<Device>();
    case Contents::State::kUnusable: return MoveAside(contents->reason);
    // Reads as empty but stays in place. Modify asks about refusal before it loads, so that this
    // empty list is not written over the file.
    case Contents::State::kRefused: {
      const std::string problem =
          "not using " + file_.string() + ": " + contents->reason + "; it was left as it is";
      Warn(problem, "The device list is empty: " + problem);
      return std::vector<Device>();
    }
    case Contents::State::kRead: break;
  }
  Result<ParsedFile> parsed = ParseDeviceFile(contents->text);
  if (!parsed) return MoveAside(parsed.error().message());
  if (parsed->unreadable.empty()) return std::move(parsed->devices);

  // Only the entries that cannot be read go aside; the others stay in the list. The aside file is
  // written first, so that a failure in between loses nothing.
  const std::size_t count = parsed->unreadable.size();
  const fs::path aside = private_file::AsideName(file_);
  // The entries are moved from here, which is why their count was taken before.
  Status saved = private_file::Replace(aside, ListText(std::move(parsed->unreadable)));
  // Without this rewrite, each later load would find the same bad entries and set them aside
  // again.
  if (saved) saved = private_file::Replace(file_, DeviceFileText(parsed->devices));
  if (!saved) return saved.error().Wrap("moving unreadable devices aside");
  const std::string problem = std::to_string(count) + " entr" + (count == 1 ? "y" : "ies") +
                              " of " + file_.string() + " could not be read (" +
                              parsed->firstReason + "); moved to " + aside.string();
  Warn(problem, "The device list: " + problem + "; the other " +
                    std::to_string(parsed->devices.size()) + " were kept");
  return std::move(parsed->devices);
}

// The change function decides the outcome: true writes the list, false leaves it unwritten and
// still succeeds, an error abandons the change. The list returned is the one after the change.
Result<std::vector<Device>> DeviceStore::Modify(const Change& change) {
  // The folder comes before the lock, because the lock's file lies in it.
  if (Status made = private_file::MakeFolder(folder_); !made) {
    return made.error().Wrap("saving the device list");
  }
  Result<private_file::Lock> lock = LockFile();
  if (!lock) return lock.error().Wrap("saving the device list");
  if (const std::string refusal = private_file::Refusal(file_); !refusal.empty()) {
    return Error("not using " + file_.string() + ": " + refusal + "; it was left as it is");
  }
  Result<std::vector<Device>> devices = Load();
  if (!devices) return devices.error();
  Result<bool> changed = change(*devices);
  if (!changed) return changed.error();
  if (!*changed) return devices;
  // May drop old sent messages from the list itself, so what is returned below is what was
  // written.
  Result<std::string> text = FileTextWithin(*devices, kMaxFileBytes);
  Status written = text ? private_file::Replace(file_, *text) : Status(text.error());
  if (!written) return written.error().Wrap("saving the device list");
  return devices;
}

// For changes that make no sense without the device: an unknown key is an error. Forget, Rename
// and DeleteCommand call Modify directly, since for them a missing device is an ordinary result.
Result<std::vector<Device>> DeviceStore::ModifyDevice(
    const DeviceKey& key, const std::function<Result<bool>(Device&)>& change) {
  return Modify([&](std::vector<Device>& devices) -> Result<bool> {
    Device* device = FindDevice(devices, key);
    if (device == nullptr) return Error("there is no such device");
    return change(*device);
  });
}

Result<std::vector<Device>> DeviceStore::List() {
  std::error_code absent;
  // Before the first save there may be no folder to lock in, so a missing file is answered without
  // the lock. The link itself is examined, so a dangling link counts as present and goes on to
  // Load. The error code keeps the check from throwing.
  if (fs::symlink_status(file_, absent).type() == fs::file_type::not_found) {
    return std::vector<Device>();
  }
  Result<private_file::Lock> lock = LockFile();
  if (!lock) return lock.error();
  return Load();
}

// Puts the device at the front with the present time. A known one keeps its name, commands and
// sent messages; a new one gets the default name.
Result<DeviceStore::Remembered> DeviceStore::Remember(const DeviceKey& key) {
  Remembered remembered;
  const auto done = Modify([&](std::vector<Device>& devices) -> Result<bool> {
    Device device;
    device.key = key;
    device.name = DefaultDeviceName(key);
    device.lastUsedMs = clock_();
    const auto known =
        std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.key == key; });
    if (known != devices.end()) {
      // Moved out before the erase, which would otherwise destroy the saved data.
      device = std::move(*known);
      device.lastUsedMs = clock_();
      devices.erase(known);
    }
    // Copies into the list first, since the next line moves the device into the result.
    devices.insert(devices.begin(), device);
    remembered.device = std::move(device);
    // A new device on a full list pushes out the last one. Its key is returned so that the service
    // can remove its secret too.
    while (devices.size() > kCapacity) {
      remembered.forgotten.push_back(devices.back().key);
      devices.pop_back();
    }
    return true;
  });
  if (!done) return done.error();
  return remembered;
}

Result<bool> DeviceStore::Forget(const DeviceKey& key) {
  bool removed = false;
  const auto done = Modify([&](std::vector<Device>& devices) -> Result<bool> {
    // When nothing matched, the false also tells Modify not to write the file.
    removed = std::erase_if(devices, [&](const Device& d) { return d.key == key; }) > 0;
    return removed;
  });
  if (!done) return done.error();
  return removed;
}

Result<std::optional<Device>> DeviceStore::Rename(const DeviceKey& key, const std::string& name) {
  std::optional<Device> renamed;
  const auto done = Modify([&](std::vector<Device>& devices) -> Result<bool> {
    Device* device = FindDevice(devices, key);
    // Unknown device: nothing is written and the result stays empty, for the caller to judge. A
    // rename changes neither the device's place in the list nor its time.
    if (device == nullptr) return false;
    device->name = name;
    renamed = *device;
    return true;
  });
  if (!done) return done.error();
  return renamed;
}

Result<Device> DeviceStore::Commands(const DeviceKey& key) {
  Result<std::vector<Device>> devices = List();
  if (!devices) return devices.error();
  // The list is a local copy, so the device can be moved out of it. An unknown key gives a device
  // with only its key set, so its commands and messages read as empty.
  if (Device* device = FindDevice(*devices, key); device != nullptr) return std::move(*device);
  Device none;
  none.key = key;
  return none;
}

Result<Command> DeviceStore::SaveCommand(const DeviceKey& key, const Command& command) {
  const auto done = ModifyDevice(key, [&](Device& device) -> Result<bool> {
    // A command of the same name is replaced where it stands; a new one goes to the end. Their
    // number is not limited here, only by the size of the file, and a change that cannot fit is
    // refused in Modify.
    if (const auto known = FindCommand(device, command.name); known != device.commands.end()) {
      *known = command;
    } else {
      device.commands.push_back(command);
    }
    return true;
  });
  if (!done) return done.error();
  return command;
}

Result<Command> DeviceStore::RenameCommand(const DeviceKey& key, const std::string& name,
                                           const std::string& newName) {
  Command renamed;
  const auto done = ModifyDevice(key, [&](Device& device) -> Result<bool> {
    const auto known = FindCommand(device, name);
    if (known == device.commands.end()) return Error("there is no such command");
    // Keeping the same name is allowed; without the first test, the search would find the command
    // itself and report a clash.
    if (newName != name && FindCommand(device, newName) != device.commands.end()) {
      return Error("a command of that name exists");
    }
    known->name = newName;
    renamed = *known;
    return true;
  });
  if (!done) return done.error();
  return renamed;
}

Result<bool> DeviceStore::DeleteCommand(const DeviceKey& key, const std::string& name) {
  bool removed = false;
  const auto done = Modify([&](std::vector<Device>& devices) -> Result<bool> {
    Device* device = FindDevice(devices, key);
    // An unknown device and an unknown command look the same to the caller: false, with nothing
    // written.
    if (device == nullptr) return false;
    removed = std::erase_if(device->commands, [&](const Command& c) { return c.name == name; }) > 0;
    return removed;
  });
  if (!done) return done.error();
  return removed;
}

Result<std::vector<SentMessage>> DeviceStore::RecordSent(const DeviceKey& key,
                                                         const Message& message) {
  auto done = ModifyDevice(key, [&](Device& device) -> Result<bool> {
    // A message sent again loses its older record, so it moves to the front with a new time
    // instead of being listed twice.
    std::erase_if(device.recent, [&](const SentMessage& sent) { return sent.message == message; });
    device.recent.insert(device.recent.begin(), SentMessage{message, clock_()});
    if (device.recent.size() > kRecentCapacity) device.recent.resize(kRecentCapacity);
    return true;
  });
  // Past this check the device is in the list, because ModifyDevice fails for an unknown key, so
  // the search below cannot give null.
  if (!done) return done.error();
  // As written: the bound on the file may have dropped the oldest.
  return std::move(FindDevice(*done, key)->recent);
}

}  // namespace tessivane::devices
