#include "lib/inject/container.h"

#include <cxxabi.h>

#include <cstdlib>

namespace lib::inject {

std::string TypeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return name;
}

base::Error Container::Add(const std::type_info& type, std::function<Built(Container&)> provider) {
  std::lock_guard lock(mu_);
  auto [entry, added] = entries_.try_emplace(type);
  if (!added) return base::Error::New("a provider of " + TypeName(type) + " is already registered");
  entry->second.provider = std::move(provider);
  return {};
}

Container::Built Container::Get(const std::type_info& type) {
  std::lock_guard lock(mu_);
  const auto found = entries_.find(type);
  if (found == entries_.end()) {
    return base::Fail(base::Error::New("no provider of " + TypeName(type)));
  }
  Entry& entry = found->second;
  if (entry.instance) return entry.instance;
  if (entry.building) {
    return base::Fail(base::Error::New("dependency cycle through " + TypeName(type)));
  }
  entry.building = true;
  Built built = entry.provider(*this);
  entry.building = false;
  if (!built) {
    return base::Fail(base::Wrap(built.error(), "building " + TypeName(type) + " failed"));
  }
  entry.instance = *built;
  return entry.instance;
}

}  // namespace lib::inject
