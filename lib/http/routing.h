#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/context.h"

namespace lib::http {

// Routes requests by method and path to handler chains.
//
// Patterns are made of static segments, ":name" (one non-empty segment) and a final "*name"
// (the rest of the path, with its leading "/"). Global middleware (Use) runs before the route's
// handlers and also for unmatched requests, which get a plain "404 page not found" unless the
// middleware answered. A path that differs from a route only by a trailing slash is redirected
// (301 for GET, 307 otherwise) without running any handler. A known path with another method is
// simply not found.
class Router {
 public:
  Router();
  ~Router();

  void Use(HandlerFunc middleware);
  void Handle(std::string_view method, std::string_view pattern, HandlersChain handlers);
  void GET(std::string_view pattern, HandlersChain handlers) {
    Handle("GET", pattern, std::move(handlers));
  }
  void POST(std::string_view pattern, HandlersChain handlers) {
    Handle("POST", pattern, std::move(handlers));
  }

  // Routes under a common prefix, with middleware of their own.
  class Group {
   public:
    void Handle(std::string_view method, std::string_view pattern, HandlersChain handlers);
    void GET(std::string_view pattern, HandlersChain handlers) {
      Handle("GET", pattern, std::move(handlers));
    }
    void POST(std::string_view pattern, HandlersChain handlers) {
      Handle("POST", pattern, std::move(handlers));
    }

   private:
    friend class Router;
    Group(Router& router, std::string prefix, HandlersChain handlers)
        : router_(router), prefix_(std::move(prefix)), handlers_(std::move(handlers)) {}
    Router& router_;
    std::string prefix_;
    HandlersChain handlers_;
  };
  Group NewGroup(std::string prefix, HandlersChain handlers = {});

  // Serves one request: routes it and runs its chain in `c`.
  void Serve(Context& c) const;

 private:
  struct Node;
  struct Match;

  bool Find(std::string_view method, std::string_view path, Match& match) const;
  void Redirect(Context& c, std::string_view path) const;

  HandlersChain global_;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> trees_;
};

}  // namespace lib::http
