/*
 * Turns a tracestate header value into an ordered list of key=value members and back. Parse cuts
 * the text at commas, checks each member against the key and value grammar and stops at the first
 * bad one, so a parsed state holds only members that passed. A null list stands for no members;
 * Serialize and Get read through members(), which hides that case.
 */
#include "lib/trace/trace_state.h"

#include <algorithm>

namespace lib::trace {
namespace {

const std::vector<TraceState::Member> kNoMembers;

bool IsLcAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsKeyChar(char c) {
  return IsLcAlpha(c) || IsDigit(c) || c == '_' || c == '-' || c == '*' || c == '/';
}

bool AllKeyChars(std::string_view s) { return std::all_of(s.begin(), s.end(), IsKeyChar); }

// key = lcalpha 0*255(keychar) / (lcalpha / DIGIT) 0*240(keychar) "@" lcalpha 0*13(keychar)
bool IsValidKey(std::string_view key) {
  // The first '@' splits the key. A second one lands in the system part and fails there, because
  // '@' is not a key character.
  const std::size_t at = key.find('@');
  if (at == std::string_view::npos) {
    return !key.empty() && key.size() <= 256 && IsLcAlpha(key[0]) && AllKeyChars(key);
  }
  const std::string_view tenant = key.substr(0, at);
  const std::string_view system = key.substr(at + 1);
  // The longest tenant, '@' and the longest system add up to 241 + 1 + 14 = 256, the limit of a
  // simple key. The empty() tests must stay ahead of the [0] reads.
  return !tenant.empty() && tenant.size() <= 241 && (IsLcAlpha(tenant[0]) || IsDigit(tenant[0])) &&
         AllKeyChars(tenant) && !system.empty() && system.size() <= 14 && IsLcAlpha(system[0]) &&
         AllKeyChars(system);
}

// value = 0*255(%x20-7E except "," and "=") followed by one such character that is not a blank
bool IsValidValue(std::string_view value) {
  if (value.empty() || value.size() > 256 || value.back() == ' ') return false;
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c >= 0x20 && c <= 0x7e && c != ',' && c != '='; });
}

std::string_view TrimBlanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

base::Result<TraceState> TraceState::Parse(std::string_view header) {
  auto members = std::make_shared<std::vector<Member>>();
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    const std::string_view item = TrimBlanks(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (item.empty()) continue;

    // Splits at the first '=', so "a=b=c" gives the value "b=c", which IsValidValue rejects.
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      return base::Fail(base::Error::New("tracestate member without '='"));
    }
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    if (!IsValidKey(key)) return base::Fail(base::Error::New("invalid tracestate key"));
    if (!IsValidValue(value)) return base::Fail(base::Error::New("invalid tracestate value"));
    if (std::any_of(members->begin(), members->end(),
                    [&](const Member& m) { return m.key == key; })) {
      return base::Fail(base::Error::New("repeated tracestate key"));
    }
    // Tested before the insert: the 32nd member is accepted and the 33rd fails. Skipped empty
    // items do not count.
    if (members->size() == kMaxMembers) {
      return base::Fail(base::Error::New("more than 32 tracestate members"));
    }
    members->push_back({std::string(key), std::string(value)});
  }
  // A header such as " , " must give a null list, because empty() tests the pointer and not the
  // size.
  if (members->empty()) return TraceState();
  return TraceState(std::move(members));
}

std::string TraceState::Serialize() const {
  std::string out;
  for (const Member& m : members()) {
    if (!out.empty()) out += ',';
    out.append(m.key).append("=").append(m.value);
  }
  return out;
}

std::optional<std::string_view> TraceState::Get(std::string_view key) const {
  for (const Member& m : members()) {
    // The view points into the shared list, so it is valid only while a state that shares the list
    // lives.
    if (m.key == key) return m.value;
  }
  return std::nullopt;
}

const std::vector<TraceState::Member>& TraceState::members() const {
  return members_ ? *members_ : kNoMembers;
}

}  // namespace lib::trace
