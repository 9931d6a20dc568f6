#pragma once
// A remembered device: what identifies it, and what the device list shows of it. Secrets are not
// part of it: they live in the desktop keyring only.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessivane::devices {

// The identity of a device: one entry per key. `account` is the Kelmira server's address or the
// Orvessa App ID, whichever the platform's lookup is made with.
struct DeviceKey {
  std::string platform;  // "orvessa" or "kelmira"
  std::string account;
  std::string uuid;

  bool operator==(const DeviceKey&) const = default;
};

struct Device {
  DeviceKey key;
  std::string name;
  std::int64_t lastUsedMs = 0;  // milliseconds since the epoch; the list is ordered by it
};

// Whether `platform` is one the page offers.
bool IsKnownPlatform(std::string_view platform);

// The name a device gets when it is first remembered: the UUID's first 8 characters and the
// platform's name, as in "5f0c8a2e Kelmira".
std::string DefaultDeviceName(const DeviceKey& key);

}  // namespace tessivane::devices
