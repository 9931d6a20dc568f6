/*
 * Collects middlewares and routes, then Build turns them into one handler. Dispatch tries routes
 * in the order they were added, and the first with matching path and method answers. A path match
 * with the wrong method is only remembered, so a later route can still take the request.
 */
#include "web/router.h"

#include <memory>

#include "web/text_answer.h"

namespace tessivane::web {
namespace {

bool PatternMatches(std::string_view pattern, std::string_view path) {
  if (pattern == "/*") return true;
  if (pattern.ends_with("/*")) return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

}  // namespace

Status Router::Use(Middleware middleware) {
  if (!routes_.empty()) return Error("all middlewares must be defined before routes on a router");
  middlewares_.push_back(std::move(middleware));
  return Status::Ok();
}

void Router::Handle(std::string_view method, std::string_view pattern, Handler handler) {
  routes_.push_back(Route{std::string(method), std::string(pattern), std::move(handler)});
}

Handler Router::Build() const {
  // A copy shared by the handler and its copies, so routes added later do not affect it and the
  // router may go first.
  auto routes = std::make_shared<const std::vector<Route>>(routes_);
  Handler dispatch = [routes](ResponseWriter& writer, Request& request) {
    bool pathMatched = false;
    for (const Route& route : *routes) {
      if (!PatternMatches(route.pattern, request.path)) continue;
      if (route.method == request.method) {
        route.handler(writer, request);
        return;
      }
      pathMatched = true;
    }
    if (pathMatched) {
      writer.WriteHeader(405);
    } else {
      WriteTextAnswer(writer, 404, "404 page not found");
    }
  };
  // Wrapped in reverse, so the first one added ends up outermost.
  for (auto middleware = middlewares_.rbegin(); middleware != middlewares_.rend(); ++middleware) {
    dispatch = (*middleware)(std::move(dispatch));
  }
  return dispatch;
}

}  // namespace tessivane::web
