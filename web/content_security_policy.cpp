/*
 * Wraps a handler so the policy is set before it runs, as fields added after the status come too
 * late.
 */
#include "web/content_security_policy.h"

namespace tessivane::web {

Middleware ContentSecurityPolicy() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](ResponseWriter& writer, Request& request) {
      writer.Header().Set("Content-Security-Policy", kContentSecurityPolicy);
      next(writer, request);
    };
  };
}

}  // namespace tessivane::web
