#pragma once
// Device secrets (the Kelmira user token, the Orvessa App Secret) in the desktop's Secret Service,
// through libsecret's asynchronous calls: nothing here blocks the GTK main thread. Entries belong
// to the schema named with the application id and carry the attributes platform, account (the
// Kelmira address or the Orvessa App ID) and uuid. Each callback runs on the thread-default main
// context of the caller. A call fails when no Secret Service answers or the keyring stays locked.

#include <libsecret/secret.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/result.h"
#include "devices/device.h"

namespace tessivane::devices {

class SecretStore {
 public:
  // How long a call may wait, for one while the keyring asks the user to unlock it.
  static constexpr std::chrono::seconds kDefaultTimeLimit{60};

  explicit SecretStore(std::string schemaName,
                       std::chrono::milliseconds timeLimit = kDefaultTimeLimit);
  // Cancels the calls under way; their callbacks are not run.
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  using Done = std::function<void(Status)>;
  using Found = std::function<void(Result<std::optional<std::string>>)>;

  // Stores (or replaces) the secret of `key` under the label "Tessivane: <name>".
  void Save(const DeviceKey& key, const std::string& name, const std::string& secret, Done done);
  // The secret of `key`, or nothing when the keyring holds none.
  void Read(const DeviceKey& key, Found found);
  // Removes the secret of `key`; no secret is no failure.
  void Forget(const DeviceKey& key, Done done);

 private:
  class Call;
  Call* Begin(Done done, Found found);

  SecretSchema* schema_;
  std::chrono::milliseconds timeLimit_;
  std::set<Call*> calls_;  // under way; cancelled when the store goes
};

// The label of a device's entry in the keyring.
std::string SecretLabel(const std::string& deviceName);

}  // namespace tessivane::devices
