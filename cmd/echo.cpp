/*
 * Prints the configuration as env lines, YAML or indented JSON. Marshal turns the config into a
 * generic JSON tree, masks passwords in it and hands it to the printer for the format, so the
 * printers need to know no config fields. Object members are sorted by key for YAML and env lines;
 * the JSON form keeps the order of the tree.
 */
#include "cmd/echo.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <vector>

#include "base/ascii.h"
#include "base/json_writer.h"

namespace cmd {
namespace {

constexpr std::string_view kPasswordMask = "********";

// Sorts pointers rather than members, so nothing is copied. They point into `object`, which must
// outlive them and stay unchanged meanwhile.
std::vector<const boost::json::key_value_pair*> SortedMembers(const boost::json::object& object) {
  std::vector<const boost::json::key_value_pair*> members;
  for (const auto& member : object) members.push_back(&member);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return a->key() < b->key(); });
  return members;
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
      // Flow style writes an empty map as {}; the setting holds for this map only.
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
      // Applies to the next scalar only, so it is set anew for each text that needs it.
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

void Echo(std::string_view format) {
  fmt::print("ENV prefix: {} \nDefault config path: {}\n", config::kEnvPrefix,
             config::kDefaultConfigPath);
  fmt::print("{}\n", Marshal(config::Get(), format));
}

std::string Marshal(const config::Config& config, std::string_view format) {
  auto settings = base::ParseJson(base::ToJson(config));
  // The failure comes back as ordinary text, which Echo prints in place of the settings.
  if (!settings || !settings->is_object()) return "error while decode config struct";
  // Must come before the formats part ways, as each of them prints this same tree.
  MaskPasswords(settings->get_object());
  if (format == "env") return marshalEnv(settings->get_object(), config::kEnvPrefix);
  if (format == "yaml") {
    YAML::Emitter out;
    EmitYaml(out, *settings);
    return out.c_str();
  }
  // Any format other than "env" and "yaml" ends up here.
  base::JsonWriter w;
  w.Value(*settings);
  return base::IndentJson(w.View(), "    ");
}

// Walks the tree breadth first, so shallow settings come before nested ones. With prefix "p",
// {"a":{"x":1},"b":2} queues a and b; a is replaced by a_x at the back, which gives P_B=2 and then
// P_A_X=1. An empty object leaves no line.
std::string marshalEnv(const boost::json::object& settings, std::string_view env_prefix) {
  const std::string prefix = base::ToUpperAscii(env_prefix);
  std::deque<std::pair<std::string, const boost::json::value*>> queue;
  for (const auto* member : SortedMembers(settings)) {
    queue.emplace_back(std::string(member->key()), &member->value());
  }
  std::string out;
  while (!queue.empty()) {
    // Copies the entry, since pop_front destroys the one in the queue.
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

}  // namespace cmd
