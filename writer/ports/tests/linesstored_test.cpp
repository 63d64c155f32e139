#include "writer/ports/linesstored.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorin {
namespace {

TEST(LinesStored, PiecesEndAtTheLineEndThatFillsABlockOfStoredLines) {
  const std::string crlf = "a\r\nb\r\nc\r\nd\r\n";
  const std::string longLine(70000, 'x');
  struct Case {
    std::string text;
    std::size_t from;
    std::size_t linesStoredWhole;
    unsigned char prev;
    std::size_t end;
  } cases[] = {
      // No bound: all of it.
      {crlf, 0, 0, 0, crlf.size()},
      // A CR LF pair ends one line and stays together; 17 lines of the
      // bound are kept for the pieces of an overlong line.
      {crlf, 0, 19, 0, 6},
      {crlf, 0, 20, 0, 9},
      {crlf, 3, 19, '\n', 9},
      // An LF whose CR ended the piece before ends no line.
      {"\nc\rd\r", 0, 19, '\r', 5},
      // At most 64 KiB, also without a line end.
      {longLine, 0, 1024, 0, 65536},
      {longLine, 65536, 1024, 'x', longLine.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 16)) + " from " +
                 std::to_string(c.from) + " bound " + std::to_string(c.linesStoredWhole));
    EXPECT_EQ(StoredWholePieceEnd(c.text.data(), c.from, c.text.size(), c.linesStoredWhole, '\r',
                                  '\n', c.prev),
              c.end);
  }
}

TEST(LinesStored, AReceiptIsAnsweredWhenTheProgramStoredTheLines) {
  // Nothing stores: stored at once.
  int kept = 0;
  auto atOnce = TLinesStoredReceipt::Ask(PortContextFor("/tmp/"), [&] { ++kept; });
  EXPECT_EQ(atOnce->Wait([] { return true; }), TLinesStoredReceipt::TAnswer::Stored);
  EXPECT_EQ(kept, 1);

  std::function<void(bool)> answer;
  TPortContext context = PortContextFor("/tmp/");
  context.AfterLinesStored = [&](std::function<void(bool)> done) { answer = std::move(done); };
  for (const bool stored : {true, false}) {
    kept = 0;
    auto receipt = TLinesStoredReceipt::Ask(context, [&] { ++kept; });
    // A port that stops waiting leaves it pending; the answer still counts.
    EXPECT_EQ(receipt->Wait([] { return true; }), TLinesStoredReceipt::TAnswer::Pending);
    answer(stored);
    EXPECT_EQ(receipt->Wait([] { return false; }), stored ? TLinesStoredReceipt::TAnswer::Stored
                                                          : TLinesStoredReceipt::TAnswer::Dropped);
    EXPECT_EQ(kept, stored ? 1 : 0);
  }

  // A receipt kept across a stop is let go once answered.
  std::shared_ptr<TLinesStoredReceipt> left;
  EXPECT_TRUE(TLinesStoredReceipt::Settle(left, [] { return true; }));
  left = TLinesStoredReceipt::Ask(context);
  EXPECT_FALSE(TLinesStoredReceipt::Settle(left, [] { return true; }));
  EXPECT_NE(left, nullptr);
  answer(false);
  EXPECT_TRUE(TLinesStoredReceipt::Settle(left, [] { return true; }));
  EXPECT_EQ(left, nullptr);
}

}  // namespace
}  // namespace quorin
