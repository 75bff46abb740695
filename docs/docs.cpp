#include "docs/docs.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "base/json_writer.h"

extern "C" const char docs_swagger_json[];
extern "C" const char docs_swagger_json_end[];

namespace docs {
namespace {

const std::string* TextField(const SwaggerInfo& info, std::string_view name) {
  if (name == ".Title") return &info.title;
  if (name == ".Description") return &info.description;
  if (name == ".Version") return &info.version;
  if (name == ".Host") return &info.host;
  if (name == ".BasePath") return &info.base_path;
  return nullptr;
}

// Appends `text` escaped as the inside of a JSON string.
void AppendEscaped(std::string& out, std::string_view text) {
  std::string quoted;
  base::AppendJsonString(quoted, text);
  out.append(quoted, 1, quoted.size() - 2);
}

std::vector<std::string_view> Words(std::string_view action) {
  std::vector<std::string_view> words;
  while (!action.empty()) {
    const std::size_t start = action.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    action.remove_prefix(start);
    const std::size_t end = std::min(action.find(' '), action.size());
    words.push_back(action.substr(0, end));
    action.remove_prefix(end);
  }
  return words;
}

// Appends the expansion of one placeholder; false when it is not a known one.
bool Expand(std::string& out, std::string_view action, const SwaggerInfo& info) {
  const std::vector<std::string_view> words = Words(action);
  if (words.size() == 1) {
    const std::string* text = TextField(info, words[0]);
    if (text != nullptr) AppendEscaped(out, *text);
    return text != nullptr;
  }
  if (words.size() == 2 && words[0] == "marshal") {
    if (const std::string* text = TextField(info, words[1])) {
      base::AppendJsonString(out, *text);
      return true;
    }
    if (words[1] != ".Schemes") return false;
    base::JsonWriter writer;
    writer.BeginArray();
    for (const std::string& scheme : info.schemes) writer.String(scheme);
    writer.EndArray();
    out += writer.View();
    return true;
  }
  if (words.size() == 3 && words[0] == "member") {
    const std::string_view key = words[1];
    const std::string* text = TextField(info, words[2]);
    if (key.size() < 2 || key.front() != '"' || key.back() != '"' || text == nullptr) return false;
    if (text->empty()) return true;
    out += key;
    out += ": \"";
    AppendEscaped(out, *text);
    out += "\",";
    return true;
  }
  return false;
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, Doc, std::less<>> docs;
};

Registry& Docs() {
  static Registry registry;
  return registry;
}

[[maybe_unused]] const bool kSwaggerRegistered = [] {
  Register(std::string(kInstanceName), [] { return Render(SwaggerTemplate(), SwaggerInfo{}); });
  return true;
}();

}  // namespace

std::string_view SwaggerTemplate() {
  return {docs_swagger_json, static_cast<std::size_t>(docs_swagger_json_end - docs_swagger_json)};
}

base::Result<std::string> Render(std::string_view tmpl, const SwaggerInfo& info) {
  std::string out;
  out.reserve(tmpl.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = tmpl.find("{{", pos);
    if (open == std::string_view::npos) break;
    out.append(tmpl.substr(pos, open - pos));
    const std::size_t close = tmpl.find("}}", open + 2);
    if (close == std::string_view::npos) {
      return base::Fail(
          base::Error::New(fmt::format("docs Render: unclosed placeholder at byte {}", open)));
    }
    const std::string_view action = tmpl.substr(open + 2, close - open - 2);
    if (!Expand(out, action, info)) {
      return base::Fail(
          base::Error::New(fmt::format("docs Render: unknown placeholder {{{{{}}}}}", action)));
    }
    pos = close + 2;
  }
  out.append(tmpl.substr(pos));
  return out;
}

void Register(std::string name, Doc doc) {
  Registry& registry = Docs();
  std::lock_guard lock(registry.mutex);
  if (!registry.docs.emplace(name, std::move(doc)).second) {
    throw std::logic_error(fmt::format("docs Register: \"{}\" is registered already", name));
  }
}

base::Result<std::string> ReadDoc(std::string_view name) {
  Doc doc;
  {
    Registry& registry = Docs();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.docs.find(name);
    if (it == registry.docs.end()) {
      return base::Fail(
          base::Error::New(fmt::format("docs ReadDoc: no document registered as \"{}\"", name)));
    }
    doc = it->second;
  }
  return doc();
}

}  // namespace docs
