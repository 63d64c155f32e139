// The action rules and jobs inside the running writer: a serial line that
// matches a rule is stored with the rule's colour group and blink, and its
// jobs write to the port, insert lines, delete lines and start a program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/socat_pair.h"
#include "common/testsupport/test_support.h"
#include "writer/actions/actionfilter.h"
#include "writer/actions/registration.h"
#include "writer/actions/ui/actionform.h"
#include "writer/actions/ui/jobforms.h"
#include "writer/filters/filterarr.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

using testing::ModifiedNs;
using testing::PrepareSerialChannel;
using testing::ReadFile;
using testing::SocatPair;
using testing::StoreFollower;
using testing::TempDir;
using testing::WaitStartedAgain;
using testing::WaitUntil;
using testing::WriteFile;
using testing::WriterProcess;

std::string Rule(int no, const std::string& search, bool blink, const std::string& jobs) {
  return "<Action><ColorNo>" + std::to_string(no) + "</ColorNo><Use>True</Use><Search1>" + search +
         "</Search1><Operand>Or</Operand><Search2/><Blink>" + (blink ? "True" : "False") +
         "</Blink><Actions>" + jobs + "</Actions></Action>";
}

std::string ActionFilter(const std::string& rules) {
  return "<TActionFilter>Action filter<Enabled>True</Enabled><EnableGroup>0</EnableGroup>" + rules +
         "</TActionFilter>";
}

// Puts the filter groups into the channel's settings.
void SetFilterGroups(const TempDir& dir, const std::string& groups) {
  std::string doc = ReadFile(dir.File("QUORIN.XML"));
  const size_t from = doc.find("<Filters2");
  ASSERT_NE(from, std::string::npos) << doc;
  size_t to = doc.find("</Filters2>", from);
  size_t end = to == std::string::npos ? doc.find("/>", from) + 2 : to + 11;
  doc.replace(from, end - from, "<Filters2>" + groups + "</Filters2>");
  WriteFile(dir.File("QUORIN.XML"), doc);
}

std::vector<std::string> SplitNul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// The writer of a prepared serial channel running beside a pseudo-terminal,
// its store followed, and the port's far end open for writing.
class SerialChannelRun {
  // Made first and ended last: the writer ends before its port's peer.
  const TempDir& dir_;
  SocatPair pty_;

 public:
  SerialChannelRun(const TempDir& dir, int comNo)
      : dir_(dir),
        pty_(dir.File("dev/COM" + std::to_string(comNo)), dir.File("peer"), dir.File("socat.log")),
        Store(dir.Path()) {}
  ~SerialChannelRun() {
    if (Peer >= 0) ::close(Peer);
  }
  SerialChannelRun(const SerialChannelRun&) = delete;
  SerialChannelRun& operator=(const SerialChannelRun&) = delete;

  ::testing::AssertionResult Start() {
    if (!pty_.Start()) return ::testing::AssertionFailure() << ReadFile(dir_.File("socat.log"));
    const int64_t prepared = ModifiedNs(dir_.File("QUORIN.XML"));
    Writer.emplace(dir_.Path(), std::vector<std::string>{});
    if (!WaitStartedAgain(dir_, prepared))
      return ::testing::AssertionFailure() << ReadFile(dir_.File("stderr.txt"));
    std::string err;
    if (!Store.Open(err)) return ::testing::AssertionFailure() << err;
    Peer = ::open(dir_.File("peer").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (Peer < 0) return ::testing::AssertionFailure() << "the port's far end does not open";
    return ::testing::AssertionSuccess();
  }

  std::optional<WriterProcess> Writer;
  StoreFollower Store;
  int Peer = -1;
};

TEST(WriterActions, RulesColourLinesAndTheirJobsReachPortStoreAndPrograms) {
  TempDir dir;
  ASSERT_TRUE(PrepareSerialChannel(dir, 8));
  // The program of the Run program job records its argument vector.
  const std::string script = dir.File("record.sh");
  WriteFile(script, "#!/bin/sh\nprintf '%s\\0' \"$@\" > " + dir.Path() + "tmp.$$ && mv " +
                        dir.Path() + "tmp.$$ " + dir.Path() + "args.$$\n");
  ::chmod(script.c_str(), 0755);

  const std::string alarmJobs =
      "<TPJWriteLine>Write Line<Lines><L0>$GPTXT,HELLO</L0></Lines><IFNo>0</IFNo>"
      "<AddCR>True</AddCR><AddLF>True</AddLF><NMEAChecksum>True</NMEAChecksum></TPJWriteLine>"
      "<TPJInsertLine>Insert line<Lines><Line0>INSERTED ONE</Line0><Line1>INSERTED TWO"
      "</Line1></Lines><ReplaceLX>False</ReplaceLX></TPJInsertLine>"
      "<TPJRun>Run program<App>" +
      script +
      "</App><Params>--flag</Params><ParamsLineText>True</ParamsLineText>"
      "<ParamsLineTextDelim>&quot;</ParamsLineTextDelim><ParamsLinePrefix>Line="
      "</ParamsLinePrefix></TPJRun>";
  // Post filters: ALARM lines colour 5 and blink with the jobs above, DROPME
  // lines are deleted, and lines saying INSERTED would be deleted too: the
  // inserted lines never pass here, only the Internal group, which gives
  // the first of them group 9.
  SetFilterGroups(
      dir,
      "<PostFilters><Enabled>True</Enabled>" +
          ActionFilter(Rule(5, "ALARM", true, alarmJobs) +
                       Rule(6, "DROPME", false, "<TPJDeleteLine>Delete line</TPJDeleteLine>") +
                       Rule(7, "INSERTED", false, "<TPJDeleteLine>Delete line</TPJDeleteLine>")) +
          "</PostFilters><Internal><Enabled>True</Enabled>" +
          ActionFilter(Rule(9, "INSERTED ONE", false, "")) + "</Internal>");

  SerialChannelRun run(dir, 8);
  ASSERT_TRUE(run.Start());
  StoreFollower& store = run.Store;
  const int peer = run.Peer;

  const std::string hostile = "ALARM \"q\" ; $(touch pwned) `id` ../x 'y' \\ $HOME";
  const std::string sent = "DROPME now\r\nALARM 1\r\n" + hostile + "\r\nquiet\r\n";
  ASSERT_EQ(::write(peer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  ASSERT_TRUE(store.WaitFor([&] { return store.Find("quiet") >= 0; }))
      << ReadFile(dir.File("stderr.txt"));
  ASSERT_TRUE(store.WaitForLines(7));

  EXPECT_EQ(store.Find("DROPME now"), -1);
  const int alarm = store.Find("ALARM 1");
  ASSERT_GE(alarm, 0);
  EXPECT_EQ(store.ColorNos[alarm], 5);
  EXPECT_EQ(store.Bits[alarm] & 1, 1);
  const int quiet = store.Find("quiet");
  ASSERT_GE(quiet, 0);
  EXPECT_EQ(store.ColorNos[quiet], 0);
  // Each alarm inserted its two lines, which came after it.
  int ones = 0, twos = 0;
  for (size_t i = 0; i < store.Lines.size(); ++i) {
    if (store.Lines[i] == "INSERTED ONE") {
      ++ones;
      EXPECT_EQ(store.ColorNos[i], 9);
    }
    if (store.Lines[i] == "INSERTED TWO") {
      ++twos;
      EXPECT_EQ(store.ColorNos[i], 0);
    }
  }
  EXPECT_EQ(ones, 2);
  EXPECT_EQ(twos, 2);
  EXPECT_EQ(store.Lines.front(), "ALARM 1");

  // Write Line: the text with its checksum and CR LF, once per alarm.
  std::string received;
  WaitUntil([&] {
    char buf[512];
    const ssize_t n = ::read(peer, buf, sizeof buf);
    if (n > 0) received.append(buf, static_cast<size_t>(n));
    return received.size() >= 2 * 17;
  });
  EXPECT_EQ(received, "$GPTXT,HELLO*21\r\n$GPTXT,HELLO*21\r\n");

  // Run program: the line reached the program as one argument.
  std::vector<std::vector<std::string>> calls;
  ASSERT_TRUE(WaitUntil([&] {
    calls.clear();
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      if (e.path().filename().string().rfind("args.", 0) == 0)
        calls.push_back(SplitNul(ReadFile(e.path().string())));
    return calls.size() == 2;
  }));
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls[0], (std::vector<std::string>{"Line=" + hostile, "--flag"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"Line=ALARM 1", "--flag"}));
  EXPECT_NE(::access(dir.File("pwned").c_str(), F_OK), 0);

  run.Writer->Signal(SIGTERM);
  EXPECT_EQ(run.Writer->WaitExit(), 0);
  // The rules went back into the settings as they came.
  const std::string saved = ReadFile(dir.File("QUORIN.XML"));
  EXPECT_NE(saved.find("<NMEAChecksum>True</NMEAChecksum>"), std::string::npos);
  EXPECT_NE(saved.find("<Search1>INSERTED ONE</Search1>"), std::string::npos);
}

// A rule in PostFilters and Internal whose Insert line job inserts a line
// that matches the rule again: the lines stop after a few generations, the
// refusal is logged once, and the port's lines are stored as they come.
TEST(WriterActions, ARuleFeedingItselfStopsAndPortLinesKeepFlowing) {
  TempDir dir;
  ASSERT_TRUE(PrepareSerialChannel(dir, 9));
  const std::string loop =
      ActionFilter(Rule(3, "LOOP", false,
                        "<TPJInsertLine>Insert line<Lines><Line0>LOOP a</Line0></Lines>"
                        "<ReplaceLX>False</ReplaceLX></TPJInsertLine>"));
  SetFilterGroups(dir, "<PostFilters><Enabled>True</Enabled>" + loop +
                           "</PostFilters><Internal><Enabled>True</Enabled>" + loop +
                           "</Internal>");
  SerialChannelRun run(dir, 9);
  ASSERT_TRUE(run.Start());
  StoreFollower& store = run.Store;
  const int peer = run.Peer;
  const auto send = [&](const std::string& text) {
    ASSERT_EQ(::write(peer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  send("LOOP x\r\n");
  ASSERT_TRUE(WaitUntil([&] {
    return ReadFile(dir.File("WRIERROR.TXT")).find("Inserted line refused") != std::string::npos;
  })) << ReadFile(dir.File("stderr.txt"));
  send("after\r\n");
  ASSERT_TRUE(store.WaitFor([&] { return store.Find("after") >= 0; }));
  const auto loops = [&] { return std::count(store.Lines.begin(), store.Lines.end(), "LOOP a"); };
  EXPECT_EQ(loops(), 4);
  send("LOOP y\r\n");
  ASSERT_TRUE(store.WaitFor([&] { return loops() == 2 * 4; }));
  send("last\r\n");
  ASSERT_TRUE(store.WaitFor([&] { return store.Find("last") >= 0; }));
  EXPECT_EQ(loops(), 2 * 4);
  const std::string log = ReadFile(dir.File("WRIERROR.TXT"));
  EXPECT_EQ(log.find("Inserted line refused"), log.rfind("Inserted line refused"))
      << "logged once per run: " << log;
  run.Writer->Signal(SIGTERM);
  EXPECT_EQ(run.Writer->WaitExit(), 0);
}

// A rule typed into the action grid, with an Insert line job added and set
// up in its job list, then saved: the running writer colours the lines it
// matches with the rule's group and blink, and runs the job.
TEST(WriterActions, ARuleEditedInTheGridColoursLinesAndRunsItsJobInTheWriter) {
  testing::TestApp<QApplication>();
  TempDir dir;
  ASSERT_TRUE(PrepareSerialChannel(dir, 10));
  TFilterRegistry registry;
  registry.RegisterAllFilters();
  TActionContext context;
  context.DataDir = dir.Path();
  context.Registry = &registry;
  std::string err;
  ASSERT_TRUE(PlugActionClasses(registry, context, err)) << err;
  ASSERT_TRUE(PlugJobWindows(registry, err)) << err;
  ASSERT_TRUE(PlugActionWindow(registry, {}, err)) << err;
  std::unique_ptr<TFilter> filter = registry.CreateFilterByName("Action filter");
  ASSERT_NE(filter, nullptr);
  filter->Edit();
  auto* form = dynamic_cast<TActionForm*>(filter->Window());
  ASSERT_NE(form, nullptr);
  form->Grid()->item(11, acSearch1)->setText("ALARM \\?;");
  form->CellDoubleClick(12, acBlink);
  form->RunModal = [](QDialog& d) {
    auto& jobs = dynamic_cast<TActionJobForm&>(d);
    const auto found = jobs.AvailableBox->findItems("Insert line", Qt::MatchExactly);
    EXPECT_EQ(found.size(), 1);
    if (found.empty()) return 0;
    jobs.AvailableBox->setCurrentItem(found[0]);
    jobs.AddButtonClick();
    jobs.SelectedBox->setCurrentRow(0);
    jobs.ConfigureButtonClick();
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "Insert Lines") window = w;
    EXPECT_NE(window, nullptr);
    if (!window) return 0;
    window->findChild<QPlainTextEdit*>("Lines")->setPlainText("INSERTED BY GRID");
    window->findChild<QPushButton*>("OkButton")->click();
    jobs.accept();
    return 1;
  };
  form->CellDoubleClick(12, acActions);
  form->findChild<QPushButton*>("OkButton")->click();
  QCoreApplication::processEvents();
  ASSERT_EQ(filter->Window(), nullptr);

  pugi::xml_document doc;
  filter->SaveToXml(doc.append_child("TActionFilter"));
  std::ostringstream element;
  doc.document_element().print(element, "", pugi::format_raw);
  SetFilterGroups(dir, "<PostFilters><Enabled>True</Enabled>" + element.str() + "</PostFilters>");

  SerialChannelRun run(dir, 10);
  ASSERT_TRUE(run.Start());
  StoreFollower& store = run.Store;
  const std::string sent = "ALARM 7\r\nquiet\r\n";
  ASSERT_EQ(::write(run.Peer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  ASSERT_TRUE(store.WaitFor([&] {
    return store.Find("quiet") >= 0 && store.Find("INSERTED BY GRID") >= 0;
  })) << ReadFile(dir.File("stderr.txt"));
  const int alarm = store.Find("ALARM 7");
  ASSERT_GE(alarm, 0);
  EXPECT_EQ(store.ColorNos[alarm], 12);
  EXPECT_EQ(store.Bits[alarm] & 1, 1);
  EXPECT_EQ(store.ColorNos[store.Find("quiet")], 0);
  run.Writer->Signal(SIGTERM);
  EXPECT_EQ(run.Writer->WaitExit(), 0);
}

// Alarms of one rule faster than the relay takes them: the full spool
// leaves all but 50 mails out, and after a stop (SIGTERM) and a restart the
// next mail of the rule still says how many were left out.
TEST(WriterActions, AlarmMailsTheFullSpoolLeftOutAreCountedIntoTheFirstMailAfterARestart) {
  TempDir dir;
  ASSERT_TRUE(PrepareSerialChannel(dir, 8));
  SetFilterGroups(dir,
                  "<PostFilters><Enabled>True</Enabled>" +
                      ActionFilter(Rule(5, "ALARM", false,
                                        "<TPJSendMail>Send email<EmailAddress>alarm@example"
                                        "</EmailAddress><SubjectContainLine>True"
                                        "</SubjectContainLine><CutFrom>1</CutFrom><CutTo>80"
                                        "</CutTo><MinimumTime>0</MinimumTime></TPJSendMail>")) +
                      "</PostFilters>");
  const std::string mailDir = dir.File("OUT-MAIL/");
  const auto mails = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(mailDir, ec))
      if (e.path().filename().string().rfind("Email-", 0) == 0) names.push_back(e.path());
    return names;
  };
  const auto send = [](int peer, const std::string& text) {
    size_t done = 0;
    return WaitUntil([&] {
      const ssize_t n = ::write(peer, text.data() + done, text.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
      return done == text.size();
    });
  };
  {
    SerialChannelRun run(dir, 8);
    ASSERT_TRUE(run.Start());
    std::string alarms;
    for (int i = 0; i < 300; ++i) alarms += "ALARM " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(send(run.Peer, alarms));
    ASSERT_TRUE(run.Store.WaitFor([&] { return run.Store.Find("ALARM 299") >= 0; }))
        << ReadFile(dir.File("stderr.txt"));
    run.Writer->Signal(SIGTERM);
    EXPECT_EQ(run.Writer->WaitExit(), 0);
  }
  ASSERT_EQ(mails().size(), 50u);
  // The relay sent them meanwhile.
  for (const std::string& mail : mails()) std::filesystem::remove(mail);

  SerialChannelRun run(dir, 8);
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(send(run.Peer, "ALARM again\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return mails().size() == 1; })) << ReadFile(dir.File("stderr.txt"));
  EXPECT_NE(ReadFile(mails()[0]).find("\r\nALARM again#(+250)\r\n"), std::string::npos)
      << ReadFile(mails()[0]);
  run.Writer->Signal(SIGTERM);
  EXPECT_EQ(run.Writer->WaitExit(), 0);
}

}  // namespace
}  // namespace quorin
