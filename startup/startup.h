#pragma once
// The program's start-up sequence: parse the command line, start the page server, run the desktop
// shell until the application ends, then stop the page server.

namespace tessivane {

// Runs the program; returns its exit status. Fatal lines end the process from inside.
int RunApplication(int argc, char** argv);

}  // namespace tessivane
