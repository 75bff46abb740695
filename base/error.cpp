/*
 * Builds and searches errors as chains of shared nodes that are not changed once built; an empty
 * Error is a null pointer. Wrapping and joining put one new node on top of existing ones, so
 * several errors can share the same inner part. Text is assembled by recursion over the node
 * shapes, while identity and payload lookups share one visitor.
 */
#include "base/error.h"

#include <exception>
#include <new>
#include <utility>

namespace base {

// One link of a chain. Exactly one shape is used per node:
//   leaf:    text
//   wrap:    text (the message in front) + cause
//   join:    cause + second
//   payload: payload
struct Error::Node {
  std::string text;
  std::shared_ptr<const Node> cause;
  std::shared_ptr<const Node> second;
  std::unique_ptr<const PayloadBase> payload;

  bool IsWrap() const { return cause != nullptr && second == nullptr; }
  // Only Join sets `second`, and it sets `cause` too, so both can be dereferenced when this is
  // true.
  bool IsJoin() const { return second != nullptr; }
};

namespace {

using NodePtr = std::shared_ptr<const Error::Node>;

void AppendText(const Error::Node& node, std::string& out) {
  if (node.IsJoin()) {
    AppendText(*node.cause, out);
    out += "; ";
    AppendText(*node.second, out);
  } else if (node.IsWrap()) {
    out += node.text;
    out += ": ";
    AppendText(*node.cause, out);
  } else if (node.payload) {
    out += node.payload->Text();
  } else {
    out += node.text;
  }
}

// Visits every node of the chain depth-first until `visit` returns true.
template <class Visit>
bool AnyNode(const Error::Node* node, const Visit& visit) {
  while (node != nullptr) {
    if (visit(*node)) return true;
    if (node->IsJoin() && AnyNode(node->second.get(), visit)) return true;
    node = node->cause.get();
  }
  return false;
}

}  // namespace

Error Error::New(std::string text) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  return Error(std::move(node));
}

Error Error::FromPayload(std::unique_ptr<const PayloadBase> payload) {
  auto node = std::make_shared<Node>();
  node->payload = std::move(payload);
  return Error(std::move(node));
}

std::string Error::Text() const {
  std::string out;
  if (node_) AppendText(*node_, out);
  return out;
}

bool Error::Is(const Error& target) const {
  if (!target.node_) return !node_;
  const Node* wanted = target.node_.get();
  // Wrap and Join keep the original nodes, so a sentinel's address is still found beneath them.
  return AnyNode(node_.get(), [wanted](const Node& n) { return &n == wanted; });
}

const void* Error::FindPayload(const std::type_info& type) const {
  const void* found = nullptr;
  AnyNode(node_.get(), [&](const Node& n) {
    // The type must match exactly; asking for a base class does not find a derived payload. The
    // pointer lives only as long as some Error holds the node.
    if (n.payload && n.payload->Type() == type) found = n.payload->Get();
    return found != nullptr;
  });
  return found;
}

Error Error::RootCause() const {
  // Copying the shared pointer lets the result outlive the wrappers around it.
  NodePtr node = node_;
  while (node && node->IsWrap()) node = node->cause;
  return Error(std::move(node));
}

Error Wrap(Error cause, std::string_view message) {
  if (!cause) return cause;
  auto node = std::make_shared<Error::Node>();
  node->text = message;
  node->cause = std::move(cause.node_);
  return Error(std::move(node));
}

Error ErrorFromCurrentException() {
  try {
    // Rethrows to sort the exception by type, so a handler must be active; otherwise the program
    // terminates.
    throw;
  } catch (const std::bad_alloc&) {
    return Error::New("out of memory");
  } catch (const std::exception& e) {
    return Error::New(e.what());
  } catch (...) {
    return Error::New("unknown exception");
  }
}

Error Join(Error first, Error second) {
  // Returning the other side unchanged keeps its identity and ensures that a join node has two
  // non-null parts.
  if (!first) return second;
  if (!second) return first;
  auto node = std::make_shared<Error::Node>();
  node->cause = std::move(first.node_);
  node->second = std::move(second.node_);
  return Error(std::move(node));
}

}  // namespace base
