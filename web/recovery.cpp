/*
 * Runs the inner handler in a try block and turns anything thrown into a report followed by a 500.
 */
#include "web/recovery.h"

#include "web/failure_report.h"
#include "web/throw_trace.h"

namespace tessivane::web {

Middleware Recovery(ReportSink sink, bool coloured) {
  return [sink = std::move(sink), coloured](Handler next) -> Handler {
    return [sink, coloured, next = std::move(next)](ResponseWriter& writer, Request& request) {
      try {
        const ThrowTracing tracing;
        next(writer, request);
      } catch (...) {
        // Unwinding has already destroyed tracing here, so the stack is fetched after its scope
        // ended.
        const std::vector<StackFrame> frames = TakeThrowStack();
        sink(RenderFailureReport(CurrentExceptionMessage(), frames, coloured));
        writer.WriteHeader(500);
      }
    };
  };
}

}  // namespace tessivane::web
