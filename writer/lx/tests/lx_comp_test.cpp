/*
 * Tests TLXComp, which holds a definition text, rebuilds a rule tree from it and runs each line
 * through that tree. It hands one batch of field results per sentence to OnResultFields, and it
 * sets the test line and result log of a dialog when one is attached. The fixture loads
 * kDefinition, rebuilds, and records every batch. Other tests cover saving, a failed rebuild,
 * handlers that re-enter the comp, the reentrant lock and lines fed from two threads.
 */
#include "writer/lx/lx_comp.h"

#include <gtest/gtest.h>

#include <thread>

#include "writer/lx/lx_definition.h"

namespace quorin {
namespace {

// Two sentences: "Tagged" cuts the first word as Tag and the word after
// "VAL" as Value; "Other" takes the last word of lines holding "ERR".
const char* kDefinition =
    "object LXGroup: TLXGroup\r\n"
    "  object Tagged: TLXSentence\r\n"
    "    Name = 'Tagged'\r\n"
    "    object Tag1: TLXField\r\n"
    "      FieldType = lx_Tag\r\n"
    "      Name = 'Tag1'\r\n"
    "      object W: TLXPosRuleWordNo\r\n"
    "        WordNo = 1\r\n"
    "      end\r\n"
    "    end\r\n"
    "    object Val: TLXField\r\n"
    "      DataType = lx_Double\r\n"
    "      Name = 'Val'\r\n"
    "      object K: TLXPosRuleStr\r\n"
    "        Keyword = 'val'\r\n"
    "        Offset = 4\r\n"
    "      end\r\n"
    "    end\r\n"
    "  end\r\n"
    "  object Other: TLXSentence\r\n"
    "    Name = 'Other'\r\n"
    "    object Last: TLXField\r\n"
    "      Name = 'Last'\r\n"
    "      object W: TLXPosRuleWordNo\r\n"
    "        FromRight = True\r\n"
    "      end\r\n"
    "      object B: TLXBoolRule1\r\n"
    "        Keyword = 'ERR'\r\n"
    "        CaseSensitive = True\r\n"
    "      end\r\n"
    "    end\r\n"
    "  end\r\n"
    "end\r\n";

// Records what the comp sends; because ClearResultLog empties log, log holds only the latest
// line's entries.
class RecordingDialog : public LXDialogView {
 public:
  void SetTestLine(const std::string& line) override { testLine = line; }
  void ClearResultLog() override { log.clear(); }
  void AddResultLogLine(const std::string& line) override { log.push_back(line); }
  std::string testLine;
  std::vector<std::string> log;
};

class LXCompTest : public ::testing::Test {
 protected:
  LXCompTest() {
    comp_.SetDefinition(SplitLXDefinitionText(kDefinition));
    std::string err;
    EXPECT_TRUE(comp_.Rebuild(err)) << err;
    comp_.OnResultFields = [this](const TLXFieldResults& r) { batches_.push_back(r); };
  }
  TLXComp comp_;
  std::vector<TLXFieldResults> batches_;
};

TEST(LXComp, StartsWithTheBareGroup) {
  TLXComp comp;
  EXPECT_TRUE(comp.Group().Children.empty());
  EXPECT_TRUE(comp.Definition().empty());
  comp.SaveDefinition();
  // With no definition, the comp still saves a full root with its Disabled and Name properties and
  // CRLF line ends.
  EXPECT_EQ(comp.DefinitionText(),
            "object LXGroup: TLXGroup\r\n  Disabled = False\r\n  Name = 'LXGroup'\r\nend\r\n");
  comp.ProcessLine("anything");
}

TEST_F(LXCompTest, ResultsComeOncePerSentenceInOrder) {
  // Other fires because ERR appears in matching case, so it yields its last word, x; Tagged gives
  // its two results in field order.
  comp_.ProcessLine("PUMP1 val 12.5 ERR x");
  ASSERT_EQ(batches_.size(), 2u);
  ASSERT_EQ(batches_[0].size(), 2u);
  EXPECT_EQ(batches_[0][0].FieldName, "Tag1");
  EXPECT_EQ(batches_[0][0].RawValue, "PUMP1");
  EXPECT_EQ(batches_[0][1].FieldName, "Val");
  EXPECT_DOUBLE_EQ(batches_[0][1].AsDouble, 12.5);
  ASSERT_EQ(batches_[1].size(), 1u);
  EXPECT_EQ(batches_[1][0].SentenceName, "Other");
  EXPECT_EQ(batches_[1][0].RawValue, "x");

  batches_.clear();
  // Without ERR, Other sends no batch; with no val keyword, Tagged sends only its tag.
  comp_.ProcessLine("pump2 nothing");
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_EQ(batches_[0].size(), 1u);
}

TEST_F(LXCompTest, DialogSeesTestLineAndResultLog) {
  RecordingDialog dialog;
  comp_.SetDialog(&dialog);
  comp_.ProcessLine("AB val 3");
  EXPECT_EQ(dialog.testLine, "AB val 3");
  EXPECT_EQ(dialog.log,
            (std::vector<std::string>{"Tagged.Tag1.Tag = \"AB\"", "Tagged.Val.Value = \"3\""}));
  comp_.ProcessLine("nothing here");
  // Each line replaces the log, and a sentence whose value field misses still logs its tag.
  EXPECT_EQ(dialog.log, (std::vector<std::string>{"Tagged.Tag1.Tag = \"nothing\""}));
  comp_.SetDialog(nullptr);
  comp_.ProcessLine("x");
}

TEST(LXComp, ResultLogLine) {
  TLXFieldResult r;
  r.SentenceName = "Sentence1";
  r.FieldName = "Tag1";
  r.FieldType = TLXFieldType::lx_Tag;
  r.RawValue = "AB";
  EXPECT_EQ(LXResultLogLine(r), "Sentence1.Tag1.Tag = \"AB\"");
}

TEST_F(LXCompTest, SaveAndRebuildKeepTheTree) {
  comp_.SaveDefinition();
  const std::string saved = comp_.DefinitionText();
  comp_.Rebuild();
  comp_.SaveDefinition();
  EXPECT_EQ(comp_.DefinitionText(), saved);
  comp_.ProcessLine("T val 1");
  EXPECT_EQ(batches_.size(), 1u);
}

TEST_F(LXCompTest, FailedRebuildKeepsWhatWasRead) {
  auto lines = SplitLXDefinitionText(kDefinition);
  lines[19] = "  object Other: TLXNoSuchRule";
  comp_.SetDefinition(lines);
  std::string err;
  EXPECT_FALSE(comp_.Rebuild(err));
  EXPECT_NE(err.find("at line 20"), std::string::npos);
  comp_.EnterLock();
  EXPECT_EQ(comp_.Group().Children.size(), 1u);
  comp_.LeaveLock();
  // The partial tree stays in use, so a line that also holds ERR yields only Tagged's batch.
  comp_.ProcessLine("T val 1 ERR y");
  EXPECT_EQ(batches_.size(), 1u);
}

TEST_F(LXCompTest, HandlerMayRebuildOrFeedLinesBackWithoutHarm) {
  int calls = 0;
  // The handler feeds a line back and rebuilds while a line is running. calls still counts just
  // the two outer sentences, and the second round shows that a rebuild during a line leaves the
  // comp working.
  comp_.OnResultFields = [&](const TLXFieldResults& r) {
    ++calls;
    EXPECT_FALSE(r.empty());
    comp_.ProcessLine("nested line");  // not evaluated while a line is
    comp_.Rebuild();
  };
  comp_.ProcessLine("T val 1 ERR y");
  EXPECT_EQ(calls, 2);
  calls = 0;
  comp_.ProcessLine("T val 1 ERR y");
  EXPECT_EQ(calls, 2);
}

TEST_F(LXCompTest, LockIsReentrantAndReleasedAfterAThrow) {
  comp_.EnterLock();
  comp_.ProcessLine("T val 1");  // the dialog holds the lock while it runs a line
  comp_.LeaveLock();
  // The exception leaves ProcessLine, and the other thread can still take the lock afterwards; had
  // the lock stayed held, join would never return.
  comp_.OnResultFields = [](const TLXFieldResults&) { throw std::runtime_error("handler"); };
  EXPECT_THROW(comp_.ProcessLine("T val 1"), std::runtime_error);
  bool ran = false;
  std::thread other([&] {
    comp_.EnterLock();
    ran = true;
    comp_.LeaveLock();
  });
  other.join();
  EXPECT_TRUE(ran);
}

TEST_F(LXCompTest, SerialisesLinesFromTwoThreads) {
  std::atomic<int> results{0};
  comp_.OnResultFields = [&](const TLXFieldResults& r) { results += static_cast<int>(r.size()); };
  auto feed = [&] {
    for (int i = 0; i < 500; ++i) comp_.ProcessLine("T val 1");
  };
  std::thread a(feed), b(feed);
  a.join();
  b.join();
  // 2 threads times 500 lines times the 2 results of Tagged gives 2000, so any lost or doubled
  // line changes the count.
  EXPECT_EQ(results.load(), 2000);
}

}  // namespace
}  // namespace quorin
