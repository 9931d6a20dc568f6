#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "demo/device_server.h"

namespace tessivane::demo {

// Serves one accepted connection: lookup requests, kept alive between requests, until the client
// leaves or asks for a WebSocket on a broker path, which hands the connection to the broker.
void StartHttpConnection(boost::asio::ip::tcp::socket socket,
                         std::shared_ptr<const DeviceOptions> options);

}  // namespace tessivane::demo
