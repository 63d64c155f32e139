#include "reader/analysis.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>

#include "common/testsupport/child_process.h"
#include "reader/tests/reader_fixture.h"
#include "store/blockio.h"
#include "store/store_format.h"
#include "store/tests/helpers/test_records.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::MakeChannel;
using testing::TempDir;

std::string Key(const TKeyDef& def, std::string_view text) {
  std::array<std::string, kKeyParts> parts;
  std::string key;
  if (!BuildKey(def, text, parts, key)) return "<none>";
  for (char& c : key)
    if (c == kKeySeparator) c = '|';
  return key;
}

TKeyDef Def(std::initializer_list<int32_t> v) {
  TKeyDef d;
  auto it = v.begin();
  for (int i = 0; i < kKeyParts && it != v.end(); ++i) {
    d.KeyPos[i] = *it++;
    if (it != v.end()) d.KeyLen[i] = *it++;
  }
  return d;
}

TEST(AnalysisKey, PartsAreCutTrimmedOrTakenAsWords) {
  struct Case {
    const char* Name;
    TKeyDef Def;
    const char* Text;
    const char* Key;
  } cases[] = {
      {"first 20 characters", Def({1, 20}), "  PUMP 3 FAILED   \t  at 10:00", "PUMP 3 FAILED||"},
      {"two ranges", Def({1, 4, 6, 3}), "PUMP 003 x", "PUMP|003|"},
      {"a word from inside it, upper-cased", Def({1, 4, 8, 0}), "Pump 1 failed now",
       "Pump|FAILED|"},
      {"a word after blanks", Def({5, 0}), "abc     def", "DEF||"},
      {"no word after the position", Def({4, 0}), "abc   ", "<none>"},
      {"position beyond the text", Def({99, 3}), "short", "<none>"},
      {"part three alone makes no key", Def({0, 0, 0, 0, 1, 3}), "abc", "<none>"},
      {"parts one and two unused", Def({0, 5, 0, 5}), "anything", "<none>"},
      {"part two alone makes a key", Def({0, 0, 1, 3}), "abcdef", "|abc|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Key(c.Def, c.Text), c.Key);
  }
}

TEST(AnalysisKey, DefinitionTextRoundTrips) {
  const TKeyDef d = Def({1, 20, 25, 0});
  EXPECT_EQ(AnalyzeDefText(d), "1;20;25;0;0;0;");
  EXPECT_EQ(ParseAnalyzeDef("1;20;25;0;0;0;"), d);
  EXPECT_EQ(ParseAnalyzeDef("x;20;;-3"), Def({0, 20, 0, -3}));
}

TEST(AnalysisList, CountsIgnoringCaseKeepsFirstSpellingAndSortsTheResult) {
  TTTList list;
  list.SetKeyDef(Def({1, 5}));
  int n = 0;
  const auto add = [&](const char* text) {
    TQuorRec r;
    r.RecNo = n;
    r.Line.DateTime = 1000 + n++;
    r.Line.Text = text;
    list.AddLine(r);
  };
  for (const char* t : {"Alarm", "ALARM", "beta", "alarm", "gamma", "BETA", "zeta", "alpha"})
    add(t);
  const auto rows = list.Result(1);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].Parts, std::vector<std::string>{"Alarm"});
  EXPECT_EQ(rows[0].CountText, "3");
  EXPECT_EQ(rows[1].Parts, std::vector<std::string>{"beta"});
  // Equal counts by key in plain character order: "alpha" < "gamma" < "zeta".
  EXPECT_EQ(rows[2].Parts[0], "alpha");
  EXPECT_EQ(rows[4].Parts[0], "zeta");
  EXPECT_EQ(list.Result(4).size(), 0u);
  TTTTagDetails d;
  ASSERT_TRUE(list.DetailsOf(rows[0].Key, d));
  ASSERT_EQ(d.Occurrences.size(), 3u);
  EXPECT_EQ(d.Occurrences[0].RecNo, 3);  // newest first
  // After Clear the copy is still whole and the key is gone.
  list.Clear();
  EXPECT_FALSE(list.DetailsOf(rows[0].Key, d));
  EXPECT_EQ(d.Occurrences.size(), 3u);
}

TEST(AnalysisList, KeysFoldByTheCodePageAndKeepTheirPartsAsFirstSpelt) {
  TTTList list;
  list.SetKeyDef(Def({1, 3, 5, 3}));
  int n = 0;
  const auto add = [&](const std::string& text) {
    TQuorRec r;
    r.RecNo = n++;
    r.Line.Text = text;
    list.AddLine(r);
  };
  // Accented letters and the y with diaeresis fold as the code page says;
  // a part may hold the separator's own character.
  for (const char* t :
       {"\xE9t\xE9 a\xA4z", "\xC9T\xC9 A\xA4Z", "\xFFx  a", "\x9FX  A", "\xC9T\xC9 b"})
    add(t);
  const auto rows = list.Result(1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Parts, (std::vector<std::string>{"\xE9t\xE9", "a\xA4z"}));
  EXPECT_EQ(rows[0].CountText, "2");
  EXPECT_EQ(rows[1].Parts, (std::vector<std::string>{"\xFFx", "a"}));
  EXPECT_EQ(rows[1].CountText, "2");
  EXPECT_EQ(rows[2].Parts, (std::vector<std::string>{"\xC9T\xC9", "b"}));
  TTTTagDetails d;
  ASSERT_TRUE(
      list.DetailsOf("\xC9T\xC9\xA4"
                     "A\xA4Z\xA4",
                     d));
  EXPECT_EQ(d.Part, (std::array<std::string, kKeyParts>{"\xE9t\xE9", "a\xA4z", ""}));
  ASSERT_EQ(d.Occurrences.size(), 2u);
  EXPECT_FALSE(list.DetailsOf("\xE9t\xE9\xA4z\xA4", d));
}

TEST(AnalysisList, KeysPastTheLimitAreDroppedWhileKnownOnesKeepCounting) {
  TTTList list;
  list.SetKeyDef(Def({1, 8}));
  TQuorRec r;
  for (int k = 0; k <= kMaxKeys; ++k) {
    r.Line.Text = "K" + std::to_string(k);
    list.AddLine(r);
  }
  r.Line.Text = "k7";
  list.AddLine(r);
  EXPECT_EQ(list.KeyCount(), kMaxKeys);
  const auto rows = list.Result(2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Parts[0], "K7");
  TTTTagDetails d;
  EXPECT_FALSE(list.DetailsOf("K" + std::to_string(kMaxKeys) + "\xA4\xA4", d));
}

TEST(AnalysisList, OverflowOfOccurrencesShowsTheLimit) {
  TTTList list;
  list.SetKeyDef(Def({1, 3}));
  TQuorRec r;
  r.Line.Text = "ABC";
  for (int i = 0; i < kMaxOccurrences + 5; ++i) list.AddLine(r);
  const auto rows = list.Result(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].CountText, ">99999");
}

TEST(AnalysisGraph, ColumnsStayInsideAndOneOccurrenceDividesByNothing) {
  EXPECT_TRUE(BuildGraph({1.0, 0.5}, 0, 100).empty());
  // Wider than the graph holds: 5,001 columns, no more.
  const auto wide = BuildGraph({2.0, 1.5, 1.0}, 7000, 100);
  EXPECT_EQ(wide.size(), static_cast<std::size_t>(kGraphColumns) + 1);
  // One occurrence: no time span.
  const auto one = BuildGraph({5.0}, 10, 50);
  ASSERT_EQ(one.size(), 11u);
  for (int v : one) EXPECT_EQ(v, 0);
  // Two at the ends of four columns: the oldest in column 0, the newest in
  // every column whose boundary lies beyond it (the last).
  const auto two = BuildGraph({4.0, 0.0}, 4, 10);
  EXPECT_EQ(two, (std::vector<int>{10, 0, 0, 0, 10}));
}

// The output of a tool not ours, which must succeed.
std::string ToolOutput(const TempDir& dir, const std::string& program,
                       const std::vector<std::string>& args) {
  const testing::ToolRun r = testing::RunTool(dir, program, args);
  EXPECT_EQ(r.Code, 0) << program;
  return r.Out;
}

TScanRequest RequestFor(const TempDir& dir, int textLength, int64_t records, int64_t start) {
  TScanRequest r;
  r.DatFileName = dir.File(kDatFileName);
  r.PekFileName = dir.File(kPekFileName);
  r.RecordSize = RecordSizeOf(textLength);
  r.RecordCount = records;
  r.StartRecNo = start;
  r.FromTime = 0;
  r.ToTime = 999999.0;
  return r;
}

void Scan(TTTList& list, const TScanRequest& r) {
  list.StartScan(r);
  ASSERT_TRUE(testing::WaitUntil([&] { return !list.Running(); }, 60s));
}

// The top list against awk, sort and uniq over the same lines.
void CompareWithTools(int64_t records, int distinct) {
  TempDir dir;
  const auto line = [distinct](int64_t n) {
    TQuorLine l;
    // Few keys: skewed counts (quadratic residues); many: every key of
    // 0 .. distinct - 1, the first ones once more.
    const int64_t k = distinct < 1000 ? (n * n) % distinct : n % distinct;
    l.Text = "K" + std::to_string(k) + " payload";
    l.DateTime = 1000.0 + static_cast<double>(n) / 1000.0;
    return l;
  };
  ASSERT_TRUE(MakeChannel(dir.Path(), 20, records, records - 1, line));
  std::string text;
  for (int64_t n = 0; n < records; ++n) text += line(n).Text + "\n";
  testing::WriteFile(dir.File("lines.txt"), text);
  testing::WriteFile(dir.File("top.sh"),
                     "LC_ALL=C awk '{print $1 \"\\244\\244\"}' \"$1\" | LC_ALL=C sort | "
                     "LC_ALL=C uniq -c | LC_ALL=C sort -k1,1nr -k2,2 | head -201 | "
                     "awk '{print $1 \" \" $2}'\n");
  const std::string expected =
      ToolOutput(dir, "/bin/sh", {dir.File("top.sh"), dir.File("lines.txt")});

  TTTList list;
  list.SetKeyDef(Def({1, 0}));
  Scan(list, RequestFor(dir, 20, records, records - 1));
  EXPECT_EQ(list.RecordsAdded(), records);
  std::string got;
  for (const TResultRow& row : list.Result(1))
    got += row.CountText + " " + row.Parts[0] + "\xA4\xA4\n";
  EXPECT_EQ(got, expected);
}

TEST(AnalysisScan, TopListMatchesSortAndUniqForFewKeys) {
  CompareWithTools(20000, 7);
}

TEST(AnalysisScan, TopListMatchesSortAndUniqForManyKeys) {
  CompareWithTools(300000, 99999);
}

TEST(AnalysisScan, StopsAtTheScopeAndAtFillerRecords) {
  TempDir dir;
  // Records 0..9 are filler, 10..99 lines at times 1000 + n.
  ASSERT_TRUE(MakeChannel(dir.Path(), 30, 100, 99, [](int64_t n) {
    TQuorLine l;
    l.Text = n < 10 ? kEmptyLinePrefix + std::to_string(n) : "LINE " + std::to_string(n);
    l.DateTime = 1000.0 + static_cast<double>(n);
    return l;
  }));
  TTTList list;
  list.SetKeyDef(Def({1, 10}));
  TScanRequest r = RequestFor(dir, 30, 100, 99);
  Scan(list, r);
  EXPECT_EQ(list.RecordsAdded(), 90);  // the walk ends at the first filler record
  list.Clear();
  r.ToTime = 1089.5;  // newer ones passed over
  r.FromTime = 1080;  // the walk ends at the first older one
  Scan(list, r);
  EXPECT_EQ(list.RecordsAdded(), 10);
  EXPECT_EQ(list.KeyCount(), 10);
}

int64_t ReadPointer(const TempDir& dir, int64_t records) {
  char bytes[8] = {};
  const int pek = ::open(dir.File(kPekFileName).c_str(), O_RDONLY);
  const ssize_t n = ::pread(pek, bytes, 8, 0);
  ::close(pek);
  return PointerFromBytes(bytes, static_cast<int>(n)) % records;
}

TEST(AnalysisScan, ScanBesideAWriterCountsEveryRecordOnceAndNoneTorn) {
  TempDir dir;
  // The writer appends fewer lines than the ring holds, so it never laps it,
  // and the keys of scan and live count stay below the 99,999 a list keeps.
  constexpr int64_t kRecords = 60000;
  constexpr int kAppends = 35000;
  constexpr int kTextLength = 40;
  ASSERT_TRUE(MakeChannel(dir.Path(), kTextLength, kRecords, kRecords - 1, [](int64_t n) {
    TQuorLine l;
    l.Text = "P" + std::to_string(n);
    l.DateTime = 30000.0 + static_cast<double>(n);
    return l;
  }));
  // The writer appends at full speed while the scan walks back from where
  // it was when the scan began, round the ring's end towards what it writes.
  ChildProcess writer(testing::BuiltProgram("store/tests/store_writer_helper"),
                      {dir.Path(), "append", std::to_string(kAppends)});
  const int64_t start = ReadPointer(dir, kRecords);
  TTTList list;
  list.SetKeyDef(Def({1, kTextLength}));  // the whole text: every record its own key
  Scan(list, RequestFor(dir, kTextLength, kRecords, start));
  ASSERT_EQ(writer.ReadLine(60s), "DONE");
  const int64_t scanned = list.RecordsAdded();
  ASSERT_GT(scanned, 0);
  // Each record of the ring as the scan began is counted or left out.
  EXPECT_EQ(scanned + list.RecordsLeftOut(), kRecords);

  // The live count: what the writer wrote after the scan began, as the
  // reader receives it.
  const int64_t current = ReadPointer(dir, kRecords);
  const int64_t live = (current - start + kRecords) % kRecords;
  const int dat = ::open(dir.File(kDatFileName).c_str(), O_RDONLY);
  std::vector<char> record(RecordSizeOf(kTextLength));
  for (int64_t i = 1; i <= live; ++i) {
    const int64_t n = (start + i) % kRecords;
    ASSERT_EQ(
        ::pread(dat, record.data(), record.size(), RecordOffset(n, RecordSizeOf(kTextLength))),
        static_cast<ssize_t>(record.size()));
    TQuorRec rec;
    rec.RecNo = n;
    rec.Line.DateTime = RecordDateTime(record.data());
    rec.Line.Text.assign(RecordText(record.data(), RecordSizeOf(kTextLength)));
    list.AddLine(rec);
  }
  ::close(dat);

  // Every key once (the texts are all different: a line the scan and the
  // live count both took would count twice) and whole.
  const std::vector<TResultRow> rows = list.Result(1, kMaxKeys);
  EXPECT_EQ(static_cast<int64_t>(rows.size()), scanned + live);
  for (const TResultRow& row : rows) {
    ASSERT_EQ(row.CountText, "1") << row.Parts[0] << " counted twice";
    TTTTagDetails d;
    ASSERT_TRUE(list.DetailsOf(row.Key, d));
    const std::string& text = row.Parts[0];
    if (text[0] == 'L') {
      // Text and time belong to one line and its checksum holds: not torn.
      const auto seq = std::stoll(text.substr(1));
      EXPECT_EQ(testing::TestLine(seq).Text, text);
      EXPECT_EQ(testing::TestLine(seq).DateTime, d.Occurrences[0].DateTime);
    } else {
      EXPECT_EQ(text[0], 'P') << text;
    }
  }
}

TEST(AnalysisScan, ScanBesideAnIdleWriterCountsTheWholeRing) {
  TempDir dir;
  // A small ring: the writer's reach (a run past its pointer) spans it all.
  constexpr int64_t kRecords = 5000;
  constexpr int64_t kNewest = 1234;
  ASSERT_TRUE(MakeChannel(dir.Path(), 40, kRecords, kNewest, [](int64_t n) {
    TQuorLine l;
    l.Text = "ALM" + std::to_string(n % 7) + " ZONE " + std::to_string(n);
    l.DateTime = 30000.0 + static_cast<double>((n - kNewest - 1 + kRecords) % kRecords);
    return l;
  }));
  ChildProcess writer(testing::BuiltProgram("store/tests/store_writer_helper"),
                      {dir.Path(), "hold"});
  ASSERT_EQ(writer.ReadLine(30s), "OPEN");
  TTTList list;
  list.SetKeyDef(Def({1, 0}));
  Scan(list, RequestFor(dir, 40, kRecords, kNewest));
  EXPECT_EQ(list.RecordsAdded(), kRecords);
  EXPECT_EQ(list.RecordsLeftOut(), 0);
  std::map<std::string, std::string> counts;
  for (const TResultRow& row : list.Result(1)) counts[row.Parts[0]] = row.CountText;
  EXPECT_EQ(counts, (std::map<std::string, std::string>{{"ALM0", "715"},
                                                        {"ALM1", "715"},
                                                        {"ALM2", "714"},
                                                        {"ALM3", "714"},
                                                        {"ALM4", "714"},
                                                        {"ALM5", "714"},
                                                        {"ALM6", "714"}}));
  // A start behind the writer's pointer: what it wrote since is left out.
  list.Clear();
  Scan(list, RequestFor(dir, 40, kRecords, kNewest - 34));
  EXPECT_EQ(list.RecordsAdded(), kRecords - 34);
  EXPECT_EQ(list.RecordsLeftOut(), 34);
  writer.CloseStdin();
  EXPECT_EQ(writer.ExitCode(), 0);
}

TEST(AnalysisSave, CsvQuotesAndReadsBackWithPython) {
  TempDir dir;
  const std::vector<std::vector<std::string>> rows = {{"PUMP;3", "say \"hi\"", "5"},
                                                      {"plain", "x", ">99999"}};
  std::string err;
  ASSERT_TRUE(WriteResultCsv(dir.File("R.CSV"), rows, err)) << err;
  testing::WriteFile(dir.File("read.py"),
                     "import csv, sys\n"
                     "for row in csv.reader(open(sys.argv[1], newline='', encoding='cp1252'), "
                     "delimiter=';'):\n    print('|'.join(row))\n");
  EXPECT_EQ(ToolOutput(dir, "/usr/bin/python3", {dir.File("read.py"), dir.File("R.CSV")}),
            "PUMP;3|say \"hi\"|5\nplain|x|>99999\n");
  ASSERT_TRUE(WriteResultWorkbook(dir.File("R.XLSX"), rows, err)) << err;
  testing::WriteFile(dir.File("book.py"),
                     "import openpyxl, sys\n"
                     "wb = openpyxl.load_workbook(sys.argv[1])\n"
                     "print(wb.sheetnames)\n"
                     "for row in wb['Analyze'].iter_rows(values_only=True):\n"
                     "    print('|'.join(row))\n");
  EXPECT_EQ(ToolOutput(dir, "/usr/bin/python3", {dir.File("book.py"), dir.File("R.XLSX")}),
            "['Analyze']\nPUMP;3|say \"hi\"|5\nplain|x|>99999\n");
  // A directory under the name: reported, nothing left behind.
  ASSERT_EQ(::mkdir(dir.File("D.CSV").c_str(), 0755), 0);
  EXPECT_FALSE(WriteResultCsv(dir.File("D.CSV"), rows, err));
  EXPECT_FALSE(WriteResultWorkbook(dir.File("D.CSV"), rows, err));
  for (const auto& [name, content] : testing::DirectorySnapshot(dir.Path()))
    EXPECT_NE(name[0], '.') << name;
}

}  // namespace
}  // namespace quorin
