/*
 * Tests the atomic file writers and their housekeeping of temporary files, and the xml loader's
 * limits. Each writer goes through a temporary beside the target; the tests check that
 * WriteNewFileAtomic never replaces a file, that a replaced file keeps its mode, group or no group
 * bits, that WritePrivateFileAtomic creates its temporaries with kPrivateFileMode, that links are
 * followed, and that every failing step closes and removes its temporary. Injected file systems,
 * TempModeRecorder and FaultyFileSystem, record or break single calls.
 */
#include "common/fileio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "common/testsupport/faulty_filesystem.h"
#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"

namespace quorin {
namespace {

using testing::FaultyFileSystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Op = FaultyFileSystem::Op;

int ModeOf(const std::string& path) {
  struct stat st {};
  // lstat examines a link itself rather than the file it names; the mask keeps the permission and
  // special bits.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

TEST(FileIo, NewFileAtomicNeverReplacesAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.File("A.TXT");
  // Starting true shows that the successful write clears exists.
  bool exists = true;
  std::string errorText;
  ASSERT_TRUE(WriteNewFileAtomic(path, "first", exists, errorText)) << errorText;
  EXPECT_FALSE(exists);
  EXPECT_FALSE(WriteNewFileAtomic(path, "second", exists, errorText));
  EXPECT_TRUE(exists);
  EXPECT_EQ(ReadFile(path), "first");
  // A missing directory is a failure, not an existing file, so exists stays false.
  EXPECT_FALSE(WriteNewFileAtomic(dir.File("missing/B.TXT"), "x", exists, errorText));
  EXPECT_FALSE(exists);
  EXPECT_FALSE(errorText.empty());
  int entries = 0;
  // Only A.TXT remains: neither the written nor the failing calls left a temporary behind.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(FileIo, AtomicWriteKeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  const std::string path = dir.File("QUORIN.XML");
  for (int mode : {0600, 0640, 0604}) {
    WriteFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    std::string err;
    ASSERT_TRUE(WriteFileAtomic(path, "new", err)) << err;
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ModeOf(path), mode);
  }
}

// The modes the temporary files beside a target were created with.
struct TempModeRecorder : PosixFileSystem {
  std::vector<int> Modes;
  int Open(const std::string& path, int flags, int mode) override {
    // Records only creating opens of names holding ".tmp", the temporaries, and passes every call
    // on to the real file system.
    if ((flags & O_CREAT) && path.find(".tmp") != std::string::npos) Modes.push_back(mode);
    return PosixFileSystem::Open(path, flags, mode);
  }
};

// A file holding passwords is never readable by others, not even for the
// moment between creating its temporary file and setting its mode: a
// descriptor opened then would read everything written after.
TEST(FileIo, PrivateWriteCreatesOwnerOnlyFilesAndKeepsTheModeOfAnOldOne) {
  // A fixed mask of 022 keeps the expected modes independent of the caller's; the old mask is
  // restored at the end.
  const mode_t oldMask = ::umask(022);
  struct Case {
    int oldMode;  // -1: no file yet
    int mode;
  };
  // A new file gets 0600 and an old file's mode is kept, even 0644, while the temporary is always
  // created with kPrivateFileMode.
  for (const Case c : {Case{-1, 0600}, Case{0640, 0640}, Case{0644, 0644}, Case{0600, 0600}}) {
    SCOPED_TRACE(c.oldMode);
    TempDir dir;
    const std::string path = dir.File("QUORIN.XML");
    if (c.oldMode >= 0) {
      WriteFile(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.oldMode)), 0);
    }
    TempModeRecorder fs;
    std::string err;
    ASSERT_TRUE(WritePrivateFileAtomic(path, "new", err, fs)) << err;
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ModeOf(path), c.mode);
    EXPECT_EQ(fs.Modes, std::vector<int>{kPrivateFileMode});
  }
  // Other files stay readable by all; one that is there is replaced
  // through a private temporary all the same.
  TempDir dir;
  TempModeRecorder fs;
  std::string err;
  ASSERT_TRUE(WriteFileAtomic(dir.File("A.CSV"), "new", err, fs)) << err;
  EXPECT_EQ(ModeOf(dir.File("A.CSV")), 0644);
  ASSERT_TRUE(WriteFileAtomic(dir.File("A.CSV"), "newer", err, fs)) << err;
  EXPECT_EQ(ModeOf(dir.File("A.CSV")), 0644);
  // Creating A.CSV opened its temporary with 0644; replacing it used kPrivateFileMode, and the
  // final mode is still 0644.
  EXPECT_EQ(fs.Modes, (std::vector<int>{0644, kPrivateFileMode}));
  ::umask(oldMask);
}

// A site gives the settings file a readers' group and mode 0640. A save by
// a user who may not give the new file that group never hands the mode to
// the user's own group: the file becomes its owner's alone, and the note
// says so. One who is in the group keeps it, whoever owned the file.
TEST(FileIo, PrivateWriteKeepsTheGroupOrNoGroupBitsAtAll) {
  // Root is needed to chown the files and to run the write as another user.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: a child saves as a plain user a file of a group it is not in";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kOwnGroup = 65534;
  constexpr gid_t kReaders = 4242;
  struct Case {
    const char* name;
    uid_t fileOwner;
    bool inReaders;
    int mode;
    gid_t group;
    bool noted;
  };
  for (const Case c :
       {Case{"not in the group", kUser, false, 0600, kOwnGroup, true},
        Case{"in the group", kUser, true, 0640, kReaders, false},
        Case{"in the group, file of another owner", 0, true, 0640, kReaders, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The directory belongs to the user so that the child can create its temporary there.
    ASSERT_EQ(::chown(dir.Path().c_str(), kUser, kOwnGroup), 0);
    const std::string path = dir.File("QUORIN.XML");
    WriteFile(path, "<old password/>");
    // The old file gets the readers' group and 0640, the setup the comment above describes.
    ASSERT_EQ(::chown(path.c_str(), c.fileOwner, kReaders), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::string note;
    const std::vector<gid_t> groups =
        c.inReaders ? std::vector<gid_t>{kReaders} : std::vector<gid_t>{};
    // RunAsUser runs the lambda as kUser with these supplementary groups and hands its string back
    // in note; a failed write returns its error instead, and the "stale" start shows that the
    // writer clears the note when the group is kept.
    ASSERT_TRUE(testing::RunAsUser(
        kUser, kOwnGroup, groups,
        [&] {
          std::string err, groupNote = "stale";
          if (!WritePrivateFileAtomic(path, "<new password/>", err, DefaultFileSystem(),
                                      &groupNote))
            return "failed: " + err;
          return groupNote;
        },
        note))
        << note;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(ReadFile(path), "<new password/>");
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.mode));
    EXPECT_EQ(st.st_gid, c.group);
    // When the group could not be kept, the note names the file, the group and the resulting mode.
    if (c.noted) {
      EXPECT_NE(note.find(path), std::string::npos) << note;
      EXPECT_NE(note.find("group 4242"), std::string::npos) << note;
      EXPECT_NE(note.find("0600"), std::string::npos) << note;
    } else {
      EXPECT_EQ(note, "");
    }
  }
}

TEST(FileIo, AtomicWriteThroughASymbolicLinkWritesTheFileItNames) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("real"));
  const std::string target = dir.File("real/QUORIN.XML");
  WriteFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const std::string link = dir.File("QUORIN.XML");
  // A relative link, resolved from the link's own directory.
  ASSERT_EQ(::symlink("real/QUORIN.XML", link.c_str()), 0);
  std::string err;
  ASSERT_TRUE(WriteFileAtomic(link, "new", err)) << err;
  // The link stays a link; the file it names gets the content and keeps its 0600.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(ModeOf(target), 0600);
}

TEST(FileIo, AtomicWriteClosesAndRemovesItsFileWhateverFails) {
  // Write, sync, close and rename of the temporary fail in turn with EIO; each time the error
  // carries that error's text, no descriptor stays open, the old content survives and the
  // directory holds only the target.
  for (Op op : {Op::Pwrite, Op::Fsync, Op::Close, Op::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    TempDir dir;
    const std::string path = dir.File("QUORIN.XML");
    WriteFile(path, "old");
    FaultyFileSystem fs;
    fs.FailOn(op, ".QUORIN.XML.tmp", EIO);
    std::string err;
    EXPECT_FALSE(WriteFileAtomic(path, "new", err, fs));
    EXPECT_NE(err.find("Input/output error"), std::string::npos) << err;
    EXPECT_TRUE(fs.OpenFiles().empty()) << "a descriptor leaked";
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  }
}

TEST(FileIo, AStaleTemporaryFileNeverBlocksAWrite) {
  TempDir dir;
  const std::string path = dir.File("QUORIN.XML");
  // A read-only leftover named like the writer's temporary, with this process's id appended.
  WriteFile(dir.File(".QUORIN.XML.tmp" + std::to_string(::getpid())), "stale");
  ASSERT_EQ(::chmod(dir.File(".QUORIN.XML.tmp" + std::to_string(::getpid())).c_str(), 0400), 0);
  std::string err;
  ASSERT_TRUE(WriteFileAtomic(path, "new", err)) << err;
  EXPECT_EQ(ReadFile(path), "new");
  // RemoveStaleTemps then clears the leftover, leaving only the target.
  RemoveStaleTemps(path, DefaultFileSystem());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(FileIo, OnlyOldFilesOfTheTagsOwnNameAreRemovedAsStale) {
  namespace stdfs = std::filesystem;
  TempDir dir;
  std::string made;
  // made receives the path of the file CreateTaggedTemp created with the tag in its name.
  const int fd = CreateTaggedTemp(dir.Path(), "quorin-x-", 0600, made);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct Case {
    std::string Name;
    bool Old;
    bool Removed;
  };
  // Only the aged file just made is removed: a fresh one of the same form is a write in progress,
  // and uppercase digits, a suffix too long or short, no leading dot, another tag or another
  // writer's name are not the tag's files.
  const Case cases[] = {
      {made.substr(dir.Path().size()), true, true},
      {".quorin-x-a0a0a0a0a0a0", false, false},  // a write in progress
      {".quorin-x-0123456789AB", true, false},
      {".quorin-x-0123456789abc", true, false},
      {".quorin-x-0123456789a", true, false},
      {"quorin-x-0123456789ab", true, false},
      {".quorin-y-0123456789ab", true, false},
      {".report.pdf.tmp0123456789ab", true, false},  // another writer's
  };
  // Eleven minutes old counts as past kStaleTempAge for these cases.
  const auto old = stdfs::file_time_type::clock::now() - std::chrono::minutes(11);
  for (const Case& c : cases) {
    // The first case is the file made above, already on disk.
    if (c.Name != cases[0].Name) WriteFile(dir.File(c.Name), "x");
    if (c.Old) stdfs::last_write_time(dir.File(c.Name), old);
  }
  // Neither a directory nor a link of such a name is a file of ours.
  stdfs::create_directory(dir.File(".quorin-x-bbbbbbbbbbbb"));
  stdfs::last_write_time(dir.File(".quorin-x-bbbbbbbbbbbb"), old);
  WriteFile(dir.File("target"), "kept");
  stdfs::last_write_time(dir.File("target"), old);
  stdfs::create_symlink("target", dir.File(".quorin-x-cccccccccccc"));
  RemoveStaleTaggedTemps(dir.Path(), "quorin-x-", kStaleTempAge);
  for (const Case& c : cases) EXPECT_EQ(stdfs::exists(dir.File(c.Name)), !c.Removed) << c.Name;
  EXPECT_TRUE(stdfs::is_directory(dir.File(".quorin-x-bbbbbbbbbbbb")));
  EXPECT_TRUE(stdfs::is_symlink(dir.File(".quorin-x-cccccccccccc")));
  // Removal neither followed the link nor touched the file it names.
  EXPECT_EQ(ReadFile(dir.File("target")), "kept");
}

TEST(FileIo, DocumentsWithTwoRootsOrTooLargeAreRefused) {
  TempDir dir;
  pugi::xml_document doc;
  std::string err;
  // Two root elements are refused, while comments around a single root are accepted.
  EXPECT_FALSE(xml::LoadFromString(doc, "<a/><b/>", err));
  EXPECT_EQ(err, "XML parse error: more than one root element");
  EXPECT_TRUE(xml::LoadFromString(doc, "<!-- c --><a/><!-- d -->", err)) << err;

  const std::string big = dir.File("QUORIN.XML");
  WriteFile(big, "<a>");
  // truncate grows the file to one byte past kMaxDocumentBytes; the refusal names the file and the
  // limit.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(xml::kMaxDocumentBytes) + 1), 0);
  EXPECT_FALSE(xml::LoadFromFile(doc, big, err));
  EXPECT_EQ(err, big + " is too large: more than 67108864 bytes");
}

}  // namespace
}  // namespace quorin
