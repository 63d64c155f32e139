// The store on a failing disk and across crashes, through a file layer that
// makes chosen calls fail or ends the process at a chosen call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/testsupport/faulty_filesystem.h"
#include "common/testsupport/test_support.h"
#include "store/quorin.h"
#include "store/quorin_view.h"

namespace quorin {
namespace {

using testing::DirectorySnapshot;
using testing::FaultyFileSystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Op = FaultyFileSystem::Op;

bool Create(TQuorin& q, const std::string& dir, int64_t recordCount, std::string& err) {
  q.Setup(1, dir, "", 0, 0);
  q.SetDefaults();
  q.SetTextLength(20);
  q.SetRecordCount(recordCount);
  q.UpdateRecordSize();
  q.CalcFileSize();
  return q.Open(true, false, err);
}

struct Lines {
  std::vector<std::string> texts;
  void Attach(TQuorin& q) {
    q.OnTrueLine = [this](TQuorin&, int64_t, const std::string& text, TDateTime, uint8_t, uint8_t) {
      texts.push_back(text);
    };
  }
};

class StoreFaults : public ::testing::Test {
 protected:
  void MakeStore(int64_t recordCount = 10) {
    TQuorin q;
    std::string err;
    ASSERT_TRUE(Create(q, dir_.Path(), recordCount, err)) << err;
    q.WaitForFill();
  }
  std::vector<std::string> Follow() {
    TQuorin reader;
    Lines lines;
    lines.Attach(reader);
    reader.Setup(1, dir_.Path(), "", 0, 0);
    std::string err;
    EXPECT_TRUE(reader.Open(false, true, err)) << err;
    for (int64_t n = 0; n < reader.RecordCount() && n <= reader.CurrentIndex(); ++n)
      reader.ReadRecordAt(n);
    return lines.texts;
  }
  // The data file's trailer, of a store of text length 20.
  std::string Trailer(int64_t records) {
    return ReadFile(dir_.File("QUORIN.DAT")).substr(static_cast<std::size_t>(records) * 30);
  }
  // A fill cut short: a reader's open leaves it so, the next writer's open
  // completes it, keeping the lines written before ("a0", "a1", ... of
  // records 0, 1, ...) and filling every other record.
  void ExpectTheNextWriterCompletesTheFill(int64_t records, int64_t linesKept) {
    ASSERT_EQ(Trailer(records), std::string(8, '\0'));
    {
      TQuorin reader;
      reader.Setup(1, dir_.Path(), "", 0, 0);
      std::string err;
      ASSERT_TRUE(reader.Open(false, true, err)) << err;
    }
    EXPECT_EQ(Trailer(records), std::string(8, '\0')) << "a reader never writes";
    {
      TQuorin writer;
      writer.Setup(1, dir_.Path(), "", 0, 0);
      std::string err;
      ASSERT_TRUE(writer.Open(false, false, err)) << err;
      writer.WaitForFill();
    }
    EXPECT_NE(Trailer(records), std::string(8, '\0'));
    TQuorin reader;
    reader.Setup(1, dir_.Path(), "", 0, 0);
    std::string err;
    ASSERT_TRUE(reader.Open(false, true, err)) << err;
    int64_t bad = 0;
    reader.OnTrueLine = [&](TQuorin&, int64_t n, const std::string& text, TDateTime dt, uint8_t,
                            uint8_t) {
      const std::string expected =
          n < linesKept ? "a" + std::to_string(n) : "EMPTY LINE NO. " + std::to_string(n);
      if ((text != expected || dt <= 0) && ++bad < 5)
        ADD_FAILURE() << "record " << n << ": '" << text << "'";
    };
    for (int64_t n = 0; n < records; ++n) reader.ReadRecordAt(n);
    EXPECT_EQ(bad, 0);
  }
  TempDir dir_;
  FaultyFileSystem fs_;
};

TEST_F(StoreFaults, PointerWriteIsRetriedThenTheFailureReported) {
  MakeStore();
  TQuorin writer(SystemClock(), fs_);
  writer.Setup(1, dir_.Path(), "", 0, 0);
  std::string err;
  ASSERT_TRUE(writer.Open(false, false, err)) << err;

  // One failed write: the retry puts the number in place.
  fs_.FailOn(Op::Pwrite, "QUORIN.PEK", EIO, 1);
  EXPECT_TRUE(writer.AddLine("first", 0, 1, 0));
  EXPECT_EQ(fs_.Calls(Op::Pwrite, "QUORIN.PEK"), 2);
  EXPECT_EQ(ReadFile(dir_.File("QUORIN.PEK")), std::string(8, '\0'));

  // A pointer file that refuses every write: the record is in, the number
  // is not, and AddLine says so after its tries.
  fs_.FailOn(Op::Pwrite, "QUORIN.PEK");
  EXPECT_FALSE(writer.AddLine("second", 0, 1, 0));
  EXPECT_EQ(fs_.Calls(Op::Pwrite, "QUORIN.PEK"), 2 + 3);
  EXPECT_EQ(ReadFile(dir_.File("QUORIN.PEK")), std::string(8, '\0'));
  EXPECT_EQ(writer.CurrentIndex(), 1);

  fs_.ClearFaults();
  EXPECT_TRUE(writer.AddLine("third", 0, 1, 0));
  EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), Follow());
}

TEST_F(StoreFaults, CreateFailingAfterThePointerFileRemovesEverything) {
  for (bool settingsExisted : {false, true}) {
    SCOPED_TRACE(settingsExisted);
    TempDir dir;
    if (settingsExisted)
      WriteFile(dir.File("QUORIN.XML"),
                "<?xml version=\"1.0\"?>\r\n<QuorinRoot><!-- mine --><Other>1</Other>"
                "</QuorinRoot>\r\n");
    const auto before = DirectorySnapshot(dir.Path());
    FaultyFileSystem fs;
    // The data file's rename into place, the step after the pointer file.
    fs.FailOn(Op::Rename, "/QUORIN.DAT");
    TQuorin q(SystemClock(), fs);
    std::string err;
    EXPECT_FALSE(Create(q, dir.Path(), 10, err));
    EXPECT_NE(err.find("Unable to create ini file in"), std::string::npos) << err;
    EXPECT_EQ(fs.Calls(Op::Rename, "/QUORIN.PEK"), 1) << "the pointer file existed";
    EXPECT_FALSE(q.IsOpen());
    EXPECT_EQ(DirectorySnapshot(dir.Path()), before);
    EXPECT_TRUE(fs.OpenFiles().empty());
  }
}

// A child creates a store and is ended at its call number k of the file
// layer, as by a kill -9 there; the next start must create the store anew.
// Every k is tried until the create gets through without meeting it.
TEST_F(StoreFaults, ACrashAtAnyMomentOfACreateLeavesAStoreTheNextStartCreates) {
  constexpr int kCompleted = 3;
  int crashes = 0;
  for (int k = 1;; ++k) {
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FaultyFileSystem fs;
      std::atomic<int> calls{0};
      fs.BeforeCall = [&](Op, const std::string&) {
        if (++calls == k) ::_exit(0);
      };
      TQuorin q(SystemClock(), fs);
      std::string err;
      if (!Create(q, dir.Path(), 3000, err)) ::_exit(1);
      q.WaitForFill();
      ::_exit(kCompleted);
    }
    // A child that hangs is killed and reaped, and the test fails.
    int status = 0;
    const bool ended = testing::WaitUntil(
        [&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(60));
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the child did not end at k=" << k;
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 1) << "the create failed by itself at k=" << k;
    const bool completed = WEXITSTATUS(status) == kCompleted;

    TQuorin next;
    std::string err;
    next.Setup(1, dir.Path(), "", 0, 0);
    next.SetDefaults();
    next.SetTextLength(20);
    next.SetRecordCount(3000);
    next.UpdateRecordSize();
    next.CalcFileSize();
    ASSERT_TRUE(next.Open(true, false, err)) << "after a crash at call " << k << ": " << err;
    ASSERT_TRUE(next.AddLine("after", 0, 1, 0));
    next.WaitForFill();
    next.Close();
    for (const auto& [name, data] : DirectorySnapshot(dir.Path()))
      EXPECT_NE(name[0], '.') << "temporary file left after a crash at call " << k << ": " << name;
    if (completed) break;
    ++crashes;
    ASSERT_LT(k, 10000);
  }
  EXPECT_GT(crashes, 10);
}

TEST_F(StoreFaults, StaleTemporaryFilesNeitherBlockNorStay) {
  // Names a crashed process of the same PID would have left.
  const std::string pid = std::to_string(::getpid());
  for (const char* name : {".QUORIN.PEK.tmp", ".QUORIN.DAT.tmp", ".QUORIN.XML.tmp"})
    WriteFile(dir_.File(name + pid), "stale");
  WriteFile(dir_.File(".other.tmp1"), "not ours");
  {
    TQuorin q;
    std::string err;
    ASSERT_TRUE(Create(q, dir_.Path(), 10, err)) << err;
    q.WaitForFill();
  }
  EXPECT_EQ(DirectorySnapshot(dir_.Path()).size(), 4u);  // the three files and the stranger

  // The writer's next open removes those a crash left meanwhile.
  WriteFile(dir_.File(".QUORIN.XML.tmp" + pid), "stale");
  TQuorin reader;
  reader.Setup(1, dir_.Path(), "", 0, 0);
  std::string err;
  ASSERT_TRUE(reader.Open(false, true, err)) << err;
  EXPECT_TRUE(std::filesystem::exists(dir_.File(".QUORIN.XML.tmp" + pid)))
      << "a reader never removes anything";
  TQuorin writer;
  writer.Setup(1, dir_.Path(), "", 0, 0);
  ASSERT_TRUE(writer.Open(false, false, err)) << err;
  EXPECT_FALSE(std::filesystem::exists(dir_.File(".QUORIN.XML.tmp" + pid)));
  EXPECT_TRUE(std::filesystem::exists(dir_.File(".other.tmp1")));
}

// What a start meets in a directory, and what a create makes of it: a
// settings document alone is a channel to create, a pointer or data file
// without the other is damage, unless a create cut short between its two
// renames left the pointer file beside its hidden data file.
TEST_F(StoreFaults, ACreateTellsAPreparedChannelFromDamage) {
  const std::string settings =
      "<QuorinRoot><DatFile><ChannelName>Prepared</ChannelName><RecordSize>50</RecordSize>"
      "</DatFile><General><Mine>kept</Mine></General></QuorinRoot>";
  const std::string pointer(8, '\x07');
  struct Case {
    const char* name;
    bool xml, pek, dat, datTemp;
    TStoreFiles found;
    const char* error;  // of a create; empty: it creates
  } cases[] = {
      {"nothing", false, false, false, false, TStoreFiles::None, ""},
      {"settings alone", true, false, false, false, TStoreFiles::SettingsOnly, ""},
      {"a create cut before its files", true, false, false, true, TStoreFiles::SettingsOnly, ""},
      {"a create cut between its renames", true, true, false, true, TStoreFiles::SettingsOnly, ""},
      {"a pointer file alone", true, true, false, false, TStoreFiles::Damaged,
       "Quorin pointer file exists, but not the data file."},
      {"a data file alone", true, false, true, false, TStoreFiles::Damaged,
       "Quorin data file exists, but not xml and/or pek file."},
      {"no settings", false, true, true, false, TStoreFiles::Damaged,
       "Quorin data file exists, but not xml and/or pek file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.xml) WriteFile(dir.File("QUORIN.XML"), settings);
    if (c.pek) WriteFile(dir.File("QUORIN.PEK"), pointer);
    if (c.dat) WriteFile(dir.File("QUORIN.DAT"), std::string(10 * 50 + 8, '\0'));
    // Sized as the create asked: 300 records of the document's size.
    if (c.datTemp) WriteFile(dir.File(".QUORIN.DAT.tmp0123456789ab"), std::string(300 * 50 + 8, 0));
    const auto before = DirectorySnapshot(dir.Path());
    TQuorin q;
    q.Setup(1, dir.Path(), "", 0, 0);
    EXPECT_EQ(q.FindStoreFiles(), c.found);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(settings.c_str()));
    q.SetFromDatFile(doc.child("QuorinRoot").child("DatFile"));
    EXPECT_EQ(q.AdoptRingOfCutCreate(), c.datTemp);
    std::string err;
    const bool created = q.Open(true, false, err);
    if (*c.error) {
      EXPECT_FALSE(created);
      EXPECT_EQ(err, c.error);
      EXPECT_EQ(DirectorySnapshot(dir.Path()), before) << "damage is left as it is";
      continue;
    }
    ASSERT_TRUE(created) << err;
    q.WaitForFill();
    q.Close();
    EXPECT_EQ(q.RecordSize(), 50);
    EXPECT_EQ(q.RecordCount(), c.datTemp ? 300 : 1000000);
    const auto after = DirectorySnapshot(dir.Path());
    std::vector<std::string> names;
    for (const auto& [name, data] : after) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"QUORIN.DAT", "QUORIN.PEK", "QUORIN.XML"}));
    EXPECT_EQ(after.at("QUORIN.PEK"), [&] {
      std::string p(8, '\0');
      const int64_t last = q.RecordCount() - 1;
      std::memcpy(p.data(), &last, 8);
      return p;
    }());
    if (c.xml) {
      const std::string xmlText = after.at("QUORIN.XML");
      EXPECT_NE(xmlText.find("<Mine>kept</Mine>"), std::string::npos) << xmlText;
      EXPECT_NE(xmlText.find("<ChannelName>Prepared</ChannelName>"), std::string::npos) << xmlText;
    }
  }
}

// A kill during the creation fill leaves the rest of the records zero and no
// trailer: the next writer's open completes the fill and keeps every line
// written before; a reader's open changes nothing.
TEST_F(StoreFaults, AFillCutShortIsCompletedByTheNextWritersOpen) {
  constexpr int64_t kRecords = 100000;  // twelve chunks of the fill
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FaultyFileSystem fs;
    std::atomic<int> fillWrites{0};
    fs.BeforeCall = [&](Op op, const std::string& path) {
      // The fill writes through the data file's hidden name.
      if (op == Op::Pwrite && path.find(".QUORIN.DAT.tmp") != std::string::npos &&
          ++fillWrites == 4)
        ::_exit(0);
    };
    TQuorin q(SystemClock(), fs);
    std::string err;
    if (!Create(q, dir_.Path(), kRecords, err)) ::_exit(1);
    for (const char* text : {"a0", "a1", "a2"})
      if (!q.AddLine(text, 0, 1, 0)) ::_exit(1);
    q.WaitForFill();
    ::_exit(2);
  }
  int status = 0;
  const bool ended = testing::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                        std::chrono::seconds(60));
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fill was not cut short";
  ExpectTheNextWriterCompletesTheFill(kRecords, 3);
}

// A fill whose write fails leaves the records from there on zero: it writes
// no trailer either, so the next writer's open completes it.
TEST_F(StoreFaults, AFillThatCannotWriteIsCompletedByTheNextWritersOpen) {
  constexpr int64_t kRecords = 100000;
  {
    fs_.FailOn(Op::Pwrite, ".QUORIN.DAT.tmp", EIO, 1, 3);
    TQuorin q(SystemClock(), fs_);
    std::string err;
    ASSERT_TRUE(Create(q, dir_.Path(), kRecords, err)) << err;
    q.WaitForFill();
  }
  // Three chunks, the one that failed, and no trailer.
  EXPECT_EQ(fs_.Calls(Op::Pwrite, ".QUORIN.DAT.tmp"), 4) << "the fill wrote on after a failure";
  ExpectTheNextWriterCompletesTheFill(kRecords, 0);
}

TEST_F(StoreFaults, TheDataFileIsAllocatedAtCreation) {
  MakeStore(100000);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.File("QUORIN.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 100000 * 30 + 8);
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, st.st_size) << "a sparse data file";
}

TEST_F(StoreFaults, AQueuedLineWhoseWriteFailsStaysQueuedInOrder) {
  MakeStore();
  TQuorin writer(SystemClock(), fs_);
  writer.Setup(1, dir_.Path(), "", 0, 0);
  std::string err;
  ASSERT_TRUE(writer.Open(false, false, err)) << err;
  writer.SetOffline(true);
  for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(writer.AddLine(text, 0, 1, 0));

  fs_.FailOn(Op::Pwrite, "QUORIN.DAT", ENOSPC, 1, 1);  // "two" does not reach the disk
  writer.SetOffline(false);
  EXPECT_EQ(writer.OfflineQueue().size(), 2u);
  EXPECT_EQ(writer.OfflineWriteFailures(), 1);
  EXPECT_EQ((std::vector<std::string>{"one"}), Follow());

  // The next line goes behind them, once they are in.
  EXPECT_TRUE(writer.AddLine("four", 0, 1, 0));
  EXPECT_TRUE(writer.OfflineQueue().empty());
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three", "four"}), Follow());

  // While they cannot be written, new lines queue behind them.
  writer.SetOffline(true);
  ASSERT_TRUE(writer.AddLine("five", 0, 1, 0));
  fs_.FailOn(Op::Pwrite, "QUORIN.DAT", EIO, 1);
  writer.SetOffline(false);
  EXPECT_TRUE(writer.AddLine("six", 0, 1, 0));
  EXPECT_EQ(writer.OfflineQueue().size(), 0u);
  EXPECT_EQ(writer.OfflineWriteFailures(), 2);
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three", "four", "five", "six"}), Follow());
}

TEST_F(StoreFaults, AFollowBlockThatCannotBeReadIsReadRecordByRecord) {
  MakeStore();
  TQuorin writer;
  writer.Setup(1, dir_.Path(), "", 0, 0);
  std::string err;
  ASSERT_TRUE(writer.Open(false, false, err)) << err;
  TQuorin reader(SystemClock(), fs_);
  Lines lines;
  lines.Attach(reader);
  reader.Setup(1, dir_.Path(), "", 0, 0);
  ASSERT_TRUE(reader.Open(false, true, err)) << err;
  struct Case {
    int failedReads;
    std::vector<std::string> seen;
  } cases[] = {
      {1, {"a", "b", "c"}},  // the block read: each record read on its own
      {2, {"b", "c"}},       // and the first record's own read: only it is missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failedReads);
    for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(writer.AddLine(text, 0, 1, 0));
    lines.texts.clear();
    fs_.FailOn(Op::Pread, "QUORIN.DAT", EIO, c.failedReads);
    EXPECT_EQ(reader.Follow(), 3);
    fs_.ClearFaults();
    EXPECT_EQ(lines.texts, c.seen);
  }
}

// The read-only face offers no way to change the store.
template <typename T>
concept CanAppend = requires(T& t) {
  t.AddLine(std::string(), uint8_t{0}, 0.0, uint8_t{0});
};
template <typename T>
concept CanCreate = requires(T& t, std::string& e) {
  t.Open(true, false, e);
};
static_assert(CanAppend<TQuorin> && CanCreate<TQuorin>);
static_assert(!CanAppend<TQuorinView> && !CanCreate<TQuorinView>);

TEST_F(StoreFaults, TheReadOnlyFaceFollowsAndNeverCreates) {
  TQuorinView view;
  view.Setup(1, dir_.Path());
  std::string err;
  EXPECT_FALSE(view.Open(err));
  EXPECT_TRUE(DirectorySnapshot(dir_.Path()).empty());

  MakeStore();
  TQuorin writer;
  writer.Setup(1, dir_.Path(), "", 0, 0);
  ASSERT_TRUE(writer.Open(false, false, err)) << err;
  ASSERT_TRUE(view.Open(err)) << err;
  std::vector<std::pair<int64_t, std::string>> seen;
  view.OnTrueLine = [&](const TQuorinView& sender, int64_t n, const std::string& text, TDateTime,
                        uint8_t, uint8_t) {
    EXPECT_EQ(&sender, &view);
    seen.emplace_back(n, text);
  };
  ASSERT_TRUE(writer.AddLine("a", 0, 1, 0));
  ASSERT_TRUE(writer.AddLine("b", 0, 1, 0));
  view.Follow();
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, std::string>>{{0, "a"}, {1, "b"}}));
  EXPECT_EQ(view.RecordCount(), 10);
  EXPECT_EQ(view.CurrentIndex(), 1);
}

}  // namespace
}  // namespace quorin
