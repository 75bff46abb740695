/*
 * Turns a baggage header into a list of members and back, and stores it in a context. Parse cuts
 * the header at commas, ParseMember cuts each piece at semicolons, and DecodeValue checks and
 * decodes the values; the first error rejects the whole header. Serialize encodes with the same
 * octet rule that DecodeValue checks, so its values can be parsed again. An empty baggage has no
 * list at all, and members() then returns a shared empty vector.
 */
#include "lib/trace/baggage.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"
#include "lib/trace/percent_encoding.h"

namespace lib::trace {
namespace {

const base::ContextKey<Baggage> kBaggageKey("lib.trace.baggage");
const std::vector<Baggage::Member> kNoMembers;

base::Error Invalid(std::string_view what) {
  return base::Error::New("invalid baggage: " + std::string(what));
}

bool IsTokenChar(char c) {
  // strchr also finds the terminating zero of its string, so '\0' has to be excluded first.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// The bytes a value may hold unencoded: printable ASCII except blank, '"', ',', ';' and '\'.
bool IsBaggageOctet(unsigned char c) {
  // '%' is allowed because it begins an escape, and '=' because a pair is split only at its first
  // one.
  return c >= 0x21 && c <= 0x7e && c != '"' && c != ',' && c != ';' && c != '\\';
}

std::string_view TrimBlanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  // Text of blanks only must stop here: substr throws when it starts at npos.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string ReplaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    char32_t code = 0;
    const std::size_t len = base::DecodeUtf8(s, code);
    if (len == 0) {
      out += "\xef\xbf\xbd";
      // Skips one byte and tries again, so each undecodable byte gets its own U+FFFD: ED A0 80
      // becomes three of them.
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, len));
      s.remove_prefix(len);
    }
  }
  return out;
}

// A value as it appears in the header: baggage octets, percent-encoded where needed.
[[nodiscard]] base::Result<std::string> DecodeValue(std::string_view raw) {
  // Checked before decoding, because decoded text may hold any character: "%2C" is fine where a
  // raw comma is not.
  if (!std::all_of(raw.begin(), raw.end(),
                   [](char c) { return IsBaggageOctet(static_cast<unsigned char>(c)); })) {
    return base::Fail(Invalid("value with a forbidden character"));
  }
  std::optional<std::string> decoded = PercentDecode(raw);
  if (!decoded) return base::Fail(Invalid("malformed percent-encoding"));
  return ReplaceInvalidUtf8(*decoded);
}

// Views into the header text. No value means a bare key, which differs from the empty value of
// "key=".
struct KeyValue {
  std::string_view key;
  std::optional<std::string_view> value;
};

// "key", or "key = value" with blanks around the "=".
KeyValue SplitPair(std::string_view part) {
  const std::size_t eq = part.find('=');
  if (eq == std::string_view::npos) return {TrimBlanks(part), std::nullopt};
  return {TrimBlanks(part.substr(0, eq)), TrimBlanks(part.substr(eq + 1))};
}

// The first piece is the member itself and needs a "="; later pieces are properties and may be
// bare keys. "a=1;p=%20;q" gives a the value "1", p a single blank and q no value.
[[nodiscard]] base::Result<Baggage::Member> ParseMember(std::string_view text) {
  Baggage::Member member;
  bool first = true;
  while (true) {
    const std::size_t semicolon = text.find(';');
    const KeyValue pair = SplitPair(text.substr(0, semicolon));
    if (!IsToken(pair.key)) return base::Fail(Invalid("malformed key"));
    std::optional<std::string> value;
    if (pair.value) {
      base::Result<std::string> decoded = DecodeValue(*pair.value);
      if (!decoded) return base::Fail(decoded.error());
      value = std::move(*decoded);
    }
    if (first) {
      if (!value) return base::Fail(Invalid("member without '='"));
      member.key = pair.key;
      member.value = std::move(*value);
      first = false;
    } else {
      member.properties.push_back({std::string(pair.key), std::move(value)});
    }
    // After a trailing ";" the loop runs once more on empty text, which fails as a malformed key.
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return member;
}

}  // namespace

base::Result<Baggage> Baggage::Parse(std::string_view header) {
  if (header.size() > kMaxBytes) return base::Fail(Invalid("header longer than 8192 bytes"));
  // Without this, the loop would reject a blank header as an empty member.
  if (TrimBlanks(header).empty()) return Baggage();
  auto members = std::make_shared<std::vector<Member>>();
  std::size_t count = 0;
  for (bool more = true; more;) {
    const std::size_t comma = header.find(',');
    const std::string_view text = TrimBlanks(header.substr(0, comma));
    // Noted before the comma is removed, so the text after the last comma is still examined:
    // "a=1," fails on an empty member.
    more = comma != std::string_view::npos;
    if (more) header.remove_prefix(comma + 1);
    if (text.empty()) return base::Fail(Invalid("empty member"));
    if (text.size() > kMaxMemberBytes) return base::Fail(Invalid("member longer than 4096 bytes"));
    // Counts members as written, so repeated keys use up the limit too.
    if (++count > kMaxMembers) return base::Fail(Invalid("more than 180 members"));

    base::Result<Member> member = ParseMember(text);
    if (!member) return base::Fail(member.error());
    const auto same = std::find_if(members->begin(), members->end(),
                                   [&](const Member& m) { return m.key == member->key; });
    if (same != members->end()) {
      *same = std::move(*member);
    } else {
      members->push_back(std::move(*member));
    }
  }
  // Each pass adds or replaces a member or fails, so the list is not empty here and empty() can
  // rely on the null pointer alone.
  return Baggage(std::move(members));
}

std::string Baggage::Serialize() const {
  std::string out;
  for (const Member& m : members()) {
    // A written member has at least its "=", so out is empty only before the first one.
    if (!out.empty()) out += ',';
    out.append(m.key).append("=").append(PercentEncode(m.value, IsBaggageOctet));
    for (const Property& p : m.properties) {
      out.append(";").append(p.key);
      if (p.value) out.append("=").append(PercentEncode(*p.value, IsBaggageOctet));
    }
  }
  return out;
}

// The pointer leads into the shared list and is valid while some copy of this baggage lives. Null
// if the key is absent.
const Baggage::Member* Baggage::Get(std::string_view key) const {
  for (const Member& m : members()) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

const std::vector<Baggage::Member>& Baggage::members() const {
  return members_ ? *members_ : kNoMembers;
}

base::Context ContextWithBaggage(const base::Context& ctx, Baggage baggage) {
  return base::WithValue(ctx, kBaggageKey, std::move(baggage));
}

Baggage BaggageFromContext(const base::Context& ctx) {
  const Baggage* baggage = ctx.Value(kBaggageKey);
  return baggage != nullptr ? *baggage : Baggage();
}

}  // namespace lib::trace
