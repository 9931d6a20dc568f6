#pragma once
// The call stack where an exception was thrown, kept for the failure report: by the time a
// handler's failure is caught the stack has been unwound, so it is noted at the throw itself.
//
// The shipped program needs this too, not only the tests: its failure report must show the stack
// of the failing thread, and without the throw site the report would show only the recovery's own
// frames, which tell nothing about the fault. The definition replaces the C++ runtime's
// __cxa_throw for the whole process (throw_trace.cpp); outside a ThrowTracing guard a throw costs
// one thread-local test more and behaves exactly as before. GTK and GLib are C and never throw, and
// WebKit's engine runs in its own processes, so the page server's threads are the only ones that
// ever take the noting path.

#include <vector>

#include "web/failure_report.h"

namespace tessivane::web {

// While an instance lives, every throw on this thread notes its stack. Only the page server's
// failure recovery turns this on, so throws elsewhere in the process cost nothing extra.
class ThrowTracing {
 public:
  ThrowTracing();
  ~ThrowTracing();
  ThrowTracing(const ThrowTracing&) = delete;
  ThrowTracing& operator=(const ThrowTracing&) = delete;

 private:
  bool previous_;
};

// The stack of this thread's latest traced throw, innermost frame first (and forgets it); the
// current stack when no throw was traced.
std::vector<StackFrame> TakeThrowStack();

}  // namespace tessivane::web
