#include "tools/config_embedding.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/ascii.h"
#include "base/json_writer.h"
#include "lib/log/standard_logger.h"

namespace tools {
namespace {

using base::Error;
using base::Fail;
using base::Result;

constexpr std::string_view kPasswordMask = "********";

std::vector<const boost::json::key_value_pair*> SortedMembers(const boost::json::object& object) {
  std::vector<const boost::json::key_value_pair*> members;
  for (const auto& member : object) members.push_back(&member);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return a->key() < b->key(); });
  return members;
}

// The text after the last dot of the last path element; empty when it has none.
std::string_view FileFormat(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

boost::json::value YamlToJson(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      boost::json::object object;
      for (const auto& item : node) object[item.first.as<std::string>()] = YamlToJson(item.second);
      return object;
    }
    case YAML::NodeType::Sequence: {
      boost::json::array array;
      for (const auto& item : node) array.push_back(YamlToJson(item));
      return array;
    }
    case YAML::NodeType::Scalar:
      return boost::json::string(node.Scalar());
    default:
      return nullptr;
  }
}

Result<boost::json::value> ParseFile(std::string_view path) {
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
      parsed = YamlToJson(YAML::Load(text.str()));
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

void MaskPasswords(boost::json::object& object) {
  for (auto& member : object) {
    if (member.value().is_object()) {
      MaskPasswords(member.value().get_object());
    } else if (member.key() == "password") {
      member.value() = boost::json::string(kPasswordMask);
    }
  }
}

// Text that a YAML reader would take for something other than a string is quoted.
bool LooksLikeNonString(std::string_view text) {
  if (text.empty()) return true;
  double number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec == std::errc() && end == text.data() + text.size()) return true;
  const std::string lower = base::ToLowerAscii(text);
  for (std::string_view word : {"true", "false", "yes", "no", "on", "off", "null", "~", "y", "n"}) {
    if (lower == word) return true;
  }
  return false;
}

void EmitYaml(YAML::Emitter& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::object: {
      const auto& object = value.get_object();
      if (object.empty()) out << YAML::Flow;
      out << YAML::BeginMap;
      for (const auto* member : SortedMembers(object)) {
        out << YAML::Key << std::string(member->key()) << YAML::Value;
        EmitYaml(out, member->value());
      }
      out << YAML::EndMap;
      break;
    }
    case boost::json::kind::string: {
      const std::string text(value.get_string());
      if (LooksLikeNonString(text)) out << YAML::DoubleQuoted;
      out << text;
      break;
    }
    case boost::json::kind::null:
      out << YAML::Null;
      break;
    default:  // numbers and booleans: their JSON text is also their YAML text
      out << base::ToJson(value);
  }
}

std::string PlainText(const boost::json::value& value) {
  return value.is_string() ? std::string(value.get_string()) : base::ToJson(value);
}

}  // namespace

void ConfigEmbedding::Load(std::string_view path, const Fill& fill) {
  boost::json::value settings = value_();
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
  if (Error err = fill(settings)) {
    lib::log::StandardFatal("tools ConfigEmbedding Init Unmarshal failed: " + err.Text());
  }
  lib::log::StandardLog(lib::log::Level::kInfo, "Using config file: " + std::string(path));
}

std::string ConfigEmbedding::Marshal(std::string_view format) const {
  if (!value_) return "error while decode config struct";
  boost::json::value settings = value_();
  MaskPasswords(settings.get_object());
  if (format == "env") return marshalEnv(settings.get_object());
  if (format == "yaml") {
    YAML::Emitter out;
    EmitYaml(out, settings);
    return out.c_str();
  }
  base::JsonWriter w;
  w.Value(settings);
  return base::IndentJson(w.View(), "    ");
}

std::string ConfigEmbedding::marshalEnv(const boost::json::object& settings) const {
  const std::string prefix = base::ToUpperAscii(envPrefix);
  std::deque<std::pair<std::string, const boost::json::value*>> queue;
  for (const auto* member : SortedMembers(settings)) {
    queue.emplace_back(std::string(member->key()), &member->value());
  }
  std::string out;
  while (!queue.empty()) {
    auto [name, value] = queue.front();
    queue.pop_front();
    if (value->is_object()) {
      for (const auto* member : SortedMembers(value->get_object())) {
        queue.emplace_back(name + "_" + std::string(member->key()), &member->value());
      }
      continue;
    }
    out += prefix + "_" + base::ToUpperAscii(name) + "=" + PlainText(*value) + "\n";
  }
  return out;
}

}  // namespace tools
