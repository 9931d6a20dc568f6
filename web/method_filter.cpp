/*
 * Answers a request whose method is not in kServedMethods with 405 and never calls next, so "get"
 * is refused where "GET" passes.
 */
#include "web/method_filter.h"

#include <algorithm>

namespace tessivane::web {

Middleware ServedMethodsOnly() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](ResponseWriter& writer, Request& request) {
      if (std::ranges::find(kServedMethods, request.method) == std::end(kServedMethods)) {
        writer.WriteHeader(405);
        return;
      }
      next(writer, request);
    };
  };
}

}  // namespace tessivane::web
