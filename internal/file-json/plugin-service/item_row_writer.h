#pragma once

// The rows of load-data, built straight from the items' text: for each requested column the
// item's value under the column's name, keyed by the column's path.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "internal/file-json/plugin-service/json_text.h"
#include "internal/file-json/plugin-service/transcoder.h"
#include "internal/file-json/plugin-service/written_text.h"
#include "tools/types/tabular.h"

namespace internal::file_json::plugin_service {

class ItemRowWriter {
 public:
  // When two columns share a path, the later one wins.
  explicit ItemRowWriter(const std::vector<tools::types::ColumnInfo>& columns);

  // A value shown under several paths is copied for each: at most this many bytes of copies per
  // row, so that what the columns of a request make of an item stays bounded whatever their
  // number (the item itself is part of the document, which the memory budget holds).
  static constexpr std::size_t kMostCopiedBytes = std::size_t{64} << 20;

  // Appends the row of the item that starts at `at` in `text` (checked JSON: an object, or null)
  // to `out`, and returns the position just after the item. At most `bound` bytes from `at` are
  // the item's. The row is an object with the paths as keys in ascending byte order, each holding
  // the item's value under the column's name re-encoded, or null when the item has no such member
  // (or is null). Fails, appending nothing, where the row would copy more than kMostCopiedBytes.
  [[nodiscard]] base::Result<std::size_t> WriteRow(std::string_view text, std::size_t at,
                                                   std::size_t bound, WrittenText& out);

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Output {
    std::string key;   // the path as a JSON key, with its colon: "\"0\":"
    std::size_t slot;  // of the column's name
  };

  // Calls `wanted(slot, value_at)` for each member of the item at `at` (an object, or null) whose
  // name has a slot, in the item's order. It writes the value at `value_at` and returns where that
  // ends, or 0 to stop. Returns where the item ends, or 0 once stopped.
  template <class Wanted>
  std::size_t ForEachWanted(std::string_view text, std::size_t at, Wanted wanted);
  // Writes the row as the item's members come, which takes their names in the order of the paths
  // that show them, at `out`, which has frame_ and the item's re-encoded room. Returns 0, having
  // written nothing that counts, for an item whose members come otherwise, or repeat a name.
  std::size_t WriteRowInPlace(std::string_view text, std::size_t at, char*& out);
  // Writes the row whatever the order of the item's members: their values first, then the row.
  [[nodiscard]] base::Result<std::size_t> WriteRowGathered(std::string_view text, std::size_t at,
                                                           std::size_t bound, WrittenText& out);
  // The slot of the member whose name starts at `at` (its opening quote), the `member`th of its
  // item, or kUnwanted; `value_at` becomes where its value starts. Inline for the common case: the
  // member's text up to its colon is the same as that of the member at the same place in the last
  // item.
  std::size_t SlotOf(std::string_view text, std::size_t at, std::size_t member,
                     std::size_t& value_at) {
    if (member < last_members_.size()) {
      const std::string& head = last_members_[member].head;
      if (text.size() - at >= head.size() && SameBytes(text.data() + at, head)) {
        value_at = SkipWhitespace(text, at + head.size());
        return last_members_[member].slot;
      }
    }
    return LookUpSlot(text, at, member, value_at);
  }
  std::size_t LookUpSlot(std::string_view text, std::size_t at, std::size_t member,
                         std::size_t& value_at);
  // Whether the bytes at `p` are `bytes`. Mostly a few of them, fewer than what a call to compare
  // them would cost.
  static bool SameBytes(const char* p, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (p[i] != bytes[i]) return false;
    }
    return true;
  }

  static constexpr std::size_t kUnwanted = static_cast<std::size_t>(-1);
  // Rows are no longer tried in place after this many items came in another order.
  static constexpr std::size_t kMostMisses = 8;

  std::vector<Output> outputs_;  // in ascending byte order of the path
  std::size_t frame_ = 0;        // the bytes of a row besides its values, with a null for each
  std::size_t copies_ = 1;       // the most paths that show one name's value
  // Per slot, the output that shows it (the last one, where several do).
  std::vector<std::size_t> output_of_slot_;
  std::size_t misses_ = 0;  // items that could not be written in place
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> slots_;  // name -> slot
  // The last item's members in their order: each one's head (its text from the opening quote of
  // its name to its colon) and the name's slot. Items mostly list their members alike, and
  // comparing a few bytes costs less than reading the name and looking it up. The same head is
  // the same name.
  struct MemberHead {
    std::string head;
    std::size_t slot;
  };
  std::vector<MemberHead> last_members_;
  // The current item's values re-encoded, one after another, and per slot where its value lies in
  // them: empty when the item has no such member (an encoded value never is).
  WrittenText values_;
  std::vector<std::pair<std::size_t, std::size_t>> value_of_slot_;
  std::string key_;  // a decoded member name
};

}  // namespace internal::file_json::plugin_service
