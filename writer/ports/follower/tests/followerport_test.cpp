#include "writer/ports/follower/followerport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "common/text.h"
#include "store/quorin.h"
#include "writer/ports/tests/net_helpers.h"

namespace quorin {
namespace {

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
  std::vector<std::string> Names(const std::string& prefix, int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i < to; ++i) names.push_back(prefix + std::to_string(i));
    return names;
  }
  void OpenFollow() {
    follow_ = std::make_unique<TStoreFollow>(other_.Path(), own_.Path());
    follow_->OnRecord = [this](const std::string& text) { seen_.push_back(text); };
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
  auto expected = Names("line ", 0, 7);
  for (const std::string& s : Names("line ", 0, 5)) expected.push_back(s);
  EXPECT_EQ(seen_, expected);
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
    // Every line of a new store, each once; the same store goes on from
    // its newest line.
    EXPECT_EQ(follow_->Look(), c.kept);
    EXPECT_EQ(follow_->Note(),
              prefix + (c.fresh > 0 ? "; following the new store from its oldest line"
                                    : "; following it again from its newest line"));
    EXPECT_EQ(follow_->PassedOver(), c.fresh - c.kept);
    writer_ = OpenStore(other_.Path());
    Write("new ", 2);
    EXPECT_EQ(follow_->Look(), 2);
    auto expected = Names("old ", 0, 3);
    for (const std::string& s : Names("fresh ", c.fresh - c.kept, c.fresh)) expected.push_back(s);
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
