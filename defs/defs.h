#pragma once
// Settings that differ between operating systems.

#include <span>

namespace tessivane::defs {

// Signals that the desktop shell receives without writing a log line for them.
extern const std::span<const int> IgnoredSignals;

}  // namespace tessivane::defs
