#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <memory>

#include "demo/device_server.h"
#include "demo/platform_api.h"
#include "demo/stomp_session.h"

namespace tessivane::demo {

// Accepts the WebSocket upgrade and runs the STOMP conversation on it: replies, heart-beats and
// the device's telemetry, until either side ends it.
void StartBrokerConnection(boost::beast::tcp_stream stream, HttpRequest upgrade,
                           std::shared_ptr<const DeviceOptions> options, SessionPolicy policy);

}  // namespace tessivane::demo
