/*
 * Writes an endpoint as host and port, with IPv6 in brackets because its address contains colons
 * itself.
 */
#include "demo/endpoint_text.h"

namespace tessivane::demo {

std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint) {
  std::string host = endpoint.address().to_string();
  if (endpoint.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace tessivane::demo
