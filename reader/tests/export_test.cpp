/*
 * Tests the reader's export: how a scope picks a stretch of ring records, the name and cell
 * helpers, record re-encoding, and whole runs in each format, read back by independent readers (a
 * Python struct decoder, openpyxl, libzip). Runs go through TExportRun directly or through
 * TExportThread in the background, and a FaultyFileSystem fails or stops chosen calls to show that
 * a failed or stopped run leaves the old target and no temporary. Merge tests join several channel
 * directories into one time-ordered output and name the ones left out with a reason. Each test
 * builds its channels in fresh temporary directories; only the count WorkbookWritesLeftBehind
 * reports outlives a run, and the last two tests drive it.
 */
#include "reader/export.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "common/testsupport/child_process.h"
#include "common/testsupport/faulty_filesystem.h"
#include "reader/tests/reader_fixture.h"
#include "reader/tests/workbook_hold.h"
#include "store/quorin_view.h"
#include "store/tests/helpers/test_records.h"

namespace quorin {
namespace {

using testing::MakeChannel;
using testing::TempDir;

using testing::RunTool;
using testing::ToolRun;

// An open channel of the fixture: 100 records "R<n>" at times 1000 + n, the
// newest at 59 (so the oldest is 60 and the stretch wraps).
struct Channel {
  // Members are built in declaration order: the directory and its files exist before View opens
  // them, and View exists before Store takes it by reference. Reversing these fields would hand
  // Store an unbuilt view.
  TempDir Dir;
  TQuorinView View;
  TReaderStore Store{View};
  // The defaults give the common ring: 100 records, the newest at 59, 20 characters of text, lines
  // from RingLine. Other tests pass their own size, newest index, text length and line maker.
  explicit Channel(int64_t count = 100, int64_t current = 59, int textLength = 20,
                   const std::function<TQuorLine(int64_t)>& line = testing::RingLine) {
    // A failed check here is recorded but construction goes on, so the test's later checks fail as
    // well rather than running on a missing channel.
    EXPECT_TRUE(MakeChannel(Dir.Path(), textLength, count, current, line));
    // The view must be set up and opened before the store or Source read its file name, record
    // size or record count.
    View.Setup(1, Dir.Path());
    std::string err;
    EXPECT_TRUE(View.Open(err)) << err;
  }
  // Builds a source whose stretch is already fixed by the caller, so the run exports exactly those
  // records. The merge tests instead give only BaseDir and let the job's scope choose.
  TExportSource Source(const TStretch& s) const {
    TExportSource src;
    src.BaseDir = Dir.Path();
    src.DatPath = View.DatFileName();
    src.RecordSize = View.RecordSize();
    src.RecordCount = View.RecordCount();
    src.Stretch = s;
    return src;
  }
};

TEST(ExportStretch, ScopesGiveTheirRecordsOrAMessage) {
  // Newest at 99 means record n holds time 1000 + n, in index order. From the anchors, lines(5, 1)
  // ends at the manual record 10 and gives 6..10; lines(5, 2) ends at the last hit 30 and gives
  // 26..30.
  Channel ch(100, 99);  // times rise from record 0 to 99
  TExportAnchors anchors;
  anchors.Now = 5000;
  anchors.ManualRecNo = 10;
  anchors.ManualTime = 1010;
  anchors.LastHitRecNo = 30;
  anchors.LastHitTime = 1030;
  anchors.HighlightTime = 1020;
  struct Case {
    const char* Name;
    TExportScope Scope;
    bool Ok;
    int64_t From, To, Count;
  };
  // A lines-back scope (Kind left at its default). LinesFrom picks the anchor, as the cases show:
  // 0 the newest record, 1 the manual position, 2 the last hit.
  const auto lines = [](int64_t back, int from) {
    TExportScope s;
    s.LinesBack = back;
    s.LinesFrom = from;
    return s;
  };
  // A time-back scope (Kind 1). TimeBackValid false stands for a field that did not parse as a
  // number, which must be refused like zero or a negative value.
  const auto timeBack = [](int64_t back, bool valid, int unit, int from) {
    TExportScope s;
    s.Kind = 1;
    s.TimeBack = back;
    s.TimeBackValid = valid;
    s.TimeUnit = unit;
    s.TimeFrom = from;
    return s;
  };
  // A period scope (Kind 2). Worked case: 1004.5..1008.5 starts at the first record at 1004.5 or
  // later (record 5 at 1005) and ends at the last at 1008.5 or earlier (record 8), 4 records.
  // 1004.2..1004.5 holds no record, so it is refused.
  const auto period = [](TDateTime a, TDateTime b) {
    TExportScope s;
    s.Kind = 2;
    s.PeriodFrom = a;
    s.PeriodTo = b;
    return s;
  };
  // For the refused cases the From, To and Count columns are placeholders; the loop checks only
  // that a message came back.
  const Case cases[] = {
      {"ten newest", lines(10, 0), true, 90, 99, 10},
      {"from the manual position", lines(5, 1), true, 6, 10, 5},
      {"from the last hit", lines(5, 2), true, 26, 30, 5},
      {"more than the ring: the whole ring", lines(1000, 0), true, 0, 99, 100},
      {"ten days up to the manual time", timeBack(10, true, 0, 1), true, 1, 11, 11},
      {"more time than the ring holds: the whole ring", timeBack(1000000, true, 0, 0), true, 0, 99,
       100},
      {"a period around the whole ring", period(-1000000, 1000000), true, 0, 99, 100},
      {"time back not a number", timeBack(-1, false, 0, 0), false, 0, 0, 0},
      {"time back zero", timeBack(0, true, 0, 0), false, 0, 0, 0},
      {"time back negative", timeBack(-3, true, 1, 0), false, 0, 0, 0},
      // A period's end is the last line of its second, not the line after it.
      {"period", period(1004.5, 1008.5), true, 5, 8, 4},
      {"period up to a line's own second", period(1004.5, 1008.0), true, 5, 8, 4},
      {"period with no line", period(1004.2, 1004.5), false, 0, 0, 0},
      {"period reversed", period(1008.5, 1004.5), false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TStretch st;
    std::string err;
    // The fourth argument is true here: the anchors belong to this channel, so the manual position
    // is used as a record number. The next test passes false.
    ASSERT_EQ(ComputeStretch(ch.Store, c.Scope, anchors, true, st, err), c.Ok) << err;
    // A refused scope must still say why, because that message is what the user sees.
    if (!c.Ok) {
      EXPECT_FALSE(err.empty());
      continue;
    }
    EXPECT_EQ(st.FromIndex, c.From);
    EXPECT_EQ(st.ToIndex, c.To);
    EXPECT_EQ(st.Count, c.Count);
  }
  // A ring that has gone round: more time than it holds is still the whole
  // ring, oldest (60) to newest (59).
  Channel wrapped;
  TStretch st;
  std::string err;
  ASSERT_TRUE(ComputeStretch(wrapped.Store, timeBack(1000000, true, 0, 0), anchors, true, st, err));
  EXPECT_EQ(st.FromIndex, 60);
  EXPECT_EQ(st.ToIndex, 59);
  EXPECT_EQ(st.Count, 100);
}

TEST(ExportStretch, AnotherChannelTakesTheManualPositionAsATime) {
  // The other channel's record 10 is at time 2010; the open channel's record
  // 10 (time 1010) falls at its record 0 by time.
  Channel other(100, 99, 20, [](int64_t n) {
    // Every time is shifted by half a unit, so no record of this channel has the manual time 1010
    // exactly.
    TQuorLine l = testing::RingLine(n);
    l.DateTime = 1000.0 + static_cast<double>(n) + 0.5;
    return l;
  });
  TExportAnchors anchors;
  anchors.ManualRecNo = 40;
  anchors.ManualTime = 1010;
  TExportScope scope;
  scope.LinesBack = 3;
  scope.LinesFrom = 1;
  TStretch st;
  std::string err;
  // With false, the manual record number 40 is ignored and the manual time 1010 picks the end: the
  // first record later than it is record 10 at 1010.5, and LinesBack 3 ends there.
  ASSERT_TRUE(ComputeStretch(other.Store, scope, anchors, false, st, err)) << err;
  EXPECT_EQ(st.ToIndex, 10);  // the first record later than 1010, not record 40
}

TEST(ExportNames, DateStampExtensionsAndPlaceholder) {
  // 10 March 2013 gives "100313": day, month, then two-digit year. That stamp is also what
  // replaces %date%.
  const TDateTime day = EncodeDateTime({2013, 3, 10, 8, 0, 0, 0});
  EXPECT_EQ(ExportDateStamp(day), "100313");
  EXPECT_EQ(ReplaceDatePlaceholder("/x/exp_%date%.txt", day), "/x/exp_100313.txt");
  // Only the part after the file name's last dot changes; the dot in the directory "a.b" is left
  // alone, and a name with no dot gets the extension appended.
  EXPECT_EQ(ChangeFileExtension("/a.b/export.tar.txt", ".ZIP"), "/a.b/export.tar.ZIP");
  EXPECT_EQ(ChangeFileExtension("/a.b/export", ".XLSX"), "/a.b/export.XLSX");
  EXPECT_EQ(FormatExtension(TExportFormat::Spreadsheet), ".XLSX");
}

TEST(ExportCells, WordsBecomeNumbersOrText) {
  struct Case {
    const char* Word;
    TCellValue::Kind Kind;
    double Value;
  } cases[] = {{"", TCellValue::Empty, 0},         {"42", TCellValue::Integer, 42},
               {"-7", TCellValue::Integer, -7},    {"3,5", TCellValue::Number, 3.5},
               {"2.25", TCellValue::Number, 2.25}, {"1,234,5", TCellValue::Text, 0},
               {"inf", TCellValue::Text, 0},       {"0x10", TCellValue::Text, 0},
               {"ALARM", TCellValue::Text, 0},     {"12:30", TCellValue::Text, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Word);
    const TCellValue v = ClassifyWord(c.Word);
    EXPECT_EQ(v.Type, c.Kind);
    if (c.Kind == TCellValue::Integer || c.Kind == TCellValue::Number) {
      EXPECT_EQ(v.Value, c.Value);
    }
  }
}

TEST(ExportRecords, ConversionToALargerSizeKeepsColourAndFlags) {
  // The larger buffer is pre-filled with 'x', so "HELLO" reads back cleanly only if the conversion
  // writes its own terminator or padding rather than leaving the old bytes.
  std::vector<char> small(140), large(200, 'x');
  EncodeRecord(small.data(), 140, 4321.5, "HELLO", 7, true);
  // Time, text, colour number and the blink bit must all land in the larger layout; the colour and
  // bits sit at the record's end, so their offsets change with the size.
  ConvertRecordSize(small.data(), 140, large.data(), 200);
  const DecodedRecord d = DecodeRecord(large.data(), 200);
  EXPECT_EQ(d.DateTime, 4321.5);
  EXPECT_EQ(d.Text, "HELLO");
  EXPECT_EQ(RecordColorNo(large.data(), 200), 7);
  EXPECT_EQ(RecordBits(large.data(), 200) & kBitsBlink, kBitsBlink);
}

// Debian's own interpreter (/usr/bin/python3) runs the checks: it has
// python3-openpyxl.

// Decodes a file of store records in Python: "time;text;colour;bits" a line.
const char* kDecodeRecords = R"(
import struct, sys
path, size = sys.argv[1], int(sys.argv[2])
data = open(path, 'rb').read()
assert len(data) % size == 0, len(data)
for i in range(0, len(data), size):
    r = data[i:i + size]
    t = struct.unpack('<d', r[:8])[0]
    text = r[8:size - 2].split(b'\0')[0].decode('cp1252')
    print('%.1f;%s;%d;%d' % (t, text, r[size - 2], r[size - 1]))
)";

TEST(ExportRun, TextAndRecordsAgreeWithThePythonDecoding) {
  Channel ch;
  TempDir out;
  TExportRun run;
  TExportJob job;
  // The stretch is from 90 to 9 with 20 records, wrapping: 90..99, then 0..9. The expected texts
  // below follow the same order.
  job.Sources = {ch.Source({90 % 100, 9, 20})};  // wraps: 90..99, 0..9
  job.Format = TExportFormat::Records;
  job.OutFileName = out.File("EXPORT.DAT");
  TExportResult r = run.Run(job);
  ASSERT_TRUE(r.Ok) << r.Text;
  EXPECT_EQ(r.Text, "Finished ok. 20 exported.");
  testing::WriteFile(out.File("decode.py"), kDecodeRecords);
  // The decoder's record size comes from the view rather than a constant, so the check follows
  // whatever size the fixture's 20-character text gives.
  const ToolRun py =
      RunTool(out, "/usr/bin/python3",
              {out.File("decode.py"), job.OutFileName, std::to_string(ch.View.RecordSize())});
  ASSERT_EQ(py.Code, 0);
  std::string expected;
  std::string expectedText;
  for (int64_t i = 0; i < 20; ++i) {
    const int64_t n = (90 + i) % 100;
    const TQuorLine l = testing::RingLine(n);
    // RingLine times are whole numbers here, so the int cast followed by ".0" matches the
    // decoder's "%.1f".
    expected += std::to_string(static_cast<int>(l.DateTime)) + ".0;" + l.Text + ";" +
                std::to_string(l.ColorNo) + ";" + std::to_string(l.Blink) + "\n";
    expectedText += l.Text + "\r\n";
  }
  EXPECT_EQ(py.Out, expected);

  // The same run object is reused with another format; the text form ends each line with CR LF.
  job.Format = TExportFormat::Text;
  job.OutFileName = out.File("EXPORT.TXT");
  r = run.Run(job);
  ASSERT_TRUE(r.Ok) << r.Text;
  EXPECT_EQ(testing::ReadFile(job.OutFileName), expectedText);

  // Newest first, LF lines, only colour group 1 and lines with "1".
  job.Format = TExportFormat::UnixText;
  // The third run reverses the order, keeps only colour group 1 and needs the term "1".
  // PrepareTerms must follow the term, since matching uses the upper-cased copies it fills. The
  // single expected line "R1" follows from the colours and texts RingLine gives these 20 records.
  job.NewestFirst = true;
  job.ColourGroupsOnly = true;
  job.VisibleGroups[1] = true;
  job.ApplySearch = true;
  job.Criteria.Terms[0] = "1";
  job.Criteria.PrepareTerms();
  r = run.Run(job);
  ASSERT_TRUE(r.Ok) << r.Text;
  EXPECT_EQ(testing::ReadFile(job.OutFileName), "R1\n");
}

const char* kReadWorkbook = R"(
import sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
for ws in wb.worksheets:
    rows = list(ws.iter_rows(values_only=True))
    print(ws.title, len(rows))
    for row in rows[:2] + rows[-1:]:
        print(repr([c for c in row if c is not None]))
)";

TEST(ExportRun, SpreadsheetReadsBackWithOpenpyxl) {
  // 30,001 lines: a full first sheet and one row on the second.
  Channel ch(30001, 30000, 40, [](int64_t n) {
    TQuorLine l;
    // 41343.5 plus n/86400: each record is one second after the previous.
    l.DateTime = 41343.5 + static_cast<double>(n) / 86400.0;  // 2013-03-10 12:00:00 + n s
    // Record 0 mixes a word, an integer, a comma decimal, a control character and a literal
    // escape-like text, so one row tests each cell kind and the workbook's escaping.
    l.Text = n == 0 ? std::string("ALARM 42 3,5 \x01odd\xE9 _x0041_") : "L " + std::to_string(n);
    return l;
  });
  TempDir out;
  TExportJob job;
  job.Sources = {ch.Source({0, 30000, 30001})};
  job.Format = TExportFormat::Spreadsheet;
  job.OutFileName = out.File("EXPORT.XLSX");
  TExportRun run;
  const TExportResult r = run.Run(job);
  ASSERT_TRUE(r.Ok) << r.Text;
  testing::WriteFile(out.File("read.py"), kReadWorkbook);
  const ToolRun py = RunTool(out, "/usr/bin/python3", {out.File("read.py"), job.OutFileName});
  ASSERT_EQ(py.Code, 0) << py.Out;
  // openpyxl shows the workbook's escapes as written: "_x0001_" is the
  // control character, "_x005F_" the underscore of a literal "_x0041_".
  EXPECT_EQ(py.Out,
            "1 30000\n"
            "[datetime.datetime(2013, 3, 10, 12, 0), 'ALARM', 42, 3.5, '_x0001_odd\xC3\xA9', "
            "'_x005F_x0041_']\n"
            "[datetime.datetime(2013, 3, 10, 12, 0, 1), 'L', 1]\n"
            "[datetime.datetime(2013, 3, 10, 20, 19, 59), 'L', 29999]\n"
            "2 1\n"
            "[datetime.datetime(2013, 3, 10, 20, 20), 'L', 30000]\n"
            "[datetime.datetime(2013, 3, 10, 20, 20), 'L', 30000]\n");
}

TEST(ExportRun, ZipHoldsTheFileUnderItsBaseName) {
  Channel ch;
  TempDir out;
  TExportJob job;
  job.Sources = {ch.Source({0, 99, 100})};
  job.OutFileName = out.File("EXPORT.TXT");
  job.Zip = true;
  job.ZipFileName = out.File("EXPORT.ZIP");
  TExportRun run;
  const TExportResult r = run.Run(job);
  ASSERT_TRUE(r.Ok) << r.Text;
  EXPECT_EQ(r.ZipError, "");
  // Read back with libzip: one entry under the base name, whose bytes (their
  // CRC checked at the end of the read) are the exported file's.
  int err = 0;
  // ZIP_CHECKCONS checks the archive's consistency on open; zip_discard as the deleter closes it
  // without writing anything back.
  const std::unique_ptr<zip_t, void (*)(zip_t*)> zip(
      zip_open(job.ZipFileName.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err), zip_discard);
  ASSERT_NE(zip, nullptr) << "libzip error " << err;
  ASSERT_EQ(zip_get_num_entries(zip.get(), 0), 1);
  EXPECT_STREQ(zip_get_name(zip.get(), 0, ZIP_FL_ENC_RAW), "EXPORT.TXT");
  // Raw name flags compare the stored entry name byte for byte.
  zip_file_t* entry = zip_fopen(zip.get(), "EXPORT.TXT", ZIP_FL_ENC_RAW);
  ASSERT_NE(entry, nullptr) << zip_strerror(zip.get());
  std::string unpacked;
  char buffer[4096];
  zip_int64_t n = 0;
  // zip_fread returns 0 at the end and a negative value on error, including a CRC mismatch found
  // at the end of the read. The check that n is 0 afterwards shows the loop ended cleanly.
  while ((n = zip_fread(entry, buffer, sizeof buffer)) > 0)
    unpacked.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(n, 0) << zip_file_strerror(entry);
  EXPECT_EQ(zip_fclose(entry), 0);
  EXPECT_EQ(unpacked, testing::ReadFile(job.OutFileName));
}

// The reader told to end while the export is packed: the packing ends at
// once, the old archive stays and no temporary is left.
TEST(ExportRun, AStopWhilePackingKeepsTheOldArchive) {
  // 30000 records, so the export and its packing take long enough for the stop to land while
  // packing.
  Channel ch(30000, 29999, 40);
  TempDir out;
  const std::string archive = out.File("EXPORT.ZIP");
  testing::WriteFile(archive, "the old archive");
  TExportJob job;
  job.Sources = {ch.Source({0, 29999, 30000})};
  job.OutFileName = out.File("EXPORT.TXT");
  job.Zip = true;
  job.ZipFileName = archive;
  testing::FaultyFileSystem fs;
  TExportRun run(fs);
  // The stop comes as the archive's temporary is made.
  fs.BeforeCall = [&](testing::FaultyFileSystem::Op op, const std::string& path) {
    // The stop is set before the filesystem opens a path holding EXPORT.ZIP, which is the
    // archive's temporary.
    if (op == testing::FaultyFileSystem::Op::Open && path.find("EXPORT.ZIP") != std::string::npos)
      run.Stop.store(true);
  };
  const TExportResult r = run.Run(job);
  // The export itself still succeeds; only the packing reports "cancelled" in ZipError. The two
  // directory entries are EXPORT.TXT and the untouched old archive.
  ASSERT_TRUE(r.Ok) << r.Text;
  EXPECT_NE(r.ZipError.find("cancelled"), std::string::npos) << r.ZipError;
  EXPECT_TRUE(testing::ReadFile(archive) == "the old archive") << "the old archive was replaced";
  EXPECT_EQ(testing::DirectorySnapshot(out.Path()).size(), 2u);
}

TEST(ExportRun, FailuresLeaveTheOldFileAndNoTemporary) {
  Channel ch;
  TempDir out;
  testing::WriteFile(out.File("OLD.TXT"), "old");
  // A directory under the target name makes the run fail before it writes anything.
  ASSERT_EQ(::mkdir(out.File("ADIR.TXT").c_str(), 0755), 0);
  TExportJob job;
  job.Sources = {ch.Source({0, 99, 100})};

  struct Case {
    const char* Name;
    std::string Target;
    std::function<void(testing::FaultyFileSystem&)> Fault;
  } cases[] = {
      {"a directory under the output name", out.File("ADIR.TXT"), nullptr},
      {"disk full", out.File("OLD.TXT"),
       [](testing::FaultyFileSystem& fs) {
         fs.FailOn(testing::FaultyFileSystem::Op::Pwrite, "OLD.TXT", ENOSPC);
       }},
      {"rename refused", out.File("OLD.TXT"),
       [](testing::FaultyFileSystem& fs) {
         fs.FailOn(testing::FaultyFileSystem::Op::Rename, "OLD.TXT", EIO);
       }},
  };
  for (const TExportFormat format : {TExportFormat::Text, TExportFormat::Spreadsheet}) {
    for (const Case& c : cases) {
      // A Fault together with a leading 'd' picks only the disk-full case, since the directory
      // case also starts with 'd' but has no fault; the spreadsheet runs skip that one case.
      if (format == TExportFormat::Spreadsheet && c.Fault && c.Name[0] == 'd') continue;
      SCOPED_TRACE(std::string(c.Name) + (format == TExportFormat::Text ? " text" : " xlsx"));
      testing::FaultyFileSystem fs;
      // Each case gets a fresh FaultyFileSystem, so a fault set for one case never carries into
      // the next.
      if (c.Fault) c.Fault(fs);
      job.Format = format;
      job.OutFileName = c.Target;
      TExportRun run(fs);
      const TExportResult r = run.Run(job);
      EXPECT_FALSE(r.Ok);
      EXPECT_EQ(r.Text.find("Finished ok"), std::string::npos) << r.Text;
      EXPECT_EQ(testing::ReadFile(out.File("OLD.TXT")), "old");
      const auto files = testing::DirectorySnapshot(out.Path());
      // The directory must hold exactly OLD.TXT, still reading "old", and ADIR.TXT after every
      // failure.
      EXPECT_EQ(files.size(), 2u);  // OLD.TXT and ADIR.TXT, no temporary
    }
  }

  // A read-only directory, with the permissions that bind root too.
  ASSERT_EQ(::chmod(out.Path().c_str(), 0555), 0);
  // Returns false when the capabilities that override file permissions cannot be dropped; the body
  // then does not run and the test is skipped.
  bool ran = testing::RunBoundByFilePermissions([&] {
    job.Format = TExportFormat::Text;
    job.OutFileName = out.File("OLD.TXT");
    TExportRun run;
    const TExportResult r = run.Run(job);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Text.find("Cannot create"), std::string::npos) << r.Text;
  });
  ::chmod(out.Path().c_str(), 0755);
  if (!ran) GTEST_SKIP() << "cannot drop the capabilities that override file permissions";
  EXPECT_EQ(testing::ReadFile(out.File("OLD.TXT")), "old");
}

TEST(ExportRun, RefusesAStoreFileAsTarget) {
  Channel ch;
  TempDir out;
  // A symbolic link in the output directory points at the store's data file; the run must see
  // through the link and refuse it like the direct path.
  ASSERT_EQ(::symlink(ch.View.DatFileName().c_str(), out.File("LINK.TXT").c_str()), 0);
  const std::string before = testing::ReadFile(ch.View.DatFileName());
  TExportJob job;
  job.Sources = {ch.Source({0, 99, 100})};
  for (const std::string& target : {ch.Dir.File("QUORIN.DAT"), out.File("LINK.TXT")}) {
    job.OutFileName = target;
    TExportRun run;
    const TExportResult r = run.Run(job);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Text.find("store file"), std::string::npos) << r.Text;
  }
  EXPECT_EQ(testing::ReadFile(ch.View.DatFileName()), before);

  // Another registered channel's store, not read by this run, is refused
  // as well and keeps its files.
  Channel other;
  const auto otherBefore = testing::DirectorySnapshot(other.Dir.Path());
  // The other channel is only registered, not exported, yet its data, pointer and description
  // files are refused as targets too.
  job.OtherChannels = {other.Dir.Path()};
  for (const char* name : {"QUORIN.DAT", "QUORIN.PEK", "QUORIN.XML"}) {
    job.OutFileName = other.Dir.Path() + name;
    TExportRun run;
    const TExportResult r = run.Run(job);
    EXPECT_FALSE(r.Ok) << name;
    EXPECT_NE(r.Text.find("store file"), std::string::npos) << r.Text;
  }
  EXPECT_EQ(testing::DirectorySnapshot(other.Dir.Path()), otherBefore);
}

TEST(ExportRun, MergeIsInTimeOrderStableAndConvertsRecords) {
  // Three channels: times interleave, with equal times between channels
  // and within one; the second has larger records.
  const auto lineOf = [](int channel) {
    // Time is 1000 + (3n + channel) / 2, rounded down. Channel 0 record 0 and channel 1 record 0
    // both give 1000, so a stable merge must put C0-0 before C1-0. Colours are channel + 1.
    return [channel](int64_t n) {
      TQuorLine l;
      l.DateTime = 1000.0 + static_cast<double>((n * 3 + channel) / 2);
      l.Text = "C" + std::to_string(channel) + "-" + std::to_string(n);
      l.ColorNo = static_cast<uint8_t>(channel + 1);
      return l;
    };
  };
  Channel a(50, 49, 20, lineOf(0));
  // The second channel has 60-character records, so the merged output uses the larger size and the
  // others are converted to it.
  Channel b(50, 49, 60, lineOf(1));
  Channel c(50, 49, 20, lineOf(2));
  TempDir out;
  TExportJob job;
  job.Merge = true;
  // 1000 lines back exceeds each ring's 50, so each whole ring is taken.
  job.Scope.LinesBack = 1000;  // each whole ring
  for (Channel* ch : {&a, &b, &c}) {
    TExportSource s;
    s.BaseDir = ch->Dir.Path();
    job.Sources.push_back(s);
  }
  TExportSource missing;
  missing.BaseDir = out.File("nothing/");
  // A directory with no store is added last; it is left out, and the 150 exported are 3 × 50 from
  // the real channels.
  job.Sources.push_back(missing);
  job.Format = TExportFormat::Records;
  job.OutFileName = out.File("MERGE.DAT");
  TExportRun run;
  const TExportResult r = run.Run(job);
  ASSERT_TRUE(r.Ok) << r.Text;
  EXPECT_EQ(r.Exported, 150);
  testing::WriteFile(out.File("decode.py"), kDecodeRecords);
  const ToolRun py =
      RunTool(out, "/usr/bin/python3",
              {out.File("decode.py"), job.OutFileName, std::to_string(RecordSizeOf(60))});
  ASSERT_EQ(py.Code, 0);
  // The expected order: all lines sorted by time, stably in channel order.
  std::vector<std::pair<double, std::string>> all;
  for (int ch = 0; ch < 3; ++ch)
    for (int64_t n = 0; n < 50; ++n) {
      const TQuorLine l = lineOf(ch)(n);
      char t[32];
      std::snprintf(t, sizeof t, "%.1f", l.DateTime);
      all.emplace_back(l.DateTime,
                       std::string(t) + ";" + l.Text + ";" + std::to_string(l.ColorNo) + ";0\n");
    }
  // stable_sort over lines gathered channel by channel keeps channel order among equal times, the
  // order the merge must match.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::string expected;
  for (const auto& e : all) expected += e.second;
  EXPECT_EQ(py.Out, expected);
  // No merge file is left beside the output.
  EXPECT_EQ(testing::DirectorySnapshot(out.Path()).count("MERGE.DAT"), 1u);
  // The three entries are the output, decode.py and the tool's captured output; any merge
  // intermediate would make a fourth.
  EXPECT_EQ(testing::DirectorySnapshot(out.Path()).size(), 3u);  // + decode.py, tool.out
}

// A merged export of the channels in dirs, the newest linesBack lines of each.
TExportJob MergeJob(const std::vector<std::string>& dirs, int64_t linesBack,
                    const std::string& outFileName) {
  // Each directory becomes a source with only BaseDir set, so the job's scope picks each channel's
  // stretch.
  TExportJob job;
  job.Merge = true;
  job.Scope.LinesBack = linesBack;
  for (const std::string& dir : dirs) {
    TExportSource s;
    s.BaseDir = dir;
    job.Sources.push_back(s);
  }
  job.OutFileName = outFileName;
  return job;
}

TEST(ExportRun, AStoreReachedUnderTwoNamesIsMergedOnce) {
  Channel a;
  TempDir out;
  const std::string alias = out.File("alias");
  ASSERT_EQ(::symlink(a.Dir.Path().c_str(), alias.c_str()), 0);
  TExportRun run;
  const TExportResult r =
      run.Run(MergeJob({a.Dir.Path(), alias + "/", a.Dir.Path()}, 1000, out.File("M.TXT")));
  ASSERT_TRUE(r.Ok) << r.Text;
  EXPECT_EQ(r.Exported, 100);
  EXPECT_TRUE(r.LeftOut.empty());
}

TEST(ExportRun, AMergeNamesTheChannelsItLeavesOutAndWritesNothingIntoThem) {
  Channel good;
  TempDir bad;
  // A channel directory that is not there, one of junk files, and one whose
  // data file is cut short.
  const std::string missing = bad.File("missing/");
  const std::string junk = bad.File("junk/");
  const std::string cut = bad.File("cut/");
  for (const std::string& dir : {junk, cut}) ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // The junk directory has the three store file names but none of the content.
  for (const char* name : {"QUORIN.XML", "QUORIN.DAT", "QUORIN.PEK"})
    testing::WriteFile(junk + name, "junk\n");
  Channel source;
  for (const char* name : {"QUORIN.XML", "QUORIN.PEK"})
    testing::WriteFile(cut + name, testing::ReadFile(source.Dir.File(name)));
  // The cut directory has a real description and pointer but only the first 1000 bytes of the data
  // file.
  testing::WriteFile(cut + "QUORIN.DAT",
                     testing::ReadFile(source.Dir.File("QUORIN.DAT")).substr(0, 1000));
  const auto before = testing::DirectorySnapshot(bad.Path());
  const auto junkBefore = testing::DirectorySnapshot(junk);
  const auto cutBefore = testing::DirectorySnapshot(cut);

  TempDir out;
  const TExportJob job = MergeJob({good.Dir.Path(), missing, junk, cut}, 10, out.File("MERGE.TXT"));
  TExportRun run;
  const TExportResult r = run.Run(job);
  ASSERT_TRUE(r.Ok) << r.Text;
  EXPECT_EQ(r.Exported, 10);
  // LeftOut follows the source order, and each entry starts with the directory and ": ", then a
  // non-empty reason.
  ASSERT_EQ(r.LeftOut.size(), 3u);
  const std::string left[] = {missing, junk, cut};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.LeftOut[i].rfind(left[i] + ": ", 0), 0u) << r.LeftOut[i];
    EXPECT_GT(r.LeftOut[i].size(), left[i].size() + 2) << "a reason is given";
  }
  // Snapshots before and after show that the merge wrote nothing into any directory it left out.
  EXPECT_EQ(testing::DirectorySnapshot(bad.Path()), before);
  EXPECT_EQ(testing::DirectorySnapshot(junk), junkBefore);
  EXPECT_EQ(testing::DirectorySnapshot(cut), cutBefore);
}

TEST(ExportRun, MergeOfThreeChannelsWrittenByThreeWriters) {
  // Three writers append the same numbered lines at once into their own
  // channels; the merge of their newest lines holds each line three times,
  // in time order.
  constexpr int kAppends = 3000;
  // Rings of 5000 hold the 3000 appended lines without wrapping over them; channel c has
  // 60-character text.
  Channel a(5000, 4999), b(5000, 4999), c(5000, 4999, 60);
  std::vector<std::unique_ptr<testing::ChildProcess>> writers;
  for (Channel* ch : {&a, &b, &c})
    writers.push_back(std::make_unique<testing::ChildProcess>(
        testing::BuiltProgram("store/tests/store_writer_helper"),
        std::vector<std::string>{ch->Dir.Path(), "append", std::to_string(kAppends)}));
  // Every writer must report DONE before the export, so the newest 3000 lines of each channel are
  // exactly what it appended.
  for (auto& w : writers) ASSERT_EQ(w->ReadLine(std::chrono::seconds(60)), "DONE");
  TempDir out;
  TExportJob job;
  job.Merge = true;
  job.Scope.LinesBack = kAppends;
  for (Channel* ch : {&a, &b, &c}) {
    TExportSource s;
    s.BaseDir = ch->Dir.Path();
    job.Sources.push_back(s);
  }
  job.Format = TExportFormat::Records;
  job.OutFileName = out.File("MERGE.DAT");
  TExportRun run;
  const TExportResult r = run.Run(job);
  ASSERT_TRUE(r.Ok) << r.Text;
  EXPECT_EQ(r.Exported, 3 * kAppends);
  testing::WriteFile(out.File("decode.py"), kDecodeRecords);
  const ToolRun py =
      RunTool(out, "/usr/bin/python3",
              {out.File("decode.py"), job.OutFileName, std::to_string(RecordSizeOf(60))});
  ASSERT_EQ(py.Code, 0);
  // Equal times keep the channels' order: a and b (20 characters of text)
  // before c (60).
  std::string expected;
  for (int64_t seq = 0; seq < kAppends; ++seq) {
    const TQuorLine l = testing::TestLine(seq);
    char t[32];
    std::snprintf(t, sizeof t, "%.1f", l.DateTime);
    const auto row = [&](std::size_t chars) {
      return std::string(t) + ";" + l.Text.substr(0, chars) + ";" + std::to_string(l.ColorNo) +
             ";" + std::to_string(l.Blink) + "\n";
    };
    // For each line: a and b first with text cut to their 20 characters, then c with 60. Equal
    // times keep the source order.
    expected += row(20) + row(20) + row(60);
  }
  // mismatch finds the first differing byte, so a failure shows where the merge went wrong rather
  // than two large outputs.
  const auto diff = std::mismatch(py.Out.begin(), py.Out.end(), expected.begin(), expected.end());
  EXPECT_TRUE(py.Out == expected) << "first difference at byte " << (diff.first - py.Out.begin())
                                  << ": " << std::string(diff.first, py.Out.end()).substr(0, 80);
}

TEST(ExportRun, AMergeNamedLikeTheStoreLeavesTheStoreAndNoTemporary) {
  // The merge's intermediate file has no name of its own: a text export
  // called QUORIN.TXT beside the store never touches QUORIN.DAT.
  Channel ch;
  const auto before = testing::DirectorySnapshot(ch.Dir.Path());
  TExportJob job;
  job.Merge = true;
  job.Scope.LinesBack = 10;
  TExportSource s;
  s.BaseDir = ch.Dir.Path();
  job.Sources = {s};
  // The output is named like the store's files and sits beside them; after removing QUORIN.TXT the
  // directory must match its earlier snapshot exactly.
  job.OutFileName = ch.Dir.File("QUORIN.TXT");
  TExportRun run;
  const TExportResult r = run.Run(job);
  ASSERT_TRUE(r.Ok) << r.Text;
  EXPECT_EQ(r.Exported, 10);
  auto after = testing::DirectorySnapshot(ch.Dir.Path());
  after.erase("QUORIN.TXT");
  EXPECT_EQ(after, before);
}

TEST(ExportThread, RunsInTheBackgroundAndStops) {
  // 200000 records give the stop a chance to land before the run finishes; both outcomes are
  // accepted below.
  Channel ch(200000, 199999, 20);
  TempDir out;
  TExportThread thread;
  TExportJob job;
  job.Sources = {ch.Source({0, 199999, 200000})};
  job.OutFileName = out.File("BIG.TXT");
  ASSERT_TRUE(thread.Begin(job));
  // A second Begin while the first run is busy is refused.
  EXPECT_FALSE(thread.Begin(job));
  thread.StopAndWait();
  TExportResult r;
  ASSERT_TRUE(thread.TakeResult(r));
  if (r.Ok) {
    EXPECT_EQ(r.Exported, 200000);  // it was faster than the stop
  } else {
    EXPECT_EQ(r.Text, "Export stopped; nothing written.");
    EXPECT_TRUE(testing::DirectorySnapshot(out.Path()).empty());
  }
  // After TakeResult the same thread object takes a new job, and this one runs to the end.
  ASSERT_TRUE(thread.Begin(job));
  ASSERT_TRUE(testing::WaitUntil([&] { return !thread.Busy(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(thread.TakeResult(r));
  EXPECT_TRUE(r.Ok) << r.Text;
  EXPECT_EQ(r.Exported, 200000);
}

TEST(ExportThread, AStopEndsASpreadsheetRunInEitherPhaseAndLeavesTheOldFile) {
  Channel ch(300000, 299999, 40);
  // The rows go to the workbook writer's own files first (the temporary
  // waits empty), then the workbook is written into the temporary; a stop
  // in either phase ends the run without writing anything more into it.
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "writing" : "collecting");
    TempDir out;
    const std::string old = out.File("S.XLSX");
    testing::WriteFile(old, "the old export");
    TExportThread thread;
    TExportJob job;
    job.Sources = {ch.Source({0, 299999, 300000})};
    job.Format = TExportFormat::Spreadsheet;
    job.OutFileName = old;
    ASSERT_TRUE(thread.Begin(job));
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return writing ? testing::TemporarySize(old) > 0 : thread.Progress() >= 30000; },
        std::chrono::seconds(60)));
    if (!writing) {
      // While rows are collected the temporary exists but stays empty.
      ASSERT_EQ(testing::TemporarySize(old), 0);
    }
    thread.RequestStop();
    int64_t largest = -1;
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
          // Polled every millisecond; largest keeps the biggest temporary size seen, or -1 if it
          // was already gone at the first look.
          largest = std::max(largest, testing::TemporarySize(old));
          return !thread.Busy();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(1)));
    if (!writing) {
      // A stop while collecting must never let bytes reach the temporary.
      EXPECT_LE(largest, 0);  // -1: gone before the first look
    }
    TExportResult r;
    ASSERT_TRUE(thread.TakeResult(r));
    EXPECT_EQ(r.Text, "Export stopped; nothing written.");
    EXPECT_TRUE(testing::ReadFile(old) == "the old export") << "the old file was replaced";
    // Only the old S.XLSX is left, still with its old text.
    EXPECT_EQ(testing::DirectorySnapshot(out.Path()).size(), 1u);
    // A workbook's writing left behind ends by itself, into no file.
    EXPECT_TRUE(testing::WaitUntil([] { return WorkbookWritesLeftBehind() == 0; },
                                   std::chrono::seconds(60)));
    EXPECT_EQ(testing::DirectorySnapshot(out.Path()).size(), 1u);
  }
}

// A workbook's writing that a stop left behind is waited for by the next
// spreadsheet run, which says so; a stop ends that wait without leaving a
// second writing behind, and once the first has ended the run goes on.
TEST(ExportThread, ASpreadsheetRunWaitsForTheWritingAStopLeftBehind) {
  Channel ch(1000, 999, 20);
  TempDir out;
  testing::WorkbookWriteHold hold;
  // The hold starts a workbook write that stays pending, so the count of writes left behind is 1
  // before the run starts.
  ASSERT_TRUE(hold.Start(ch.Dir.Path(), out.File("OLD.XLSX")));
  ASSERT_EQ(WorkbookWritesLeftBehind(), 1);
  TExportThread thread;
  TExportJob job;
  job.Sources = {ch.Source({0, 999, 1000})};
  job.Format = TExportFormat::Spreadsheet;
  job.OutFileName = out.File("S.XLSX");
  TExportResult r;
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "released" : "stopped");
    ASSERT_TRUE(thread.Begin(job));
    // The run must be caught in its wait, not finished, and must write nothing while it waits.
    ASSERT_TRUE(testing::WaitUntil([&] { return thread.WaitingForWorkbook() || !thread.Busy(); }));
    ASSERT_TRUE(thread.WaitingForWorkbook()) << "the run did not wait";
    EXPECT_EQ(WorkbookWritesLeftBehind(), 1);
    EXPECT_TRUE(testing::DirectorySnapshot(out.Path()).empty());
    // First pass: a stop ends the wait, nothing is written and the held write is still counted.
    // Second pass: releasing the hold lets the run go on.
    if (release)
      hold.Release();
    else
      thread.RequestStop();
    ASSERT_TRUE(testing::WaitUntil([&] { return !thread.Busy(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(thread.TakeResult(r));
    EXPECT_FALSE(thread.WaitingForWorkbook());
    if (!release) {
      EXPECT_EQ(r.Text, "Export stopped; nothing written.");
      EXPECT_EQ(WorkbookWritesLeftBehind(), 1);
    }
  }
  // r is the second pass's result: all 1000 rows exported, no write left behind, S.XLSX written.
  EXPECT_TRUE(r.Ok) << r.Text;
  EXPECT_EQ(r.Exported, 1000);
  EXPECT_EQ(WorkbookWritesLeftBehind(), 0);
  EXPECT_EQ(testing::DirectorySnapshot(out.Path()).count("S.XLSX"), 1u);
}

}  // namespace
}  // namespace quorin
