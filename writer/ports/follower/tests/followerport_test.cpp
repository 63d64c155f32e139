#include "writer/ports/follower/followerport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "common/text.h"
#include "store/quorin.h"
#include "writer/ports/tests/net_helpers.h"
#include "writer/ports/tests/state_helpers.h"

namespace quorin {
namespace {

using testing::ChildProcess;
using testing::LineSink;
using testing::TempDir;

constexpr int kTextLength = 40;

// The followed channel's own writer, in this process.
std::unique_ptr<TQuorin> CreateStore(const std::string& dir, int64_t records) {
  auto store = std::make_unique<TQuorin>();
  store->Setup(1, dir, "", 0, 0);
  store->SetDefaults();
  store->SetTextLength(kTextLength);
  store->SetRecordCount(records);
  store->UpdateRecordSize();
  store->CalcFileSize();
  std::string err;
  EXPECT_TRUE(store->Open(true, false, err)) << err;
  store->WaitForFill();
  return store;
}

std::unique_ptr<TQuorin> OpenStore(const std::string& dir) {
  auto store = std::make_unique<TQuorin>();
  store->Setup(1, dir, "", 0, 0);
  std::string err;
  EXPECT_TRUE(store->Open(false, false, err)) << err;
  return store;
}

void RemoveStore(const std::string& dir) {
  for (const char* name : {"QUORIN.XML", "QUORIN.DAT", "QUORIN.PEK"})
    std::filesystem::remove(dir + name);
}

// prefix + from, ..., prefix + (to - 1).
std::vector<std::string> Names(const std::string& prefix, int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i < to; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// first, then the lines of more.
std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

TEST(FollowedDirectory, ADirectoryOrTheDirectoryOfAFile) {
  TempDir dir;
  EXPECT_EQ(FollowedDirectory(dir.Path(), "/own/"), dir.Path());
  EXPECT_EQ(FollowedDirectory(dir.File("QUORIN.XML"), "/own/"), dir.Path());
  EXPECT_EQ(FollowedDirectory("C:\\chan\\QUORIN.XML", "/own/"), "/own/C:/chan/");
  EXPECT_EQ(FollowedDirectory("", "/own/"), "");
}

class StoreFollowTest : public ::testing::Test {
 protected:
  void Write(const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(writer_->AddLine(prefix + std::to_string(i), 0, 40000.0 + ++stamp_, 0));
  }
  void OpenFollow() {
    follow_ = std::make_unique<TStoreFollow>(other_.Path(), own_.Path());
    follow_->OnRecord = [this](const TStoreFollow::TRecordMark& r) { seen_.push_back(r.Text); };
    std::string err;
    ASSERT_TRUE(follow_->Open(err)) << err;
  }

  TempDir other_, own_;
  std::unique_ptr<TQuorin> writer_ = CreateStore(other_.Path(), 20);
  std::unique_ptr<TStoreFollow> follow_;
  std::vector<std::string> seen_;
  int stamp_ = 0;
};

TEST_F(StoreFollowTest, RecordsWrittenSinceItOpenedInOrder) {
  Write("before ", 3);
  OpenFollow();
  EXPECT_EQ(follow_->XmlFileName(), other_.File("QUORIN.XML"));
  EXPECT_EQ(follow_->Look(), 0);
  Write("line ", 7);
  EXPECT_EQ(follow_->Look(), 7);
  Write("line ", 5);
  EXPECT_EQ(follow_->Look(), 5);
  EXPECT_EQ(seen_, Joined(Names("line ", 0, 7), Names("line ", 0, 5)));
  EXPECT_EQ(follow_->PassedOver(), 0);
  EXPECT_EQ(follow_->Note(), "");
}

TEST_F(StoreFollowTest, AWriterGoingRoundTheRingIsFollowedFromTheOldestKeptRecord) {
  // Lines written into a ring of 10 between two looks: the 10 kept arrive,
  // oldest first, and those written over are counted. The files do not
  // tell how often the writer went round, so 25 count as one lap (5 lost).
  struct Case {
    int written;
    int64_t passedOver;
  } cases[] = {{9, 0}, {10, 0}, {15, 5}, {25, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    writer_.reset();
    RemoveStore(other_.Path());
    writer_ = CreateStore(other_.Path(), 10);
    Write("before ", 3);
    OpenFollow();
    Write("a", c.written);
    follow_->Look();
    EXPECT_EQ(seen_, Names("a", std::max(0, c.written - 10), c.written));
    EXPECT_EQ(follow_->PassedOver(), c.passedOver);
    // And on from the newest, each line once.
    seen_.clear();
    Write("b", 4);
    EXPECT_EQ(follow_->Look(), 4);
    EXPECT_EQ(seen_, Names("b", 0, 4));
    EXPECT_EQ(follow_->PassedOver(), c.passedOver);
    seen_.clear();
  }
}

TEST_F(StoreFollowTest, RecordsTheWriterPutsAheadOfItsPointerComeOnceInOrder) {
  // The writer went round the ring and is writing a run whose pointer is not
  // out yet: the run's records, though after the newest, are no older than
  // it. They are left to the look that finds them under the pointer.
  writer_.reset();
  RemoveStore(other_.Path());
  writer_ = CreateStore(other_.Path(), 10);
  OpenFollow();
  Write("a", 25);
  const int64_t newest = writer_->CurrentIndex();
  const int recordSize = writer_->RecordSize();
  const int dat = ::open(other_.File("QUORIN.DAT").c_str(), O_RDWR);
  ASSERT_GE(dat, 0);
  std::vector<char> record(static_cast<std::size_t>(recordSize));
  for (int64_t i = 1; i <= 2; ++i) {
    EncodeRecord(record.data(), recordSize, 40000.0 + ++stamp_, "run" + std::to_string(i - 1), 0,
                 false);
    ASSERT_EQ(::pwrite(dat, record.data(), record.size(), ((newest + i) % 10) * recordSize),
              recordSize);
  }
  ::close(dat);
  follow_->Look();
  EXPECT_EQ(seen_, Names("a", 17, 25));
  EXPECT_EQ(follow_->PassedOver(), 7);
  const int pek = ::open(other_.File("QUORIN.PEK").c_str(), O_WRONLY);
  ASSERT_GE(pek, 0);
  const int64_t published = (newest + 2) % 10;
  ASSERT_EQ(::pwrite(pek, &published, sizeof published, 0), 8);
  ::close(pek);
  EXPECT_EQ(follow_->Look(), 2);
  auto expected = Names("a", 17, 25);
  expected.push_back("run0");
  expected.push_back("run1");
  EXPECT_EQ(seen_, expected);
}

TEST_F(StoreFollowTest, AChangedStoreIsOpenedAgainWithoutRepeatingALine) {
  const int recordSize = writer_->RecordSize();
  // A new store in the place of the followed one: the lines written into it
  // before the follower looks again (fresh, into a ring of `ring`).
  auto recreate = [&](int64_t ring, int fresh) {
    return [&, ring, fresh] {
      writer_.reset();
      RemoveStore(other_.Path());
      writer_ = CreateStore(other_.Path(), ring);
      Write("fresh ", fresh);
      writer_.reset();
    };
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    int fresh;  // lines written into a new store, 0 for the same store
    int kept;   // of them, those still in its ring
  } cases[] = {
      {"is gone",
       [&] {
         writer_.reset();
         RemoveStore(other_.Path());
       },
       4, 4},
      {"was recreated", recreate(30, 4), 4, 4},
      {"was recreated", recreate(10, 13), 13, 10},
      {"was grown",
       [&] {
         writer_.reset();
         std::filesystem::resize_file(
             other_.File("QUORIN.DAT"),
             std::filesystem::file_size(other_.File("QUORIN.DAT")) + 10 * recordSize);
       },
       0, 0},
      {"was shrunk",
       [&] {
         writer_.reset();
         std::filesystem::resize_file(
             other_.File("QUORIN.DAT"),
             std::filesystem::file_size(other_.File("QUORIN.DAT")) - 5 * recordSize);
       },
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.fresh));
    if (!writer_)
      writer_ = std::filesystem::exists(other_.File("QUORIN.DAT")) ? OpenStore(other_.Path())
                                                                   : CreateStore(other_.Path(), 20);
    OpenFollow();
    Write("old ", 3);
    follow_->Look();
    c.change();
    const std::string prefix = "The followed store in " + other_.Path() + " " + c.what;
    if (std::string(c.what) == "is gone") {
      EXPECT_EQ(follow_->Look(), 0);
      EXPECT_EQ(follow_->Note().substr(0, prefix.size() + 2), prefix + ": ");
      EXPECT_NE(follow_->Note().find("; trying again"), std::string::npos);
      writer_ = CreateStore(other_.Path(), 20);
      Write("fresh ", c.fresh);
      writer_.reset();
    }
    // Every line of a new store, each once; the same store goes on after
    // the last line passed on.
    EXPECT_EQ(follow_->Look(), c.kept);
    EXPECT_EQ(follow_->Note(),
              prefix + (c.fresh > 0 ? "; following the new store from its oldest line"
                                    : "; going on after the last line passed on"));
    EXPECT_EQ(follow_->PassedOver(), c.fresh - c.kept);
    writer_ = OpenStore(other_.Path());
    Write("new ", 2);
    EXPECT_EQ(follow_->Look(), 2);
    auto expected = Joined(Names("old ", 0, 3), Names("fresh ", c.fresh - c.kept, c.fresh));
    expected.push_back("new 0");
    expected.push_back("new 1");
    EXPECT_EQ(seen_, expected);
    seen_.clear();
  }
}

TEST_F(StoreFollowTest, ItsOwnChannelIsRefused) {
  for (const std::string& own : {other_.Path(), own_.File("link/")}) {
    if (own != other_.Path()) {
      ASSERT_EQ(::symlink(other_.Path().c_str(), own_.File("link").c_str()), 0);
    }
    TStoreFollow follow(other_.Path(), own);
    std::string err;
    EXPECT_FALSE(follow.Open(err));
    EXPECT_EQ(err, "Won't follow its own channel " + other_.Path());
  }
}

// Copies a store's files into another directory as rsync and most copy
// tools do: each under a temporary name, renamed over the old one.
bool RsyncInstalled() {
  return ::access("/usr/bin/rsync", X_OK) == 0 || ::access("/bin/rsync", X_OK) == 0;
}

bool Rsync(const std::string& from, const std::string& to) {
  // -I: every file is copied, even one whose size and time look unchanged.
  testing::ChildOptions options;
  options.Program = "rsync";
  options.Args = {"-a", "-I", from, to};
  ChildProcess rsync(options);
  return rsync.WaitExit() == 0;
}

bool CopyAndRename(const std::string& from, const std::string& to) {
  for (const char* name : {"QUORIN.XML", "QUORIN.DAT", "QUORIN.PEK"}) {
    const std::string temp = to + "." + name + ".part";
    std::error_code ec;
    std::filesystem::copy_file(from + name, temp, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec || ::rename(temp.c_str(), (to + name).c_str()) != 0) return false;
  }
  return true;
}

TEST_F(StoreFollowTest, AStoreCopiedIntoPlaceGoesOnAfterTheLastLinePassedOn) {
  struct Copier {
    const char* name;
    bool (*copy)(const std::string& from, const std::string& to);
  } copiers[] = {{"rsync", &Rsync}, {"copy and rename", &CopyAndRename}};
  for (const Copier& c : copiers) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "rsync" && !RsyncInstalled()) {
      ADD_FAILURE() << "rsync is not installed (package rsync)";
      continue;
    }
    TempDir source, mirror;
    writer_ = CreateStore(source.Path(), 20);
    Write("before ", 2);
    ASSERT_TRUE(c.copy(source.Path(), mirror.Path()));
    TStoreFollow follow(mirror.Path(), own_.Path());
    std::vector<std::string> seen;
    follow.OnRecord = [&](const TStoreFollow::TRecordMark& r) { seen.push_back(r.Text); };
    std::string err;
    ASSERT_TRUE(follow.Open(err)) << err;
    // Three runs of the mirror, three lines each: each line once.
    for (int run = 0; run < 3; ++run) {
      Write("run " + std::to_string(run) + " line ", 3);
      ASSERT_TRUE(c.copy(source.Path(), mirror.Path()));
      EXPECT_EQ(follow.Look(), 3);
      EXPECT_EQ(follow.Note(), "The followed store in " + mirror.Path() +
                                   " was recreated; going on after the last line passed on");
    }
    std::vector<std::string> expected;
    for (int run = 0; run < 3; ++run)
      expected = Joined(expected, Names("run " + std::to_string(run) + " line ", 0, 3));
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(StoreFollowTest, ADataFileCutShortAndRestoredRepeatsNoLine) {
  // Restored by renaming a copy into place (another file), or by writing
  // the bytes back into the same file.
  for (const bool rename : {true, false}) {
    SCOPED_TRACE(rename ? "renamed" : "written back");
    OpenFollow();
    Write("old ", 3);
    EXPECT_EQ(follow_->Look(), 3);
    writer_.reset();
    const std::string dat = other_.File("QUORIN.DAT");
    const std::string bytes = testing::ReadFile(dat);
    std::filesystem::resize_file(dat, bytes.size() / 2 + 3);
    EXPECT_EQ(follow_->Look(), 0);
    EXPECT_NE(follow_->Note().find("; trying again"), std::string::npos) << follow_->Note();
    if (rename) {
      testing::WriteFile(other_.File("copy"), bytes);
      ASSERT_EQ(::rename(other_.File("copy").c_str(), dat.c_str()), 0);
    } else {
      testing::WriteFile(dat, bytes);
    }
    writer_ = OpenStore(other_.Path());
    Write("new ", 2);
    EXPECT_EQ(follow_->Look(), 2);
    EXPECT_EQ(seen_, Joined(Names("old ", 0, 3), Names("new ", 0, 2)));
    EXPECT_EQ(follow_->PassedOver(), 0);
    seen_.clear();
  }
}

// A port of the same name opened again, as a restarted writer opens it.
class FollowerRestartTest : public ::testing::Test {
 protected:
  std::unique_ptr<TSerIQuorin> Start(const std::string& name = "Other") {
    auto port = std::make_unique<TSerIQuorin>(context_);
    port->SetSerIName(name);
    port->Path = other_.Path();
    port->OnLines = [this](TSerI*, int32_t, bool, TLineBatch& lines) {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < lines.Count(); ++i) lines_.emplace_back(lines.Line(i));
    };
    std::string error;
    port->Open(error);
    EXPECT_TRUE(port->IsOpen()) << port->Status();
    return port;
  }
  void Write(const std::string& prefix, int from, int to) {
    for (int i = from; i < to; ++i)
      ASSERT_TRUE(writer_->AddLine(prefix + std::to_string(i), 0, 40000.0 + ++stamp_, 0));
  }
  // Waits for the lines expected so far, and a little for any more.
  ::testing::AssertionResult Arrived(const std::vector<std::string>& expected) {
    const bool all = testing::WaitUntil([&] { return Lines().size() >= expected.size(); });
    if (!all || Lines() != expected)
      return ::testing::AssertionFailure() << ::testing::PrintToString(Lines());
    return ::testing::AssertionSuccess();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

  TempDir other_, own_;
  TPortContext context_ = PortContextFor(own_.Path());
  std::unique_ptr<TQuorin> writer_ = CreateStore(other_.Path(), 20);
  int stamp_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(FollowerRestartTest, LinesWrittenWhileItWasStoppedComeAfterItsRestart) {
  Write("before ", 0, 3);
  auto port = Start();
  // A follower that never ran starts at the newest line.
  Write("a", 0, 3);
  EXPECT_TRUE(Arrived(Names("a", 0, 3)));
  port->Close();
  EXPECT_TRUE(std::filesystem::exists(own_.File("PORT-Other.STATE")));
  Write("a", 3, 7);
  port = Start();
  auto expected = Names("a", 0, 7);
  EXPECT_TRUE(Arrived(expected));
  // Ended as the writer's end ends it: the same. Another port's state is
  // not this one's.
  port.reset();
  Write("a", 7, 9);
  port = Start();
  expected = Joined(expected, Names("a", 7, 9));
  EXPECT_TRUE(Arrived(expected));
  auto other = Start("Another");
  Write("a", 9, 10);
  expected.push_back("a9");
  expected.push_back("a9");
  EXPECT_TRUE(Arrived(expected));
  EXPECT_EQ(port->PassedOver(), 0);
  EXPECT_EQ(port->Status(), "Reading...");
}

// A state that is no place of the port (a number that is none or out of
// its range, a key missing, the file cut inside a value) is set aside and
// said; the port follows from the newest line, as one that never ran,
// instead of taking it for a place it never was at. A whole state goes on
// after the last line passed on.
TEST_F(FollowerRestartTest, ADamagedStateIsSetAsideAndFollowedFromTheNewestLine) {
  context_.ErrorLogFile = own_.File("WRIERROR.TXT");
  const struct {
    const char* what;
    testing::TStateDamage damage;
  } cases[] = {
      {"whole", testing::Unchanged()},
      {"a negative record", testing::ValueReplaced("Record", "-2")},
      {"a colour that is no number", testing::ValueReplaced("Colour", "red")},
      {"a data file that is no number", testing::ValueReplaced("File", "12 x")},
      {"a missing key", testing::KeyRemoved("Record")},
      // The time is the last value: cut inside it, it names another record.
      {"cut inside its last value", testing::CutBy(4)},
  };
  const TPortState kept(own_.Path(), "Other", "QUORIN");
  const std::string& state = kept.Path();
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string a = "r" + std::to_string(++round) + "a";
    const std::string b = "r" + std::to_string(round) + "b";
    std::filesystem::remove(state);
    std::filesystem::remove(context_.ErrorLogFile);
    Clear();
    auto port = Start();
    Write(a, 0, 3);
    ASSERT_TRUE(Arrived(Names(a, 0, 3)));
    port.reset();
    // Written while it was stopped: they come after a restart only when the
    // state tells where it got.
    Write(a, 3, 5);
    const std::string damaged = c.damage(testing::ReadFile(state));
    testing::WriteFile(state, damaged);
    port = Start();
    const bool whole = std::string(c.what) == "whole";
    if (whole) {
      EXPECT_TRUE(Arrived(Names(a, 0, 5)));
    } else {
      EXPECT_TRUE(testing::WaitUntil([&] {
        const std::string status = port->Status();
        return status.starts_with("Reading...; ") && testing::SaysSetAside(status, kept) &&
               status.ends_with("; followed from its newest line");
      })) << port->Status();
      Write(b, 0, 2);
      EXPECT_TRUE(Arrived(Joined(Names(a, 0, 3), Names(b, 0, 2))));
    }
    EXPECT_TRUE(testing::SetAsideAsExpected(!whole, kept, damaged, context_.ErrorLogFile));
    port.reset();
  }
}

TEST_F(FollowerRestartTest, WhatTheRingWentPastWhileItWasStoppedIsCounted) {
  auto port = Start();
  Write("a", 0, 3);
  EXPECT_TRUE(Arrived(Names("a", 0, 3)));
  port.reset();
  // 30 lines into a ring of 20: the 20 kept arrive, 10 were written over.
  Write("b", 0, 30);
  Clear();
  port = Start();
  EXPECT_TRUE(Arrived(Names("b", 10, 30)));
  EXPECT_TRUE(testing::WaitUntil([&] { return port->PassedOver() == 10; })) << port->PassedOver();
  EXPECT_TRUE(testing::WaitUntil([&] {
    return port->Status() ==
           "Reading...; at least 10 records were overwritten before they could "
           "be passed on";
  })) << port->Status();
}

// A record counts as passed on only once the program says the lines handed
// on up to it are stored, also when it says so after the port closed.
TEST_F(FollowerRestartTest, ALineCountsAsPassedOnOnceItIsStored) {
  // A clock that stands still: the state file is written only when it must
  // be, at an open and a close and for lines stored after a close.
  context_.Clocks.Monotonic = [] { return MonotonicTime{}; };
  std::mutex askedMutex;
  std::vector<std::function<void(bool)>> asked;
  context_.AfterLinesStored = [&](std::function<void(bool)> done) {
    std::lock_guard lock(askedMutex);
    asked.push_back(std::move(done));
  };
  const auto answer = [&](bool stored) {
    std::vector<std::function<void(bool)>> done;
    {
      std::lock_guard lock(askedMutex);
      done.swap(asked);
    }
    EXPECT_FALSE(done.empty());
    for (const auto& d : done) d(stored);
  };
  auto port = Start();
  Write("a", 0, 3);
  EXPECT_TRUE(Arrived(Names("a", 0, 3)));
  // Handed on, but the writer ended before they were stored (dropped at its
  // exit): they come again.
  port.reset();
  answer(false);
  Clear();
  port = Start();
  EXPECT_TRUE(Arrived(Names("a", 0, 3)));
  port->Close();
  answer(true);
  Clear();
  port = Start();
  Write("b", 0, 1);
  EXPECT_TRUE(Arrived({"b0"}));
}

// The lines handed on between two questions about them are stored all or
// none, so a place to go on after lies only between blocks: no block holds
// more lines than that, whether a record makes none, one or several (line
// breaks inside it, CR LF as one).
TEST_F(FollowerRestartTest, NoBlockHandedOnHoldsMoreLinesThanAreStoredWhole) {
  constexpr std::size_t kWhole = 6;
  context_.LinesStoredWhole = kWhole;
  std::mutex askedMutex;
  std::vector<std::size_t> askedAt;  // the lines arrived at each question
  context_.AfterLinesStored = [&](std::function<void(bool)> done) {
    {
      std::lock_guard lock(askedMutex);
      askedAt.push_back(Lines().size());
    }
    done(true);
  };
  Write("before ", 0, 1);
  auto port = Start();
  Write("a", 0, 1);
  ASSERT_TRUE(Arrived({"a0"}));
  port->Close();
  Clear();
  // Written while the port is closed, so that one look finds them all.
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    for (const std::string& text :
         {"r" + n + "a\r" + "r" + n + "b\r" + "r" + n + "c", "s" + n, std::string("\r\n"),
          "t" + n + "a\r\n" + "t" + n + "b", "u" + n + std::string(30, 'x')})
      ASSERT_TRUE(writer_->AddLine(text, 0, 40000.0 + ++stamp_, 0));
    expected = Joined(expected, {"r" + n + "a", "r" + n + "b", "r" + n + "c", "s" + n,
                                 "t" + n + "a", "t" + n + "b", "u" + n + std::string(30, 'x')});
  }
  {
    std::lock_guard lock(askedMutex);
    askedAt.clear();
  }
  port = Start();
  ASSERT_TRUE(Arrived(expected));
  std::lock_guard lock(askedMutex);
  ASSERT_FALSE(askedAt.empty());
  EXPECT_EQ(askedAt.back(), expected.size());
  for (std::size_t i = 0; i < askedAt.size(); ++i)
    EXPECT_LE(askedAt[i] - (i > 0 ? askedAt[i - 1] : 0), kWhole) << "block " << i;
}

// Opens in a bounded time: a FIFO in place of a file would hold a blocking
// open for good. It is released by opening its other end.
void OpenWithin(TSerI& port, const std::string& fifo) {
  auto opened = std::async(std::launch::async, [&] {
    std::string error;
    port.Open(error);
  });
  if (opened.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "the open blocked on " << fifo;
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    opened.wait();
    ::close(fd);
  }
}

TEST(FollowerPort, AStoreFileThatIsAFifoIsRefusedWithoutWaiting) {
  TempDir other, own;
  CreateStore(other.Path(), 20);
  const struct {
    const char* file;
    std::string status;
  } cases[] = {
      {"QUORIN.DAT",
       "Unable to open data file " + other.File("QUORIN.DAT") + ": not a regular file"},
      {"QUORIN.PEK",
       "Unable to open pointer file " + other.File("QUORIN.PEK") + ": not a regular file"},
      {"QUORIN.XML", "Quorin is unable to read from xml document. Unable to open " +
                         other.File("QUORIN.XML") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = other.File(c.file);
    ASSERT_EQ(::rename(path.c_str(), other.File("kept").c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    TSerIQuorin port(PortContextFor(own.Path()));
    port.Path = other.Path();
    OpenWithin(port, path);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Status(), c.status);
    ASSERT_EQ(::rename(other.File("kept").c_str(), path.c_str()), 0);
  }
  // A data file replaced by a FIFO while the port follows: said in the
  // status, and the port closes at once.
  TSerIQuorin port(PortContextFor(own.Path()));
  port.Path = other.Path();
  OpenWithin(port, other.File("QUORIN.DAT"));
  ASSERT_TRUE(port.IsOpen()) << port.Status();
  ASSERT_EQ(::unlink(other.File("QUORIN.DAT").c_str()), 0);
  ASSERT_EQ(::mkfifo(other.File("QUORIN.DAT").c_str(), 0644), 0);
  EXPECT_TRUE(testing::WaitUntil([&] {
    return port.Status().find("not a regular file; trying again") != std::string::npos;
  })) << port.Status();
  auto closed = std::async(std::launch::async, [&] { port.Close(); });
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(FollowerPort, AMissingChannelIsNamedOnOneLineAsTheUserWroteIt) {
  TempDir base, own;
  std::filesystem::create_directories(base.File("half"));
  testing::WriteFile(base.File("half/QUORIN.XML"), "<QuorinRoot/>");
  const struct {
    std::string path;
    std::string status;
  } cases[] = {
      {base.File("none/"), "These Quorin files does not exist in " + base.File("none/") +
                               ": QUORIN.DAT, QUORIN.PEK, QUORIN.XML"},
      {"none\\QUORIN.XML",
       "These Quorin files does not exist in none\\: QUORIN.DAT, QUORIN.PEK, QUORIN.XML"},
      {base.File("half"),
       "These Quorin files does not exist in " + base.File("half") + ": QUORIN.DAT, QUORIN.PEK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TSerIQuorin port(PortContextFor(own.Path()));
    port.Path = c.path;
    std::string error;
    port.Open(error);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Status(), c.status);
    EXPECT_EQ(error, c.status);
  }
}

TEST(FollowerPort, FollowsWhileOpenAndSaysWhyItCannotOpen) {
  TempDir other, own;
  auto writer = CreateStore(other.Path(), 100);
  TSerIQuorin port(PortContextFor(own.Path()));
  EXPECT_LT(port.PortNo(), 0);
  LineSink sink;
  sink.Attach(port);
  port.Path = other.File("QUORIN.XML");
  std::string error;
  port.Open(error);
  ASSERT_TRUE(port.IsOpen()) << port.Status();
  EXPECT_EQ(error, "");
  EXPECT_EQ(port.ParamText(), other.File("QUORIN.XML"));
  EXPECT_EQ(port.Status(), "Reading...");
  for (const char* text : {"first", "", "second\rthird"}) writer->AddLine(text, 3, 40000, 1);
  ASSERT_TRUE(sink.WaitForCount(3));
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(sink.LastPort(), 0);
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Status(), "Terminated");
  EXPECT_EQ(port.ParamText(), "");

  port.Path = own.Path();
  port.Open(error);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(error, "Won't follow its own channel " + own.Path());
  EXPECT_EQ(port.Status(), error);
  port.Path = own.File("none/");
  error.clear();
  port.Open(error);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_NE(error.find("QUORIN.XML"), std::string::npos) << error;
}

// The configuration holds the path in the code page; the directory's name
// on disk is UTF-8. Texts that name it are in the code page again.
TEST(FollowerPort, AChannelDirectoryWithLettersOutsideAscii) {
  TempDir base, own;
  const std::string dir = base.File("K\xC3\xA4lte/");
  std::filesystem::create_directories(dir);
  auto writer = CreateStore(dir, 100);
  TSerIQuorin port(PortContextFor(own.Path()));
  LineSink sink;
  sink.Attach(port);
  port.Path = Utf8ToCp1252(dir + "QUORIN.XML");
  std::string error;
  port.Open(error);
  ASSERT_TRUE(port.IsOpen()) << error;
  EXPECT_EQ(port.ParamText(), port.Path);
  writer->AddLine("cold", 3, 40000, 1);
  ASSERT_TRUE(sink.WaitForCount(1));
  EXPECT_EQ(sink.Lines()[0], "cold");
  port.Close();
  RemoveStore(dir);
  port.Open(error);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_NE(error.find(Utf8ToCp1252(dir)), std::string::npos) << error;
}

TEST(FollowerFactory, TheDirectoryLine) {
  const std::vector<TPortType> types = PortTypesWith({FollowerPortType()});
  TPortContext context = PortContextFor("/tmp/");
  context.Types = &types;
  const TConfigList config = {"quorin", "Other", "", "", "13,10", "/data/other/", "", "", "", "",
                              "",       "",      "", "", ""};
  std::unique_ptr<TSerI> port;
  std::string error;
  ASSERT_TRUE(CreateChannel(config, port, error, context)) << error;
  auto* follower = dynamic_cast<TSerIQuorin*>(port.get());
  ASSERT_NE(follower, nullptr);
  EXPECT_EQ(follower->Path, "/data/other/");
  EXPECT_EQ(follower->ParamText(), "");
}

}  // namespace
}  // namespace quorin
