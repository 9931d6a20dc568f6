#pragma once

#include <ostream>
#include <span>

#include "common/switches.h"
#include "demo/device_server.h"

namespace tessivane::demo {

// The device's switches: -host, -port, -token, -app-id, -app-secret, -uuid and -rate, each with
// its value after "=". Fills `options`, with a fresh STOMP token for the Orvessa flow.
ParseOutcome ParseDemoCommandLine(std::span<const char* const> argv, DeviceOptions& options,
                                  std::ostream& messages);

// What to type into Tessivane to reach this device, for a device listening on `address`
// ("127.0.0.1:54321").
std::string Instructions(const DeviceOptions& options, std::string_view address);

}  // namespace tessivane::demo
