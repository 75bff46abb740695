#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "base/error.h"

namespace lib::inject {

// Builds components on demand: each type has one provider, and the first request for a type runs
// it (resolving what it needs from the container in turn); every later request gets the same
// instance. Safe to use from several threads.
class Container {
 public:
  template <class T>
  using Provider = std::function<base::Result<std::shared_ptr<T>>(Container&)>;

  // Fails when T already has a provider.
  template <class T>
  base::Error Provide(Provider<T> provider) {
    return Add(typeid(T), [provider = std::move(provider)](Container& c) -> Built {
      auto made = provider(c);
      if (!made) return base::Fail(made.error());
      if (*made == nullptr) return base::Fail(base::Error::New("provider returned nothing"));
      return std::static_pointer_cast<void>(std::move(*made));
    });
  }

  // The one T; its provider's error, or an error when T has no provider or depends on itself.
  template <class T>
  [[nodiscard]] base::Result<std::shared_ptr<T>> Invoke() {
    auto built = Get(typeid(T));
    if (!built) return base::Fail(built.error());
    return std::static_pointer_cast<T>(*built);
  }

 private:
  using Built = base::Result<std::shared_ptr<void>>;
  struct Entry {
    std::function<Built(Container&)> provider;
    std::shared_ptr<void> instance;
    bool building = false;
  };

  base::Error Add(const std::type_info& type, std::function<Built(Container&)> provider);
  Built Get(const std::type_info& type);

  std::recursive_mutex mu_;
  std::map<std::type_index, Entry> entries_;
};

// A readable name of a type, for messages.
std::string TypeName(const std::type_info& type);

}  // namespace lib::inject
