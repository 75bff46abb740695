#include "tools/config_embedding.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/ascii.h"
#include "lib/log/standard_logger.h"

namespace tools {
namespace {

using base::Error;
using base::Fail;
using base::Result;

// The text after the last dot of the last path element; empty when it has none.
std::string_view FileFormat(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Bounds on the tree a YAML text unfolds into: an alias can make a node hold itself, and a few
// lines of aliases can stand for millions of nodes.
constexpr int kMaxYamlDepth = 100;
constexpr std::size_t kMaxYamlNodes = 10000;

[[nodiscard]] Result<boost::json::value> YamlToJson(const YAML::Node& node, int depth,
                                                    std::size_t& nodes) {
  if (depth > kMaxYamlDepth) {
    return Fail(Error::New(fmt::format("nested deeper than {} levels", kMaxYamlDepth)));
  }
  if (++nodes > kMaxYamlNodes) {
    return Fail(Error::New(fmt::format("more than {} values", kMaxYamlNodes)));
  }
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      boost::json::object object;
      for (const auto& item : node) {
        auto value = YamlToJson(item.second, depth + 1, nodes);
        if (!value) return value;
        object[item.first.as<std::string>()] = std::move(*value);
      }
      return object;
    }
    case YAML::NodeType::Sequence: {
      boost::json::array array;
      for (const auto& item : node) {
        auto value = YamlToJson(item, depth + 1, nodes);
        if (!value) return value;
        array.push_back(std::move(*value));
      }
      return array;
    }
    case YAML::NodeType::Scalar:
      return boost::json::string(node.Scalar());
    default:
      return nullptr;
  }
}

[[nodiscard]] Result<boost::json::value> ParseFile(std::string_view path) {
  const std::string format(FileFormat(path));
  if (format != "json" && format != "yaml" && format != "yml") {
    return Fail(Error::New("Unsupported Config Type \"" + format + "\""));
  }
  std::ifstream file{std::string(path)};
  if (!file) return Fail(Error::New("open " + std::string(path) + ": " + std::strerror(errno)));
  std::stringstream text;
  text << file.rdbuf();
  if (file.bad())
    return Fail(Error::New("read " + std::string(path) + ": " + std::strerror(errno)));

  Result<boost::json::value> parsed;
  if (format == "json") {
    parsed = base::ParseJson(text.str());
  } else {
    try {
      std::size_t nodes = 0;
      parsed = YamlToJson(YAML::Load(text.str()), 0, nodes);
    } catch (const YAML::Exception& e) {
      parsed = Fail(Error::New(e.what()));
    }
  }
  if (!parsed) return Fail(base::Wrap(parsed.error(), "While parsing config"));
  if (parsed->is_null()) return boost::json::object();  // an empty file
  if (!parsed->is_object()) {
    return Fail(Error::New("While parsing config: the document is not a map of keys"));
  }
  return parsed;
}

boost::json::value* FindFolded(boost::json::object& object, std::string_view key) {
  for (auto& member : object) {
    if (base::EqualFoldAscii(member.key(), key)) return &member.value();
  }
  return nullptr;
}

// Lays `upper` over `lower`: keys match without regard to case and keep the spelling of `lower`;
// keys that `lower` lacks are dropped, since the record has no place for them.
void MergeOver(boost::json::object& lower, const boost::json::object& upper) {
  for (const auto& member : upper) {
    boost::json::value* target = FindFolded(lower, member.key());
    if (target == nullptr) continue;
    if (target->is_object() && member.value().is_object()) {
      MergeOver(target->get_object(), member.value().get_object());
    } else {
      *target = member.value();
    }
  }
}

// Replaces every leaf by the environment variable named after its path, when that is set.
void ApplyEnvironment(boost::json::object& object, const std::string& name_prefix) {
  for (auto& member : object) {
    const std::string name = name_prefix + "_" + base::ToUpperAscii(member.key());
    if (member.value().is_object()) {
      ApplyEnvironment(member.value().get_object(), name);
    } else if (const char* value = std::getenv(name.c_str())) {
      member.value() = boost::json::string(value);
    }
  }
}

}  // namespace

base::Error ConfigEmbedding::Load(std::string_view path, boost::json::value settings,
                                  const Fill& fill) {
  Result<boost::json::value> file =
      path.empty() ? Fail(Error::New("no configuration file given")) : ParseFile(path);
  if (file) {
    MergeOver(settings.get_object(), file->get_object());
  } else {
    lib::log::StandardLog(
        lib::log::Level::kError,
        "tools ConfigEmbedding Init MergeInConfig failed: " + file.error().Text());
  }
  if (!envPrefix.empty()) ApplyEnvironment(settings.get_object(), base::ToUpperAscii(envPrefix));
  if (Error err = fill(settings))
    return base::Wrap(err, "tools ConfigEmbedding Init Unmarshal failed");
  lib::log::StandardLog(lib::log::Level::kInfo, "Using config file: " + std::string(path));
  return {};
}

}  // namespace tools
