#include "web/recovery.h"

#include "web/failure_report.h"

namespace tessivane::web {

Middleware Recovery(ReportSink sink, bool coloured) {
  return [sink = std::move(sink), coloured](Handler next) -> Handler {
    return [sink, coloured, next = std::move(next)](ResponseWriter& writer, Request& request) {
      try {
        next(writer, request);
      } catch (...) {
        // The stack is taken here, in the failing thread, before anything else runs on it.
        const std::vector<StackFrame> frames = CaptureStack(0);
        sink(RenderFailureReport(CurrentExceptionMessage(), frames, coloured));
        writer.WriteHeader(500);
      }
    };
  };
}

}  // namespace tessivane::web
