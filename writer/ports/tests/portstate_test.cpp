/*
 * Tests TPortState, which keeps a port's named values in one file in a directory, tagged with the
 * port's type. It covers a round trip of arbitrary bytes, plain and durable saves, refusal of a
 * file of another type, and Clear. PortStateFileName and IsPortStateFileName are checked to give
 * distinct, recognisable names, including the name a state is set aside under. Take is checked to
 * move a damaged file to SetAsidePath, report it once in a note and in the error log, and then act
 * as if there were no state. A FIFO in the file's place is reported, left where it is, and never
 * waited on.
 */
#include "writer/ports/portstate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/fileio.h"
#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

using testing::TempDir;

TEST(PortState, ValuesOfAnyBytesComeBackAsSavedAndOnlyForTheSameType) {
  TempDir dir;
  const TPortState state(dir.Path(), "Mail box", "MAIL");
  TPortStateValues values;
  std::string error;
  // A directory with no state file loads successfully with nothing in it, so "no state" is not an
  // error.
  ASSERT_TRUE(state.Load(values, error)) << error;
  EXPECT_TRUE(values.empty()) << "a port that never ran has no state";

  // The explicit length of 22 keeps the embedded NUL; CR LF, a percent sign followed by hex
  // digits, an '=' and a byte above 127 must all come back unchanged.
  const std::string bytes("line\r\nwith\0nul %41 \xE9=x", 22);
  // A key that holds '=' and an empty value must round-trip as well, so neither may be confused
  // with the line's own separator.
  ASSERT_TRUE(state.Save({{"Text", bytes}, {"Offset", "12345"}, {"a=b", ""}}, error)) << error;
  TPortStateValues back;
  ASSERT_TRUE(state.Load(back, error)) << error;
  EXPECT_EQ(back, (TPortStateValues{{"Text", bytes}, {"Offset", "12345"}, {"a=b", ""}}));

  // Durable saves replace the same file.
  ASSERT_TRUE(state.Save({{"Offset", "7"}}, error, true)) << error;
  ASSERT_TRUE(state.Load(back, error)) << error;
  // The three earlier keys are gone: a save replaces the whole set and does not merge into it.
  EXPECT_EQ(back, (TPortStateValues{{"Offset", "7"}}));

  // Same directory and port name, so the same file, but its Type line says MAIL: the FTPCLIENT
  // state refuses it and leaves the output empty.
  const TPortState other(dir.Path(), "Mail box", "FTPCLIENT");
  EXPECT_FALSE(other.Load(back, error));
  EXPECT_TRUE(back.empty());

  ASSERT_TRUE(state.Clear(error)) << error;
  // After Clear a load succeeds with no values, the same as for a port that never ran.
  ASSERT_TRUE(state.Load(back, error)) << error;
  EXPECT_TRUE(back.empty());
}

TEST(PortState, NamesAreOneFileEachAndRecognised) {
  struct Case {
    const char* port;
    const char* file;
  } cases[] = {
      {"Mailbox1", "PORT-Mailbox1.STATE"},
      {"Drop", "PORT-Drop.STATE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PortStateFileName(c.port), c.file);
    // The name made for a port is always recognised as a state file name.
    EXPECT_TRUE(IsPortStateFileName(PortStateFileName(c.port)));
  }
  // Names that must be changed to be one file name stay apart.
  EXPECT_NE(PortStateFileName("a/b"), PortStateFileName("a:b"));
  EXPECT_NE(PortStateFileName("a/b"), PortStateFileName("a_b"));
  // The lone byte E4 is not valid UTF-8; it comes out as the two-byte UTF-8 sequence C3 A4 inside
  // the name.
  EXPECT_EQ(PortStateFileName("K\xE4lte"), "PORT-K\xC3\xA4lte.STATE");
  // The store's own configuration file is not taken for a state.
  EXPECT_FALSE(IsPortStateFileName("QUORIN.XML"));
}

// Every name a state is kept or set aside under is known as one, so that no
// port takes another's state for input: also a port without a name.
TEST(PortState, EveryStateFileNameAndEverySetAsideOneIsKnown) {
  TempDir dir;
  // An empty name, one of dots only, one with a slash and one with a non-UTF-8 byte are the names
  // that must be changed before they can be a file name.
  for (const char* port : {"", "Drop", "...", "a/b", "K\xE4lte"}) {
    const TPortState state(dir.Path(), port, "QUORIN");
    for (const std::string& path : {state.Path(), state.SetAsidePath()}) {
      // Both paths begin with the directory path, so cutting that many characters off the front
      // leaves the name inside the directory.
      const std::string name = path.substr(dir.Path().size());
      EXPECT_TRUE(IsPortStateFileName(name)) << "port '" << port << "': " << name;
      // The set-aside name must differ from the state of a port literally named "Drop.STATE";
      // otherwise that port would load a damaged file as its own.
      EXPECT_NE(name, PortStateFileName("Drop.STATE")) << "no port reads a state set aside";
    }
  }
  // Near misses are refused: a shortened suffix, no dash, no "PORT-" prefix, another suffix, and
  // the configuration file.
  for (const char* other : {"PORT-.STAT", "PORT.STATE", "x.STATE", "PORT-a.DAMAGED", "QUORIN.XML"})
    EXPECT_FALSE(IsPortStateFileName(other)) << other;
}

// A state that is no state of its port is set aside and said once; the
// port goes on as without one. One that cannot be read stays.
TEST(PortState, ADamagedStateIsSetAsideAndSaid) {
  // A valid header for a TEXTFILE state; each case below damages what follows it, or the header
  // itself.
  const std::string head = "quorin port state 1\nType=TEXTFILE\n";
  const struct {
    const char* what;
    std::string text;
    const char* said;
  } cases[] = {
      {"cut inside a value", head + "Offset=12", "is cut short"},
      {"cut inside the type", "quorin port state 1\nType=TEXT", "is cut short"},
      {"empty", "", "is empty"},
      {"another format", "something else\n", "is not in a known format"},
      {"a damaged line", head + "broken\n", "holds a damaged line"},
      {"a damaged escape", head + "x=%4\n", "holds a damaged line"},
      {"another type", "quorin port state 1\nType=MAIL\nOffset=1\n", "of another type"},
      {"values the port refuses", head + "Offset=-1\n", "holds damaged values"},
      {"a missing key", head + "Other=1\n", "holds damaged values"},
      {"no values", head, "holds damaged values"},
  };
  // The port's own check on its values: Offset must be present, non-empty and not start with '-'.
  // That makes the last three cases "damaged values" rather than format errors.
  const TPortStateCheck offsetNotNegative = [](const TPortStateValues& v) {
    const auto it = v.find("Offset");
    return it != v.end() && !it->second.empty() && it->second[0] != '-';
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string log = dir.File("WRIERROR.TXT");
    const TPortState state(dir.Path(), "P", "TEXTFILE");
    testing::WriteFile(state.Path(), c.text);
    // The stale entry shows that Take empties the output whatever the file holds.
    TPortStateValues values{{"stale", "x"}};
    std::string note;
    state.Take(values, offsetNotNegative, log, "Test.Load", note);
    EXPECT_TRUE(values.empty());
    EXPECT_NE(note.find(c.said), std::string::npos) << note;
    EXPECT_NE(note.find("set aside as " + state.SetAsidePath()), std::string::npos) << note;
    EXPECT_FALSE(std::filesystem::exists(state.Path()));
    // The set-aside file keeps the damaged bytes exactly as they were.
    EXPECT_EQ(testing::ReadFile(state.SetAsidePath()), c.text);
    const std::string logged = testing::ReadFile(log);
    // The same text as the note is written to the error log.
    EXPECT_NE(logged.find(note), std::string::npos) << logged;
    // Said once: the port goes on as without a state, and saves anew.
    state.Take(values, offsetNotNegative, log, "Test.Load", note);
    EXPECT_EQ(note, "");
    EXPECT_EQ(testing::ReadFile(log), logged);
    std::string error;
    // A new save writes to the normal path again, and the next Take loads it without a note.
    ASSERT_TRUE(state.Save({{"Offset", "5"}}, error)) << error;
    state.Take(values, offsetNotNegative, log, "Test.Load", note);
    EXPECT_EQ(note, "");
    EXPECT_EQ(values, (TPortStateValues{{"Offset", "5"}}));
  }

  // Nothing to set aside when it cannot be read at all (a FIFO, never waited on).
  TempDir dir;
  const TPortState state(dir.Path(), "P", "TEXTFILE");
  ASSERT_EQ(::mkfifo(state.Path().c_str(), 0600), 0);
  TPortStateValues values;
  std::string note;
  // An empty log path: only the note is checked here.
  state.Take(values, offsetNotNegative, "", "Test.Load", note);
  EXPECT_NE(note.find("not a regular file"), std::string::npos) << note;
  // A file that cannot be read is left in place and nothing is set aside.
  EXPECT_TRUE(std::filesystem::exists(state.Path()));
  EXPECT_FALSE(std::filesystem::exists(state.SetAsidePath()));
}

TEST(PortState, ADamagedOrForeignFileIsRefusedWithoutBlocking) {
  TempDir dir;
  const TPortState state(dir.Path(), "P", "TEXTFILE");
  std::string error;
  TPortStateValues values;
  ASSERT_EQ(::mkfifo(state.Path().c_str(), 0600), 0);
  // Load must check the kind of file before reading it; opening a FIFO for reading would wait for
  // a writer.
  EXPECT_FALSE(state.Load(values, error)) << "a FIFO in its place must not block";
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  ::unlink(state.Path().c_str());

  for (const char* text : {"something else\n", "quorin port state 1\nType=TEXTFILE\nbroken\n",
                           "quorin port state 1\nType=TEXTFILE\nx=%4\n"}) {
    // Each text is refused by Load: an unknown header, a line that is no key and value, and an
    // escape with only one hex digit.
    ASSERT_TRUE(WriteFileAtomic(state.Path(), text, error)) << error;
    EXPECT_FALSE(state.Load(values, error)) << text;
    // A refused load leaves the output empty, not partly filled.
    EXPECT_TRUE(values.empty());
  }
}

}  // namespace
}  // namespace quorin
