/*
 * Tests the reader's JSON settings store, where each channel, told apart by channel name and base
 * directory, owns one "QUORIN Setup n" key of a single document. The first load of a channel
 * writes a key from the initial values, and later loads read that key back. Older string values
 * are converted and rewritten as numbers. Malformed documents fail with a message naming the value
 * and the file, and the file is left byte for byte as it was. Saved searches and the list of other
 * channels are read from the same keys, and directory names that are no UTF-8 are matched by their
 * bytes.
 */
#include "reader/readersettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonDocument>
#include <algorithm>
#include <filesystem>

#include "common/files.h"
#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// Each test gets its own temporary settings file and a store that writes the installation date
// from a fixed clock, so nothing depends on when the test runs.
class ReaderSettingsTest : public ::testing::Test {
 protected:
  // The same path the store was built with, so tests can write or read the file directly behind
  // the store's back.
  std::string Path() const { return dir_.File("cfg/quorin/quorread.json"); }
  // Reads the whole document through the store, failing the test when it cannot be read or parsed.
  QJsonObject Document() {
    QJsonObject root;
    std::string err;
    EXPECT_TRUE(store_.ReadDocument(root, err)) << err;
    return root;
  }
  // The initial settings are a copy of current with WindowWidth 777. The first test shows that a
  // first load writes the initial values to the file while current keeps its own, and that later
  // loads read 777 back. ok is the result Load expects from the store.
  void Load(const std::string& dataDir, TReaderSettings& current, bool& existed, bool ok = true) {
    TReaderSettings initial = current;
    initial.WindowWidth = 777;
    err_.clear();
    EXPECT_EQ(store_.LoadReaderSettings("Chan", dataDir, current, initial, existed, err_), ok)
        << err_;
  }

  testing::TempDir dir_;
  FixedClock clock_{std::chrono::system_clock::from_time_t(1700000000)};
  // This is declared after dir_ and clock_ because members are built in declaration order, and
  // dir_.File needs the temporary directory to exist already.
  TReaderSettingsStore store_{dir_.File("cfg/quorin/quorread.json"), clock_};
  std::string err_;
};

TEST_F(ReaderSettingsTest, FirstOpenWritesEveryValueSecondOpenReadsThem) {
  TReaderSettings current;
  current.WindowWidth = 500;
  // This starts true so the test shows that Load sets it to false when the channel has no key yet.
  bool existed = true;
  Load("/chan/a/", current, existed);
  EXPECT_FALSE(existed);
  // This is 500, not the initial 777: on a first open, current is left as the caller had it.
  EXPECT_EQ(current.WindowWidth, 500);  // this start keeps the window's geometry
  const QJsonObject key = Document().value("QUORIN Setup 1").toObject();
  EXPECT_EQ(key.value("Base directory").toString(), "/chan/a/");
  EXPECT_EQ(key.value("Channel name").toString(), "Chan");
  EXPECT_EQ(key.value("Font name").toString(), "Courier");
  EXPECT_EQ(key.value("Font size").toInt(), 12);
  EXPECT_EQ(key.value("Font colour").toInt(), 0xFFFF);
  EXPECT_EQ(key.value("WindowWidth").toInt(), 777);
  EXPECT_EQ(key.value("StayOnTop").toBool(true), false);
  EXPECT_FALSE(key.value("First installation date").toString().isEmpty());
  // 16 is every value the store keeps for a channel, the installation date included.
  EXPECT_EQ(key.size(), 16);

  // A fresh TReaderSettings shows that the 777 comes from the file, not from the struct's
  // defaults.
  TReaderSettings second;
  Load("/chan/a/", second, existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(second.WindowWidth, 777);  // the next start uses the computed width
}

// The values stray from the defaults: a negative window position, a zero character set, and an
// AnalyzeDef byte that is no UTF-8 on its own. The round trip therefore shows that none of them is
// clamped or recoded.
TEST_F(ReaderSettingsTest, SaveAndLoadRoundTrip) {
  TReaderSettings s;
  s.FontName = "DejaVu Sans Mono";
  s.FontSize = 15;
  s.FontColor = 0x123456;
  s.CharSet = 0;
  s.FontStyle = 3;
  s.HighlightColor = 0xFFFFFF;
  s.WindowTop = -20;
  s.WindowLeft = 30;
  s.WindowWidth = 640;
  s.WindowHeight = 480;
  s.AnalyzeDef = "key\xE9";
  s.UpDownTimerInterval = 300;
  s.StayOnTop = true;
  ASSERT_TRUE(store_.SaveReaderSettings("Chan", "/chan/b/", s, err_)) << err_;
  TReaderSettings read;
  bool existed = false;
  Load("/chan/b/", read, existed);
  EXPECT_TRUE(existed);
  // The whole struct must compare equal, so every field survives a save and a load.
  EXPECT_EQ(read, s);
  // Another channel gets its own key; the first stays as it was.
  Load("/chan/c/", read, existed);
  EXPECT_FALSE(existed);
  EXPECT_TRUE(Document().contains("QUORIN Setup 2"));
}

TEST_F(ReaderSettingsTest, OlderStringValuesAreConverted) {
  TReaderSettings s;
  ASSERT_TRUE(store_.SaveReaderSettings("Chan", "/chan/a/", s, err_)) << err_;
  QJsonObject root = Document();
  QJsonObject key = root.value("QUORIN Setup 1").toObject();
  // The values are written back as strings, the way older files held them: a decimal "14" and a
  // hexadecimal "$FF" with a dollar prefix.
  key.insert("Font size", "14");
  key.insert("Font colour", "$FF");
  root.insert("QUORIN Setup 1", key);
  ASSERT_TRUE(store_.WriteDocument(root, err_));
  bool existed = false;
  Load("/chan/a/", s, existed);
  EXPECT_EQ(s.FontSize, 14);
  EXPECT_EQ(s.FontColor, 0xFFu);
  // The converted value is written back as a JSON integer, so the next load reads a number.
  EXPECT_EQ(Document().value("QUORIN Setup 1").toObject().value("Font size").toInt(), 14);
}

// Each document must make Load return false with the given text and the file's path in the
// message. Booleans, fractions, non-numeric text, numbers beyond 64 bits and non-object keys count
// as errors, and so does a document that is not a JSON object.
TEST_F(ReaderSettingsTest, BadDocumentsAreClearErrors) {
  struct Case {
    const char* document;
    const char* message;
  } cases[] = {
      {"{\"QUORIN Setup 1\": {\"Channel name\": \"Chan\", \"Base directory\": \"/chan/a/\","
       " \"Font size\": true}}",
       "Invalid data type for 'Font size'"},
      {"{\"QUORIN Setup 1\": {\"Channel name\": \"Chan\", \"Base directory\": \"/chan/a/\","
       " \"Font size\": \"big\"}}",
       "'big' is not a valid integer value for 'Font size'"},
      {"{\"QUORIN Setup 1\": {\"Channel name\": \"Chan\", \"Base directory\": \"/chan/a/\","
       " \"Character set\": 300}}",
       "Value of 'Character set' out of range"},
      // Whole numbers no 64-bit integer holds.
      {"{\"1\":{\"Character set\":9999999999999999990}}",
       "Value of 'Character set' out of range (10000000000000000000, allowed 0..255)"},
      {"{\"QUORIN Setup 1\": {\"Channel name\": \"Chan\", \"Base directory\": \"/chan/a/\","
       " \"Font style\": -1e19}}",
       "Value of 'Font style' out of range (-10000000000000000000, allowed "},
      {"{\"QUORIN Setup 1\": {\"Channel name\": \"Chan\", \"Base directory\": \"/chan/a/\","
       " \"Font size\": 9.5}}",
       "Invalid data type for 'Font size'"},
      {"{\"QUORIN Setup 1\": {\"Channel name\": \"Chan\", \"Base directory\": \"/chan/a/\","
       " \"StayOnTop\": 1}}",
       "Invalid data type for 'StayOnTop'"},
      {"{\"QUORIN Setup 1\": 5}", "Invalid data type for key 'QUORIN Setup 1'"},
      {"[1, 2]", "are no JSON object"},
      {"{\"QUORIN Setup 1\": {", "are no JSON object"},
  };
  // The directory is created so the documents can be written straight to the settings path before
  // the store has ever saved there.
  std::filesystem::create_directories(dir_.File("cfg/quorin"));
  for (const Case& c : cases) {
    WriteFile(Path(), c.document);
    TReaderSettings s;
    bool existed = false;
    // false makes Load expect the store to report failure.
    Load("/chan/a/", s, existed, false);
    EXPECT_NE(err_.find(c.message), std::string::npos) << c.document << "\n" << err_;
    EXPECT_NE(err_.find(Path()), std::string::npos) << err_;
    // The file must still hold exactly what the test wrote, so a failed load never replaces a
    // user's file with defaults.
    EXPECT_EQ(ReadFile(Path()), c.document);  // nothing written over the user's file
  }
}

TEST_F(ReaderSettingsTest, KeyLookUpAdoptionAndTheLastKey) {
  QJsonObject root;
  // Every key from 1 to kMaxSetupKeys is taken by another channel with its own directory.
  for (int n = 1; n <= kMaxSetupKeys; ++n)
    root.insert(
        QString("QUORIN Setup %1").arg(n),
        QJsonObject{{"Channel name", "Other"}, {"Base directory", QString("/other/%1/").arg(n)}});
  ASSERT_TRUE(store_.WriteDocument(root, err_));
  // With all these keys taken, the expected free key is "QUORIN Setup 198", and the next save puts
  // the new channel's directory there.
  EXPECT_EQ(TReaderSettingsStore::NextFreeSetupKey(root), "QUORIN Setup 198");
  TReaderSettings s;
  ASSERT_TRUE(store_.SaveReaderSettings("Chan", "/chan/new/", s, err_)) << err_;
  EXPECT_EQ(Document().value("QUORIN Setup 198").toObject().value("Base directory").toString(),
            "/chan/new/");
  // A key without a channel name is adopted by the channel looked up.
  QJsonObject adopt{{"QUORIN Setup 3", QJsonObject{{"Font size", 9}}}};
  // FindChannelSettingsKey writes the channel name into the object it is given, which is why adopt
  // is checked again on the next line.
  EXPECT_EQ(TReaderSettingsStore::FindChannelSettingsKey(adopt, "Mine", "/x/"), "QUORIN Setup 3");
  EXPECT_EQ(adopt.value("QUORIN Setup 3").toObject().value("Channel name").toString(), "Mine");
}

// The file holds two unnamed keys that both name "/elsewhere/". Loading "/chan/a/" takes the later
// one, with font size 16, and rewrites its base directory. The second start must then find that
// same key by name and directory rather than adopt another, so the file keeps exactly two keys.
TEST_F(ReaderSettingsTest, AnAdoptedKeyIsFoundAgainAtTheNextStart) {
  // A key without a channel name that names another directory, and one
  // adopted before the last that names the channel's: the last one is taken.
  std::filesystem::create_directories(dir_.File("cfg/quorin"));
  WriteFile(Path(), R"({"QUORIN Setup 1": {"Base directory": "/elsewhere/", "Font size": 14},
                        "QUORIN Setup 2": {"Base directory": "/elsewhere/", "Font size": 16}})");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    TReaderSettings s;
    bool existed = false;
    Load("/chan/a/", s, existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(s.FontSize, 16);
  }
  const QJsonObject root = Document();
  // No key is added: adoption reuses Setup 2 instead of creating Setup 3.
  EXPECT_EQ(root.keys(), (QStringList{"QUORIN Setup 1", "QUORIN Setup 2"}));
  EXPECT_EQ(root.value("QUORIN Setup 2").toObject().value("Base directory").toString(), "/chan/a/");
  // The one passed over keeps its directory and now has a channel name.
  EXPECT_EQ(root.value("QUORIN Setup 1").toObject().value("Base directory").toString(),
            "/elsewhere/");
}

// Channels a and b exist with their three channel files, while "gone" is saved but never created.
// Listing from a returns only b: a is the channel asking, and "gone" has no directory.
TEST_F(ReaderSettingsTest, OtherChannelsAndSavedSearches) {
  const std::string a = dir_.File("a/"), b = dir_.File("b/");
  for (const std::string& d : {a, b}) {
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    for (const char* f : {"QUORIN.XML", "QUORIN.DAT", "QUORIN.PEK"}) WriteFile(d + f, "x");
  }
  TReaderSettings s;
  for (const std::string& d : {a, b, dir_.File("gone/")})
    ASSERT_TRUE(store_.SaveReaderSettings("Chan", d, s, err_)) << err_;
  std::vector<std::string> list;
  ASSERT_TRUE(store_.ListOtherChannels(a, list, err_));
  EXPECT_EQ(list, std::vector<std::string>{b});

  QJsonObject root = Document();
  QJsonObject key = root.value("QUORIN Setup 1").toObject();
  // The three names show that saved searches are keys starting with "Search", matched without
  // regard to case, with the prefix removed. "Researched" only contains the word, so it is not
  // listed.
  key.insert("SearchAlarms", "x");
  key.insert("searchdoors", "y");
  key.insert("Researched", "z");
  root.insert("QUORIN Setup 1", key);
  ASSERT_TRUE(store_.WriteDocument(root, err_));
  std::vector<std::string> names;
  ASSERT_TRUE(store_.ListSavedSearches("Chan", a, names, err_));
  EXPECT_EQ(names, (std::vector<std::string>{"Alarms", "doors"}));
}

}  // namespace
}  // namespace quorin

namespace quorin {
namespace {

// Channel directories named in Latin-1 (0xE9, 0xE8: no UTF-8) keep their
// bytes: each has a key of its own, found again at the next open, and each
// is offered as another channel; a UTF-8 name is stored as its text alone.
TEST_F(ReaderSettingsTest, PathsThatAreNoUtf8KeepTheirBytes) {
  // e and g differ in one byte and neither is valid UTF-8, while utf8 is valid UTF-8.
  const std::string e = dir_.File("caf\xE9/"), g = dir_.File("caf\xE8/"),
                    utf8 = dir_.File("caf\xC3\xA9/");
  for (const std::string& d : {e, g, utf8}) {
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    for (const char* f : {"QUORIN.XML", "QUORIN.DAT", "QUORIN.PEK"}) WriteFile(d + f, "x");
  }
  TReaderSettings first;
  first.FontSize = 9;
  bool existed = true;
  Load(e, first, existed);
  EXPECT_FALSE(existed);
  ASSERT_TRUE(store_.SaveReaderSettings("Chan", e, first, err_)) << err_;
  TReaderSettings other;
  Load(g, other, existed);
  // Decoded as UTF-8 with replacement characters, both Latin-1 names would give the same text, so
  // only their bytes keep their keys apart.
  EXPECT_FALSE(existed) << "the second Latin-1 directory took the first one's key";
  Load(utf8, other, existed);
  EXPECT_FALSE(existed);
  // There is one key for each of the three directories.
  EXPECT_EQ(Document().size(), 3);
  // The next start finds the key by its bytes.
  TReaderSettings again;
  Load(e, again, existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(again.FontSize, 9);

  std::vector<std::string> list;
  ASSERT_TRUE(store_.ListOtherChannels(utf8, list, err_)) << err_;
  std::sort(list.begin(), list.end());
  // The list is sorted because its order is not part of the contract. Byte 0xE8 sorts before 0xE9,
  // so g comes first. utf8 is left out because it is the channel asking.
  EXPECT_EQ(list, (std::vector<std::string>{g, e}));
  // A UTF-8 path is written as before: its text, nothing beside it.
  const QJsonObject root = Document();
  for (const QString& name : root.keys()) {
    const QJsonObject key = root.value(name).toObject();
    // For a valid UTF-8 directory, the stored text converted back to UTF-8 gives the original
    // bytes, so this finds utf8's key.
    if (key.value("Base directory").toString().toStdString() == utf8) {
      EXPECT_FALSE(key.contains("Base directory bytes"));
    }
  }
}

// SaveSearch succeeds without creating the file when the channel has no key. LoadSearch of an
// unknown name also succeeds and yields empty text.
TEST_F(ReaderSettingsTest, SavedSearchesLiveInTheChannelsKey) {
  std::string text;
  // No key for the channel yet: nothing written, nothing read.
  ASSERT_TRUE(store_.SaveSearch("Chan", "/chan/a/", "Alarms", "fire;;", err_)) << err_;
  // -1 is FileSizeOfName's answer for a missing file.
  EXPECT_EQ(FileSizeOfName(Path()), -1);
  ASSERT_TRUE(store_.SaveReaderSettings("Chan", "/chan/a/", TReaderSettings{}, err_));
  ASSERT_TRUE(store_.SaveSearch("Chan", "/chan/a/", "Alarms", "fire;;", err_)) << err_;
  ASSERT_TRUE(store_.LoadSearch("Chan", "/chan/a/", "Alarms", text, err_)) << err_;
  EXPECT_EQ(text, "fire;;");
  ASSERT_TRUE(store_.LoadSearch("Chan", "/chan/a/", "Missing", text, err_)) << err_;
  EXPECT_EQ(text, "");
  std::vector<std::string> names;
  ASSERT_TRUE(store_.ListSavedSearches("Chan", "/chan/a/", names, err_));
  EXPECT_EQ(names, std::vector<std::string>{"Alarms"});
}

}  // namespace
}  // namespace quorin
