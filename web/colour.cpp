/*
 * Reports whether standard output is a terminal, asked once per process.
 */
#include "web/colour.h"

#include <unistd.h>

namespace tessivane::web::colour {

bool Enabled() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

}  // namespace tessivane::web::colour
