// tessivane-device-store: the device store alone, driven line by line on standard input, for the
// benchmarks. It stays open between lines, as the program does between the page's requests.
//   list              → "devices N" (or "error …")
//   remember UUID     → "ok" (a Kelmira device at http://127.0.0.1 with that UUID)
// Usage: tessivane-device-store FOLDER

#include <unistd.h>

#include <iostream>
#include <string>

#include "common/line_sink.h"
#include "common/log.h"
#include "devices/device_store.h"

int main(int argc, char** argv) {
  using namespace tessivane;
  if (argc != 2) {
    std::cerr << "usage: tessivane-device-store FOLDER\n";
    return 2;
  }
  log::LineSink sink(STDERR_FILENO);
  log::Logger logger(sink);
  devices::DeviceStore store(argv[1], logger);
  std::string command;
  while (std::cin >> command) {
    if (command == "list") {
      const auto devices = store.List();
      std::cout << (devices ? "devices " + std::to_string(devices->size())
                            : "error " + devices.error().message())
                << std::endl;
    } else if (command == "remember") {
      std::string uuid;
      std::cin >> uuid;
      const auto remembered = store.Remember({"kelmira", "http://127.0.0.1", uuid});
      std::cout << (remembered ? std::string("ok") : "error " + remembered.error().message())
                << std::endl;
    } else {
      std::cout << "error unknown command " << command << std::endl;
    }
  }
  return 0;
}
