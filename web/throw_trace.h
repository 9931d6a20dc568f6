#pragma once
// The call stack where an exception was thrown, kept for the failure report: by the time a
// handler's failure is caught the stack has been unwound, so it is noted at the throw itself.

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
