/*
 * Checks the buffering writer, the string reader and ReadAll against small in-memory doubles. The
 * tables compare the exact sequence of blocks or pieces, not just the joined bytes, so a change in
 * where data is split shows up too.
 */
#include "base/io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

// Keeps each write as its own string, so block boundaries stay visible. While fail is set it
// refuses data and records nothing.
class Recorder final : public Writer {
 public:
  Error Write(std::string_view data) override {
    if (fail) return Error::New("broken");
    writes.emplace_back(data);
    return {};
  }
  std::vector<std::string> writes;
  bool fail = false;
};

TEST(BufferedWriterTest, PassesBytesOnInWholeBlocksAndTheRestOnFlush) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> writes;  // what reached the recorder, the flush last
  };
  // In the fourth case "a" is held, "bcd" completes the block "abcd", the next eight bytes bypass
  // the buffer as one write, and "m" waits for the flush. In the last, "abcd" exactly fills the
  // buffer and leaves only when "efgh" arrives.
  const std::vector<Case> cases = {
      {{"ab", "cd"}, {"abcd"}},
      {{"abc", "de"}, {"abcd", "e"}},
      {{"abcdefghij"}, {"abcdefgh", "ij"}},
      {{"a", "bcdefghijklm"}, {"abcd", "efghijkl", "m"}},
      {{"abcd", "", "efgh"}, {"abcd", "efgh"}},
  };
  for (const auto& c : cases) {
    Recorder out;
    BufferedWriter buffer(out, 4);
    for (const auto& piece : c.pieces) ASSERT_FALSE(buffer.Write(piece));
    ASSERT_FALSE(buffer.Flush());
    EXPECT_EQ(out.writes, c.writes) << c.pieces.front();
  }
}

TEST(BufferedWriterTest, FirstFailureStaysTheAnswer) {
  Recorder out;
  BufferedWriter buffer(out, 2);
  out.fail = true;
  // Three bytes exceed the capacity of 2, so "ab" goes straight to the recorder, and its refusal
  // is the error the writer remembers.
  EXPECT_EQ(buffer.Write("abc").Text(), "broken");
  // The recorder would accept bytes again, yet the writer must answer from its stored error
  // without calling it.
  out.fail = false;
  EXPECT_EQ(buffer.WriteByte('x').Text(), "broken");
  EXPECT_EQ(buffer.Flush().Text(), "broken");
  EXPECT_TRUE(out.writes.empty());
}

TEST(StringReaderTest, HandsOutTheStringInPiecesThenZeroForGood) {
  struct Case {
    std::string data;
    std::size_t piece;
    std::size_t size;                 // asked for by each read
    std::vector<std::string> pieces;  // what the reads gave before the first 0
  };
  const std::vector<Case> cases = {
      {"", SIZE_MAX, 4, {}},
      {"abcdef", SIZE_MAX, 4, {"abcd", "ef"}},
      {"abcdef", 4, 16, {"abcd", "ef"}},
      {"abcdef", 2, 3, {"ab", "cd", "ef"}},
      {"abc", 1, 2, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    StringReader reader(c.data, c.piece);
    std::vector<std::string> pieces;
    std::string buffer(c.size, '\0');
    for (;;) {
      auto n = reader.Read(buffer.data(), buffer.size());
      ASSERT_TRUE(n);
      if (*n == 0) break;
      pieces.emplace_back(buffer.data(), *n);
    }
    EXPECT_EQ(pieces, c.pieces) << c.data << " in pieces of " << c.piece;
    // The fallback of 1 makes a failed read miss the expected 0 as well.
    EXPECT_EQ(reader.Read(buffer.data(), buffer.size()).value_or(1), 0u) << "the end stays";
    EXPECT_FALSE(reader.Close());
  }
}

TEST(ReadAllTest, GathersEveryReadOrGivesTheFailure) {
  const std::string text = std::string(100'000, 'x') + "end";  // more than one buffer
  // The 100,003 bytes arrive as 24 pieces of 4096 and one of 1,699, so ReadAll must not take a
  // read shorter than its buffer for the end.
  StringReader pieces(text, 4096);
  EXPECT_EQ(ReadAll(pieces).value_or("<failed>"), text);

  // Gives a piece, then fails: what was read before is not passed off as the whole.
  class Broken final : public Reader {
   public:
    Result<std::size_t> Read(char* buffer, std::size_t) override {
      if (read_) return Fail(Error::New("connection reset"));
      read_ = true;
      buffer[0] = 'a';
      return 1;
    }

   private:
    bool read_ = false;
  } broken;
  auto all = ReadAll(broken);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Text(), "connection reset");
}

}  // namespace
}  // namespace base
