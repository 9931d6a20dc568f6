/*
 * Builds the device's topic, command and client-id strings from its uuid, and makes and compares
 * credentials.
 */
#include "demo/device_account.h"

#include <random>

namespace tessivane::demo {

std::string DeviceTopic(std::string_view uuid) { return "/topic/device." + std::string(uuid); }

std::string CommandDestination(std::string_view uuid) {
  return "/app/" + std::string(uuid) + "/commands";
}

std::string DeviceClientId(std::string_view uuid) { return "demo-" + std::string(uuid); }

bool CredentialMatches(std::string_view presented, std::string_view expected) {
  // Unequal lengths seed a nonzero difference. Without that, "ab" followed by a zero byte would
  // match "ab", because positions past the expected text compare against 0. The loop has no early
  // exit and runs once per presented byte.
  unsigned char difference = presented.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < presented.size(); ++i) {
    char counterpart = i < expected.size() ? expected[i] : 0;
    difference |= static_cast<unsigned char>(presented[i] ^ counterpart);
  }
  return difference == 0;
}

std::string RandomToken() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device source;
  std::string token;
  for (int i = 0; i < 32; ++i) token += kDigits[source() % 16];
  return token;
}

}  // namespace tessivane::demo
