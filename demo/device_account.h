#pragma once
// The one simulated device and the credentials that reach it, on both platforms.

#include <string>
#include <string_view>

namespace tessivane::demo {

struct DeviceAccount {
  std::string userToken;  // Kelmira: the user token of the lookup
  std::string appId;      // Orvessa: the App ID and App Secret of the lookup
  std::string appSecret;
  std::string uuid;        // the device
  std::string stompToken;  // Orvessa: handed out by the lookup, required as the STOMP login
};

// Where each platform looks the device up, and where its broker listens.
inline constexpr std::string_view kKelmiraLookupPath = "/api/kelmira/websocket";
inline constexpr std::string_view kOrvessaLookupPath = "/device/websocket";
inline constexpr std::string_view kKelmiraBrokerPath = "/kelmira/stomp";
inline constexpr std::string_view kOrvessaBrokerPath = "/orvessa/stomp";

// The STOMP destination of the device's telemetry.
std::string DeviceTopic(std::string_view uuid);
// Where clients send the device commands (see device_commands.h).
std::string CommandDestination(std::string_view uuid);
// The STOMP client id handed out with an Orvessa lookup.
std::string DeviceClientId(std::string_view uuid);

// Compares a presented credential with the expected one in time that does not depend on where
// they first differ.
bool CredentialMatches(std::string_view presented, std::string_view expected);

// A fresh random token of 32 hex digits.
std::string RandomToken();

}  // namespace tessivane::demo
