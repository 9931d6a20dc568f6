/*
 * Looks up platforms in the fixed table and builds a device's default name from its UUID and
 * platform.
 */
#include "devices/device.h"

namespace tessivane::devices {
namespace {

constexpr std::size_t kNameUuidCharacters = 8;

// The first `count` characters of UTF-8 text, never cutting one in half.
std::string_view LeadingCharacters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    // Takes the first byte, then the continuation bytes (10xxxxxx) that belong to it: "é" is two
    // bytes but counts once.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

}  // namespace

const Platform* FindPlatform(std::string_view id) {
  for (const Platform& platform : kPlatforms) {
    if (platform.id == id) return &platform;
  }
  return nullptr;
}

std::string DefaultDeviceName(const DeviceKey& key) {
  const Platform* platform = FindPlatform(key.platform);
  std::string name(LeadingCharacters(key.uuid, kNameUuidCharacters));
  // An unknown platform leaves just the UUID part.
  if (platform) name += " " + std::string(platform->displayName);
  return name;
}

}  // namespace tessivane::devices
