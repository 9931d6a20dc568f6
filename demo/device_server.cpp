/*
 * Listens on one TCP port and hands each accepted socket to its own HTTP connection. Open does the
 * fallible setup and returns a device that is already bound and listening; Start then begins a
 * chain in which each accept handler starts the next accept. Connections share the options through
 * a const shared_ptr, so they don't depend on the device for them.
 */
#include "demo/device_server.h"

#include <boost/asio/ip/address.hpp>

#include "common/log.h"
#include "demo/endpoint_text.h"
#include "demo/http_connection.h"

namespace tessivane::demo {
namespace asio = boost::asio;
using asio::ip::tcp;

Result<std::unique_ptr<DemoDevice>> DemoDevice::Open(asio::io_context& io, DeviceOptions options) {
  boost::system::error_code error;
  auto address = asio::ip::make_address(options.host, error);
  if (error) return Error("Listen on " + options.host + ": not an IP address", error);
  tcp::endpoint endpoint(address, options.port);
  tcp::acceptor acceptor(io);
  // Made before bind, so with port 0 an error message shows ":0". LocalAddress and Port give the
  // port the system chose.
  std::string where = EndpointText(endpoint);
  if (acceptor.open(endpoint.protocol(), error); error)
    return Error("Listen on " + where + ": " + error.message(), error);
  // Has to come before bind to have an effect; it lets a restarted device take its port again
  // while old connections linger in TIME_WAIT.
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), error); error) {
    return Error("Listen on " + where + ": " + error.message(), error);
  }
  if (acceptor.bind(endpoint, error); error)
    return Error("Listen on " + where + ": " + error.message(), error);
  if (acceptor.listen(asio::socket_base::max_listen_connections, error); error) {
    return Error("Listen on " + where + ": " + error.message(), error);
  }
  auto shared = std::make_shared<const DeviceOptions>(std::move(options));
  return std::unique_ptr<DemoDevice>(new DemoDevice(std::move(acceptor), std::move(shared)));
}

// The timer takes its executor from acceptor_, which must therefore stay declared before
// retryTimer_.
DemoDevice::DemoDevice(tcp::acceptor acceptor, std::shared_ptr<const DeviceOptions> options)
    : acceptor_(std::move(acceptor)),
      retryTimer_(acceptor_.get_executor()),
      options_(std::move(options)) {}

std::string DemoDevice::LocalAddress() const {
  boost::system::error_code ignored;
  return EndpointText(acceptor_.local_endpoint(ignored));
}

std::uint16_t DemoDevice::Port() const {
  boost::system::error_code ignored;
  return acceptor_.local_endpoint(ignored).port();
}

void DemoDevice::Start() { Accept(); }

void DemoDevice::Stop() {
  boost::system::error_code ignored;
  // Closing ends a pending accept with operation_aborted, and the cancel below does the same for a
  // pending retry.
  acceptor_.close(ignored);
  retryTimer_.cancel();
}

void DemoDevice::Accept() {
  acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    // The is_open test catches an accept that had already succeeded when Stop closed the acceptor;
    // its socket is dropped and the chain ends.
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!error) {
      StartHttpConnection(std::move(socket), options_);
      Accept();
      return;
    }
    // Out of descriptors and the like: this client is lost; pause rather than spin.
    log::App().Warning("Accept failed: " + error.message());
    retryTimer_.expires_after(std::chrono::milliseconds(100));
    retryTimer_.async_wait([this](boost::system::error_code waitError) {
      if (!waitError && acceptor_.is_open()) Accept();
    });
  });
}

}  // namespace tessivane::demo
