#pragma once
// Routes requests by method and path through the middlewares added before the first route.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "web/http.h"

namespace tessivane::web {

class Router {
 public:
  // Middlewares wrap every route, the first added outermost; they are refused once a route exists.
  Status Use(Middleware middleware);
  // `pattern` is a path, or a prefix ending in "/*" ("/*" matches every path). Methods are
  // compared exactly, case included.
  void Handle(std::string_view method, std::string_view pattern, Handler handler);

  // The whole pipeline: middlewares, then the dispatch. A matching path registered only for
  // other methods is answered 405 with an empty body; a path that nothing matches, 404.
  Handler Build() const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
  };

  std::vector<Middleware> middlewares_;
  std::vector<Route> routes_;
};

}  // namespace tessivane::web
