#include "writer/intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "store/quorin.h"

namespace quorin {
namespace {

using quorin::testing::ProcessEventsUntil;
using quorin::testing::TempDir;
using quorin::testing::TestApp;

// An intake whose stages record what reaches them.
struct IntakeFixture : ::testing::Test {
  IntakeFixture() : clock(TimePointFromDateTime(EncodeDateTime({2024, 5, 6, 7, 8, 9, 0}))) {
    TestApp();
    io.General = &general;
    io.Hooks.StoreLine = [this](const TQuorLine& l) { stored.push_back(l); };
    io.Hooks.PrintLine = [this](const std::string& t) { printed.push_back(t); };
  }
  FixedClock clock;
  TScreenRing ring;
  TIOForm io{ring, clock};
  TGeneralSettings general;
  std::vector<TQuorLine> stored;
  std::vector<std::string> printed;
};

TEST_F(IntakeFixture, AcceptedLineIsStampedShownAndStored) {
  io.HandleLine(0, 1, "hello");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Text, "hello");
  EXPECT_EQ(stored[0].DateTime, NowDateTime(clock));
  EXPECT_EQ(stored[0].ColorNo, 0);
  EXPECT_EQ(ring.Entry(ring.Pos()).Line.Text, "hello");
  EXPECT_EQ(io.LastLine, "hello");
  EXPECT_TRUE(printed.empty());
}

TEST_F(IntakeFixture, EmptyBlockedAndSuppressedLinesLeaveNoTrace) {
  io.HandleLine(0, 1, "");
  io.FileBlockInput = true;
  io.HandleLine(0, 1, "blocked");
  io.HandleLine(kInjectedLineChannel, 0, "blocked injected");
  io.FileBlockInput = false;
  io.Hooks.FilterLine = [](TChannelIndex, TPortNumber, TQuorLine& l) {
    if (l.Text == "drop") l.Text.clear();
    l.ColorNo = 9;
    return !l.Text.empty();
  };
  io.HandleLine(0, 1, "drop");
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(ring.Pos(), 1);
  io.HandleLine(0, 1, "keep");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].ColorNo, 9);
}

TEST_F(IntakeFixture, ProgramMessagesBypassTheFilters) {
  io.Hooks.FilterLine = [](TChannelIndex, TPortNumber, TQuorLine& l) {
    l.ColorNo = 5;
    return true;
  };
  io.LogMessage("lpd not found");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].ColorNo, 0);
  EXPECT_EQ(stored[0].Text, "lpd not found");
}

TEST_F(IntakeFixture, EachLineIsPrintedAtMostOnce) {
  io.Hooks.FilterLine = [](TChannelIndex, TPortNumber, TQuorLine& l) {
    l.ColorNo = l.Text == "group3" ? 3 : 1;
    return true;
  };
  io.HardCopyDisabledSet.set(3);
  const struct {
    bool printAll, hardCopy;
    const char* text;
    size_t want;
  } cases[] = {
      {true, true, "group1", 1},  {true, true, "group3", 1},  {false, true, "group1", 1},
      {false, true, "group3", 0}, {true, false, "group3", 1}, {false, false, "group1", 0},
  };
  for (const auto& c : cases) {
    printed.clear();
    general.PrintAllLines = c.printAll;
    general.HardCopyEnabled = c.hardCopy;
    io.HandleLine(0, 1, c.text);
    EXPECT_EQ(printed.size(), c.want) << c.text << c.printAll << c.hardCopy;
  }
  printed.clear();
  general.PrintAllLines = false;
  general.HardCopyEnabled = true;
  io.LogMessage("program line");
  EXPECT_TRUE(printed.empty()) << "program lines follow print-all only";
}

TEST_F(IntakeFixture, PrintAllPrintsBeforeTheStoreHardCopyAfterIt) {
  std::vector<std::string> steps;
  io.Hooks.StoreLine = [&](const TQuorLine&) { steps.push_back("store"); };
  io.Hooks.PrintLine = [&](const std::string&) { steps.push_back("print"); };
  general.PrintAllLines = true;
  io.HandleLine(0, 1, "all");
  general.PrintAllLines = false;
  general.HardCopyEnabled = true;
  io.HandleLine(0, 1, "hard copy");
  EXPECT_EQ(steps, (std::vector<std::string>{"print", "store", "store", "print"}));
}

TEST(ColourGroups, ParseColourGroups) {
  const struct {
    const char* text;
    std::vector<int> want;
  } cases[] = {
      {"", {}},         {"3,7,255", {3, 7, 255}},
      {"0", {0}},       {"3,,7", {3}},               // the first empty field ends the list
      {",3", {}},       {"256,x,-1,$A,0x1,3", {3}},  // only whole decimal numbers 0..255
      {" 4,5 ,6", {6}},
  };
  for (const auto& c : cases) {
    const TColourGroupSet got = ParseColourGroups(c.text);
    TColourGroupSet want;
    for (const int n : c.want) want.set(static_cast<std::size_t>(n));
    EXPECT_EQ(got, want) << c.text;
  }
}

TEST_F(IntakeFixture, PostedLinesAreDroppedOnceExitIsRequested) {
  io.PostLine(0, 1, "before");
  ASSERT_TRUE(ProcessEventsUntil([&] { return stored.size() == 1; }));
  io.PostLine(0, 1, "after");
  io.ExitRequested = true;
  QCoreApplication::sendPostedEvents(&io, TLineIntakeEvent::EventType());
  EXPECT_EQ(stored.size(), 1u);
}

// A port counts its lines once the intake answers: after the lines queued
// before the question are stored and flushed, or never stored (an exit).
TEST_F(IntakeFixture, AfterQueuedAnswersOnceTheLinesBeforeItAreStoredOrDropped) {
  int flushes = 0;
  io.Hooks.StoreFlush = [&] {
    ++flushes;
    return true;
  };
  std::vector<std::string> answers;
  const auto ask = [&](const std::string& name) {
    io.AfterQueued([&answers, &stored = stored, &flushes, name](bool handled) {
      answers.push_back(name + (handled ? " stored " : " dropped ") +
                        std::to_string(stored.size()) + "/" + std::to_string(flushes));
    });
  };
  ask("empty");
  ASSERT_TRUE(ProcessEventsUntil([&] { return answers.size() == 1; }));
  std::thread port([&] {
    TLineBatch lines;
    for (int i = 0; i < 3000; ++i) lines.Add("line " + std::to_string(i));
    io.PostLines(0, 1, lines);
    ask("block");
  });
  port.join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return answers.size() == 2; }));
  // The block of 3000 goes in three drains of at most 1024 lines.
  EXPECT_EQ(answers, (std::vector<std::string>{"empty stored 0/1", "block stored 3000/4"}));
  io.PostLine(0, 1, "late");
  ask("late");
  io.ExitRequested = true;
  QCoreApplication::sendPostedEvents(&io, TLineIntakeEvent::EventType());
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2], "late dropped 3000/5");
}

// A port asks once it handed its block on, and the intake may have stored
// the block by then: the answer comes before the next block is stored, so a
// kill never finds two blocks stored and not counted.
TEST_F(IntakeFixture, AfterQueuedForLinesStoredAlreadyAnswersBeforeMoreAreStored) {
  io.PostLine(0, 1, "first");
  ASSERT_TRUE(ProcessEventsUntil([&] { return stored.size() == 1; }));
  std::vector<std::size_t> storedAtAnswer;
  io.AfterQueued([&](bool handled) { storedAtAnswer.push_back(handled ? stored.size() : 0); });
  io.PostLine(0, 1, "second");
  ASSERT_TRUE(ProcessEventsUntil([&] { return stored.size() == 2 && !storedAtAnswer.empty(); }));
  EXPECT_EQ(storedAtAnswer, std::vector<std::size_t>{1});
}

// A stage may run a drain inside the drain of its line: the lines the outer
// drain took are not all stored when the inner one ends, so only the outer
// one answers.
TEST_F(IntakeFixture, AfterQueuedWaitsForTheDrainAnInnerDrainRunsIn) {
  std::vector<std::string> events;
  io.Hooks.StoreLine = [&](const TQuorLine& l) {
    events.push_back("store " + l.Text);
    if (l.Text != "a") return;
    io.PostLine(0, 1, "inner");
    io.DrainQueued();
  };
  io.Hooks.StoreFlush = [&] {
    events.push_back("flush");
    return true;
  };
  io.PostLine(0, 1, "a");
  io.PostLine(0, 1, "b");
  io.AfterQueued([&](bool handled) { events.push_back(handled ? "stored" : "dropped"); });
  ASSERT_TRUE(ProcessEventsUntil([&] { return events.size() == 6; }));
  EXPECT_EQ(events, (std::vector<std::string>{"store a", "store inner", "flush", "store b", "flush",
                                              "stored"}));
}

TEST_F(IntakeFixture, LinesTheStoreStillHoldsAreNotAnsweredAsStored) {
  bool storeTakes = false;
  io.Hooks.StoreFlush = [&] { return storeTakes; };
  int answered = 0;
  io.PostLine(0, 1, "held");
  io.AfterQueued([&](bool handled) { answered += handled ? 1 : 100; });
  QCoreApplication::sendPostedEvents(&io, TLineIntakeEvent::EventType());
  io.DrainQueued();
  EXPECT_EQ(answered, 0) << "a flush that kept the line held must not confirm it";
  storeTakes = true;
  io.AfterQueued([&](bool handled) { answered += handled ? 1 : 100; });
  ASSERT_TRUE(ProcessEventsUntil([&] { return answered == 2; }));
}

// The port that asked hands on nothing while it waits: the intake tries the
// store again by itself until it takes the held lines.
TEST_F(IntakeFixture, HeldLinesAreFlushedAgainUntilTheStoreTakesThem) {
  int flushes = 0;
  io.Hooks.StoreFlush = [&] { return ++flushes >= 3; };
  std::vector<bool> answers;
  io.PostLine(0, 1, "held");
  io.AfterQueued([&](bool handled) { answers.push_back(handled); });
  ASSERT_TRUE(ProcessEventsUntil([&] { return !answers.empty(); }))
      << "no answer after " << flushes << " flushes";
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(flushes, 3);
  EXPECT_EQ(stored.size(), 1u);
}

TEST_F(IntakeFixture, AFailingStageLosesOnlyThatLine) {
  std::vector<std::string> failures;
  io.Hooks.LineFailed = [&](const std::exception& e) { failures.push_back(e.what()); };
  io.Hooks.FilterLine = [](TChannelIndex, TPortNumber, TQuorLine& l) {
    if (l.Text == "bad") throw std::runtime_error("filter broke");
    return true;
  };
  io.PostLine(0, 1, "bad");
  io.PostLine(0, 1, "good");
  ASSERT_TRUE(ProcessEventsUntil([&] { return stored.size() == 1; }));
  EXPECT_EQ(stored[0].Text, "good");
  EXPECT_EQ(failures, std::vector<std::string>{"filter broke"});
}

// A rule that inserts a line matching itself: each generation of inserted
// lines inserts the next, up to the bound; the refusal is reported once per
// run, and received lines keep flowing meanwhile.
TEST_F(IntakeFixture, LinesInsertedBecauseOfInsertedLinesStopAtTheirDepth) {
  std::vector<std::string> refusals;
  io.Hooks.InsertedLineRefused = [&](const std::string& text) { refusals.push_back(text); };
  io.Hooks.FilterLine = [this](TChannelIndex, TPortNumber, TQuorLine& l) {
    if (l.Text.rfind("LOOP", 0) == 0) io.PostLine(kInjectedLineChannel, 0, "LOOP a");
    return true;
  };
  const auto count = [&](const std::string& text) {
    return std::count_if(stored.begin(), stored.end(),
                         [&](const TQuorLine& l) { return l.Text == text; });
  };
  for (const char* received : {"LOOP x", "LOOP y"}) {
    SCOPED_TRACE(received);
    io.PostLine(0, 1, received);
    io.PostLine(0, 1, std::string("after ") + received);
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return io.RefusedInsertedLines() == (received[5] == 'x' ? 1u : 2u); }));
    QCoreApplication::sendPostedEvents(&io, TLineIntakeEvent::EventType());
    EXPECT_EQ(count(received), 1);
    EXPECT_EQ(count(std::string("after ") + received), 1);
  }
  EXPECT_EQ(count("LOOP a"), 2 * kMaxInsertedDepth);
  EXPECT_EQ(refusals, std::vector<std::string>{"LOOP a"});
  // A line inserted from outside the handling of a line starts anew.
  io.PostLine(kInjectedLineChannel, 0, "LOOP z");
  ASSERT_TRUE(ProcessEventsUntil([&] { return io.RefusedInsertedLines() == 3u; }));
  EXPECT_EQ(count("LOOP a"), 3 * kMaxInsertedDepth - 1);
}

TEST(Intake, LinesFromFourThreadsAllReachTheStoreInOrder) {
  TestApp();
  TempDir dir;
  TQuorin store;
  store.Setup(1, dir.Path(), "four", 40, 50 * 5000);
  std::string err;
  ASSERT_TRUE(store.Open(true, false, err)) << err;
  store.WaitForFill();
  TScreenRing ring;
  TIOForm io(ring);
  io.Hooks.StoreLine = [&](const TQuorLine& l) {
    store.AddLine(l.Text, l.ColorNo, l.DateTime, l.Blink);
  };
  constexpr int kThreads = 4, kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&io, t] {
      for (int i = 0; i < kLines; ++i)
        io.PostLine(t, 0, "T" + std::to_string(t) + " " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return io.AcceptedCount() == kThreads * kLines; }));
  store.Close();

  TQuorin reader;
  reader.Setup(1, dir.Path(), "", 0, 0);
  ASSERT_TRUE(reader.Open(false, true, err)) << err;
  std::map<int, int> next;
  int records = 0;
  reader.OnTrueLine = [&](TQuorin&, int64_t, const std::string& text, TDateTime, uint8_t, uint8_t) {
    ++records;
    const int t = text[1] - '0';
    EXPECT_EQ(text, "T" + std::to_string(t) + " " + std::to_string(next[t])) << "thread order";
    ++next[t];
  };
  for (int64_t n = 0; n < kThreads * kLines; ++n) reader.ReadRecordAt(n);
  EXPECT_EQ(records, kThreads * kLines);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

// Port threads hand over the lines of a block together: from several
// threads at once, in batches that do not divide the queue's bound, every
// line arrives once, each thread's in order.
TEST_F(IntakeFixture, BatchesFromSeveralThreadsArriveWholeAndInOrder) {
  constexpr int kThreads = 4, kBatches = 60, kBatch = 701;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      int n = 0;
      for (int b = 0; b < kBatches; ++b) {
        TLineBatch lines;
        for (int i = 0; i < kBatch; ++i)
          lines.Add("T" + std::to_string(t) + " " + std::to_string(n++));
        io.PostLines(t, 0, lines);
      }
    });
  const bool all = ProcessEventsUntil(
      [&] { return stored.size() == std::size_t{kThreads} * kBatches * kBatch; });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(all) << stored.size();
  std::vector<int> next(kThreads, 0);
  for (const TQuorLine& line : stored) {
    const std::string& text = line.Text;
    const int t = text[1] - '0';
    ASSERT_EQ(text, "T" + std::to_string(t) + " " + std::to_string(next[t])) << "thread order";
    ++next[t];
  }
}

// Ports are renumbered while two port threads flood the intake, one line
// by line, one in blocks: every line passes as the number its port has when
// the line is handled, so no line meets another port's filter group.
TEST_F(IntakeFixture, LinesQueuedAroundARenumberingKeepTheirPortsNumber) {
  std::atomic<int32_t> cells[2] = {0, 1};
  std::atomic<bool> stop{false};
  std::vector<std::pair<int, int>> seen;  // number carried, number then
  io.Hooks.FilterLine = [&](TChannelIndex channel, TPortNumber, TQuorLine& line) {
    const int port = line.Text[0] - '0';
    seen.emplace_back(channel.Value, cells[port].load());
    return true;
  };
  std::thread single([&] {
    while (!stop) io.PostPortLine(&cells[0], 0, "0 line");
  });
  std::thread blocks([&] {
    while (!stop) {
      TLineBatch lines;
      for (int i = 0; i < 50; ++i) lines.Add("1 line");
      io.PostPortLines(&cells[1], 0, lines);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int k = 0; (k < 200 || seen.size() < 20000) && std::chrono::steady_clock::now() < deadline;
       ++k) {
    QCoreApplication::sendPostedEvents();
    io.RenumberPorts([&] {
      const int32_t first = cells[0].load();
      cells[0] = cells[1].load();
      cells[1] = first;
    });
  }
  stop = true;
  single.join();
  blocks.join();
  io.DrainQueued();
  ASSERT_GE(seen.size(), 20000u);
  const auto wrong =
      std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.first != s.second; });
  EXPECT_EQ(wrong, 0) << "of " << seen.size();
}

// A batch larger than the queue's bound, posted while the user-interface
// thread drains nothing, is not lost and does not hang its port thread: it
// waits one slice, then queues the rest over the bound.
TEST_F(IntakeFixture, ABatchOverTheBoundWithNobodyDrainingIsQueuedWhole) {
  const std::size_t total = kIntakeCapacity * 2 + 10;
  std::thread port([this, total] {
    TLineBatch lines;
    for (std::size_t i = 0; i < total; ++i) lines.Add("L" + std::to_string(i));
    io.PostLines(0, 1, lines);
  });
  port.join();
  EXPECT_GE(io.IntakeWaits(), 1u);
  EXPECT_EQ(io.PeakQueued(), total);
  ASSERT_TRUE(ProcessEventsUntil([&] { return stored.size() == total; })) << stored.size();
  for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(stored[i].Text, "L" + std::to_string(i));
}

// A block that needs the whole bound is not passed over for ever by a port
// that keeps posting small blocks: posters that had to wait go in their
// order, so the flood waits behind the big block until it is in.
TEST_F(IntakeFixture, AWaitingBigBlockIsNotStarvedByAFloodOfSmallOnes) {
  constexpr int kSmall = 100;
  // Far more than the queue drains while the big block's thread starts.
  constexpr int kFloodCap = 200 * static_cast<int>(kIntakeCapacity);
  std::size_t nextF = 0, nextB = 0;
  io.Hooks.StoreLine = [&](const TQuorLine& l) {
    if (l.Text[0] == 'F')
      EXPECT_EQ(l.Text, "F" + std::to_string(nextF++));
    else
      EXPECT_EQ(l.Text, "B" + std::to_string(nextB++));
  };
  std::atomic<int> flooded{0};
  std::atomic<bool> bigIn{false}, floodEnded{false};
  std::thread flood([&] {
    int n = 0;
    while (!bigIn.load() && n < kFloodCap) {
      TLineBatch lines;
      for (int i = 0; i < kSmall; ++i) lines.Add("F" + std::to_string(n++));
      io.PostLines(0, 1, lines);
      flooded = n;
    }
    floodEnded = true;
  });
  std::thread big([&] {
    while (io.IntakeWaits() == 0 && !floodEnded.load()) std::this_thread::yield();
    TLineBatch lines;
    for (std::size_t i = 0; i < kIntakeCapacity; ++i) lines.Add("B" + std::to_string(i));
    io.PostLines(1, 2, lines);
    bigIn = true;
  });
  const bool all = ProcessEventsUntil(
      [&] {
        return floodEnded.load() && bigIn.load() && nextB == kIntakeCapacity &&
               nextF == static_cast<std::size_t>(flooded.load());
      },
      std::chrono::seconds(120));
  flood.join();
  big.join();
  ASSERT_TRUE(all) << nextF << " " << nextB;
  EXPECT_LT(flooded.load(), kFloodCap) << "the big block waited for the flood to end";
}

}  // namespace
}  // namespace quorin
