/*
 * Tests TQuorin on a directory that holds three files: a data file of fixed-size records with an
 * 8-byte trailer, a pointer file naming the newest record, and a settings document. Covered are
 * the size arithmetic, the create with its background fill, and create failures that leave the
 * directory as it was. Also covered are opens refused over bad files, the single-writer rule,
 * offline queuing, and Follow across the wrap, in blocks and on damaged pointers. The Store helper
 * copies every OnTrueLine callback into seen, and the QuorinStore fixture gives each test a
 * temporary directory, a small finished store and a way to overwrite the pointer.
 */
#include "store/quorin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"
#include "store/blockio.h"
#include "store/quorin_view.h"

namespace quorin {
namespace {

using testing::DirectorySnapshot;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

struct Seen {
  int64_t recNo;
  std::string text;
  TDateTime dateTime;
  uint8_t colorNo;
  uint8_t bits;
};

// A store opened on a directory that records what it reports.
struct Store {
  TQuorin q;
  std::vector<Seen> seen;
  // Every callback is appended to seen in the order it is reported.
  explicit Store(const std::string& dir) {
    q.Setup(1, dir, "", 0, 0);
    q.OnTrueLine = [this](TQuorin&, int64_t n, const std::string& text, TDateTime dt,
                          uint8_t colorNo, uint8_t bits) {
      seen.push_back({n, text, dt, colorNo, bits});
    };
  }
  // The sizes are derived after the setters and before Open, whose first argument asks for a
  // create.
  bool Create(int textLength, int64_t recordCount, std::string& errorText) {
    q.SetDefaults();
    q.SetTextLength(textLength);
    q.SetRecordCount(recordCount);
    q.UpdateRecordSize();
    q.CalcFileSize();
    return q.Open(true, false, errorText);
  }
  // Opens existing files only; readOnly picks a reader instead of the writer.
  bool Open(bool readOnly, std::string& errorText) { return q.Open(false, readOnly, errorText); }
  // Opens the existing store or fails the test with the store's text.
  bool OpenOk(bool readOnly) {
    std::string err;
    const bool ok = Open(readOnly, err);
    EXPECT_TRUE(ok) << err;
    return ok;
  }
};

class QuorinStore : public ::testing::Test {
 protected:
  // A small finished store: 10 records of text length 20.
  void MakeStore(int textLength = 20, int64_t recordCount = 10) {
    Store s(dir_.Path());
    std::string err;
    ASSERT_TRUE(s.Create(textLength, recordCount, err)) << err;
    // Waiting and closing lets each test start from complete files, with no writer role held.
    s.q.WaitForFill();
    s.q.Close();
  }
  // Overwrites the pointer file with the eight bytes of value in host byte order, standing in for
  // a writer's update or for damage.
  void WritePointer(int64_t value) {
    WriteFile(dir_.File("QUORIN.PEK"), std::string(reinterpret_cast<const char*>(&value), 8));
  }
  TempDir dir_;
};

TEST_F(QuorinStore, OpenWithoutFilesListsTheMissingOnes) {
  Store s(dir_.Path());
  std::string err;
  EXPECT_FALSE(s.Open(false, err));
  const std::string d = dir_.Path();
  // Each missing file gets its own CRLF line after a blank line, and the failed open creates
  // nothing.
  EXPECT_EQ(err, "These Quorin files does not exist in " + d + "\r\n\r\n" + d + "QUORIN.DAT\r\n" +
                     d + "QUORIN.PEK\r\n" + d + "QUORIN.XML");
  EXPECT_FALSE(s.q.IsOpen());
  EXPECT_TRUE(DirectorySnapshot(d).empty());

  // A read-only open never creates.
  EXPECT_FALSE(s.q.Open(true, true, err));
  EXPECT_TRUE(DirectorySnapshot(d).empty());
}

// A reader whose only missing file is the pointer file names just that one.
TEST_F(QuorinStore, ReaderOpenNamesTheOneMissingFile) {
  MakeStore();
  const std::string d = dir_.Path();
  ASSERT_EQ(::unlink(dir_.File("QUORIN.PEK").c_str()), 0);
  quorin::TQuorinView view;
  view.Setup(1, d);
  std::string err;
  EXPECT_FALSE(view.Open(err));
  EXPECT_EQ(err, "These Quorin files does not exist in " + d + "\r\n\r\n" + d + "QUORIN.PEK");
  EXPECT_FALSE(view.IsOpen());
}

// The last two values are text length and data size: text 30 makes 40-byte records, 4000 bytes
// hold 100 of them, and the 8 trailer bytes give 4008.
TEST_F(QuorinStore, SetupMakesTheDirectoryAbsolute) {
  TQuorin q;
  const std::string cwd = std::filesystem::current_path().string();
  q.Setup(1, "some/../chan", "Name", 30, 4000);
  EXPECT_EQ(q.BaseDir(), cwd + "/chan/");
  EXPECT_EQ(q.XmlFileName(), cwd + "/chan/QUORIN.XML");
  EXPECT_EQ(q.DatFileName(), cwd + "/chan/QUORIN.DAT");
  EXPECT_EQ(q.RecordSize(), 40);
  EXPECT_EQ(q.RecordCount(), 100);
  EXPECT_EQ(q.DatFileSize(), 4008);
  // A data size of 0 leaves the count at 0.
  q.Setup(1, dir_.Path() + "x", "", 0, 0);
  EXPECT_EQ(q.BaseDir(), dir_.Path() + "x/");
  EXPECT_EQ(q.RecordCount(), 0);
  q.Setup(1, "/", "", -10, 100);  // no division by a zero record size
  EXPECT_EQ(q.RecordCount(), 0);

  // By default the text length is 130, so records are 140 bytes and there are 1,000,000 of them;
  // CalcFileSize(265, 10) is 10 × 265 + 8 = 2658.
  q.SetDefaults();
  q.UpdateRecordSize();
  EXPECT_EQ(q.ChannelName(), "Quorin");
  EXPECT_EQ(q.RecordSize(), 140);
  EXPECT_EQ(q.CalcFileSize(), 140000008);
  EXPECT_EQ(q.DataSize(), 140000000);
  EXPECT_EQ(TQuorin::CalcFileSize(265, 10), 2658);
}

// The create makes the missing parent directories; the new ring's pointer and read index stand on
// its last record, 999,999, so the first line goes to record 0.
TEST_F(QuorinStore, CreatesTheDefaultStore) {
  const std::string dir = dir_.Path() + "a/b/";
  Store s(dir);
  s.q.SetDefaults();
  s.q.UpdateRecordSize();
  s.q.CalcFileSize();
  std::string err;
  ASSERT_TRUE(s.q.Open(true, false, err)) << err;
  EXPECT_TRUE(s.q.IsOpen());
  EXPECT_EQ(std::filesystem::file_size(dir + "QUORIN.DAT"), 140000008u);
  EXPECT_EQ(ReadFile(dir + "QUORIN.PEK"), std::string("\x3f\x42\x0f\0\0\0\0\0", 8));
  EXPECT_EQ(s.q.CurrentIndex(), 999999);
  EXPECT_EQ(s.q.ReadIndex(), 999999);
  EXPECT_EQ(s.q.TextLength(), 130);

  pugi::xml_document doc;
  ASSERT_TRUE(xml::LoadFromFile(doc, dir + "QUORIN.XML", err)) << err;
  EXPECT_STREQ(doc.document_element().name(), "QuorinRoot");
  pugi::xml_node datFile = xml::Child(doc.document_element(), "DatFile");
  EXPECT_EQ(xml::ReadText(datFile, "ChannelName", "?"), "Quorin");
  EXPECT_EQ(xml::ReadInt(datFile, "RecordSize", 0), 140);
  // The settings document is written with CRLF line ends.
  EXPECT_NE(ReadFile(dir + "QUORIN.XML").find("\r\n"), std::string::npos);

  // The first line goes to record 0 while the fill may still run.
  ASSERT_TRUE(s.q.AddLine("first", 4, 45000.5, 1));
  EXPECT_EQ(s.q.CurrentIndex(), 0);
  s.q.WaitForFill();
  EXPECT_FALSE(s.q.FillRunning());
  s.q.ReadRecordAt(0);
  s.q.ReadRecordAt(999999);
  ASSERT_EQ(s.seen.size(), 2u);
  EXPECT_EQ(s.seen[0].text, "first");
  EXPECT_EQ(s.seen[0].colorNo, 4);
  EXPECT_EQ(s.seen[0].bits, 1);
  EXPECT_EQ(s.seen[1].text, "EMPTY LINE NO. 999999");
  EXPECT_EQ(s.seen[1].bits, 0);
  EXPECT_GT(s.seen[1].dateTime, 40000);
}

// With 2,000,000 records of 34 bytes, the fill is still running while the 3000 lines go in; each
// appended record keeps its line, and the rest keep their placeholders.
TEST_F(QuorinStore, FillNeverOverwritesAppendedLines) {
  Store s(dir_.Path());
  std::string err;
  // Large enough that the fill is still busy while the lines arrive.
  ASSERT_TRUE(s.Create(24, 2000000, err)) << err;
  const int appended = 3000;
  for (int i = 0; i < appended; ++i)
    ASSERT_TRUE(s.q.AddLine("line " + std::to_string(i), 1, 45000, 0));
  s.q.WaitForFill();
  for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{1819}, int64_t{1820}, int64_t{2999},
                    int64_t{3000}, int64_t{1999999}})
    s.q.ReadRecordAt(n);
  ASSERT_EQ(s.seen.size(), 7u);
  EXPECT_EQ(s.seen[0].text, "line 0");
  EXPECT_EQ(s.seen[1].text, "line 1");
  EXPECT_EQ(s.seen[2].text, "line 1819");
  EXPECT_EQ(s.seen[3].text, "line 1820");
  EXPECT_EQ(s.seen[4].text, "line 2999");
  EXPECT_EQ(s.seen[5].text, "EMPTY LINE NO. 3000");
  EXPECT_EQ(s.seen[6].text, "EMPTY LINE NO. 1999999");
  // The trailer holds the time the fill ended.
  const int fd = ::open(dir_.File("QUORIN.DAT").c_str(), O_RDONLY);
  double trailer = 0;
  // The trailer is read as a double right after the last record, at 2,000,000 × 34 bytes.
  EXPECT_TRUE(ReadBlockAt(DefaultFileSystem(), fd, 8, &trailer, false, 2000000LL * 34));
  ::close(fd);
  EXPECT_GT(trailer, 40000);
}

// Holds the fill thread in its call number holdAt (one call per chunk) until
// released, so appends meet the fill at a known place.
class HoldingClock : public Clock {
 public:
  explicit HoldingClock(int holdAt) : holdAt_(holdAt) {}
  // Counts calls under the mutex. The call numbered holdAt marks itself held, wakes WaitUntilHeld
  // and blocks until Release. Each call returns the same fixed time, and the members are mutable
  // because Now is const.
  std::chrono::system_clock::time_point Now() const override {
    std::unique_lock lock(mutex_);
    if (++calls_ == holdAt_) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    return std::chrono::system_clock::from_time_t(1700000000);
  }
  bool WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    // Returns false after ten seconds, so a fill that never reaches the hold fails the test
    // instead of hanging it.
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const int holdAt_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int calls_ = 0;  // guarded by mutex_
  mutable bool held_ = false;
  mutable bool released_ = false;
};

TEST_F(QuorinStore, FillHeldMidWayKeepsTheLinesAppendedMeanwhile) {
  HoldingClock clock(2);  // the first chunk is written, the second waits
  TQuorin q(clock);
  // Releases the clock however the test ends, so an early ASSERT return cannot leave the fill
  // thread blocked in Now.
  struct ReleaseAtEnd {
    HoldingClock& clock;
    ~ReleaseAtEnd() { clock.Release(); }
  } releaseAtEnd{clock};
  std::vector<std::string> seen;
  q.OnTrueLine = [&](TQuorin&, int64_t, const std::string& text, TDateTime, uint8_t, uint8_t) {
    seen.push_back(text);
  };
  q.Setup(1, dir_.Path(), "", 0, 0);
  q.SetTextLength(24);
  q.SetRecordCount(40000);
  q.UpdateRecordSize();
  q.CalcFileSize();
  std::string err;
  ASSERT_TRUE(q.Open(true, false, err)) << err;
  ASSERT_TRUE(clock.WaitUntilHeld());
  ASSERT_TRUE(q.FillRunning());
  // The number of records in one chunk of kFillChunkBytes; the held fill has written exactly the
  // first chunk.
  const int64_t perChunk = kFillChunkBytes / q.RecordSize();
  // Over the whole first chunk, which the fill has written, one by one; half
  // into the second, which the fill has not reached, as one run.
  const int64_t appended = perChunk + perChunk / 2;
  for (int64_t i = 0; i < perChunk; ++i)
    ASSERT_TRUE(q.AddLine("line " + std::to_string(i), 1, 45000, 0));
  for (int64_t i = perChunk; i < appended; ++i)
    ASSERT_TRUE(q.AddLineToRun("line " + std::to_string(i), 1, 45000, 0));
  ASSERT_TRUE(q.FlushRun());
  clock.Release();
  q.WaitForFill();
  // Lines written over the filled chunk and into the unfilled one both survive the fill's later
  // pass; from record appended on, the fill's placeholders show.
  for (const int64_t n :
       {int64_t{0}, perChunk - 1, perChunk, appended - 1, appended, 2 * perChunk, int64_t{39999}})
    q.ReadRecordAt(n);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "line 0", "line " + std::to_string(perChunk - 1),
                      "line " + std::to_string(perChunk), "line " + std::to_string(appended - 1),
                      "EMPTY LINE NO. " + std::to_string(appended),
                      "EMPTY LINE NO. " + std::to_string(2 * perChunk), "EMPTY LINE NO. 39999"}));
}

// A data file without its pointer and settings files is refused, and nothing in the directory is
// added or changed.
TEST_F(QuorinStore, CreateRefusesALoneDataFile) {
  WriteFile(dir_.File("QUORIN.DAT"), "data");
  const auto before = DirectorySnapshot(dir_.Path());
  Store s(dir_.Path());
  std::string err;
  EXPECT_FALSE(s.Create(20, 10, err));
  EXPECT_EQ(err, "Quorin data file exists, but not xml and/or pek file.");
  EXPECT_EQ(DirectorySnapshot(dir_.Path()), before);
}

// Sections the store does not own survive the create, and DatFile read back gives the new record
// size 30, not the 99 held under the lower-case datfile node.
TEST_F(QuorinStore, CreateKeepsTheRestOfAnExistingSettingsDocument) {
  WriteFile(dir_.File("QUORIN.XML"),
            "<QuorinRoot><General><X>1</X></General><datfile><RecordSize>99</RecordSize>"
            "</datfile></QuorinRoot>");
  Store s(dir_.Path());
  std::string err;
  ASSERT_TRUE(s.Create(20, 10, err)) << err;
  pugi::xml_document doc;
  ASSERT_TRUE(xml::LoadFromFile(doc, dir_.File("QUORIN.XML"), err));
  EXPECT_EQ(xml::ReadInt(xml::Child(doc.document_element(), "General"), "X", 0), 1);
  EXPECT_EQ(xml::ReadInt(xml::Child(doc.document_element(), "DatFile"), "RecordSize", 0), 30);
}

// The writer keeps passwords in clear in the settings document: one the
// create makes is its owner's alone; one a user prepared keeps its mode.
TEST_F(QuorinStore, CreateMakesAnOwnerOnlySettingsDocumentAndKeepsAPreparedOnesMode) {
  // Under umask 022 a plain create gives 0644, but a settings document the create makes must be
  // 0600, while prepared ones keep 0644 or 0640; each case has its own directory.
  const mode_t oldMask = ::umask(022);
  for (const int prepared : {-1, 0644, 0640}) {
    SCOPED_TRACE(prepared);
    const std::string dir = dir_.Path() + std::to_string(prepared + 1) + "/";
    std::filesystem::create_directory(dir);
    const std::string xml = dir + "QUORIN.XML";
    if (prepared >= 0) {
      WriteFile(xml, "<QuorinRoot/>");
      ASSERT_EQ(::chmod(xml.c_str(), static_cast<mode_t>(prepared)), 0);
    }
    Store s(dir);
    std::string err;
    ASSERT_TRUE(s.Create(20, 10, err)) << err;
    struct stat st {};
    ASSERT_EQ(::stat(xml.c_str(), &st), 0);
    EXPECT_EQ(static_cast<int>(st.st_mode & 07777), prepared >= 0 ? prepared : 0600);
  }
  ::umask(oldMask);
}

TEST_F(QuorinStore, CreateBesideAnUnreadableSettingsDocumentChangesNothing) {
  // An unclosed root, an empty file and binary text each fail to parse, and the create stops
  // before it changes anything.
  for (const char* xml : {"<QuorinRoot><General><X>1</X></General>", "", "\x01 not xml"}) {
    SCOPED_TRACE(xml);
    WriteFile(dir_.File("QUORIN.XML"), xml);
    const auto before = DirectorySnapshot(dir_.Path());
    Store s(dir_.Path());
    std::string err;
    EXPECT_FALSE(s.Create(20, 10, err));
    EXPECT_EQ(err.rfind("Quorin is unable to read from xml document. " + dir_.File("QUORIN.XML") +
                            ": XML parse error",
                        0),
              0u)
        << err;
    EXPECT_FALSE(s.q.IsOpen());
    EXPECT_EQ(DirectorySnapshot(dir_.Path()), before);
  }
}

TEST_F(QuorinStore, CreateInAPathThatCannotBeADirectory) {
  WriteFile(dir_.File("plain"), "x");
  // The path runs through a regular file, so its directories cannot be made, and only that file
  // remains.
  Store s(dir_.Path() + "plain/sub");
  std::string err;
  EXPECT_FALSE(s.Create(20, 10, err));
  EXPECT_EQ(err, "Unable to create base directory " + dir_.Path() +
                     "plain/sub/ for Quorin channel 'Quorin'");
  EXPECT_EQ(DirectorySnapshot(dir_.Path()).size(), 1u);
}

TEST_F(QuorinStore, CreateInADirectoryWithoutWritePermission) {
  const std::string dir = dir_.Path() + "ro/";
  // No file can be created in a directory of mode 0555.
  ASSERT_EQ(::mkdir(dir.c_str(), 0555), 0);
  Store s(dir);
  std::string err;
  ASSERT_TRUE(testing::RunBoundByFilePermissions([&] { EXPECT_FALSE(s.Create(20, 10, err)); }));
  EXPECT_EQ(err, "Unable to create ini file in " + dir + " for Quorin channel 'Quorin'");
  EXPECT_TRUE(DirectorySnapshot(dir).empty());
}

// Each case takes away access to one file: a writer needs write access to the data file, and a
// reader needs read access to each file. The mode goes back to 0644 after each case, and at the
// end the directory is unchanged.
TEST_F(QuorinStore, StoreFilesWithoutAccess) {
  MakeStore();
  const auto before = DirectorySnapshot(dir_.Path());
  struct Case {
    const char* file;
    mode_t mode;
    bool readOnly;
    std::string error;
  } cases[] = {
      {"QUORIN.DAT", 0444, false, "Unable to open data file " + dir_.File("QUORIN.DAT")},
      {"QUORIN.DAT", 0, true, "Unable to open data file " + dir_.File("QUORIN.DAT")},
      {"QUORIN.PEK", 0, true, "Unable to open pointer file " + dir_.File("QUORIN.PEK")},
      {"QUORIN.XML", 0, true, "Quorin is unable to read from xml document. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(::chmod(dir_.File(c.file).c_str(), c.mode), 0);
    Store s(dir_.Path());
    std::string err;
    ASSERT_TRUE(testing::RunBoundByFilePermissions([&] { EXPECT_FALSE(s.Open(c.readOnly, err)); }));
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    ASSERT_EQ(::chmod(dir_.File(c.file).c_str(), 0644), 0);
  }
  EXPECT_EQ(DirectorySnapshot(dir_.Path()), before);
}

// A zero record count fails, and neither of the two new directory levels remains.
TEST_F(QuorinStore, CreatedDirectoriesAreRemovedWhenCreateFails) {
  Store s(dir_.Path() + "new/deeper/");
  std::string err;
  EXPECT_FALSE(s.Create(20, 0, err));
  EXPECT_EQ(err, "Illegal record count: 0");
  EXPECT_TRUE(DirectorySnapshot(dir_.Path()).empty());
}

// Writer and reader refuse each document alike, with no data handle left open and the directory
// unchanged. A missing RecordSize reads as 0. Values too large for an int, negative ones and one
// as small as 5 are quoted as found.
TEST_F(QuorinStore, BadSettingsDocumentsAreRefusedUntouched) {
  MakeStore();
  struct Case {
    const char* xml;
    const char* error;  // exact, or the start of the text
    bool exact;
  } cases[] = {
      {"<QuorinRoot><DatFile><RecordSize>0</RecordSize></DatFile></QuorinRoot>",
       "Illegal record size: 0", true},
      {"<QuorinRoot><DatFile><ChannelName>x</ChannelName></DatFile></QuorinRoot>",
       "Illegal record size: 0", true},
      {"<QuorinRoot><DatFile><RecordSize>abc</RecordSize></DatFile></QuorinRoot>",
       "Illegal record size: abc", true},
      // Too large for a record size: the message names what was found.
      {"<QuorinRoot><DatFile><RecordSize> 99999999999 </RecordSize></DatFile></QuorinRoot>",
       "Illegal record size: 99999999999", true},
      {"<QuorinRoot><DatFile><RecordSize>2147483648</RecordSize></DatFile></QuorinRoot>",
       "Illegal record size: 2147483648", true},
      {"<QuorinRoot><DatFile><RecordSize>-4</RecordSize></DatFile></QuorinRoot>",
       "Illegal record size: -4", true},
      {"<QuorinRoot><DatFile><RecordSize>5</RecordSize></DatFile></QuorinRoot>",
       "Illegal record size: 5", true},
      {"<QuorinRoot><Other/></QuorinRoot>", "Quorin is unable to read from xml document.", true},
      {"<QuorinRoot><DatFile><RecordSize>30", "Quorin is unable to read from xml document. ",
       false},
      {"", "Quorin is unable to read from xml document. ", false},
      {"\x01\x02 not xml", "Quorin is unable to read from xml document. ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    WriteFile(dir_.File("QUORIN.XML"), c.xml);
    const auto before = DirectorySnapshot(dir_.Path());
    for (bool readOnly : {false, true}) {
      Store s(dir_.Path());
      std::string err;
      EXPECT_FALSE(s.Open(readOnly, err));
      if (c.exact)
        EXPECT_EQ(err, c.error);
      else
        EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
      EXPECT_FALSE(s.q.IsOpen());
      EXPECT_EQ(s.q.DatHandle(), -1);
    }
    EXPECT_EQ(DirectorySnapshot(dir_.Path()), before);
  }
}

// Any data file size other than 10 records of 30 bytes plus the trailer, 308 bytes, is refused,
// and the file is left as it was.
TEST_F(QuorinStore, DataFileOfTheWrongSize) {
  MakeStore();
  const std::string dat = ReadFile(dir_.File("QUORIN.DAT"));
  for (const std::string& bad : {dat + "x", dat.substr(0, dat.size() - 1), std::string("1234"),
                                 std::string(8, '\0'), std::string()}) {
    WriteFile(dir_.File("QUORIN.DAT"), bad);
    Store s(dir_.Path());
    std::string err;
    EXPECT_FALSE(s.Open(false, err));
    EXPECT_EQ(err, "QUORIN.DAT file has wrong size") << bad.size();
    EXPECT_EQ(ReadFile(dir_.File("QUORIN.DAT")), bad);
  }
}

// Pointer files of 0, 3 and 9 bytes are refused by writer and reader with the same text.
TEST_F(QuorinStore, PointerFileSizes) {
  MakeStore();
  for (const std::string& bad : {std::string(), std::string(3, '\1'), std::string(9, '\0')}) {
    WriteFile(dir_.File("QUORIN.PEK"), bad);
    Store s(dir_.Path());
    std::string err;
    EXPECT_FALSE(s.Open(false, err));
    EXPECT_EQ(err, "QUORIN.PEK file has wrong size") << bad.size();
    EXPECT_EQ(ReadFile(dir_.File("QUORIN.PEK")), bad);
    // A reader tells the size by reading; it says the same.
    quorin::TQuorinView view;
    view.Setup(1, dir_.Path());
    EXPECT_FALSE(view.Open(err));
    EXPECT_EQ(err, "QUORIN.PEK file has wrong size") << bad.size();
  }
  // A four-byte pointer file is read and kept at four bytes.
  WriteFile(dir_.File("QUORIN.PEK"), std::string("\x03\0\0\0", 4));
  {
    quorin::TQuorinView view;
    view.Setup(1, dir_.Path());
    std::string err;
    ASSERT_TRUE(view.Open(err)) << err;
    EXPECT_EQ(view.CurrentIndex(), 3);
  }
  Store s(dir_.Path());
  std::string err;
  ASSERT_TRUE(s.OpenOk(false));
  EXPECT_EQ(s.q.CurrentIndex(), 3);
  EXPECT_EQ(s.q.PekFileSize(), 4);
  ASSERT_TRUE(s.q.AddLine("x", 0, 1, 0));
  // The append moves the pointer from 3 to the next record and writes it back in four bytes.
  EXPECT_EQ(ReadFile(dir_.File("QUORIN.PEK")), std::string("\x04\0\0\0", 4));
}

// A negative pointer reads as record 0, for both the current and the read index.
TEST_F(QuorinStore, NegativePointerReadsAsZero) {
  MakeStore();
  WritePointer(-7);
  Store s(dir_.Path());
  ASSERT_TRUE(s.OpenOk(true));
  EXPECT_EQ(s.q.CurrentIndex(), 0);
  EXPECT_EQ(s.q.ReadIndex(), 0);
}

// The reader reads at its current index: a negative pointer counts as 0, so record 0 is reported
// once, and values beyond the ring report nothing. The writer's first line lands in record 0, or
// in 1 after the negative pointer, and the writer writes all eight bytes back.
TEST_F(QuorinStore, DamagedPointerIsMadeWholeByTheWritersFirstAppend) {
  MakeStore();
  struct Case {
    int64_t stored;
    int64_t firstRecord;  // where the writer's first line goes
  } cases[] = {{INT64_MAX, 0}, {(int64_t{1} << 40) + 3, 0}, {-7, 1}, {int64_t{1} << 32, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    WritePointer(c.stored);
    Store reader(dir_.Path());
    ASSERT_TRUE(reader.OpenOk(true));
    reader.q.ReadRecordAt(reader.q.CurrentIndex());  // beyond the ring: nothing, no overflow
    EXPECT_EQ(reader.seen.size(), c.stored < 0 ? 1u : 0u);
    reader.seen.clear();

    Store writer(dir_.Path());
    ASSERT_TRUE(writer.OpenOk(false));
    ASSERT_TRUE(writer.q.AddLine("first", 1, 2, 0));
    EXPECT_EQ(writer.q.CurrentIndex(), c.firstRecord);
    const int64_t next = c.firstRecord;
    EXPECT_EQ(ReadFile(dir_.File("QUORIN.PEK")),
              std::string(reinterpret_cast<const char*>(&next), 8));
    // From here on the low half is enough, and a reader sees every line.
    reader.q.Follow();
    ASSERT_TRUE(writer.q.AddLine("second", 1, 2, 0));
    reader.q.Follow();
    ASSERT_FALSE(reader.seen.empty());
    EXPECT_EQ(reader.seen.back().text, "second");
    EXPECT_EQ(reader.seen.back().recNo, c.firstRecord + 1);
  }
}

TEST_F(QuorinStore, PointerFileThatCannotBeOpened) {
  MakeStore();
  ::unlink(dir_.File("QUORIN.PEK").c_str());
  ASSERT_EQ(::mkdir(dir_.File("QUORIN.PEK").c_str(), 0755), 0);
  Store s(dir_.Path());
  std::string err;
  EXPECT_FALSE(s.Open(false, err));
  EXPECT_EQ(err.rfind("Unable to open pointer file " + dir_.File("QUORIN.PEK"), 0), 0u) << err;
  EXPECT_FALSE(s.Open(true, err));
  EXPECT_FALSE(err.empty());
}

// While one writer holds the directory, a second is refused and stays closed, and a reader opens
// but cannot append. Close drops both handles, after which the second writer gets in.
TEST_F(QuorinStore, OneWriterPerDirectory) {
  MakeStore();
  Store writer(dir_.Path());
  std::string err;
  ASSERT_TRUE(writer.OpenOk(false));

  Store second(dir_.Path());
  EXPECT_FALSE(second.Open(false, err));
  EXPECT_EQ(err, "There is another Quorin writer running in this directory.");
  EXPECT_FALSE(second.q.IsOpen());

  Store reader(dir_.Path());
  ASSERT_TRUE(reader.OpenOk(true));
  EXPECT_TRUE(reader.q.ReadOnly());
  EXPECT_FALSE(reader.q.AddLine("x", 0, 1, 0)) << "a read-only store cannot append";

  writer.q.Close();
  EXPECT_EQ(writer.q.DatHandle(), -1);
  EXPECT_EQ(writer.q.PekHandle(), -1);
  ASSERT_TRUE(second.OpenOk(false));
}

// A store that has just been created holds the writer role, as any open writer does.
TEST_F(QuorinStore, WriterBesideARunningCreateIsRefused) {
  Store creator(dir_.Path());
  std::string err;
  ASSERT_TRUE(creator.Create(20, 10, err)) << err;
  Store second(dir_.Path());
  EXPECT_FALSE(second.Open(false, err));
  EXPECT_EQ(err, "There is another Quorin writer running in this directory.");
}

// A store that was never opened refuses lines.
TEST_F(QuorinStore, ClosedStoreRefusesLines) {
  Store s(dir_.Path());
  EXPECT_FALSE(s.q.AddLine("x", 0, 1, 0));
}

// Lines added offline wait in the queue and stay out of the file; going online writes them to
// records 0 to 2 in order.
TEST_F(QuorinStore, OfflineLinesArriveInOrderWhenBackOnline) {
  MakeStore();
  Store writer(dir_.Path());
  Store reader(dir_.Path());
  ASSERT_TRUE(writer.OpenOk(false));
  ASSERT_TRUE(reader.OpenOk(true));
  writer.q.SetOffline(true);
  for (const char* text : {"one", "two", "three"}) EXPECT_TRUE(writer.q.AddLine(text, 2, 3, 0));
  EXPECT_EQ(writer.q.OfflineQueue().size(), 3u);
  reader.q.Follow();
  EXPECT_TRUE(reader.seen.empty());

  writer.q.SetOffline(false);
  EXPECT_TRUE(writer.q.OfflineQueue().empty());
  reader.q.Follow();
  ASSERT_EQ(reader.seen.size(), 3u);
  EXPECT_EQ(reader.seen[0].text, "one");
  EXPECT_EQ(reader.seen[2].text, "three");
  EXPECT_EQ(reader.seen[0].recNo, 0);
  EXPECT_EQ(reader.seen[2].recNo, 2);
}

// Seven lines go to records 0 to 6, then five to 7, 8, 9, 0 and 1, and a full-width line to 2; two
// follows deliver all 13 once, with record numbers i mod 10.
TEST_F(QuorinStore, FollowReportsEachNewRecordOnceAcrossTheWrap) {
  MakeStore();
  Store writer(dir_.Path());
  Store reader(dir_.Path());
  ASSERT_TRUE(writer.OpenOk(false));
  ASSERT_TRUE(reader.OpenOk(true));
  EXPECT_EQ(reader.q.RecordCount(), 10);
  for (int i = 0; i < 7; ++i) writer.q.AddLine("a" + std::to_string(i), 1, 45000 + i, i & 1);
  reader.q.Follow();
  for (int i = 7; i < 12; ++i) writer.q.AddLine("a" + std::to_string(i), 1, 45000 + i, i & 1);
  // Twenty characters, the whole field, come back whole.
  writer.q.AddLine("ABCDEFGHIJKLMNOPQRST", 9, 1, 1);
  reader.q.Follow();
  reader.q.Follow();  // nothing new

  ASSERT_EQ(reader.seen.size(), 13u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(reader.seen[i].recNo, i % 10);
    EXPECT_EQ(reader.seen[i].text, "a" + std::to_string(i));
    EXPECT_EQ(reader.seen[i].dateTime, 45000 + i);
    EXPECT_EQ(reader.seen[i].bits, i & 1);
  }
  EXPECT_EQ(reader.seen[12].recNo, 2);
  EXPECT_EQ(reader.seen[12].text, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(reader.q.CurrentIndex(), 2);
}

TEST_F(QuorinStore, FollowReadsABacklogInBlocksAcrossTheWrap) {
  // More records than a block holds, from near the ring's end round past its
  // start: 9001 .. 9999, then 0 .. 8600.
  constexpr int64_t kCount = 10000;
  constexpr int64_t kFresh = 9600;
  MakeStore(20, kCount);
  // Text length 20 gives 30-byte records.
  const int recordSize = RecordSizeOf(20);
  ASSERT_LT(kFollowBlockBytes / recordSize, kFresh);
  std::string dat = ReadFile(dir_.File("QUORIN.DAT"));
  // Each record gets its own text, date, colour and blink, so any record read from the wrong place
  // shows.
  for (int64_t n = 0; n < kCount; ++n)
    EncodeRecord(dat.data() + n * recordSize, recordSize, 45000 + n, "L" + std::to_string(n),
                 static_cast<uint8_t>(n % 7), n % 3 == 0);
  WriteFile(dir_.File("QUORIN.DAT"), dat);

  // The reader opens on pointer 9000, and the pointer then moves to 8600. That leaves 999 records
  // from 9001 to 9999 and 8601 from 0 to 8600, 9600 in all. A cap of 1000 reads the newest 1000
  // and passes over the oldest 8600, a cap of 350 passes over 9250, and 0 passes over all; Follow
  // returns 9600 either way.
  struct Case {
    int64_t maxRecords;
    int64_t passed;  // the oldest records, passed over unread
  } cases[] = {{kFollowAll, 0}, {kCount * 2, 0}, {1000, 8600}, {350, 9250}, {0, kFresh}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxRecords);
    WritePointer(9000);
    Store reader(dir_.Path());
    ASSERT_TRUE(reader.OpenOk(true));
    std::vector<std::pair<int64_t, int64_t>> passedOver;
    reader.q.OnPassOver = [&](TQuorin&, int64_t first, int64_t count) {
      passedOver.emplace_back(first, count);
    };
    WritePointer(8600);
    EXPECT_EQ(reader.q.Follow(c.maxRecords), kFresh);
    using Stretches = std::vector<std::pair<int64_t, int64_t>>;
    // The records passed over come as one stretch starting at 9001, even where it runs past the
    // ring's end.
    EXPECT_EQ(passedOver, c.passed ? (Stretches{{9001, c.passed}}) : Stretches{});
    ASSERT_EQ(static_cast<int64_t>(reader.seen.size()), kFresh - c.passed);
    for (std::size_t i = 0; i < reader.seen.size(); ++i) {
      const Seen& r = reader.seen[i];
      const int64_t n = (9001 + c.passed + static_cast<int64_t>(i)) % kCount;
      ASSERT_EQ(r.recNo, n);
      ASSERT_EQ(r.text, "L" + std::to_string(n));
      ASSERT_EQ(r.dateTime, 45000 + n);
      ASSERT_EQ(r.colorNo, n % 7);
      ASSERT_EQ(r.bits, n % 3 == 0 ? 1 : 0);
    }
    EXPECT_EQ(reader.q.Follow(c.maxRecords), 0);
    EXPECT_EQ(static_cast<int64_t>(reader.seen.size()), kFresh - c.passed);
  }
}

// A pointer of 1000 in a 10-record ring makes Follow return without reports. The next valid
// pointer, 3, becomes the position without reports, and 5 then brings records 4 and 5.
TEST_F(QuorinStore, FollowResynchronisesOnAPointerOutsideTheRing) {
  MakeStore();
  Store reader(dir_.Path());
  ASSERT_TRUE(reader.OpenOk(true));
  EXPECT_EQ(reader.q.CurrentIndex(), 9);
  WritePointer(1000);
  reader.q.Follow();  // must come back
  EXPECT_TRUE(reader.seen.empty());
  WritePointer(3);
  reader.q.Follow();
  EXPECT_TRUE(reader.seen.empty());
  EXPECT_EQ(reader.q.CurrentIndex(), 3);
  WritePointer(5);
  reader.q.Follow();
  ASSERT_EQ(reader.seen.size(), 2u);
  EXPECT_EQ(reader.seen[0].recNo, 4);
  EXPECT_EQ(reader.seen[1].recNo, 5);

  // The writer grew the ring: the reader takes the new size from the file.
  reader.seen.clear();
  // Truncating to 20 × 30 + 8 bytes makes room for 20 records; Follow takes the new count from the
  // file size and reports records 6 to 15.
  ASSERT_EQ(::truncate(dir_.File("QUORIN.DAT").c_str(), 20 * 30 + 8), 0);
  WritePointer(15);
  reader.q.Follow();
  EXPECT_EQ(reader.q.RecordCount(), 20);
  ASSERT_EQ(reader.seen.size(), 10u);
  EXPECT_EQ(reader.seen[0].recNo, 6);
  EXPECT_EQ(reader.seen[9].recNo, 15);
}

TEST_F(QuorinStore, FailedRecordWriteDoesNotMoveTheRing) {
  MakeStore();
  Store writer(dir_.Path());
  ASSERT_TRUE(writer.OpenOk(false));
  const std::string pek = ReadFile(dir_.File("QUORIN.PEK"));
  // A write lock held through another descriptor on bytes 0 to 29, record 0, makes the append
  // fail. Neither the pointer in memory nor the pointer file moves, and after the unlock the line
  // goes to record 0.
  const int blocker = ::open(dir_.File("QUORIN.DAT").c_str(), O_RDWR);
  ASSERT_EQ(TryLockRange(DefaultFileSystem(), blocker, F_WRLCK, 0, 30), 0);  // record 0
  EXPECT_FALSE(writer.q.AddLine("lost?", 0, 1, 0));
  EXPECT_EQ(writer.q.CurrentIndex(), 9);
  EXPECT_EQ(ReadFile(dir_.File("QUORIN.PEK")), pek);

  ASSERT_EQ(TryLockRange(DefaultFileSystem(), blocker, F_UNLCK, 0, 30), 0);
  ::close(blocker);
  EXPECT_TRUE(writer.q.AddLine("kept", 0, 1, 0));
  EXPECT_EQ(writer.q.CurrentIndex(), 0);
  writer.q.ReadRecordAt(0);
  ASSERT_EQ(writer.seen.size(), 1u);
  EXPECT_EQ(writer.seen[0].text, "kept");
}

// Text length 255 gives 265-byte records; a 300-character line is cut to 255, while colour 255,
// blink and date come back whole.
TEST_F(QuorinStore, LargestRecordsKeepTheirTail) {
  MakeStore(255, 4);
  Store writer(dir_.Path());
  ASSERT_TRUE(writer.OpenOk(false));
  EXPECT_EQ(writer.q.RecordSize(), 265);
  EXPECT_EQ(writer.q.TextLength(), 255);
  ASSERT_TRUE(writer.q.AddLine(std::string(300, 'z'), 255, 45000.75, 1));
  writer.q.ReadRecordAt(0);
  ASSERT_EQ(writer.seen.size(), 1u);
  EXPECT_EQ(writer.seen[0].text, std::string(255, 'z'));
  EXPECT_EQ(writer.seen[0].colorNo, 255);
  EXPECT_EQ(writer.seen[0].bits, 1);
  EXPECT_EQ(writer.seen[0].dateTime, 45000.75);
}

// Records 10 and -1 lie outside the 10-record ring and report nothing; with no receiver set,
// reading record 0 just has to return.
TEST_F(QuorinStore, ReadRecordAtWithoutReceiverOrRecord) {
  MakeStore();
  Store s(dir_.Path());
  ASSERT_TRUE(s.OpenOk(true));
  s.q.ReadRecordAt(10);  // past the ring: the read fails, nothing reported
  s.q.ReadRecordAt(-1);
  EXPECT_TRUE(s.seen.empty());
  s.q.OnTrueLine = nullptr;
  s.q.ReadRecordAt(0);
}

// An empty node is refused. Writing drops stale children, puts the fields in name order and adds
// CreatedVersion only once it is set; text length 40 gives record size 50. A lower-case datfile
// node with no children still reads, giving an empty name and size 0.
TEST_F(QuorinStore, DatFileNodeOrderAndDefaults) {
  TQuorin q;
  EXPECT_FALSE(q.ReadDatFileNode(pugi::xml_node()));
  pugi::xml_document doc;
  pugi::xml_node node = doc.append_child("DatFile");
  xml::AddText(node, "Stale", "x");
  q.SetChannelName("Chan");
  q.SetMachineName("box");
  q.SetTextLength(40);
  q.UpdateRecordSize();
  q.WriteDatFileNode(node);
  std::vector<std::string> names;
  for (pugi::xml_node c : node.children()) names.push_back(c.name());
  EXPECT_EQ(names, (std::vector<std::string>{"ChannelName", "MachineName", "RecordSize"}));
  q.SetCreatedVersion("6.99");
  q.WriteDatFileNode(node);
  names.clear();
  for (pugi::xml_node c : node.children()) names.push_back(c.name());
  EXPECT_EQ(names, (std::vector<std::string>{"ChannelName", "CreatedVersion", "MachineName",
                                             "RecordSize"}));

  TQuorin back;
  ASSERT_TRUE(back.ReadDatFileNode(node));
  EXPECT_EQ(back.ChannelName(), "Chan");
  EXPECT_EQ(back.MachineName(), "box");
  EXPECT_EQ(back.RecordSize(), 50);
  pugi::xml_node empty = doc.append_child("datfile");
  ASSERT_TRUE(back.ReadDatFileNode(empty));
  EXPECT_EQ(back.ChannelName(), "");
  EXPECT_EQ(back.RecordSize(), 0);
}

}  // namespace
}  // namespace quorin
