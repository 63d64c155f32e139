/*
 * Tests the spool file reader, the message parser, the retry scheduler and the relay ini parser
 * against files built by SpoolFileLines. Bytes made with SpoolBytes go through ReadSpoolLines. Its
 * lines then feed either ParseSpoolMessage, with the current time as TDateTime days, or
 * RescheduleSpoolLines, which rewrites the retry count and next-try lines in place. Time
 * differences are multiplied by 86400 to compare them as seconds.
 */
#include "relay/spoolfile.h"

#include <gtest/gtest.h>

#include "common/mailspool.h"
#include "relay/relayini.h"
#include "relay/tests/spool_fixture.h"

namespace quorin {
namespace {

namespace ms = mailspool;
using testing::SpoolFileLines;

// Checks the reader's result against expectOk and prints its error text on a mismatch. The lines
// are returned either way.
std::vector<std::string> Read(const std::string& bytes, bool expectOk = true) {
  std::vector<std::string> lines;
  std::string errorText;
  EXPECT_EQ(ReadSpoolLines(bytes, lines, errorText), expectOk) << errorText;
  return lines;
}

// A round trip: the lines read back equal the lines written, and writing them again gives the same
// bytes.
TEST(SpoolFile, ReadsTheWriterLayoutAndWritesItBackUnchanged) {
  const auto lines = SpoolFileLines("mx", "25", "to@x", "Subject", {"body"});
  const std::string bytes = SpoolBytes(lines);
  EXPECT_EQ(Read(bytes), lines);
  EXPECT_EQ(SpoolBytes(Read(bytes)), bytes);
}

// The count is raised to 3 with only one body line present, and a NUL and an LF go just before the
// recipient. The reader drops both bytes and pads the body to the promised count, so 19 header
// lines plus 3 gives 22, the last two empty.
TEST(SpoolFile, LfAndNulAreDroppedAndMissingBodyLinesAreEmpty) {
  auto lines = SpoolFileLines("mx", "25", "to@x", "S", {"one"});
  lines[ms::kBodyLineCount] = "3";
  std::string bytes = SpoolBytes(lines);
  bytes.insert(bytes.find("to@x"), std::string("\0\n", 2));
  const auto read = Read(bytes);
  ASSERT_EQ(read.size(), 22u);
  EXPECT_EQ(read[ms::kRecipient], "to@x");
  EXPECT_EQ(read[ms::kFirstBodyLine], "one");
  EXPECT_EQ(read[21], "");
}

TEST(SpoolFile, MalformedFilesAreRefusedWithAReason) {
  const auto good = SpoolFileLines("mx", "25", "to@x", "S", {"b"});
  struct Case {
    const char* what;
    std::string bytes;
  };
  auto with = [&](int line, std::string value) {
    auto l = good;
    l[line] = std::move(value);
    return SpoolBytes(l);
  };
  // A body count far beyond the lines present is refused with an error text. A merely short body
  // is instead read padded, as the next test shows.
  const Case cases[] = {
      {"body count huge", with(ms::kBodyLineCount, "2000000000")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    std::string errorText;
    EXPECT_FALSE(ReadSpoolLines(c.bytes, lines, errorText)) << c.what;
    EXPECT_FALSE(errorText.empty()) << c.what;
  }
}

TEST(SpoolFile, AShortFileReadsWithEmptyLinesInPlaceOfTheMissingOnes) {
  const auto good = SpoolFileLines("mx", "25", "to@x", "S", {"b"});
  const std::string bytes = SpoolBytes(good);
  std::vector<std::string> empty(ms::kHeaderLines, "");
  // Three lines, the third without its CR.
  std::vector<std::string> three = empty;
  three[0] = good[0];
  three[ms::kSmtpServer] = "mx";
  three[ms::kSmtpPort] = "25";
  // The header whole, three body lines promised and one there.
  auto header = good;
  header[ms::kBodyLineCount] = "3";
  auto shortBody = header;
  shortBody.insert(shortBody.end(), {"", ""});
  // The find of CR LF 25 CR LF plus 4 ends just after the port digits, so the third line has no CR
  // LF yet is still read. An empty file reads as a header of empty lines.
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty file", "", empty},
      {"three lines", bytes.substr(0, bytes.find("\r\n25\r\n") + 4), three},
      {"short body", SpoolBytes(header), shortBody},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    std::string errorText;
    ASSERT_TRUE(ReadSpoolLines(c.bytes, lines, errorText)) << c.what << ": " << errorText;
    EXPECT_EQ(lines, c.lines) << c.what;
    TSpoolMessage m;
    // Each short file still parses as due at day 46000, since its empty next-try line counts like
    // 0.
    EXPECT_EQ(ParseSpoolMessage(lines, 46000.0, m, errorText), TSpoolDue::Due) << c.what;
  }
}

TEST(SpoolFile, ABodyCountThatIsNotANumberAboveZeroReadsNoBodyLines) {
  for (const char* count : {"x", "0", "-3", ""}) {
    auto lines = SpoolFileLines("mx", "25", "to@x", "S", {"b"});
    lines[ms::kBodyLineCount] = count;
    const auto read = Read(SpoolBytes(lines));
    // When the count is not a number above zero, nothing past the header is read, the body line
    // "b" included.
    ASSERT_EQ(read.size(), static_cast<size_t>(ms::kHeaderLines)) << count;
    TSpoolMessage m;
    std::string errorText;
    ASSERT_EQ(ParseSpoolMessage(read, 46000.0, m, errorText), TSpoolDue::Due) << count;
    // With no body, the message is the five header lines and the empty separator, six in all.
    ASSERT_EQ(m.MessageLines.size(), 6u) << count;
    EXPECT_EQ(m.MessageLines.back(), "") << "the headers and the empty line, no body";
  }
}

TEST(SpoolFile, DueOnlyWhenNowIsStrictlyLater) {
  auto lines = SpoolFileLines("mx", "25", "to@x", "S", {"b"});
  TSpoolMessage m;
  std::string errorText;
  struct Case {
    std::string nextTry;
    TDateTime now;
    TSpoolDue due;
  };
  // Due needs now strictly after the next try, so an equal time is NotDue. An empty next try acts
  // as 0. Text that is not a plain decimal number, a comma as separator included, gives NoNextTry.
  const Case cases[] = {
      {"0", 46000.0, TSpoolDue::Due},          {"46000.5", 46000.5, TSpoolDue::NotDue},
      {"46000.5", 46000.4, TSpoolDue::NotDue}, {"46000.5", 46000.50001, TSpoolDue::Due},
      {"", 46000.0, TSpoolDue::Due},           {"", 0.0, TSpoolDue::NotDue},
      {"soon", 46000.0, TSpoolDue::NoNextTry}, {"46000,5", 46000.0, TSpoolDue::NoNextTry},
  };
  for (const Case& c : cases) {
    lines[ms::kNextTry] = c.nextTry;
    EXPECT_EQ(ParseSpoolMessage(lines, c.now, m, errorText), c.due) << c.nextTry;
  }
  // The retry count has no say in the due test.
  lines[ms::kNextTry] = "0";
  for (const char* retry : {"", "x", "-1"}) {
    lines[ms::kRetryCount] = retry;
    EXPECT_EQ(ParseSpoolMessage(lines, 46000.0, m, errorText), TSpoolDue::Due) << retry;
  }
}

TEST(SpoolFile, MessageLinesAreTheHeadersThenTheBody) {
  auto lines = SpoolFileLines("mx", "2525", "to@x", "Alarm", {"first", ".second"});
  TSpoolMessage m;
  std::string errorText;
  ASSERT_EQ(ParseSpoolMessage(lines, 46000.0, m, errorText), TSpoolDue::Due);
  EXPECT_EQ(m.SmtpHost, "mx");
  EXPECT_EQ(m.SmtpPort, "2525");
  EXPECT_EQ(m.MailFrom, "from@x");
  EXPECT_EQ(m.RcptTo, "to@x");
  // The message is the Date, From, Reply-To, To and Subject headers, then an empty line, then the
  // body as stored. From joins the sender name line with its address in angle brackets, and a body
  // line starting with a dot is kept unchanged.
  const std::vector<std::string> want = {"Date: " + lines[ms::kDate],
                                         "From: Quorin <from@x>",
                                         "Reply-To: reply@x",
                                         "To: to@x",
                                         "Subject: Alarm",
                                         "",
                                         "first",
                                         ".second"};
  EXPECT_EQ(m.MessageLines, want);
}

TEST(SpoolFile, RetryScheduleCountsTwelveDelaysThenGivesUp) {
  struct Case {
    const char* count;
    int retry;
    double delaySeconds;
  };
  // Each case gives the stored count, the retry number written back and its delay in seconds.
  // Count n becomes n+1, and the next try is now plus kRetryDelays[n+1]. Junk, empty or negative
  // counts restart at retry 1 with 20 seconds. For count 2: retry 3, with the next try 180/86400
  // days after now.
  const Case cases[] = {{"0", 1, 20},    {"1", 2, 120},  {"2", 3, 180},   {"3", 4, 600},
                        {"6", 7, 1800},  {"7", 8, 7200}, {"8", 9, 10800}, {"11", 12, 21600},
                        {"junk", 1, 20}, {"", 1, 20},    {"-5", 1, 20}};
  const TDateTime now = 46000.25;
  double total = 0;
  // Sums the delays for retries 1 to kMaxRetries, in days. Times 86400, the total must equal 24 h
  // 5 min 20 s.
  for (int n = 1; n <= kMaxRetries; ++n) total += kRetryDelays[n];
  EXPECT_NEAR(total * 86400, 24 * 3600 + 5 * 60 + 20, 1e-6);
  for (const Case& c : cases) {
    auto lines = SpoolFileLines("mx", "25", "to@x", "S", {"b"});
    lines[ms::kRetryCount] = c.count;
    int retry = 0;
    TDateTime next = 0;
    ASSERT_TRUE(RescheduleSpoolLines(lines, now, retry, next)) << c.count;
    EXPECT_EQ(retry, c.retry);
    EXPECT_EQ(lines[ms::kRetryCount], std::to_string(c.retry));
    TDateTime written = 0;
    ASSERT_TRUE(ParseNextTry(lines[ms::kNextTry], written));
    EXPECT_NEAR((written - now) * 86400, c.delaySeconds, 0.01) << c.count;
  }
  auto lines = SpoolFileLines("mx", "25", "to@x", "S", {"b"});
  // A count of 12 is past the last retry: rescheduling returns false and leaves every line as it
  // was.
  lines[ms::kRetryCount] = "12";
  const auto before = lines;
  int retry = 0;
  TDateTime next = 0;
  EXPECT_FALSE(RescheduleSpoolLines(lines, now, retry, next));
  EXPECT_EQ(lines, before);
}

TEST(RelayIni, SectionAndNamesIgnoreCaseAndJunkGivesDefaults) {
  // Section and key names match in any case. In b, the line before any section, the entries under
  // [Other] and those after the unclosed [GENERAL header set nothing. PhoneBookEntry therefore
  // stays empty and RasTimeout keeps 15, as it also does for a non-numeric value.
  const TRelayIni a = ParseRelayIni("[general]\r\nphonebookentry=My Dial\r\nrastimeout=30\r\n");
  EXPECT_EQ(a.PhoneBookEntry, "My Dial");
  EXPECT_EQ(a.RasTimeout, 30);
  const TRelayIni b =
      ParseRelayIni("junk\n[Other]\nPhoneBookEntry=x\n[GENERAL\nRASTimeout=-4\n=\n");
  EXPECT_EQ(b.PhoneBookEntry, "");
  EXPECT_EQ(b.RasTimeout, 15);
  const TRelayIni c = ParseRelayIni("[General]\nRASTimeout=soon\n");
  EXPECT_EQ(c.RasTimeout, 15);
}

}  // namespace
}  // namespace quorin
