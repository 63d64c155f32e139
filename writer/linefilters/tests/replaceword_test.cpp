/*
 * Tests the replace-words filter and the workbook reader that feeds it. A Python script writes the
 * .XLS and .XLSX workbooks once for the whole suite into a temporary directory. The filter builds
 * one word table from its own Replace pairs and one from each sheet of its FileName. A sheet's
 * table applies only to lines of the colour groups named in the sheet's name. LX values come from
 * a map, and load problems are collected through LogError.
 */
#include "writer/linefilters/replaceword.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "common/testsupport/child_process.h"
#include "common/testsupport/test_support.h"
#include "writer/linefilters/tests/filter_test_util.h"
#include "writer/linefilters/workbook.h"
#include "writer/lx/search_pattern.h"

namespace quorin {
namespace {

using testing::Load;
using testing::ReadFile;
using testing::RunLine;
using testing::Saved;
using testing::TempDir;
using testing::WriteFile;

// Lookup upper-cases the key before searching, so a value stored as TEMP is found for "Temp". A
// missing key gives an empty string.
struct MapValues : LXValueSource {
  std::string Lookup(std::string_view key) const override {
    const auto it = values.find(UpperCaseKey(key));
    return it == values.end() ? std::string() : it->second;
  }
  static std::string UpperCaseKey(std::string_view k) {
    std::string s(k);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  std::map<std::string, std::string> values;
};

// Workbooks written by xlwt and openpyxl once for the whole suite.
class Workbooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // Debian's own interpreter, which has python3-xlwt and python3-openpyxl.
    testing::ChildOptions options;
    options.Program = "/usr/bin/python3";
    options.Args = {LINEFILTERS_TEST_DIR "/make_workbooks.py", dir_->Path()};
    options.StderrFile = dir_->File("python.txt");
    testing::ChildProcess python(options);
    // The script must exit with 0 within 60 s. Otherwise its stderr output is printed with the
    // failure.
    ASSERT_EQ(python.ExitCode(std::chrono::seconds(60)), 0) << ReadFile(dir_->File("python.txt"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  Workbooks() {
    services.LXValues = &lx;
    services.LogError = [this](const std::string& what, const std::string&,
                               const std::string& why) { logged.push_back(what + ": " + why); };
  }

  // A filter reading the named file, with an own pair.
  void LoadWith(const std::string& file, const std::string& own = "") {
    // The element carries the display name as a text node, the optional own pairs and the workbook
    // path.
    Load(filter,
         "<R>Replace words<Enabled>True</Enabled>" + own + "<FileName>" + file + "</FileName></R>");
  }

  static TempDir* dir_;
  MapValues lx;
  std::vector<std::string> logged;
  TLineFilterServices services;
  TReplaceWordFilter filter{services};
};
TempDir* Workbooks::dir_ = nullptr;

TEST_F(Workbooks, BothFormatsReadTheSameSheets) {
  for (const char* name : {"words.xls", "words.xlsx"}) {
    std::vector<TWorkbookSheet> sheets;
    std::string err;
    ASSERT_TRUE(ReadWorkbook(dir_->File(name), sheets, err)) << name << ": " << err;
    ASSERT_EQ(sheets.size(), 4u) << name;
    EXPECT_EQ(sheets[0].Name, "Words");
    EXPECT_EQ(sheets[2].Name, "Color4-9");
    ASSERT_EQ(sheets[0].Rows.size(), 6u) << name;
    // Cells keep their leading and trailing blanks when read, and the number 12 in a cell reads as
    // "12".
    EXPECT_EQ(sheets[0].Rows[1], std::make_pair(std::string("  fire "), std::string(" Fire! ")));
    EXPECT_EQ(sheets[0].Rows[3].first, "12") << name;
    // As the workbook holds them: the filter makes Windows-1252 of them.
    EXPECT_EQ(sheets[0].Rows[4],
              std::make_pair(std::string("\xC3\x84"), std::string("\xC3\x85")));
    // The fourth sheet exists but has no rows.
    EXPECT_TRUE(sheets[3].Rows.empty());
  }
}

TEST_F(Workbooks, RowsBeyondTheLimitAreNotRead) {
  for (const char* name : {"words.xls", "words.xlsx"}) {
    std::vector<TWorkbookSheet> sheets;
    std::string err;
    // The last argument caps the total rows at 7.
    EXPECT_FALSE(ReadWorkbook(dir_->File(name), sheets, err, 7)) << name;
    EXPECT_NE(err.find("more than 7 rows"), std::string::npos) << err;
    ASSERT_EQ(sheets.size(), 3u) << name;  // what came before the limit is kept
    EXPECT_EQ(sheets[0].Rows.size(), 6u);
    EXPECT_EQ(sheets[1].Rows.size(), 1u);
    // 6 rows of the first sheet and 1 of the second make up the 7 allowed. The third sheet is
    // listed but gets no rows.
    EXPECT_TRUE(sheets[2].Rows.empty());
  }
}

TEST_F(Workbooks, AnXlsCellTooLongForTheLibraryIsSaidAndXlsxReadsIt) {
  std::vector<TWorkbookSheet> sheets;
  std::string err;
  EXPECT_FALSE(ReadWorkbook(dir_->File("long.xls"), sheets, err));
  // The .XLS reader fails on a 20,000-character cell with a message that points to .XLSX, and the
  // .XLSX reader returns the whole cell.
  EXPECT_NE(err.find("more than about 16,000 characters"), std::string::npos) << err;
  EXPECT_NE(err.find(".XLSX"), std::string::npos) << err;
  sheets.clear();
  ASSERT_TRUE(ReadWorkbook(dir_->File("long.xlsx"), sheets, err)) << err;
  ASSERT_EQ(sheets.size(), 1u);
  ASSERT_EQ(sheets[0].Rows.size(), 1u);
  EXPECT_EQ(sheets[0].Rows[0].first, std::string(20000, 'L'));
}

TEST_F(Workbooks, SheetTablesApplyByColourGroup) {
  for (const char* name : {"words.xls", "words.XLSX"}) {
    const std::string file = dir_->File(name);
    // The hard link gives the .XLSX file an upper-case extension, so this case checks that the
    // reader still recognizes it.
    if (std::string(name) == "words.XLSX") ::link(dir_->File("words.xlsx").c_str(), file.c_str());
    LoadWith(file);
    EXPECT_TRUE(logged.empty()) << logged.front();
    // The four sheets give three tables, because the empty sheet gives none.
    ASSERT_EQ(filter.Tables.size(), 3u) << name;  // the empty sheet gives none
    // Row cells are trimmed, since TrimWords is on by default, so "  fire " matches "fire" and
    // gives "Fire!".
    EXPECT_EQ(RunLine(filter, "ZONE fire alarm 12 \xC4", 0, 4), "Z49 Fire! Alarm twelve \xC5");
    EXPECT_EQ(RunLine(filter, "ZONE", 0, 3), "Z3");
    // No sheet names colour group 5, so the line is left unchanged.
    EXPECT_EQ(RunLine(filter, "ZONE", 0, 5), "ZONE");
    EXPECT_EQ(RunLine(filter, "ZONE gone", 0, 9), "Z49 ");  // an empty to-text deletes
    // Spreadsheet tables are never stored.
    EXPECT_EQ(Saved(filter), "<TReplaceWordFilter>Replace words<Enabled>True</Enabled><FileName>" +
                                 file +
                                 "</FileName><TrimWords>True</TrimWords></TReplaceWordFilter>");
  }
}

TEST(ColourGroupsOfSheetName, Names) {
  struct Case {
    const char* Name;
    std::vector<int> Groups;
  } cases[] = {{"COLOR3", {3}},
               {"color1-5-7", {1, 5, 7}},
               {"Words", {}},
               {"COLOR", {}},
               {"COLOR1--5", {1}},
               {"COLORx-2", {2}},
               {"COLOR256-$10", {0, 16}},
               {"COLOR-1", {}}};
  for (const Case& c : cases) {
    const auto set = ColourGroupsOfSheetName(c.Name);
    std::vector<int> got;
    for (int i = 0; i < 256; ++i)
      if (set.test(static_cast<size_t>(i))) got.push_back(i);
    // The prefix is matched in any case, numbers are separated by '-', and pieces that are not
    // numbers are skipped. 256 gives group 0, $10 gives 16, and "COLOR-1" gives nothing.
    EXPECT_EQ(got, c.Groups) << c.Name;
  }
}

TEST_F(Workbooks, OwnTablePatterns) {
  struct Case {
    const char* From;
    const char* To;
    std::string In, Out;
  } cases[] = {
      {"ALARM", "Alarm", "alarm and ALARM", "Alarm and Alarm"},
      {"ALARM", "ALARM ALARM", "alarm!", "ALARM ALARM!"},  // never searched again
      {"a\\?;c", "-", "abc axc ac", "- - ac"},
      {"\\abc;", "X", "ABC abc", "ABC X"},
      {"x", "", "xaxbx", "ab"},
      {"\\;", "loop", "text", "text"},  // no positions: never applied
      {"\\FILE words.txt;", "y", "words.txt", "words.txt"},
      {"temp", "\\LX Temp;", "temp temp", "21.5 21.5"},
      {"hum", "\\LX hum;", "hum", "<LX HUM->\\LX hum; N/A>"},
  };
  // The key is stored upper-case because Lookup upper-cases the key it is given.
  lx.values["TEMP"] = "21.5";
  for (const Case& c : cases) {
    filter.SetTables({{c.From, c.To}});
    EXPECT_EQ(RunLine(filter, c.In), c.Out) << c.From;
  }
  // A match that would start at column 256 is not found.
  filter.SetTables({{"Z", "y"}});
  // 255 dots put Z at column 256, where no match is found. With 254 dots Z sits at column 255 and
  // is replaced.
  EXPECT_EQ(RunLine(filter, std::string(255, '.') + "Z"), std::string(255, '.') + "Z");
  EXPECT_EQ(RunLine(filter, std::string(254, '.') + "Z"), std::string(254, '.') + "y");
}

TEST_F(Workbooks, OwnTableElementTrimsOnLoadOnly) {
  Load(filter,
       "<R><Replace><From> word </From><To> W </To></Replace><Replace><From>  </From>"
       "<To>x</To></Replace><replace><From>case</From><To>y</To></replace></R>");
  ASSERT_NE(filter.OwnTable(), nullptr);
  EXPECT_EQ(filter.OwnTable()->From, std::vector<std::string>{"word"});
  EXPECT_EQ(RunLine(filter, "a word"), "a W");
  EXPECT_EQ(Saved(filter),
            "<TReplaceWordFilter>Replace words<Enabled>True</Enabled><Replace>"
            "<From>word</From><To>W</To></Replace><FileName/><TrimWords>True"
            "</TrimWords></TReplaceWordFilter>");
  filter.SetTables({{" word ", "W"}, {"", "dropped"}});  // typed blanks stay part of the pattern
  // SetTables keeps the blanks, so " word " needs a blank on both sides. "a word" has none at the
  // end, while "a word b" gives "aWb".
  EXPECT_EQ(RunLine(filter, "a word"), "a word");
  EXPECT_EQ(RunLine(filter, "a word b"), "aWb");
  Load(filter, "<R><TrimWords>False</TrimWords><Replace><From> w</From><To></To></Replace></R>");
  // With TrimWords off, " w" keeps its blank and is replaced by nothing, so "a w" becomes "a".
  EXPECT_EQ(RunLine(filter, "a w"), "a");
  Load(filter, "<R/>");
  EXPECT_FALSE(filter.HasSettings());
}

// A word table in a script no line can hold: its rows are not used, the
// first few are said one by one and the rest counted, so a long table does
// not fill the log at every load; the rows a line can hold still apply.
TEST_F(Workbooks, RowsNoLineCanHoldAreSaidFirstFewThenCounted) {
  LoadWith(dir_->File("greek.xlsx"));
  // Ten unusable rows are named one by one, and an eleventh entry counts the remaining 15.
  ASSERT_EQ(logged.size(), 11u);
  EXPECT_NE(logged[0].find("the key cell \"<U+03A9>1\""), std::string::npos) << logged[0];
  EXPECT_NE(logged[9].find("<U+03A9>10\""), std::string::npos) << logged[9];
  EXPECT_NE(logged[10].find("15 more rows"), std::string::npos) << logged[10];
  // A row that a line can hold still applies despite the rejected rows.
  EXPECT_EQ(RunLine(filter, "ALARM"), "Alarm");
}

TEST_F(Workbooks, UnreadableWorkbooksAreLoggedOnceAndGiveNoTables) {
  const std::string xls = ReadFile(dir_->File("words.xls"));
  const std::string xlsx = ReadFile(dir_->File("words.xlsx"));
  WriteFile(dir_->File("cut.xls"), xls.substr(0, xls.size() / 2));
  WriteFile(dir_->File("cut.xlsx"), xlsx.substr(0, xlsx.size() - 200));
  WriteFile(dir_->File("text.xls"), "ALARM;Alarm\r\n");
  WriteFile(dir_->File("text.xlsx"), std::string(3000, 'P'));
  WriteFile(dir_->File("words.csv"), "ALARM;Alarm\r\n");
  for (const char* name :
       {"missing.xls", "cut.xls", "cut.xlsx", "text.xls", "text.xlsx", "words.csv"}) {
    logged.clear();
    LoadWith(dir_->File(name), "<Replace><From>a</From><To>b</To></Replace>");
    EXPECT_EQ(logged.size(), 1u) << name;
    // Each unreadable file gives exactly one log entry and no sheet table, so only the own table
    // remains.
    ASSERT_EQ(filter.Tables.size(), 1u) << name;  // the own table alone
    // The own pair a→b matches "ALARM" without regard to case, which gives "bLbRM".
    EXPECT_EQ(RunLine(filter, "ALARM"), "bLbRM") << name;
  }
  // A workbook the writer may not read.
  ::link(dir_->File("words.xls").c_str(), dir_->File("locked.xls").c_str());
  ::chmod(dir_->File("locked.xls").c_str(), 0);
  logged.clear();
  ASSERT_TRUE(testing::RunBoundByFilePermissions([&] { LoadWith(dir_->File("locked.xls")); }));
  EXPECT_EQ(logged.size(), 1u);
  // This load gives no own pair, so a workbook that cannot be read leaves no tables at all.
  EXPECT_TRUE(filter.Tables.empty());
}

}  // namespace
}  // namespace quorin
