/*
 * Builds the handler from the inside out, starting with the file server. Requests refused by the
 * method or Host check have already passed through the no-cache, policy and logging layers, so
 * those refusals are logged too. Recovery is applied last and therefore also catches what the
 * logger throws.
 */
#include "web/pipeline.h"

#include "web/content_security_policy.h"
#include "web/loopback_host.h"
#include "web/method_filter.h"
#include "web/no_cache.h"
#include "web/request_logger.h"
#include "web/strip_prefix.h"

namespace tessivane::web {

Handler BuildPipeline(const FileSource& files, std::string mount, ContentTypes types,
                      PipelineOutputs outputs) {
  Handler handler = FileServer(files, std::move(types), std::move(outputs.errorLog));
  if (!mount.empty()) handler = StripPrefix(std::move(mount), std::move(handler));
  // Innermost first: each layer wraps the ones after it.
  for (const Middleware& layer :
       {ServedMethodsOnly(), LoopbackHostOnly(), NoCache(), ContentSecurityPolicy(),
        RequestLogger(outputs.requestLog, outputs.coloured),
        Recovery(std::move(outputs.failureReports), outputs.coloured)}) {
    handler = layer(std::move(handler));
  }
  return handler;
}

}  // namespace tessivane::web
