#include "web/throw_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <boost/stacktrace/stacktrace.hpp>
#include <cstdlib>
#include <optional>
#include <typeinfo>

namespace tessivane::web {
namespace {

thread_local bool tracing = false;
thread_local std::optional<boost::stacktrace::stacktrace> thrownAt;

}  // namespace

ThrowTracing::ThrowTracing() : previous_(tracing) {
  tracing = true;
  thrownAt.reset();
}

ThrowTracing::~ThrowTracing() { tracing = previous_; }

std::vector<StackFrame> TakeThrowStack() {
  if (!thrownAt) return CaptureStack(1);
  std::vector<StackFrame> frames = DescribeStack(*thrownAt);
  thrownAt.reset();
  return frames;
}

}  // namespace tessivane::web

// Stands in for the C++ runtime's throw, which every `throw` expression calls. The runtime offers
// no hook at the throw site, and by the time a failure is caught the stack that raised it has been
// unwound, so the program defines __cxa_throw itself; the linker takes this definition before the
// one in libstdc++. It notes the stack when a ThrowTracing guard is alive on this thread, then
// hands over to the runtime's own __cxa_throw, found with dlsym(RTLD_NEXT), which throws as usual.
// Outside the guard a throw costs one thread-local test more.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static const auto runtimeThrow = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  if (runtimeThrow == nullptr) std::abort();
  if (tessivane::web::tracing) tessivane::web::thrownAt.emplace(1, 128);
  runtimeThrow(object, type, destroy);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1
