#pragma once
// The program's start-up sequence: parse the command line, open the loopback listener, start the
// page server on it, run the desktop shell until the application ends, then close the listener.

#include <string>
#include <string_view>

namespace tessivane {

// The port of a listener's local address as text: "54321" for "127.0.0.1:54321".
std::string PortText(std::string_view localAddress);

// "http://127.0.0.1:54321/resources/web/index.html"
std::string PageAddress(std::string_view port);

// Runs the program; returns its exit status. Fatal lines end the process from inside.
int RunApplication(int argc, char** argv);

}  // namespace tessivane
