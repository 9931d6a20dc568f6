#pragma once
// Answers the page's requests about remembered devices (see device_request.h): the device list
// from the device store and the tabs open on them from their file, whose file work runs on a
// worker thread of its own, and the secrets from the keyring. Replies are JSON text, and every one
// that touched the keyring says whether the keyring could be used ("keyring": true or false).
// Handle is called, and replies run, on the thread whose main context was the thread default when
// the service was made.

#include <glib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/result.h"
#include "devices/device_request.h"
#include "devices/device_store.h"
#include "devices/secret_store.h"

namespace tessivane::devices {

class DeviceService {
 public:
  DeviceService(std::filesystem::path folder, std::string schemaName, log::Logger& log,
                std::chrono::milliseconds keyringTimeLimit = SecretStore::kDefaultTimeLimit);
  // Waits for the file work under way; replies not yet given are dropped.
  ~DeviceService();
  DeviceService(const DeviceService&) = delete;
  DeviceService& operator=(const DeviceService&) = delete;

  // The reply's JSON text, or an error for the page (and already in the log as a warning).
  using Reply = std::function<void(Result<std::string>)>;
  void Handle(std::string_view request, Reply reply);
  // A request whose verb is known already (the page channel's request kind), with its fields.
  void Handle(Verb verb, const nlohmann::json& request, Reply reply);

 private:
  void Answer(Result<DeviceRequest> request, Reply reply);

  struct Shared;
  class Exchange;

  std::shared_ptr<Shared> shared_;
  SecretStore secrets_;
  GThreadPool* worker_;
};

}  // namespace tessivane::devices
