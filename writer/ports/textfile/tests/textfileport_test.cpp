#include "writer/ports/textfile/textfileport.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <utility>

#include "common/text.h"
#include "writer/ports/portstate.h"
#include "writer/ports/tests/net_helpers.h"
#include "writer/ports/tests/state_helpers.h"

namespace quorin {
namespace {

using testing::HeldIntake;
using testing::LineSink;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(TextFilePattern, MatchesIgnoringCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"noext", "*.*", true},           {"a.txt", "*.TXT", true}, {"ABC", "a?c", true},
      {"a.txt.bak", "*.txt", false},    {"x", "*", true},         {"log1.txt", "log?.txt", true},
      {"log12.txt", "log?.txt", false}, {"aXbXc", "a*b*c", true}, {"ab", "a*b*c", false},
      {"report", "REPORT", true},       {"", "*", true},          {"a", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesFilePattern(c.name, c.pattern), c.match) << c.name << " / " << c.pattern;
}

// Against the C library's matcher, ignoring case, over names and patterns
// made of a few letters and the wildcards themselves: a "*" or "?" of the
// pattern is a wildcard also where the name holds one. Only "*.*" differs:
// it matches every name, also one without a dot.
TEST(TextFilePattern, AgreesWithFnmatchAlsoWhereNamesHoldWildcards) {
  const struct {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"x*yz", "x*z", true},      {"a*b.log", "a*.log", true},
      {"a*b.log", "*.log", true}, {"a?b", "a*", true},
      {"*", "?", true},           {"**", "*?*", true},
      {"noext", "*.*", true},     {"AB*", "a?*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesFilePattern(c.name, c.pattern), c.match) << c.name << " / " << c.pattern;

  std::mt19937 random(20240601);
  const std::string alphabet = "aAbB.*?";
  const auto make = [&](std::size_t maxLength) {
    std::string text(random() % (maxLength + 1), ' ');
    for (char& ch : text) ch = alphabet[random() % alphabet.size()];
    return text;
  };
  int matched = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::string name = make(8);
    const std::string pattern = make(6);
    const bool expected =
        pattern == "*.*" || ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    matched += expected;
    ASSERT_EQ(MatchesFilePattern(name, pattern), expected) << name << " / " << pattern;
  }
  EXPECT_GT(matched, 1000);
}

TEST(TextFileSpec, BackslashesAndRelativePaths) {
  TFileSpec s = SplitFileSpec("C:\\in\\*.TXT", "/chan/");
  EXPECT_EQ(s.Dir, "/chan/C:/in/");
  EXPECT_EQ(s.Pattern, "*.TXT");
  s = SplitFileSpec("/data/drop/", "/chan/");
  EXPECT_EQ(s.Dir, "/data/drop/");
  EXPECT_EQ(s.Pattern, "*.*");
  s = SplitFileSpec("in.txt", "/Chan/Dir/");
  EXPECT_EQ(s.Dir, "/Chan/Dir/");
  EXPECT_EQ(s.Pattern, "in.txt");
}

std::vector<std::string> NamesUnder(const std::vector<TFoundFile>& files, const std::string& dir) {
  std::vector<std::string> names;
  for (const TFoundFile& f : files) names.push_back(f.Path.substr(dir.size()));
  return names;
}

TEST(TextFileSearch, NameOrderRegularFilesOnlyAndEachDirectoryOnce) {
  TempDir dir;
  const std::string in = dir.File("in/");
  ::mkdir(in.c_str(), 0755);
  ::mkdir((in + "sub").c_str(), 0755);
  for (const char* name :
       {"c.txt", "A.TXT", "b.log", ".hidden", "sub/z.txt", "name with blanks", "bad\xff\xfe.txt"})
    WriteFile(in + name, "x\n");
  ASSERT_EQ(::mkfifo((in + "fifo").c_str(), 0600), 0);
  // A link back up: the directory is searched once.
  ASSERT_EQ(::symlink(in.c_str(), (in + "sub/loop").c_str()), 0);
  std::string error;
  auto files = FindTextFiles({in, "*.*"}, false, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(NamesUnder(files, in), (std::vector<std::string>{"A.TXT", "b.log", "bad\xff\xfe.txt",
                                                             "c.txt", "name with blanks"}));
  files = FindTextFiles({in, "*.*"}, true, error);
  EXPECT_EQ(NamesUnder(files, in),
            (std::vector<std::string>{"A.TXT", "b.log", "bad\xff\xfe.txt", "c.txt",
                                      "name with blanks", "sub/z.txt"}));
  // A sub-directory is entered when its name matches the pattern.
  files = FindTextFiles({in, "*.txt"}, true, error);
  EXPECT_EQ(NamesUnder(files, in), (std::vector<std::string>{"A.TXT", "bad\xff\xfe.txt", "c.txt"}));
  files = FindTextFiles({dir.File("gone/"), "*.*"}, true, error);
  EXPECT_TRUE(files.empty());
  EXPECT_NE(error.find("Cannot search " + dir.File("gone/")), std::string::npos) << error;
}

class TextFilePortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = dir_.File("in/");
    ::mkdir(in_.c_str(), 0755);
    port_.FileSpec = in_;
    port_.BlockDelay = 0;
    port_.SearchInterval = 0;
    port_.BlockSize = 1000;
    sink_.Attach(port_);
    port_.OnBlock = [this](TSerI*, int32_t, bool, const char*, int32_t len) {
      blocks_.push_back(len);
    };
  }
  // One search; the status after every block's pause is kept.
  void Search(const std::function<void()>& duringPause = {}) {
    const TSerITextFile::TControl control{[] { return false; },
                                          [&](int32_t) {
                                            statuses_.push_back(port_.Status());
                                            if (duringPause) duringPause();
                                          }};
    port_.RunSearch(control);
  }
  // One search that Close ends after the first block.
  void SearchStoppedAfterOneBlock() { SearchStoppedAfterBlocks(1); }
  // One search that Close ends after that many blocks.
  void SearchStoppedAfterBlocks(int blocks) {
    int pauses = 0;
    const TSerITextFile::TControl stopAfter{[&] { return pauses >= blocks; },
                                            [&](int32_t) { ++pauses; }};
    port_.RunSearch(stopAfter);
  }
  // A port made anew with the name and settings of port_, as in a writer
  // started again: it goes on from port_'s state.
  std::unique_ptr<TSerITextFile> StartedAgain(LineSink& lines) {
    auto next = std::make_unique<TSerITextFile>(PortContextFor(dir_.Path()));
    next->SetSerIName(port_.SerIName());
    next->FileSpec = port_.FileSpec;
    next->DeleteAfterRead = port_.DeleteAfterRead;
    next->BlockSize = port_.BlockSize;
    next->BlockDelay = 0;
    lines.Attach(*next);
    return next;
  }
  // Two searches: a file is read once a search has seen it unchanged.
  void SearchTwice() {
    Search();
    Search();
  }

  TempDir dir_;
  std::string in_;
  TSerITextFile port_{PortContextFor(dir_.Path())};
  LineSink sink_;
  std::vector<int32_t> blocks_;
  std::vector<std::string> statuses_;
};

TEST_F(TextFilePortTest, BlocksOfTheBlockSizeAndTheirStatusTexts) {
  port_.BlockSize = 10;
  WriteFile(in_ + "a.txt", std::string(24, 'a') + "\n");
  SearchTwice();
  EXPECT_EQ(blocks_, (std::vector<int32_t>{10, 10, 5}));
  ASSERT_EQ(statuses_.size(), 3u);
  EXPECT_EQ(statuses_[0], "Reading " + in_ + "a.txt 10 of 25 (40.000%)");
  EXPECT_EQ(statuses_[2], "Finished reading " + in_ + "a.txt");
  EXPECT_EQ(sink_.Lines(), std::vector<std::string>{std::string(24, 'a')});
  EXPECT_EQ(port_.Status(), "Waiting for next search...");

  // A file of exactly one block ends with a read of nothing.
  blocks_.clear();
  statuses_.clear();
  port_.BlockSize = 25;
  SearchTwice();
  EXPECT_EQ(blocks_, (std::vector<int32_t>{25, 25}));
  EXPECT_EQ(statuses_.size(), 4u);
  EXPECT_EQ(statuses_.back(), "Finished reading " + in_ + "a.txt");
}

TEST_F(TextFilePortTest, StartOffsetCountsDownOrSkips) {
  port_.BlockSize = 10;
  port_.StartOffset = -25;
  WriteFile(in_ + "a.txt", "first\nsecond\n");
  SearchTwice();
  ASSERT_GE(statuses_.size(), 4u);
  EXPECT_EQ(statuses_[0], "Countdown:" + in_ + "a.txt @-15");
  EXPECT_EQ(statuses_[1], "Countdown:" + in_ + "a.txt @-5");
  EXPECT_EQ(statuses_[2], "Starting to read: " + in_ + "a.txt");
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"first", "second"}));

  statuses_.clear();
  port_.StartOffset = 100;
  Search();
  EXPECT_EQ(statuses_, std::vector<std::string>{"Finished reading " + in_ + "a.txt"});
  EXPECT_EQ(sink_.Count(), 2u);
}

TEST_F(TextFilePortTest, BlockSizeOfZeroOrLessIsTheDefaultAndAHugeOneIsCapped) {
  const struct {
    int32_t configured, used;
  } cases[] = {{0, kDefaultTextBlockSize},
               {-5, kDefaultTextBlockSize},
               {INT32_MAX, kMaxTextBlockSize},
               {4096, 4096}};
  WriteFile(in_ + "a.txt", std::string(kMaxTextBlockSize + 10, 'x'));
  for (const auto& c : cases) {
    port_.BlockSize = c.configured;
    EXPECT_EQ(port_.EffectiveBlockSize(), c.used);
  }
  port_.BlockSize = 0;
  blocks_.clear();
  ASSERT_TRUE(port_.ReadFileNow(in_ + "a.txt"));
  EXPECT_EQ(blocks_.front(), kDefaultTextBlockSize);
  port_.BlockSize = INT32_MAX;
  blocks_.clear();
  ASSERT_TRUE(port_.ReadFileNow(in_ + "a.txt"));
  EXPECT_EQ(blocks_, (std::vector<int32_t>{kMaxTextBlockSize, 10}));
}

TEST_F(TextFilePortTest, TheLastLineOfAFileEndsWithIt) {
  WriteFile(in_ + "a.txt", "one\ntwo");
  WriteFile(in_ + "b.txt", "three\n");
  SearchTwice();
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"one", "two", "three"}));
  // Without D the files are read again at every search; with C the CR LF
  // ends the last line, and nothing more comes of it.
  port_.AddCrLf = true;
  Search();
  EXPECT_EQ(sink_.Count(), 6u);
}

TEST_F(TextFilePortTest, AFileIsReadOnceASearchSawItUnchanged) {
  WriteFile(in_ + "a.txt", "one\n");
  Search();
  EXPECT_EQ(sink_.Count(), 0u);
  {
    FILE* f = std::fopen((in_ + "a.txt").c_str(), "a");
    std::fputs("two\n", f);
    std::fclose(f);
  }
  Search();
  EXPECT_EQ(sink_.Count(), 0u);
  Search();
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(TextFilePortTest, DropDirectoryEveryLineOnceAndOnlyTheReadFileDeleted) {
  port_.DeleteAfterRead = true;
  port_.BlockSize = 4;
  WriteFile(in_ + "a.txt", "one\ntwo\n");
  WriteFile(in_ + "bad \xff name", "three\n");
  Search();
  // Appended while it is read: it stays, and the rest comes next time.
  bool appended = false;
  Search([&] {
    if (appended) return;
    appended = true;
    FILE* f = std::fopen((in_ + "a.txt").c_str(), "a");
    std::fputs("four\n", f);
    std::fclose(f);
  });
  EXPECT_TRUE(std::filesystem::exists(in_ + "a.txt"));
  EXPECT_FALSE(std::filesystem::exists(in_ + "bad \xff name"));
  SearchTwice();
  EXPECT_FALSE(std::filesystem::exists(in_ + "a.txt"));
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"one", "two", "four", "three"}));
}

TEST_F(TextFilePortTest, AFileReplacedWhileReadIsNotDeleted) {
  port_.DeleteAfterRead = true;
  port_.BlockSize = 4;
  WriteFile(in_ + "a.txt", "old1\nold2\n");
  WriteFile(dir_.File("new.txt"), "new1\n");
  Search();
  bool replaced = false;
  Search([&] {
    if (replaced) return;
    replaced = true;
    std::rename(dir_.File("new.txt").c_str(), (in_ + "a.txt").c_str());
  });
  EXPECT_EQ(ReadFile(in_ + "a.txt"), "new1\n");
  SearchTwice();
  EXPECT_FALSE(std::filesystem::exists(in_ + "a.txt"));
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"old1", "old2", "new1"}));
}

TEST_F(TextFilePortTest, ReadingCutShortGoesOnWhereItStopped) {
  port_.DeleteAfterRead = true;
  port_.BlockSize = 5;
  WriteFile(in_ + "a.txt", "1111\n2222\n3333\n");
  Search();
  SearchStoppedAfterOneBlock();
  EXPECT_TRUE(std::filesystem::exists(in_ + "a.txt"));
  EXPECT_EQ(sink_.Lines(), std::vector<std::string>{"1111"});
  Search();
  EXPECT_FALSE(std::filesystem::exists(in_ + "a.txt"));
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"1111", "2222", "3333"}));
}

// Cut short inside a line (Close, or a file written on while it was read):
// the line comes whole when reading goes on, not in two pieces.
TEST_F(TextFilePortTest, ReadingCutShortInsideALineTakesTheLineAgainWhole) {
  std::vector<std::string> expected;
  for (const bool addCrLf : {false, true}) {
    SCOPED_TRACE(addCrLf ? "with C" : "without C");
    port_.DeleteAfterRead = true;
    port_.AddCrLf = addCrLf;
    port_.BlockSize = 7;
    WriteFile(in_ + "a.txt", "1111\n2222\n3333\n");
    Search();
    SearchStoppedAfterOneBlock();
    EXPECT_TRUE(std::filesystem::exists(in_ + "a.txt"));
    Search();
    // Written on while it is read, the last line unfinished when the read
    // ends: the line waits for the rest.
    port_.BlockSize = 8;
    WriteFile(in_ + "b.txt", "4444\n55");
    Search();
    bool appended = false;
    Search([&] {
      if (appended) return;
      appended = true;
      FILE* f = std::fopen((in_ + "b.txt").c_str(), "a");
      std::fputs("55\n", f);
      std::fclose(f);
    });
    SearchTwice();
    EXPECT_FALSE(std::filesystem::exists(in_ + "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(in_ + "b.txt"));
    for (const char* line : {"1111", "2222", "3333", "4444", "5555"}) expected.push_back(line);
    EXPECT_EQ(sink_.Lines(), expected);
  }
}

TEST_F(TextFilePortTest, BinaryHugeLinesAndOddFilesDoNoHarm) {
  port_.DeleteAfterRead = true;
  port_.BlockSize = 65536;
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 7 % 256);
  WriteFile(in_ + "bin.dat", binary);
  const std::string huge(3 * 1024 * 1024 + 5, 'h');
  WriteFile(in_ + "huge.txt", huge + "\nafter\n");
  ASSERT_EQ(::mkfifo((in_ + "pipe.txt").c_str(), 0600), 0);
  SearchTwice();
  // The FIFO is neither read nor deleted; nothing is written outside in/.
  EXPECT_TRUE(std::filesystem::exists(in_ + "pipe.txt"));
  EXPECT_FALSE(std::filesystem::exists(in_ + "huge.txt"));
  std::size_t hugeBytes = 0;
  const auto lines = sink_.Lines();
  for (const std::string& l : lines) {
    EXPECT_LE(l.size(), static_cast<std::size_t>(kLineCapacity));
    if (l.find_first_not_of('h') == std::string::npos) hugeBytes += l.size();
  }
  EXPECT_EQ(hugeBytes, huge.size());
  EXPECT_EQ(lines.back(), "after");
  EXPECT_EQ(testing::DirectorySnapshot(dir_.Path()).size(), 1u);
  EXPECT_EQ(testing::DirectorySnapshot(in_).size(), 1u);
}

TEST_F(TextFilePortTest, AFileThatCannotBeOpenedStaysAndIsNamed) {
  port_.DeleteAfterRead = true;
  WriteFile(in_ + "locked.txt", "secret\n");
  ASSERT_EQ(::chmod((in_ + "locked.txt").c_str(), 0), 0);
  bool bound = testing::RunBoundByFilePermissions([&] { SearchTwice(); });
  if (!bound) GTEST_SKIP() << "file permissions cannot bind this process";
  EXPECT_TRUE(std::filesystem::exists(in_ + "locked.txt"));
  EXPECT_EQ(sink_.Count(), 0u);
  EXPECT_EQ(port_.Status(),
            "Cannot open " + in_ + "locked.txt: Permission denied; waiting for next search...");
}

TEST_F(TextFilePortTest, AVanishingDirectoryIsAStatusText) {
  port_.FileSpec = dir_.File("drop/*.*");
  Search();
  EXPECT_EQ(port_.Status(), "Cannot search " + dir_.File("drop/") +
                                ": No such file or directory; waiting for next search...");
  ::mkdir(dir_.File("drop").c_str(), 0755);
  WriteFile(dir_.File("drop/x.txt"), "x\n");
  SearchTwice();
  EXPECT_EQ(sink_.Lines(), std::vector<std::string>{"x"});
  std::filesystem::remove_all(dir_.File("drop"));
  Search();
  EXPECT_NE(port_.Status().find("Cannot search"), std::string::npos);
}

// The specification is code-page text, as the settings hold it: a
// directory with letters outside ASCII is found under its UTF-8 name, and
// the statuses name it in the code page.
TEST_F(TextFilePortTest, ASpecificationWithLettersOutsideAsciiFindsItsDirectory) {
  ::mkdir(dir_.File("K\xc3\xa4lte").c_str(), 0755);
  WriteFile(dir_.File("K\xc3\xa4lte/\xc3\xa9t\xc3\xa9.txt"), "cold\n");
  port_.FileSpec = Utf8ToCp1252(dir_.File("")) + "K\xe4lte\\*.TXT";
  SearchTwice();
  EXPECT_EQ(sink_.Lines(), std::vector<std::string>{"cold"});
  EXPECT_NE(std::find(statuses_.begin(), statuses_.end(),
                      "Finished reading " + Utf8ToCp1252(dir_.File("")) + "K\xe4lte/\xe9t\xe9.txt"),
            statuses_.end());
}

// A drop directory that is the channel directory itself never reads nor
// deletes the writer's own files there.
TEST_F(TextFilePortTest, TheWritersOwnFilesInTheChannelDirectoryAreNeverInput) {
  port_.FileSpec = "*.*";
  port_.DeleteAfterRead = true;
  // Its own state file lies there too.
  port_.SetSerIName("Files");
  const auto own = {"QUORIN.XML", "QUORIN.DAT", "QUORIN.PEK", "WRIERROR.TXT", "wrierror.txt",
                    "PORT-Other.STATE", "PORT-Mail-1234ABCD.STATE",
                    // A port without a name, and a state set aside.
                    "PORT-.STATE", "PORT-Other.STATE.DAMAGED"};
  for (const char* name : own) WriteFile(dir_.File(name), std::string(name) + "\n");
  WriteFile(dir_.File("in.txt"), "dropped\n");
  SearchTwice();
  SearchTwice();
  EXPECT_EQ(sink_.Lines(), std::vector<std::string>{"dropped"});
  EXPECT_FALSE(std::filesystem::exists(dir_.File("in.txt")));
  for (const char* name : own) EXPECT_EQ(ReadFile(dir_.File(name)), std::string(name) + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir_.File(PortStateFileName("Files"))));
}

// A port made again, as by a restart of the writer, goes on where the last
// one got in a file that is still the same, and reads a file that is not
// the same from its start: another file of that name, or the same file
// written anew with the size and time it had.
TEST_F(TextFilePortTest, AStartedAgainPortGoesOnWhereTheLastOneGotInTheSameFile) {
  enum class Change { None, Replaced, RewrittenKeepingSizeAndTime };
  const struct {
    const char* what;
    // Each case has content of its own: the first port still remembers
    // where it got in the other cases' files, whose inodes new files may get.
    const char* content;
    Change change;
    const char* changed;
    std::vector<std::string> next;
  } cases[] = {
      {"the same file", "1111\n2222\n3333\n", Change::None, "", {"2222", "3333"}},
      {"another file of that name",
       "4444\n5555\n6666\n",
       Change::Replaced,
       "aaaa\nbbbb\ncccc\n",
       {"aaaa", "bbbb", "cccc"}},
      {"the same file written anew with its size and time",
       "7777\n8888\n9999\n",
       Change::RewrittenKeepingSizeAndTime,
       "xxxx\nyyyy\nzzzz\n",
       {"xxxx", "yyyy", "zzzz"}},
  };
  port_.SetSerIName("Files");
  port_.DeleteAfterRead = true;
  port_.BlockSize = 5;
  const std::string file = in_ + "a.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file, c.content);
    Search();
    SearchStoppedAfterOneBlock();
    ASSERT_EQ(sink_.Lines().back(), std::string(c.content, 4));
    if (c.change == Change::Replaced) {
      WriteFile(dir_.File("new.txt"), c.changed);
      ASSERT_EQ(std::rename(dir_.File("new.txt").c_str(), file.c_str()), 0);
    } else if (c.change == Change::RewrittenKeepingSizeAndTime) {
      struct stat before {};
      ASSERT_EQ(::stat(file.c_str(), &before), 0);
      WriteFile(file, c.changed);
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
      struct stat after {};
      ASSERT_EQ(::stat(file.c_str(), &after), 0);
      ASSERT_EQ(after.st_ino, before.st_ino);
      ASSERT_EQ(after.st_size, before.st_size);
    }
    LineSink lines;
    auto next = StartedAgain(lines);
    // A file the state names is read in the first search (the state tells
    // it is not being written); another waits for the second, as any new
    // file does.
    next->RunSearch({[] { return false; }, [](int32_t) {}});
    EXPECT_EQ(lines.Count(), c.change == Change::Replaced ? 0u : c.next.size());
    next->RunSearch({[] { return false; }, [](int32_t) {}});
    EXPECT_EQ(lines.Lines(), c.next);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

// Cut short inside a line of a later block: the bytes kept before the point
// where reading goes on come from that block and the ones before it. The
// file still holds them, so the same port, and one started again from the
// state, read on there, and every line comes once.
TEST_F(TextFilePortTest, ReadingCutShortInsideALineOfALaterBlockGoesOnWhereItStopped) {
  std::vector<std::string> all;
  std::string content;
  for (int i = 0; i < 40; ++i) {
    all.push_back("line " + std::to_string(100 + i));
    content += all.back() + "\n";
  }
  // Five blocks of 50 bytes end inside the 28th line; the 64 bytes kept
  // before it come from the fourth and the fifth block.
  const std::vector<std::string> first(all.begin(), all.begin() + 27),
      rest(all.begin() + 27, all.end());
  port_.SetSerIName("Files");
  port_.DeleteAfterRead = true;
  port_.BlockSize = 50;
  const auto linesSince = [this](std::size_t from) {
    const std::vector<std::string> lines = sink_.Lines();
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
  };
  for (const bool startedAgain : {false, true}) {
    SCOPED_TRACE(startedAgain ? "a port started again" : "the same port");
    const std::string file = in_ + (startedAgain ? "b.txt" : "a.txt");
    const std::size_t before = sink_.Count();
    WriteFile(file, content);
    Search();
    SearchStoppedAfterBlocks(5);
    ASSERT_EQ(linesSince(before), first);
    if (startedAgain) {
      LineSink lines;
      StartedAgain(lines)->RunSearch({[] { return false; }, [](int32_t) {}});
      EXPECT_EQ(lines.Lines(), rest);
    } else {
      Search();
      EXPECT_EQ(linesSince(before + first.size()), rest);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

// A file written anew in place (">": truncated, the same inode) after its
// reading was cut short is read from its first line, not from where the
// reading of its old content stopped.
TEST_F(TextFilePortTest, AFileWrittenAnewInPlaceIsReadFromItsStart) {
  std::vector<std::string> expected;
  for (const bool deleteAfterRead : {true, false}) {
    SCOPED_TRACE(deleteAfterRead ? "with D" : "without D");
    port_.DeleteAfterRead = deleteAfterRead;
    port_.BlockSize = 5;
    const std::string file = in_ + (deleteAfterRead ? "a.txt" : "b.txt");
    WriteFile(file, "1111\n2222\n3333\n");
    Search();
    SearchStoppedAfterOneBlock();
    expected.push_back("1111");
    ASSERT_EQ(sink_.Lines(), expected);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    WriteFile(file, "aaaaaa\nbbbbbb\ncccccc\n");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    SearchTwice();
    for (const char* line : {"aaaaaa", "bbbbbb", "cccccc"}) expected.push_back(line);
    EXPECT_EQ(sink_.Lines(), expected);
    EXPECT_EQ(std::filesystem::exists(file), !deleteAfterRead);
    std::filesystem::remove(file);
  }
}

// Lines the store does not have yet hold the state and the deletion back:
// a port made anew in the same run (new settings) waits for them instead of
// handing them on again; a writer started again after a kill, whose store
// never got them, has them read again. Either way every line is stored once.
TEST_F(TextFilePortTest, LinesNotStoredYetAreReadAgainOnlyByAnotherRun) {
  for (const bool sameRun : {true, false}) {
    SCOPED_TRACE(sameRun ? "same run" : "next run");
    const std::string name = sameRun ? "Same" : "Next";
    const std::string dir = in_ + name + "/";
    ::mkdir(dir.c_str(), 0755);
    WriteFile(dir + "a.txt", "1111\n2222\n3333\n");
    HeldIntake first, next;
    HeldIntake& second = sameRun ? first : next;
    const auto makePort = [&](HeldIntake& intake) {
      auto port = std::make_unique<TSerITextFile>(intake.Context(dir_.Path()));
      port->SetSerIName(name);
      port->FileSpec = dir;
      port->DeleteAfterRead = true;
      port->BlockSize = 5;
      port->BlockDelay = 0;
      intake.Attach(*port);
      return port;
    };
    {
      // The store answers the port's first two questions (the one before
      // its state is read, then its first block's) and no more; the port
      // gives up waiting for the rest and goes.
      auto port = makePort(first);
      int answers = 0;
      bool gaveUp = false;
      const TSerITextFile::TControl control{[&] { return gaveUp; },
                                            [&](int32_t ms) {
                                              if (answers < 2) {
                                                first.Answer(true);
                                                ++answers;
                                              } else if (ms > 0) {
                                                gaveUp = true;
                                              }
                                            }};
      port->RunSearch(control);
      port->RunSearch(control);
    }
    EXPECT_EQ(first.Stored(), std::vector<std::string>{"1111"});
    EXPECT_TRUE(std::filesystem::exists(dir + "a.txt"));

    auto port = makePort(second);
    port->RunSearch({[] { return false; }, [&](int32_t) { second.AnswerAll(true); }});
    std::vector<std::string> stored = first.Stored();
    if (!sameRun) {
      const std::vector<std::string> more = next.Stored();
      stored.insert(stored.end(), more.begin(), more.end());
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"1111", "2222", "3333"}));
    EXPECT_FALSE(std::filesystem::exists(dir + "a.txt"));
  }
}

// A port named "Files" of this channel that says what goes wrong in
// WRIERROR.TXT, reading in_ in blocks of 5 bytes; its statuses after each
// block are kept.
class NamedTextFilePort {
 public:
  NamedTextFilePort(const std::string& channel, const std::string& in) : port_(ContextOf(channel)) {
    port_.SetSerIName("Files");
    port_.FileSpec = in;
    port_.BlockSize = 5;
    port_.BlockDelay = 0;
    lines_.Attach(port_);
  }
  // Also the status a search ends with is kept.
  void Search() {
    port_.RunSearch(
        {[] { return false; }, [this](int32_t) { statuses_.push_back(port_.Status()); }});
    statuses_.push_back(port_.Status());
  }
  TSerITextFile& Port() { return port_; }
  std::vector<std::string> Lines() const { return lines_.Lines(); }
  std::vector<std::string> TakeStatuses() { return std::exchange(statuses_, {}); }

 private:
  static TPortContext ContextOf(const std::string& channel) {
    TPortContext context = PortContextFor(channel);
    context.ErrorLogFile = channel + "WRIERROR.TXT";
    return context;
  }
  TSerITextFile port_;
  LineSink lines_;
  std::vector<std::string> statuses_;
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A state that cannot be written down shows in every status for as long as
// it cannot, and goes to WRIERROR.TXT once: a restart would read again what
// it could not keep. A directory in place of the state file is such a
// fault for any user, root too.
TEST_F(TextFilePortTest, AStateThatCannotBeSavedStaysInTheStatusAndIsLoggedOnce) {
  NamedTextFilePort named(dir_.Path(), in_);
  WriteFile(in_ + "a.txt", "1111\n2222\n3333\n");
  named.Search();
  named.TakeStatuses();
  const std::string state = dir_.File(PortStateFileName("Files"));
  ASSERT_EQ(::mkdir(state.c_str(), 0755), 0);
  named.Search();
  EXPECT_EQ(named.Lines(), (std::vector<std::string>{"1111", "2222", "3333"}));
  const std::string why = "Unable to replace " + state;
  const auto statuses = named.TakeStatuses();
  ASSERT_GE(statuses.size(), 3u);
  for (const std::string& status : statuses)
    EXPECT_NE(status.find(why), std::string::npos) << status;
  EXPECT_EQ(statuses.front().rfind("Reading " + in_ + "a.txt 5 of 15 (33.333%); ", 0), 0u)
      << statuses.front();
  EXPECT_EQ(named.Port().Status().rfind("Waiting for next search...; " + why, 0), 0u)
      << named.Port().Status();
  named.Search();
  EXPECT_NE(named.Port().Status().find(why), std::string::npos) << named.Port().Status();
  EXPECT_EQ(Occurrences(ReadFile(dir_.File("WRIERROR.TXT")), why), 1u)
      << ReadFile(dir_.File("WRIERROR.TXT"));

  // Once it can be written again, the status says nothing more of it.
  ASSERT_EQ(::rmdir(state.c_str()), 0);
  named.Search();
  EXPECT_EQ(named.Port().Status(), "Waiting for next search...");
  EXPECT_TRUE(std::filesystem::is_regular_file(state));
}

// A state that is no state of the port (a number that is none or out of
// its range, a key missing, more bytes before the offset than it has, the
// file cut short) is set aside and said; the port reads its files from the
// start as without a state, and a file of a drop directory goes once read.
// A whole state goes on where it says, also one without the bytes before
// the offset (kept by an earlier version); one whose bytes before the
// offset the file does not hold is kept, and the file read from its start.
TEST_F(TextFilePortTest, ADamagedStateIsSetAsideAndTheFileReadFromItsStart) {
  const std::vector<std::string> all = {"1111", "2222", "3333"};
  const std::vector<std::string> rest = {"2222", "3333"};
  const struct {
    const char* what;
    testing::TStateDamage damage;
    std::vector<std::string> lines;
    bool setAside;
  } cases[] = {
      {"whole", testing::Unchanged(), rest, false},
      {"without the bytes before the offset", testing::KeyRemoved("Before"), rest, false},
      {"bytes before the offset the file does not hold",
       testing::ValueReplaced("Before", EncodePortStateValue("2222\n")), all, false},
      {"more bytes before the offset than the offset", testing::ValueReplaced("Before", "x1111%0A"),
       all, true},
      {"a negative offset", testing::ValueReplaced("Offset", "-5"), all, true},
      {"an inode that is no number", testing::ValueReplaced("Inode", "12ab"), all, true},
      {"a missing key", testing::KeyRemoved("Offset"), all, true},
      {"cut inside its last value", testing::CutBy(3), all, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(in_);
    ::mkdir(in_.c_str(), 0755);
    std::filesystem::remove(dir_.File("WRIERROR.TXT"));
    WriteFile(in_ + "a.txt", "1111\n2222\n3333\n");
    struct stat st {};
    ASSERT_EQ(::stat((in_ + "a.txt").c_str(), &st), 0);
    // Where a port of this name got to: after the first line of a.txt.
    const TPortState state(dir_.Path(), "Files", "TEXTFILE");
    std::string error;
    ASSERT_TRUE(state.Save(
        {{"File", in_ + "a.txt"},
         {"Device", std::to_string(st.st_dev)},
         {"Inode", std::to_string(st.st_ino)},
         {"Size", std::to_string(st.st_size)},
         {"Time", std::to_string(int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec)},
         {"Offset", "5"},
         {"Before", "1111\n"}},
        error))
        << error;
    const std::string damaged = c.damage(ReadFile(state.Path()));
    WriteFile(state.Path(), damaged);

    NamedTextFilePort named(dir_.Path(), in_);
    named.Port().DeleteAfterRead = true;
    named.Search();
    named.Search();
    EXPECT_EQ(named.Lines(), c.lines);
    EXPECT_FALSE(std::filesystem::exists(in_ + "a.txt")) << "read to its end, it goes";
    EXPECT_TRUE(testing::SetAsideAsExpected(c.setAside, state, damaged, dir_.File("WRIERROR.TXT")));
    // Said by the search that found it.
    const auto statuses = named.TakeStatuses();
    EXPECT_EQ(std::any_of(
                  statuses.begin(), statuses.end(),
                  [&](const std::string& status) { return testing::SaysSetAside(status, state); }),
              c.setAside)
        << ::testing::PrintToString(statuses);
  }
}

TEST_F(TextFilePortTest, OpensWhileItsWorkerRunsAndCloseEndsAPauseAtOnce) {
  port_.BlockSize = 1;
  port_.BlockDelay = 60000;
  port_.SearchInterval = 20;
  EXPECT_LT(port_.PortNo(), 0);
  WriteFile(in_ + "a.txt", "slow\n");
  std::string error;
  port_.Open(error);
  EXPECT_TRUE(port_.IsOpen());
  ASSERT_TRUE(testing::WaitUntil([&] { return !blocks_.empty(); }));
  const auto start = std::chrono::steady_clock::now();
  port_.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.Status(), "Stopped");

  TSerITextFile unset(PortContextFor(dir_.Path()));
  unset.Open(error);
  EXPECT_FALSE(unset.IsOpen());
  EXPECT_EQ(unset.Status(), "Won't open: no file specification");
}

TEST(TextFileFactory, SettingsAndTheirErrorTexts) {
  const std::vector<TPortType> types = PortTypesWith({TextFilePortType()});
  TPortContext context = PortContextFor("/tmp/");
  context.Types = &types;
  TConfigList config = {"TEXTFILE", "Files", "",    "", "13,10", "in\\*.txt", "100", "-5",
                        "10000",    "SDC",   "-30", "", "",      "",          ""};
  std::unique_ptr<TSerI> port;
  std::string error;
  ASSERT_TRUE(CreateChannel(config, port, error, context)) << error;
  auto* text = dynamic_cast<TSerITextFile*>(port.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->ParamText(), "in\\*.txt");
  EXPECT_EQ(text->BlockDelay, 0);
  EXPECT_TRUE(text->DeleteAfterRead && text->AddCrLf && text->SubDirs);
  EXPECT_EQ(text->StartOffset, -30);

  config[6] = "0";
  EXPECT_FALSE(CreateChannel(config, port, error, context));
  EXPECT_EQ(error,
            "Block size must be larger than 0 bytes\r\n\r\nError creating instance of I/O "
            "interface. \r\nType=TEXTFILE, Name=Files");
  ASSERT_NE(dynamic_cast<TSerITextFile*>(port.get()), nullptr);
  EXPECT_EQ(dynamic_cast<TSerITextFile*>(port.get())->EffectiveBlockSize(), kDefaultTextBlockSize);
  config[6] = "100";
  config[10] = "x";
  EXPECT_FALSE(CreateChannel(config, port, error, context));
  EXPECT_EQ(error.substr(0, 52), "Error converting 'x' to integer value. Start offset\r");
}

}  // namespace
}  // namespace quorin
