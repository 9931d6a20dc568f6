#include "web/pipeline.h"

#include <cstdlib>

#include "web/loopback_host.h"
#include "web/no_cache.h"
#include "web/request_logger.h"
#include "web/router.h"
#include "web/strip_prefix.h"

namespace tessivane::web {

Handler BuildPipeline(const FileSource& assets, bool stripPrefix, ContentTypes types,
                      PipelineOutputs outputs) {
  Router router;
  // The router refuses middlewares only after a route, and none exists yet.
  for (Middleware middleware :
       {Recovery(std::move(outputs.failureReports), outputs.coloured),
        RequestLogger(outputs.requestLog, outputs.coloured), NoCache(), LoopbackHostOnly()}) {
    if (!router.Use(std::move(middleware))) std::abort();
  }
  Handler files = FileServer(assets, std::move(types), std::move(outputs.errorLog));
  if (stripPrefix) files = StripPrefix("/resources/web", std::move(files));
  for (const std::string_view method : kRoutedMethods) router.Handle(method, "/*", files);
  return router.Build();
}

}  // namespace tessivane::web
