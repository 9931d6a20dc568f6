// tessivane-demo: a simulated device that plays the platform lookup API and the STOMP broker on
// loopback, so Tessivane shows live data without a platform account.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>

#include "common/log.h"
#include "demo/demo_command_line.h"
#include "demo/device_server.h"

using namespace tessivane;

namespace {

// An address to type into a browser: a wildcard listener is reached on loopback.
std::string ReachableAddress(const std::string& listening, const std::string& host,
                             std::uint16_t port) {
  if (host == "0.0.0.0") return "127.0.0.1:" + std::to_string(port);
  if (host == "::") return "[::1]:" + std::to_string(port);
  return listening;
}

}  // namespace

int main(int argc, char** argv) {
  demo::DeviceOptions options;
  auto outcome = demo::ParseDemoCommandLine(
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)), options, std::cerr);
  if (outcome != ParseOutcome::kContinue) return ExitStatusFor(outcome);
  std::signal(SIGPIPE, SIG_IGN);

  boost::asio::io_context io(1);
  auto device = demo::DemoDevice::Open(io, options);
  if (!device) log::App().Fatal("Demo device can't start: " + device.error().message());
  (*device)->Start();
  std::string address =
      ReachableAddress((*device)->LocalAddress(), options.host, (*device)->Port());
  std::cout << demo::Instructions(options, address) << std::flush;
  log::App().Info("Demo device listening on " + (*device)->LocalAddress());

  boost::asio::signal_set stopSignals(io, SIGINT, SIGTERM);
  stopSignals.async_wait([&](const boost::system::error_code& error, int signal) {
    if (error) return;
    log::App().Info(std::string("Demo device stopping on ") +
                    (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    (*device)->Stop();
    io.stop();
  });
  io.run();
  return 0;
}
