#pragma once

#include <fmt/core.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace base {

// An error is a value; an empty Error means success. Copies share one immutable chain, so
// passing errors around is cheap and thread-safe.
//
//   inline const Error kNotFound = Error::New("not found");   // a sentinel: compared by identity
//   Error e = Wrap(kNotFound, "storage Get failed");           // "storage Get failed: not found"
//   e.Is(kNotFound) == true
//
// Typed errors carry a payload with a `std::string Text() const` member and are found anywhere
// in the chain with As<T>().
class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new error with its own identity.
  static Error New(std::string text);

  template <class T>
  static Error Of(T payload);

  explicit operator bool() const { return node_ != nullptr; }

  // "outer: inner: cause"; joined errors read "first; second". Empty for no error.
  std::string Text() const;

  // True when `target` (by identity) is anywhere in the chain, joined parts included.
  bool Is(const Error& target) const;

  // The first payload of type T in the chain, or nullptr.
  template <class T>
  const T* As() const;

  // Follows plain message wrappers inwards and returns the innermost error they wrap.
  Error RootCause() const;

  // Whether the two values are the same error (the same chain).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  struct Node;

 private:
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  const void* FindPayload(const std::type_info& type) const;

  struct PayloadBase {
    virtual ~PayloadBase() = default;
    virtual std::string Text() const = 0;
    virtual const std::type_info& Type() const = 0;
    virtual const void* Get() const = 0;
  };
  template <class T>
  struct Payload final : PayloadBase {
    explicit Payload(T v) : value(std::move(v)) {}
    std::string Text() const override { return value.Text(); }
    const std::type_info& Type() const override { return typeid(T); }
    const void* Get() const override { return &value; }
    T value;
  };
  static Error FromPayload(std::unique_ptr<const PayloadBase> payload);

  friend Error Wrap(Error cause, std::string_view message);
  friend Error Join(Error first, Error second);

  std::shared_ptr<const Node> node_;
};

// "message: cause". Wrapping no error gives no error.
Error Wrap(Error cause, std::string_view message);

// Both errors in one: text "first; second"; Is and As see both. An empty side is dropped.
Error Join(Error first, Error second);

// What the exception being handled says, for a catch (...) that turns it into an error: "out of
// memory" for std::bad_alloc, what() for other standard exceptions.
Error ErrorFromCurrentException();

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

template <class T>
Error Error::Of(T payload) {
  return FromPayload(std::make_unique<const Payload<T>>(std::move(payload)));
}

template <class T>
const T* Error::As() const {
  return static_cast<const T*>(FindPayload(typeid(T)));
}

}  // namespace base

// Errors format as their text: fmt::format("failed: {}", err).
template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const base::Error& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.Text(), ctx);
  }
};
