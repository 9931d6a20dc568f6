/*
 * Wraps a handler so that it sees paths without their leading prefix, editing the caller's request
 * in place.
 */
#include "web/strip_prefix.h"

#include "web/text_answer.h"

namespace tessivane::web {

Handler StripPrefix(std::string prefix, Handler next) {
  return [prefix = std::move(prefix), next = std::move(next)](ResponseWriter& writer,
                                                              Request& request) {
    const bool pathMatches = request.path.starts_with(prefix);
    // An empty rawPath counts as a match. Both checks precede the cuts, so a refused request keeps
    // its paths.
    const bool rawMatches = request.rawPath.empty() || request.rawPath.starts_with(prefix);
    if (!pathMatches || !rawMatches) {
      WriteTextAnswer(writer, 404, "404 page not found");
      return;
    }
    request.path.erase(0, prefix.size());
    if (!request.rawPath.empty()) request.rawPath.erase(0, prefix.size());
    next(writer, request);
  };
}

}  // namespace tessivane::web
