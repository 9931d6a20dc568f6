#pragma once
// The page server's request pipeline, outermost first: failure recovery, request log, the content
// security policy, no-cache headers, the loopback Host check, the method check, the mount point's
// prefix strip when the files are mounted below "/", and the file server.

#include <string>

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

// Serves `files` at `mount` ("/resources/web": only paths below it, with it cut), or from "/" when
// `mount` is empty.
Handler BuildPipeline(const FileSource& files, std::string mount, ContentTypes types,
                      PipelineOutputs outputs);

}  // namespace tessivane::web
