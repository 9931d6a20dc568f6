#pragma once
// A remembered device: what identifies it, and what the device list shows of it. Secrets are not
// part of it: they live in the desktop keyring only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane::devices {

// A platform the page offers, and how a remembered device of it is stored.
struct Platform {
  std::string_view id;            // as the page names it and the device file stores it
  std::string_view displayName;   // in default device names
  std::string_view accountField;  // the JSON field of the account the lookup is made with
};

// The platforms, the one list the program keeps of them. The secret (the Kelmira user token, the
// Orvessa App Secret) is not among the stored fields: it lives in the keyring only.
inline constexpr Platform kPlatforms[] = {
    {"orvessa", "Orvessa", "appId"},
    {"kelmira", "Kelmira", "address"},
};

// The platform of that id; null for one the page does not offer.
const Platform* FindPlatform(std::string_view id);

// The identity of a device: one entry per key. `account` is the Kelmira server's address or the
// Orvessa App ID, whichever the platform's lookup is made with.
struct DeviceKey {
  std::string platform;  // the id of one of kPlatforms
  std::string account;
  std::string uuid;

  bool operator==(const DeviceKey&) const = default;
};

// A STOMP message the page sends to a device, as the user wrote it.
struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

struct Message {
  std::string destination;
  std::vector<Header> headers;  // beyond destination, content-type and content-length
  std::string contentType;      // "application/json" or "text/plain"
  std::string body;
  bool operator==(const Message&) const = default;
};

// A message kept under a name, unique among the device's commands.
struct Command {
  std::string name;
  Message message;
  bool operator==(const Command&) const = default;
};

// A message as it was sent, newest first in the device's history.
struct SentMessage {
  Message message;
  std::int64_t sentAtMs = 0;  // milliseconds since the epoch
  bool operator==(const SentMessage&) const = default;
};

struct Device {
  DeviceKey key;
  std::string name;
  std::int64_t lastUsedMs = 0;      // milliseconds since the epoch; the list is ordered by it
  std::vector<Command> commands;    // in the order they were first saved
  std::vector<SentMessage> recent;  // newest first, at most kRecentCapacity
};

// How many sent messages a device's history keeps.
inline constexpr std::size_t kRecentCapacity = 20;

// The name a device gets when it is first remembered: the UUID's first 8 characters and the
// platform's name, as in "5f0c8a2e Kelmira".
std::string DefaultDeviceName(const DeviceKey& key);

}  // namespace tessivane::devices
