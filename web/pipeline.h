#pragma once
// The page server's request pipeline, outermost first: failure recovery, request log, no-cache
// headers, the loopback Host check, the router with its one route "/*" for the eight methods, the
// optional "/resources/web" prefix strip, and the file server.

#include "common/file_source.h"
#include "common/line_queue.h"
#include "web/content_type.h"
#include "web/file_server.h"
#include "web/http.h"
#include "web/recovery.h"

namespace tessivane::web {

struct PipelineOutputs {
  log::LineQueue& requestLog;
  ReportSink failureReports;
  ErrorLog errorLog;
  bool coloured = false;
};

// The methods that the route answers. CONNECT is not among them: a file server has no tunnel to
// open, so it gets 405 like any other method outside the list.
inline constexpr std::string_view kRoutedMethods[] = {"DELETE", "GET",  "HEAD", "OPTIONS",
                                                      "PATCH",  "POST", "PUT",  "TRACE"};

Handler BuildPipeline(const FileSource& assets, bool stripPrefix, ContentTypes types,
                      PipelineOutputs outputs);

}  // namespace tessivane::web
