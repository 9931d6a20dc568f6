#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "common/switches.h"
#include "demo/device_server.h"

namespace tessivane::demo {

// The value of an environment variable, nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
EnvironmentLookup ProcessEnvironment();

// The device's switches: -host, -port, -token, -token-file, -app-id, -app-secret,
// -app-secret-file, -uuid and -rate, each with its value after "=". The two secrets can come from
// a file or from TESSIVANE_DEMO_TOKEN and TESSIVANE_DEMO_APP_SECRET instead, so that they need not
// show in the process list. Fills `options`, with a fresh STOMP token for the Orvessa flow.
ParseOutcome ParseDemoCommandLine(std::span<const char* const> argv, DeviceOptions& options,
                                  std::ostream& messages,
                                  const EnvironmentLookup& environment = ProcessEnvironment());

// What to type into Tessivane to reach this device, for a device listening on `address`
// ("127.0.0.1:54321").
std::string Instructions(const DeviceOptions& options, std::string_view address);

}  // namespace tessivane::demo
