#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace tessivane::demo {

// "127.0.0.1:54321", or "[::1]:54321" for IPv6.
std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace tessivane::demo
