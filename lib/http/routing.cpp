#include "lib/http/routing.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <optional>
#include <stdexcept>

namespace lib::http {

struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
  std::unique_ptr<Node> param;  // ":name"
  std::string param_name;
  std::unique_ptr<Node> catch_all;  // "*name", always last
  std::string catch_all_name;
  // Set on the node where a route ends.
  std::optional<HandlersChain> handlers;
  std::string pattern;
};

struct Router::Match {
  const HandlersChain* handlers = nullptr;
  std::string pattern;
  std::vector<Param> params;
};

namespace {

// "/a/b/" -> {"a", "b", ""}; "/" -> {}.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.empty() || path == "/") return segments;
  if (path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

Router::Router() = default;
Router::~Router() = default;

void Router::Use(HandlerFunc middleware) { global_.push_back(std::move(middleware)); }

Router::Group Router::NewGroup(std::string prefix, HandlersChain handlers) {
  return Group(*this, std::move(prefix), std::move(handlers));
}

void Router::Group::Handle(std::string_view method, std::string_view pattern,
                           HandlersChain handlers) {
  HandlersChain chain = handlers_;
  chain.insert(chain.end(), handlers.begin(), handlers.end());
  std::string full = prefix_;
  if (!pattern.empty() && pattern != "/") {
    if (!full.empty() && full.back() == '/') full.pop_back();
    full += pattern;
  }
  router_.Handle(method, full, std::move(chain));
}

void Router::Handle(std::string_view method, std::string_view pattern, HandlersChain handlers) {
  if (pattern.empty() || pattern.front() != '/') {
    throw std::invalid_argument("route pattern must begin with '/': " + std::string(pattern));
  }
  auto& root = trees_[std::string(method)];
  if (!root) root = std::make_unique<Node>();
  Node* node = root.get();
  const auto segments = Segments(pattern);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view segment = segments[i];
    if (!segment.empty() && segment.front() == ':') {
      if (!node->param) node->param = std::make_unique<Node>();
      node->param_name = segment.substr(1);
      node = node->param.get();
    } else if (!segment.empty() && segment.front() == '*') {
      if (i + 1 != segments.size()) {
        throw std::invalid_argument("catch-all must end the pattern: " + std::string(pattern));
      }
      if (!node->catch_all) node->catch_all = std::make_unique<Node>();
      node->catch_all_name = segment.substr(1);
      node = node->catch_all.get();
    } else {
      auto& child = node->statics[std::string(segment)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  if (node->handlers)
    throw std::invalid_argument("route registered twice: " + std::string(pattern));
  HandlersChain chain = global_;
  chain.insert(chain.end(), handlers.begin(), handlers.end());
  node->handlers = std::move(chain);
  node->pattern = pattern;
}

bool Router::Find(std::string_view method, std::string_view path, Match& match) const {
  const auto tree = trees_.find(method);
  if (tree == trees_.end()) return false;
  const auto segments = Segments(path);
  // Depth-first: static segments before parameters before the catch-all.
  const auto walk = [&](const auto& self, const Node& node, std::size_t i) -> bool {
    if (i == segments.size()) {
      if (!node.handlers) return false;
      match.handlers = &*node.handlers;
      match.pattern = node.pattern;
      return true;
    }
    const std::string_view segment = segments[i];
    if (const auto child = node.statics.find(segment); child != node.statics.end()) {
      if (self(self, *child->second, i + 1)) return true;
    }
    if (node.param && !segment.empty()) {
      match.params.push_back({node.param_name, std::string(segment)});
      if (self(self, *node.param, i + 1)) return true;
      match.params.pop_back();
    }
    if (node.catch_all && node.catch_all->handlers) {
      std::string rest;
      for (std::size_t j = i; j < segments.size(); ++j) rest += "/" + std::string(segments[j]);
      match.params.push_back({node.catch_all_name, std::move(rest)});
      match.handlers = &*node.catch_all->handlers;
      match.pattern = node.catch_all->pattern;
      return true;
    }
    return false;
  };
  return walk(walk, *tree->second, 0);
}

void Router::Redirect(Context& c, std::string_view path) const {
  const Request& request = c.Req();
  // The path is the decoded one: encoded again, what a client sent as %0D%0A cannot end the
  // Location line, nor quotes close the link's attribute.
  std::string location = boost::urls::encode(path, boost::urls::pchars + '/');
  if (!request.raw_query.empty()) location += "?" + request.raw_query;
  const bool get = request.method == "GET" || request.method == "HEAD";
  c.Writer().Header().Set("Location", location);
  const int status = request.method == "GET" ? 301 : 307;
  if (get) {
    c.Data(status, "text/html; charset=utf-8",
           "<a href=\"" + location + "\">" +
               (status == 301 ? "Moved Permanently" : "Temporary Redirect") + "</a>.\n\n");
  } else {
    c.AbortWithStatus(status);
  }
}

void Router::Serve(Context& c) const {
  const Request& request = c.Req();
  Match match;
  if (Find(request.method, request.path, match)) {
    c.SetHandlers(match.handlers, std::move(match.pattern), std::move(match.params));
    c.Next();
    c.Writer().WriteHeaderNow();
    return;
  }
  if (request.path != "/") {
    const std::string& path = request.path;
    const std::string other = path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
    Match redirect;
    if (Find(request.method, other, redirect)) {
      Redirect(c, other);
      return;
    }
  }
  // Unmatched: the global middleware runs, then the plain 404 unless something answered.
  c.Writer().WriteHeader(404);
  c.SetHandlers(&global_, "", {});
  c.Next();
  if (c.Writer().Written()) return;
  if (c.Writer().Status() == 404) {
    c.Data(404, "text/plain", "404 page not found");
    return;
  }
  c.Writer().WriteHeaderNow();
}

}  // namespace lib::http
