#include <csignal>

#include "defs/defs.h"

namespace tessivane::defs {
namespace {

// SIGURG arrives with out-of-band socket data and says nothing about the program's own state.
constexpr int kIgnoredSignals[] = {SIGURG};

}  // namespace

constinit const std::span<const int> IgnoredSignals{kIgnoredSignals};

}  // namespace tessivane::defs
