#include "devices/device_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "devices/device_json.h"

namespace tessivane::devices {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr int kFileVersion = 1;

Error SystemError(const std::string& operation, const fs::path& path, int code) {
  return Error(operation + " " + path.string() + ": " + std::strerror(code),
               std::error_code(code, std::system_category()));
}

fs::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr) return entry->pw_dir;
  return "/";
}

// "20261214T113500Z": the moment a broken file was moved aside, in UTC.
std::string FileTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// The device list in the file's text, or why it is not one.
Result<std::vector<Device>> ParseDeviceFile(const std::string& text) {
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  // The parser's own message quotes what it read; the file's content stays out of the log.
  if (document.is_discarded()) return Error("not valid JSON");
  if (!document.is_object()) return Error("not a JSON object");
  const auto list = document.find("devices");
  if (list == document.end() || !list->is_array()) return Error("no devices array");
  std::vector<Device> devices;
  for (const nlohmann::json& entry : *list) {
    Result<Device> device = DeviceFromJson(entry);
    if (!device)
      return Error("device " + std::to_string(devices.size() + 1) + ": " +
                   device.error().message());
    const bool seen = std::any_of(devices.begin(), devices.end(),
                                  [&](const Device& d) { return d.key == device->key; });
    if (!seen) devices.push_back(std::move(device).value());
  }
  if (devices.size() > DeviceStore::kCapacity) devices.resize(DeviceStore::kCapacity);
  return devices;
}

std::string DeviceFileText(const std::vector<Device>& devices) {
  nlohmann::json list = nlohmann::json::array();
  for (const Device& device : devices) list.push_back(DeviceToJson(device));
  const nlohmann::json document = {{"version", kFileVersion}, {"devices", std::move(list)}};
  return document.dump(2) + "\n";
}

Status WriteAll(int fd, const std::string& text, const fs::path& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return SystemError("write", path, errno);
    done += static_cast<std::size_t>(written);
  }
  return Status::Ok();
}

// The folder, private (0700) when it is made here; missing ancestors get the usual permissions.
Status MakePrivateFolder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return Status::Ok();
  if (fs::create_directories(folder.parent_path(), error); error) {
    return Error("create the folder " + folder.parent_path().string() + ": " + error.message(),
                 error);
  }
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    return SystemError("create the folder", folder, errno);
  }
  return Status::Ok();
}

// Replaces `file` with `text` so that a reader, or a crash, sees the old file or the new one whole.
Status WriteAtomically(const fs::path& folder, const fs::path& file, const std::string& text) {
  if (Status made = MakePrivateFolder(folder); !made) return made;
  std::string temporary = (folder / (file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return SystemError("create a file in", folder, errno);
  Status written = WriteAll(fd, text, temporary);
  if (written && ::fsync(fd) != 0) written = SystemError("fsync", temporary, errno);
  if (::close(fd) != 0 && written) written = SystemError("close", temporary, errno);
  if (written && ::rename(temporary.c_str(), file.c_str()) != 0) {
    written = SystemError("rename", temporary, errno);
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The rename itself is durable only once the folder is.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Status::Ok();
}

// The file's content, or nothing when there is no such file.
Result<std::optional<std::string>> ReadFileIfPresent(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::optional<std::string>();
  if (fd < 0) return SystemError("open", file, errno);
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      ::close(fd);
      return SystemError("read", file, code);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

}  // namespace

fs::path DefaultDeviceFolder() {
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

DeviceStore::DeviceStore(fs::path folder, log::Logger& log, Clock clock)
    : folder_(std::move(folder)), file_(folder_ / kFileName), log_(log), clock_(std::move(clock)) {}

Status DeviceStore::Load() {
  if (devices_) return Status::Ok();
  Result<std::optional<std::string>> text = ReadFileIfPresent(file_);
  if (!text) return text.error();
  if (!*text) {
    devices_.emplace();
    return Status::Ok();
  }
  Result<std::vector<Device>> parsed = ParseDeviceFile(**text);
  if (!parsed) return MoveAside(parsed.error().message());
  devices_ = std::move(parsed).value();
  return Status::Ok();
}

Status DeviceStore::MoveAside(const std::string& reason) {
  const std::string stem = file_.string() + ".bad-" + FileTimeText();
  fs::path aside = stem;
  for (int n = 1; fs::exists(aside); ++n) aside = stem + "-" + std::to_string(n);
  if (::rename(file_.c_str(), aside.c_str()) != 0) {
    return SystemError("move the unreadable " + file_.string() + " aside to", aside, errno);
  }
  log_.Warning("The device list " + file_.string() + " could not be read (" + reason +
               "); it was moved to " + aside.string() + " and the list starts empty");
  devices_.emplace();
  return Status::Ok();
}

Status DeviceStore::Commit(std::vector<Device> devices) {
  if (Status written = WriteAtomically(folder_, file_, DeviceFileText(devices)); !written) {
    return written.error().Wrap("saving the device list: " + written.error().message());
  }
  devices_ = std::move(devices);
  return Status::Ok();
}

Result<std::vector<Device>> DeviceStore::List() {
  if (Status loaded = Load(); !loaded) return loaded.error();
  return *devices_;
}

Result<DeviceStore::Remembered> DeviceStore::Remember(const DeviceKey& key) {
  if (Status loaded = Load(); !loaded) return loaded.error();
  std::vector<Device> devices = *devices_;
  Device device{key, DefaultDeviceName(key), clock_()};
  const auto known =
      std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.key == key; });
  if (known != devices.end()) {
    device.name = known->name;
    devices.erase(known);
  }
  devices.insert(devices.begin(), device);
  Remembered remembered{device, {}};
  while (devices.size() > kCapacity) {
    remembered.forgotten.push_back(devices.back().key);
    devices.pop_back();
  }
  if (Status committed = Commit(std::move(devices)); !committed) return committed.error();
  return remembered;
}

Result<bool> DeviceStore::Forget(const DeviceKey& key) {
  if (Status loaded = Load(); !loaded) return loaded.error();
  std::vector<Device> devices = *devices_;
  if (std::erase_if(devices, [&](const Device& d) { return d.key == key; }) == 0) return false;
  if (Status committed = Commit(std::move(devices)); !committed) return committed.error();
  return true;
}

Result<std::optional<Device>> DeviceStore::Rename(const DeviceKey& key, const std::string& name) {
  if (Status loaded = Load(); !loaded) return loaded.error();
  std::vector<Device> devices = *devices_;
  const auto known =
      std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.key == key; });
  if (known == devices.end()) return std::optional<Device>();
  known->name = name;
  const Device renamed = *known;
  if (Status committed = Commit(std::move(devices)); !committed) return committed.error();
  return std::optional<Device>(renamed);
}

}  // namespace tessivane::devices
