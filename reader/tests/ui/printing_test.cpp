#include "reader/ui/printing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPageSize>
#include <QPrinter>
#include <filesystem>
#include <sstream>

#include "common/files.h"
#include "common/testsupport/child_process.h"
#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "reader/tests/reader_fixture.h"
#include "reader/ui/listform.h"
#include "reader/ui/mainform.h"
#include "reader/ui/searchform.h"

namespace quorin {
namespace {

// The pages of a PDF as pdftotext (poppler) reads them.
std::vector<std::string> PdfPages(const std::string& pdf, const std::string& text) {
  testing::ChildOptions o;
  o.Program = "pdftotext";
  o.Args = {"-layout", pdf, text};
  testing::ChildProcess tool(o);
  EXPECT_EQ(tool.ExitCode(), 0);
  std::vector<std::string> pages;
  std::stringstream all(testing::ReadFile(text));
  std::string page;
  while (std::getline(all, page, '\f'))
    if (!page.empty()) pages.push_back(page);
  return pages;
}

class PrintingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApp<QApplication>();
    if (FindProgramInPath("pdftotext").empty()) GTEST_SKIP() << "pdftotext is not installed";
    printer_ = std::make_unique<QPrinter>();
    printer_->setOutputFormat(QPrinter::PdfFormat);
    printer_->setOutputFileName(QString::fromStdString(dir_.File("out.pdf")));
  }
  // A page height in millimetres whose layout holds `lines` body lines.
  bool PageFor(int lines) {
    for (double mm = 20; mm < 400; mm += 0.5) {
      printer_->setPageSize(QPageSize(QSizeF(150, mm), QPageSize::Millimeter));
      if (PageLayoutFor(*printer_).LinesPerPage == lines) return true;
    }
    return false;
  }
  // A main window on a channel of 40 records, newest 30, in the test's directory.
  std::unique_ptr<TMainForm> OpenWindow() {
    EXPECT_TRUE(testing::MakeChannel(dir_.Path(), 20, 40, 30));
    auto form =
        std::make_unique<TMainForm>(TReaderServices{messages_, *titles_, settings_, SystemClock()},
                                    TReaderStartup{{dir_.File("QUORIN.XML")}, dir_.Path()});
    EXPECT_EQ(form->Start(), -1);
    return form;
  }
  testing::TempDir dir_;
  std::unique_ptr<QPrinter> printer_;
  TRecordingMessageBoxService messages_;
  std::unique_ptr<TitleRegistry> titles_ = MakeTitleRegistry(dir_.File("run/"));
  TReaderSettingsStore settings_{dir_.File("cfg/quorread.json")};
};

TEST_F(PrintingTest, TwentyFiveLinesAtTenAPageGiveThreePages) {
  ASSERT_TRUE(PageFor(10));
  TPagedPrint job;
  job.Title = "Quorin page copy";
  job.HeaderLeft = "Quorin page copy";
  job.HeaderCentre2 = "Generated at:2026-12-12 16:00:00";
  for (int i = 1; i <= 25; ++i) job.Lines.push_back("LINE " + std::to_string(100 + i));
  std::string err;
  ASSERT_TRUE(PrintStringsPaged(*printer_, job, err)) << err;
  const auto pages = PdfPages(dir_.File("out.pdf"), dir_.File("out.txt"));
  ASSERT_EQ(pages.size(), 3u);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_NE(pages[p].find("Page " + std::to_string(p + 1) + " of 3"), std::string::npos)
        << pages[p];
    EXPECT_NE(pages[p].find("Quorin page copy"), std::string::npos);
    EXPECT_NE(pages[p].find("Quorin reader 6.99"), std::string::npos);
    EXPECT_NE(pages[p].find("LINE " + std::to_string(101 + 10 * p)), std::string::npos);
  }
  EXPECT_NE(pages[0].find("LINE 110"), std::string::npos);
  EXPECT_EQ(pages[0].find("LINE 111"), std::string::npos);
  EXPECT_NE(pages[2].find("LINE 125"), std::string::npos);
}

TEST_F(PrintingTest, EmptyListStartsNoJobAndATinyPageEnds) {
  std::string err;
  EXPECT_TRUE(PrintStringsPaged(*printer_, TPagedPrint{}, err));
  EXPECT_EQ(FileSizeOfName(dir_.File("out.pdf")), -1);
  // A page too small for a body line: one line per page, and the job ends.
  printer_->setPageSize(QPageSize(QSizeF(40, 8), QPageSize::Millimeter));
  EXPECT_EQ(PageLayoutFor(*printer_).LinesPerPage, 1);
  TPagedPrint job;
  job.Lines = {"A1", "A2", "A3"};
  ASSERT_TRUE(PrintStringsPaged(*printer_, job, err)) << err;
  EXPECT_EQ(PdfPages(dir_.File("out.pdf"), dir_.File("out.txt")).size(), 3u);
}

TEST_F(PrintingTest, APrinterThatRefusesIsAMessage) {
  printer_->setOutputFileName(QString::fromStdString(dir_.File("no/such/dir/out.pdf")));
  TPagedPrint job;
  job.Lines = {"A1"};
  std::string err;
  EXPECT_FALSE(PrintStringsPaged(*printer_, job, err));
  EXPECT_EQ(err, "Unable to print on " + dir_.File("no/such/dir/out.pdf") +
                     ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("no")));
}

// A print that fails leaves the chosen printer as it was: a new choice is
// taken and the next print works, on a printer or into a file.
TEST_F(PrintingTest, AFailedPrintLeavesNothingBehind) {
  const auto window = OpenWindow();
  TMainForm& form = *window;
  // Nothing chosen: the message says so.
  form.Printer().setOutputFormat(QPrinter::PdfFormat);
  form.Printer().setOutputFileName(QString());
  EXPECT_FALSE(form.PrintPage());
  ASSERT_EQ(messages_.Messages.size(), 1u);
  EXPECT_EQ(messages_.Messages[0].Text,
            "Unable to print: no printer or file is chosen (Print setup)");
  EXPECT_NE(form.Printer().printerState(), QPrinter::Active);
  // A file that cannot be written: named with the reason.
  form.Printer().setOutputFileName(QString::fromStdString(dir_.File("gone/page.pdf")));
  EXPECT_FALSE(form.PrintPage());
  ASSERT_EQ(messages_.Messages.size(), 2u);
  EXPECT_EQ(messages_.Messages[1].Text,
            "Unable to print on " + dir_.File("gone/page.pdf") + ": No such file or directory");
  EXPECT_NE(form.Printer().printerState(), QPrinter::Active);
  // Print setup chooses a file: taken, and the page prints.
  form.Printer().setOutputFileName(QString::fromStdString(dir_.File("page.pdf")));
  EXPECT_EQ(form.Printer().outputFileName().toStdString(), dir_.File("page.pdf"));
  ASSERT_TRUE(form.PrintPage());
  EXPECT_EQ(PdfPages(dir_.File("page.pdf"), dir_.File("page.txt")).size(), 1u);
  // The result list prints on the same printer the same way.
  form.SearchForm().ListForm().SetLines({"L1", "L2"});
  std::string err;
  form.Printer().setOutputFileName(QString());
  EXPECT_FALSE(form.SearchForm().PrintList(err));
  form.Printer().setOutputFileName(QString::fromStdString(dir_.File("list.pdf")));
  ASSERT_TRUE(form.SearchForm().PrintList(err)) << err;
  EXPECT_EQ(PdfPages(dir_.File("list.pdf"), dir_.File("list.txt")).size(), 1u);
}

TEST_F(PrintingTest, MainWindowPrintsItsPageAndExplainsWords) {
  testing::WriteFile(dir_.File("WORDINFO.TXT"), "r29;The twenty-ninth record\r\n");
  const auto window = OpenWindow();
  TMainForm& form = *window;
  form.TextArea().setFixedHeight(5 * form.RowHeight());
  QCoreApplication::processEvents();
  form.TextAreaResized();
  EXPECT_EQ(form.PageTextLines(), (std::vector<std::string>{"R26", "R27", "R28", "R29", "R30"}));

  form.Printer().setOutputFormat(QPrinter::PdfFormat);
  form.Printer().setOutputFileName(QString::fromStdString(dir_.File("page.pdf")));
  ASSERT_TRUE(form.PrintPage());
  const auto pages = PdfPages(dir_.File("page.pdf"), dir_.File("page.txt"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("R26"), std::string::npos);
  EXPECT_NE(pages[0].find("Page 1 of 1"), std::string::npos);

  // The word under the mouse, any case, explained as a hint and in a box.
  form.TextMouseMove(QPoint(2, 3 * form.RowHeight() + 2));  // row 4: R29
  std::string info;
  ASSERT_TRUE(form.WordInfoUnderMouse(info));
  EXPECT_EQ(info, "The twenty-ninth record");
  EXPECT_EQ(form.TextArea().toolTip(), "The twenty-ninth record");
  form.ShowWordInfo();
  ASSERT_EQ(messages_.Messages.size(), 1u);
  EXPECT_EQ(messages_.Messages[0].Text, "The twenty-ninth record");
  form.TextMouseMove(QPoint(2, 2));  // R26: no information
  EXPECT_FALSE(form.WordInfoUnderMouse(info));
  EXPECT_EQ(form.TextArea().toolTip(), "");
}

// A record of 129 characters, the most a default record holds, unique per
// record and without blanks, so pdftotext gives it back as one word.
std::string LongRecordText(int64_t n) {
  std::string text = "REC" + std::to_string(n) + "-";
  while (text.size() < 124) text += static_cast<char>('A' + text.size() % 26);
  text += "-E" + std::to_string(100 + n % 100);
  return text.substr(0, 129);
}

// The text without its blanks and line ends: what a reader of the paper
// reads from one line to the next.
std::string Joined(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\f') out += c;
  return out;
}

// On A4 a whole record is one printed line, in a page print and in a
// result-list print; a line too long for the page even at the smallest
// font goes on in the next printed line, nothing cut off.
TEST_F(PrintingTest, ARecordPrintsWholeOnA4) {
  ASSERT_TRUE(testing::MakeChannel(dir_.Path(), 129, 40, 30, [](int64_t n) {
    TQuorLine line = testing::RingLine(n);
    line.Text = LongRecordText(n);
    return line;
  }));
  TMainForm form(TReaderServices{messages_, *titles_, settings_, SystemClock()},
                 TReaderStartup{{dir_.File("QUORIN.XML")}, dir_.Path()});
  ASSERT_EQ(form.Start(), -1);
  form.TextArea().setFixedHeight(5 * form.RowHeight());
  QCoreApplication::processEvents();
  form.TextAreaResized();
  ASSERT_EQ(form.PageTextLines().size(), 5u);
  EXPECT_EQ(form.PageTextLines().back(), LongRecordText(30));

  form.Printer().setOutputFormat(QPrinter::PdfFormat);
  form.Printer().setPageSize(QPageSize(QPageSize::A4));
  form.Printer().setOutputFileName(QString::fromStdString(dir_.File("page.pdf")));
  ASSERT_TRUE(form.PrintPage());
  const auto pages = PdfPages(dir_.File("page.pdf"), dir_.File("page.txt"));
  ASSERT_EQ(pages.size(), 1u);
  for (int64_t n = 26; n <= 30; ++n)
    EXPECT_NE(pages[0].find(LongRecordText(n)), std::string::npos) << n << "\n" << pages[0];

  // The result list, with one line three records long.
  const std::string threeRecords = LongRecordText(1) + LongRecordText(2) + LongRecordText(3);
  form.SearchForm().ListForm().SetLines({LongRecordText(7), threeRecords, LongRecordText(9)});
  form.Printer().setOutputFileName(QString::fromStdString(dir_.File("list.pdf")));
  std::string err;
  ASSERT_TRUE(form.SearchForm().PrintList(err)) << err;
  const auto list = PdfPages(dir_.File("list.pdf"), dir_.File("list.txt"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0].find(LongRecordText(7)), std::string::npos) << list[0];
  EXPECT_NE(list[0].find(LongRecordText(9)), std::string::npos) << list[0];
  EXPECT_NE(Joined(list[0]).find(threeRecords), std::string::npos) << list[0];
}

}  // namespace
}  // namespace quorin
