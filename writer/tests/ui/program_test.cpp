// The built writer as users start it: a channel directory holding a symlink
// to the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "common/testsupport/test_support.h"
#include "writer/tests/kit/writer_process.h"
#include "writer/tests/settings_order.h"

namespace quorin {
namespace {

using quorin::testing::kNewDocumentOrder;
using quorin::testing::ModifiedNs;
using quorin::testing::ReadFile;
using quorin::testing::RootChildNames;
using quorin::testing::TempDir;
using quorin::testing::WaitStarted;
using quorin::testing::WaitUntil;
using quorin::testing::WriteFile;
using quorin::testing::WriterProcess;

// Returns the file size in bytes, or -1 when stat fails, for example because the file is missing.
int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Reads the 8-byte pointer file as one int64 in host byte order; any other size gives -1.
int64_t PointerValue(const std::string& path) {
  const std::string data = ReadFile(path);
  int64_t v = -1;
  if (data.size() == 8) std::memcpy(&v, data.data(), 8);
  return v;
}

TEST(WriterProgram, NewChannelSecondWriterAndSigterm) {
  TempDir dir;
  WriterProcess first(dir.Path(), {});
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(WaitStarted(dir)) << ReadFile(dir.File("stderr.txt"));
  // 140000008 is 1000000 records of 140 bytes plus the 8 further bytes, and the pointer is the
  // last record index, 999999.
  EXPECT_EQ(FileSize(dir.File("QUORIN.DAT")), 140000008);
  EXPECT_EQ(PointerValue(dir.File("QUORIN.PEK")), 999999);

  // Started in the same directory with its own stderr file so its refusal text can be read apart
  // from the first writer's.
  WriterProcess second(dir.Path(), {}, "stderr2.txt");
  ASSERT_TRUE(second.Started());
  const auto secondExit = second.WaitExit();
  ASSERT_TRUE(secondExit.has_value()) << "the second writer must end by itself";
  EXPECT_NE(*secondExit, 0);
  EXPECT_NE(ReadFile(dir.File("stderr2.txt"))
                .find("There is another Quorin writer running in this directory."),
            std::string::npos)
      << ReadFile(dir.File("stderr2.txt"));

  // The file's modification time in nanoseconds is taken before SIGTERM; a change proves the
  // shutdown wrote it again.
  const int64_t savedAtStart = ModifiedNs(dir.File("QUORIN.XML"));
  first.Signal(SIGTERM);
  const auto firstExit = first.WaitExit();
  ASSERT_TRUE(firstExit.has_value());
  EXPECT_EQ(*firstExit, 0) << ReadFile(dir.File("stderr.txt"));
  EXPECT_NE(ModifiedNs(dir.File("QUORIN.XML")), savedAtStart) << "saved again at shutdown";
  const std::string xmlText = ReadFile(dir.File("QUORIN.XML"));
  EXPECT_EQ(RootChildNames(xmlText), kNewDocumentOrder);
  EXPECT_EQ(xmlText.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<QuorinRoot>\r\n", 0), 0u);
  // Counts every LF and the LFs preceded by CR; equal counts mean no bare LF line ending anywhere.
  std::size_t lf = 0, crlf = 0;
  for (std::size_t i = 0; i < xmlText.size(); ++i)
    if (xmlText[i] == '\n') {
      ++lf;
      if (i > 0 && xmlText[i - 1] == '\r') ++crlf;
    }
  EXPECT_GT(lf, 10u);
  EXPECT_EQ(lf, crlf) << "every line ends in CRLF";
}

TEST(WriterProgram, UnknownElementSurvivesAndSighupSavesTheSettings) {
  TempDir dir;
  {
    // A first run with /s creates the settings file, and SIGINT ends it cleanly so the file can be
    // edited.
    WriterProcess writer(dir.Path(), {"/s"});
    ASSERT_TRUE(WaitStarted(dir)) << ReadFile(dir.File("stderr.txt"));
    writer.Signal(SIGINT);
    ASSERT_EQ(writer.WaitExit(), 0);
  }
  std::string xmlText = ReadFile(dir.File("QUORIN.XML"));
  // Adds an element the writer does not know, placed just before the closing root tag.
  xmlText.insert(xmlText.find("</QuorinRoot>"), "  <Mystery>kept</Mystery>\r\n");
  WriteFile(dir.File("QUORIN.XML"), xmlText);

  WriterProcess writer(dir.Path(), {});
  // The first save of a later run drops the creation version.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string t = ReadFile(dir.File("QUORIN.XML"));
        return t.find("<Scheduler") != std::string::npos &&
               t.find("CreatedVersion") == std::string::npos;
      },
      std::chrono::seconds(30)))
      << ReadFile(dir.File("stderr.txt"));
  // SIGHUP ends the run with a save; the unknown element must still be in the rewritten file.
  writer.Signal(SIGHUP);
  ASSERT_EQ(writer.WaitExit(), 0);
  EXPECT_NE(ReadFile(dir.File("QUORIN.XML")).find("<Mystery>kept</Mystery>"), std::string::npos);
}

// Nobody answers a box at a shutdown by signal: a save that fails is logged
// and the writer ends at once with a non-zero code.
TEST(WriterProgram, SigtermWhoseSaveFailsEndsWithAnErrorCode) {
  TempDir dir;
  WriterProcess writer(dir.Path(), {});
  ASSERT_TRUE(WaitStarted(dir)) << ReadFile(dir.File("stderr.txt"));
  // Replacing the settings file with a directory of the same name makes the shutdown save fail.
  std::filesystem::remove(dir.File("QUORIN.XML"));
  std::filesystem::create_directory(dir.File("QUORIN.XML"));
  writer.Signal(SIGTERM);
  const auto rc = writer.WaitExit();
  ASSERT_TRUE(rc.has_value()) << "the writer must end by itself";
  EXPECT_NE(*rc, 0);
  EXPECT_NE(*rc, -1) << "ended by its own exit, not by the signal";
  // The failure text has to reach both the writer's error file and stderr.
  const std::string failure = "Unable to save " + dir.File("QUORIN.XML");
  EXPECT_NE(ReadFile(dir.File("WRIERROR.TXT")).find(failure), std::string::npos);
  EXPECT_NE(ReadFile(dir.File("stderr.txt")).find(failure), std::string::npos);
}

TEST(WriterProgram, UnparsableSettingsEndTheWriterWithAMessage) {
  TempDir dir;
  // A truncated document; the test also checks that the failed start leaves it byte for byte
  // unchanged.
  WriteFile(dir.File("QUORIN.XML"), "<QuorinRoot><Serial>");
  WriterProcess writer(dir.Path(), {});
  const auto rc = writer.WaitExit();
  ASSERT_TRUE(rc.has_value());
  EXPECT_NE(*rc, 0);
  EXPECT_NE(ReadFile(dir.File("stderr.txt")).find("Error while reading " + dir.File("QUORIN.XML")),
            std::string::npos)
      << ReadFile(dir.File("stderr.txt"));
  EXPECT_EQ(ReadFile(dir.File("QUORIN.XML")), "<QuorinRoot><Serial>");
}

// What a create that a crash cut short leaves, and what a user prepares
// before the first start: QUORIN.XML without the store's files. The start
// creates the store as the document's DatFile says, keeps every other
// element and removes the create's leftovers.
TEST(WriterProgram, SettingsWithoutTheStoreCreateItAtStart) {
  struct Case {
    const char* name;
    bool pointerOfTheCutCreate;
    int64_t tempRecords;  // records the cut-short create's hidden data file holds; 0: none
  } cases[] = {
      {"prepared by hand", false, 0},
      {"a create cut before its pointer file", false, 2000},
      {"a create cut between its two renames", true, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("QUORIN.XML"),
              "<?xml version=\"1.0\"?>\r\n<QuorinRoot><DatFile><ChannelName>Prepared</ChannelName>"
              "<RecordSize>60</RecordSize></DatFile><Mystery>kept</Mystery></QuorinRoot>\r\n");
    // The leftover pointer file stands in the way of the create and has to be replaced by the
    // start.
    if (c.pointerOfTheCutCreate) WriteFile(dir.File("QUORIN.PEK"), std::string(8, '\x01'));
    const std::string temp = dir.File(".QUORIN.DAT.tmp0123456789ab");
    // For 2000 records of 60 bytes the hidden file holds 120008 zero bytes.
    if (c.tempRecords > 0) WriteFile(temp, std::string(c.tempRecords * 60 + 8, '\0'));
    WriterProcess writer(dir.Path(), {});
    ASSERT_TRUE(WaitStarted(dir)) << ReadFile(dir.File("stderr.txt"));
    // The start keeps a leftover file's record count; with none it creates 1000000 records, so
    // 60000008 bytes and pointer 999999.
    const int64_t records = c.tempRecords > 0 ? c.tempRecords : 1000000;
    EXPECT_EQ(FileSize(dir.File("QUORIN.DAT")), records * 60 + 8);
    EXPECT_EQ(PointerValue(dir.File("QUORIN.PEK")), records - 1);
    // The hidden file is gone after start, whether it was taken over or removed.
    EXPECT_FALSE(std::filesystem::exists(temp));
    writer.Signal(SIGTERM);
    ASSERT_EQ(writer.WaitExit(), 0) << ReadFile(dir.File("stderr.txt"));
    const std::string xmlText = ReadFile(dir.File("QUORIN.XML"));
    EXPECT_NE(xmlText.find("<Mystery>kept</Mystery>"), std::string::npos) << xmlText;
    EXPECT_NE(xmlText.find("<ChannelName>Prepared</ChannelName>"), std::string::npos) << xmlText;
    EXPECT_NE(xmlText.find("<RecordSize>60</RecordSize>"), std::string::npos) << xmlText;
  }
}

// A data or pointer file without the other is damage: the writer refuses to
// start and leaves the files as they are.
TEST(WriterProgram, AStoreFileWithoutItsPartnerIsRefused) {
  // Each round creates only one of the two store files, 608 bytes of 0x01, beside valid settings.
  for (const char* lone : {"QUORIN.PEK", "QUORIN.DAT"}) {
    SCOPED_TRACE(lone);
    TempDir dir;
    const std::string xmlText =
        "<QuorinRoot><DatFile><RecordSize>60</RecordSize></DatFile></QuorinRoot>";
    WriteFile(dir.File("QUORIN.XML"), xmlText);
    WriteFile(dir.File(lone), std::string(8 + 60 * 10, '\x01'));
    WriterProcess writer(dir.Path(), {});
    const auto rc = writer.WaitExit();
    ASSERT_TRUE(rc.has_value());
    // Exit code 1 and the missing-files message; both files must stay unchanged.
    EXPECT_EQ(*rc, 1);
    EXPECT_NE(ReadFile(dir.File("stderr.txt")).find("These Quorin files does not exist in"),
              std::string::npos)
        << ReadFile(dir.File("stderr.txt"));
    EXPECT_EQ(ReadFile(dir.File("QUORIN.XML")), xmlText);
    EXPECT_EQ(ReadFile(dir.File(lone)), std::string(8 + 60 * 10, '\x01'));
  }
}

}  // namespace
}  // namespace quorin
