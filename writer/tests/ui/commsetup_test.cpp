// Communication setup over a running writer in this process: ports added,
// rebuilt and deleted while lines come in from socat peers over TCP.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "common/files.h"
#include "common/testsupport/child_process.h"
#include "common/testsupport/loopback.h"
#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "common/testsupport/ui_events.h"
#include "platform/messagebox.h"
#include "writer/actions/ui/actionform.h"
#include "writer/actions/ui/jobforms.h"
#include "writer/intake.h"
#include "writer/ports/ui/commsetupform.h"
#include "writer/ports/ui/seridialog.h"
#include "writer/ui/writerprogram.h"
#include "writer/writerassembly.h"

namespace quorin {
namespace {

using testing::ProcessEventsUntil;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::string TcpServerXml(int number, const std::string& name, int port) {
  const std::string tag = "Serial" + std::to_string(number);
  return "<" + tag + "><V1>TCPSERVER</V1><V2>" + name + "</V2><V3/><V4/><V5>13,10</V5><V6>" +
         std::to_string(port) + "</V6><V7/><V8/><V9/><V10/><V11/><V12/><V13/><V14/><V15/></" + tag +
         ">";
}

// The group of port n turns the word LINE into P<n>.
std::string MarkingGroupXml(int n) {
  const std::string tag = "Port" + std::to_string(n);
  return "<" + tag +
         "><Enabled>True</Enabled><TReplaceWordFilter>Replace words<Replace><From>LINE</From>"
         "<To>P" +
         std::to_string(n) + "</To></Replace></TReplaceWordFilter></" + tag + ">";
}

// A message box that stays open for a while, as a user leaves it, the
// event loop running meanwhile.
class SlowMessageBoxService : public TRecordingMessageBoxService {
 public:
  std::chrono::milliseconds OpenFor{0};
  TMsgButton Show(TMsgKind kind, const std::string& caption, const std::string& text,
                  TMsgButtons buttons) override {
    const TMsgButton answer = TRecordingMessageBoxService::Show(kind, caption, text, buttons);
    if (OpenFor.count() > 0) ProcessEventsUntil([] { return false; }, OpenFor);
    return answer;
  }
};

class CommSetup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::TestApp<QApplication>(); }

  void Start(const std::string& portsXml, const std::string& filtersXml = "") {
    WriteFile(dir.File("QUORIN.XML"),
              "<?xml version=\"1.0\"?>\r\n<QuorinRoot><DatFile><ChannelName>Setup</ChannelName>"
              "<RecordSize>1000</RecordSize></DatFile><Serial><Format>2</Format>" +
                  portsXml + "</Serial><Filters2>" + filtersXml + "</Filters2></QuorinRoot>\r\n");
    parts = std::make_unique<TWriterAssembly>(dir.Path(), messages);
    TWriterCore& core = parts->Core;
    core.CreateGlobals();
    parts->Filters.ClassPlugs.push_back([](TFilterRegistry& registry, std::string& errorText) {
      return PlugJobWindows(registry, errorText) && PlugActionWindow(registry, {}, errorText);
    });
    core.Filters->RegisterAllFilters();
    ASSERT_TRUE(core.OpenStore());
    core.PrepareFilterGroups();
    core.ConnectAndStartPorts();
    const auto storeLine = core.IO->Hooks.StoreLine;
    core.IO->Hooks.StoreLine = [this, storeLine](const TQuorLine& l) {
      stored.push_back(l.Text);
      if (storeLine) storeLine(l);
    };
    details = new TSerIDialogForm;
    form = std::make_unique<TCommSetupForm>(CommSetupServices(*parts, details));
    form->Begin();
    form->show();
  }

  ~CommSetup() override {
    form.reset();
    if (parts) {
      parts->Core.StopDataIO();
      parts->Core.FinishShutDown();
    }
  }

  // TCP servers "One", "Two" and "Three" on free ports, each with the group
  // that marks its lines P<n>.
  void StartThreeMarkedPorts(int (&ports)[3]) {
    for (int& p : ports) p = testing::FreeLocalPort();
    Start(TcpServerXml(1, "One", ports[0]) + TcpServerXml(2, "Two", ports[1]) +
              TcpServerXml(3, "Three", ports[2]),
          MarkingGroupXml(1) + MarkingGroupXml(2) + MarkingGroupXml(3));
  }

  // socat sends the output of a shell command to a TCP port of the writer.
  std::unique_ptr<testing::ChildProcess> Send(int port, const std::string& command) {
    testing::ChildOptions o;
    o.Program = "sh";
    o.Args = {"-c", command + " | socat -u STDIN TCP:127.0.0.1:" + std::to_string(port) +
                        ",retry=50,interval=0.1"};
    o.StderrFile = dir.File("socat.err");
    return std::make_unique<testing::ChildProcess>(o);
  }
  bool Stored(const std::string& text,
              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return ProcessEventsUntil(
        [&] { return std::find(stored.begin(), stored.end(), text) != stored.end(); }, timeout);
  }
  TSerIManager& Manager() { return parts->Ports.Manager; }
  void SetDetail(const char* name, const std::string& value) {
    auto* edit = details->findChild<QLineEdit*>(name);
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(QString::fromStdString(value));
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; i < Manager().Count(); ++i)
      names.push_back(ConfigLine(*Manager().Configs(i), 2));
    return names;
  }

  TempDir dir;
  SlowMessageBoxService messages;
  std::unique_ptr<TWriterAssembly> parts;
  TSerIDialogForm* details = nullptr;  // owned by the window it docks into
  std::unique_ptr<TCommSetupForm> form;
  std::vector<std::string> stored;
};

// A port added while the writer runs takes lines at once; one that would
// listen on a port another has is refused with the reason, and nothing is
// changed until the details can be used.
TEST_F(CommSetup, AddedPortReceivesWithoutRestart) {
  if (FindProgramInPath("socat").empty()) GTEST_SKIP() << "socat is not installed";
  const int first = testing::FreeLocalPort();
  ASSERT_NO_FATAL_FAILURE(Start(TcpServerXml(1, "Alarms", first)));
  const uint64_t cycles = parts->Ports.DataIOThread->CycleCount();
  form->AddButton->click();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alarms", "Alarms2"}));
  EXPECT_EQ(form->SelectedPort, 1);
  // The copy is not opened beside its original: nothing fails to listen.
  ASSERT_TRUE(
      ProcessEventsUntil([&] { return parts->Ports.DataIOThread->CycleCount() >= cycles + 3; }));
  EXPECT_FALSE(Manager().Channels(1)->IsOpen());
  EXPECT_EQ(ReadFile(dir.File("WRIERROR.TXT")).find("Unable to open port"), std::string::npos)
      << ReadFile(dir.File("WRIERROR.TXT"));
  EXPECT_TRUE(messages.Messages.empty());
  // The copy listens where its original does.
  form->OkButton->click();
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_EQ(messages.Messages[0].Text,
            "TCP port " + std::to_string(first) + " is already used by the port \"Alarms\"");
  EXPECT_TRUE(form->IsActive());
  form->ListView->setCurrentRow(0);
  EXPECT_EQ(form->SelectedPort, 1);
  EXPECT_EQ(form->ListView->currentRow(), 1);
  EXPECT_EQ(messages.Messages.size(), 2u);

  const int second = testing::FreeLocalPort();
  SetDetail("TCPServerPort", std::to_string(second));
  form->OkButton->click();
  EXPECT_FALSE(form->IsActive());
  EXPECT_EQ(messages.Messages.size(), 2u);
  auto peer = Send(second, "printf 'added 1\\r\\n'");
  EXPECT_TRUE(Stored("added 1")) << ReadFile(dir.File("socat.err"));
  EXPECT_NE(ReadFile(dir.File("QUORIN.XML")).find("<V2>Alarms2</V2>"), std::string::npos);
}

// Deleting the second of three ports: the third keeps its filters, the
// second's go, and the document says so.
TEST_F(CommSetup, DeletedPortTakesItsFiltersWithIt) {
  if (FindProgramInPath("socat").empty()) GTEST_SKIP() << "socat is not installed";
  int ports[3];
  ASSERT_NO_FATAL_FAILURE(StartThreeMarkedPorts(ports));
  form->ListView->setCurrentRow(1);
  EXPECT_EQ(form->SelectedPort, 1);
  form->DeleteButton->click();
  EXPECT_EQ(Names(), (std::vector<std::string>{"One", "Three"}));
  EXPECT_EQ(form->ListView->item(1)->text(), "Port2");
  // Before OK as after it, the third port's lines pass its own filters.
  auto before = Send(ports[2], "printf 'LINE 3\\r\\n'");
  EXPECT_TRUE(Stored("P3 3")) << ReadFile(dir.File("socat.err"));
  // A line of the third port still queued when OK moves the groups keeps
  // the third port's filters.
  parts->Core.IO->PostLine(2, 0, "LINE 4");
  form->OkButton->click();
  EXPECT_TRUE(messages.Messages.empty());
  EXPECT_TRUE(Stored("P3 4"));

  auto peer = Send(ports[2], "printf 'LINE 33\\r\\n'");
  EXPECT_TRUE(Stored("P3 33")) << ReadFile(dir.File("socat.err"));
  const std::string xml =
      std::regex_replace(ReadFile(dir.File("QUORIN.XML")), std::regex(">\\s+<"), "><");
  EXPECT_NE(
      xml.find(
          "<Port2><Enabled>True</Enabled><TReplaceWordFilter>Replace words<Enabled>True</Enabled>"
          "<Replace>"
          "<From>LINE</From><To>P3</To>"),
      std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("<To>P2</To>"), std::string::npos);
  EXPECT_EQ(xml.find("<Port3>"), std::string::npos);
}

// A port whose stored list the check would refuse (a listening port out of
// range, as a hand-edited QUORIN.XML can hold) is only looked at: moving
// the selection off it and OK change nothing and ask nothing.
TEST_F(CommSetup, AnUnchangedPortIsNeverRefused) {
  const int port = testing::FreeLocalPort();
  ASSERT_NO_FATAL_FAILURE(Start(TcpServerXml(1, "Stored", 0) + TcpServerXml(2, "Good", port)));
  const TConfigList stored0 = *Manager().Configs(0);
  form->ListView->setCurrentRow(1);
  EXPECT_EQ(form->SelectedPort, 1);
  form->ListView->setCurrentRow(0);
  form->OkButton->click();
  EXPECT_TRUE(messages.Messages.empty()) << messages.Messages[0].Text;
  EXPECT_FALSE(form->IsActive());
  EXPECT_EQ(*Manager().Configs(0), stored0);
}

// The writer ending (log-off, SIGTERM) while the window is open closes it
// as Cancel does before the settings are saved: the document never holds
// ports the user did not confirm beside filter groups that were not moved
// with them, which would give the third port the deleted second's filters.
TEST_F(CommSetup, WriterEndingWhileOpenSavesThePortsAsTheyWere) {
  int ports[3];
  ASSERT_NO_FATAL_FAILURE(StartThreeMarkedPorts(ports));
  CancelCommSetupWhenTheWriterEnds(parts->Core, form.get());
  form->ListView->setCurrentRow(1);
  form->DeleteButton->click();
  ASSERT_EQ(Names(), (std::vector<std::string>{"One", "Three"}));
  parts->Core.EndWithoutBoxes();
  parts->Core.StopDataIO();
  ASSERT_TRUE(parts->Core.FinishShutDown());
  EXPECT_FALSE(form->IsActive());
  const std::string xml =
      std::regex_replace(ReadFile(dir.File("QUORIN.XML")), std::regex(">\\s+<"), "><");
  EXPECT_NE(xml.find("<V2>Two</V2>"), std::string::npos) << xml;
  const std::size_t group2 = xml.find("<Port2>");
  ASSERT_NE(group2, std::string::npos) << xml;
  EXPECT_EQ(xml.find("<To>P2</To>"), xml.find("<To>", group2)) << xml;
}

// A text the port list cannot hold (a character Windows-1252 lacks) is
// refused with the field's name, and the port stays as it was.
TEST_F(CommSetup, ATextTheListCannotHoldIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Start(TcpServerXml(1, "Only", testing::FreeLocalPort())));
  details->SelectInterface(4);  // a text-file port, at once
  const TConfigList before = *Manager().Configs(0);
  ASSERT_EQ(ConfigLine(before, 1), "TEXTFILE");
  SetDetail("TextSearchSpecEdit", "/home/\xd0\xb4\xd0\xb0/*.txt");  // Cyrillic, in UTF-8
  form->OkButton->click();
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_EQ(messages.Messages[0].Text.rfind("The field \"File specification\" holds", 0), 0u)
      << messages.Messages[0].Text;
  EXPECT_TRUE(form->IsActive());
  EXPECT_EQ(*Manager().Configs(0), before);
}

// A port whose name was made unique when it was applied (another type
// picked, whose default name another port has) is not rebuilt again by the
// next apply or OK: the details show the port as applied.
TEST_F(CommSetup, AnAppliedPortIsNotRebuiltAgain) {
  ASSERT_NO_FATAL_FAILURE(
      Start(TcpServerXml(1, "TCPServer", testing::FreeLocalPort()) +
            "<Serial2><V1>SERIAL</V1><V2>Ser</V2><V3/><V4/><V5>13,10</V5><V6>77</V6><V7>9600</V7>"
            "<V8>None</V8><V9>8</V9><V10>1</V10><V11/><V12/><V13/><V14/><V15/></Serial2>"));
  form->ListView->setCurrentRow(1);
  // The TCP server page still names the first port: the second, turned
  // into a TCP server, is renamed.
  SetDetail("TCPServerPort", std::to_string(testing::FreeLocalPort()));
  details->SelectInterface(2);
  ASSERT_EQ(Names(), (std::vector<std::string>{"TCPServer", "TCPServer2"}));
  const auto port1 = [this] { return &*Manager().Channels(1); };
  const TSerI* applied = port1();
  form->ListView->setCurrentRow(0);
  EXPECT_EQ(port1(), applied) << "rebuilt by moving the selection";
  EXPECT_TRUE(messages.Messages.empty()) << messages.Messages[0].Text;
  form->ListView->setCurrentRow(1);
  form->OkButton->click();
  EXPECT_EQ(port1(), applied) << "rebuilt by OK";
  EXPECT_EQ(Names(), (std::vector<std::string>{"TCPServer", "TCPServer2"}));
}

// "Action details" is open on the action filter of a port that is deleted
// here: OK frees the port's filters, "Action setup" and the list with them,
// and the writer goes on.
TEST_F(CommSetup, DeletingAPortWhoseActionDetailsAreOpenLeavesTheWriterAlive) {
  ASSERT_NO_FATAL_FAILURE(
      Start(TcpServerXml(1, "One", testing::FreeLocalPort()) +
                TcpServerXml(2, "Two", testing::FreeLocalPort()),
            "<Port2><Enabled>True</Enabled><TActionFilter>Action filter<Enabled>True</Enabled>"
            "<EnableGroup>0</EnableGroup></TActionFilter></Port2>"));
  const TFilters* group = parts->Filters.Groups.FindPortGroup(1);
  ASSERT_NE(group, nullptr);
  const int at = group->IndexOfName("Action filter");
  ASSERT_GE(at, 0);
  group->Items(at)->Edit();
  QPointer<TActionForm> setup = dynamic_cast<TActionForm*>(group->Items(at)->Window());
  ASSERT_FALSE(setup.isNull());
  bool listOpened = false;
  setup->RunModal = [&](QDialog&) {
    listOpened = true;
    form->ListView->setCurrentRow(1);
    form->DeleteButton->click();
    form->OkButton->click();
    return int{QDialog::Rejected};
  };
  testing::DoubleClickCell(setup->Grid(), setup->Grid()->model()->index(0, acActions));
  ASSERT_TRUE(ProcessEventsUntil([&] { return listOpened && setup.isNull(); }));
  EXPECT_FALSE(form->IsActive());
  EXPECT_EQ(Names(), std::vector<std::string>{"One"});
  EXPECT_TRUE(messages.Messages.empty()) << messages.Messages[0].Text;
}

// Cancel rebuilds the ports as they were when the window opened.
TEST_F(CommSetup, CancelRestoresThePorts) {
  const int port = testing::FreeLocalPort();
  ASSERT_NO_FATAL_FAILURE(Start(TcpServerXml(1, "Only", port)));
  SetDetail("RXTimeoutEdit", "30");
  form->AddButton->click();
  EXPECT_EQ(Manager().Count(), 2);
  EXPECT_EQ(ConfigLine(*Manager().Configs(0), 3), "30");
  form->CancelButton->click();
  EXPECT_EQ(Names(), std::vector<std::string>{"Only"});
  EXPECT_EQ(ConfigLine(*Manager().Configs(0), 3), "");
}

// Deleting every port, the selected one each time, then adding from the
// details the last deleted one left: Cancel brings the ports back with their
// filter groups; OK with none leaves no port and no port group.
TEST_F(CommSetup, DeletingEveryPortThenCancelOrOk) {
  const int ports[2] = {testing::FreeLocalPort(), testing::FreeLocalPort()};
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    form.reset();
    if (parts) {
      parts->Core.StopDataIO();
      parts->Core.FinishShutDown();
    }
    ASSERT_NO_FATAL_FAILURE(
        Start(TcpServerXml(1, "One", ports[0]) + TcpServerXml(2, "Two", ports[1]),
              MarkingGroupXml(1) + MarkingGroupXml(2)));
    form->ListView->setCurrentRow(1);
    form->DeleteButton->click();
    form->DeleteButton->click();
    EXPECT_EQ(Manager().Count(), 0);
    EXPECT_EQ(form->SelectedPort, -1);
    form->DeleteButton->click();
    form->ListView->setCurrentRow(-1);
    if (!ok) {
      form->AddButton->click();
      EXPECT_EQ(Names(), std::vector<std::string>{"One"});
      form->CancelButton->click();
      EXPECT_EQ(Names(), (std::vector<std::string>{"One", "Two"}));
      EXPECT_NE(parts->Filters.Groups.FindPortGroup(1), nullptr);
      continue;
    }
    form->OkButton->click();
    EXPECT_FALSE(form->IsActive());
    EXPECT_EQ(Manager().Count(), 0);
    const std::string xml = ReadFile(dir.File("QUORIN.XML"));
    EXPECT_EQ(xml.find("<Port1>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<V1>TCPSERVER</V1>"), std::string::npos) << xml;
  }
}

// With no port the window starts with the default serial port; picking
// another type in the details turns the port into that type at once.
TEST_F(CommSetup, DefaultPortAndTypeChange) {
  ASSERT_NO_FATAL_FAILURE(Start(""));
  ASSERT_EQ(Names(), std::vector<std::string>{"Serial"});
  EXPECT_EQ(ConfigLine(*Manager().Configs(0), 6), "1");
  EXPECT_EQ(ConfigLine(*Manager().Configs(0), 7), "9600");
  EXPECT_EQ(form->ListView->item(0)->text(), "SERIAL");
  details->SelectInterface(10);
  EXPECT_EQ(ConfigLine(*Manager().Configs(0), 1), "UDP");
  EXPECT_EQ(Names(), std::vector<std::string>{"UDP"});
  EXPECT_EQ(form->ListView->item(0)->text(), "UDP");
  form->CancelButton->click();
  EXPECT_EQ(Manager().Count(), 0);
}

// Lines at 1,000 a second into one port while another is rebuilt 20 times
// and an error box stays open for 10 s: every line is stored, in order.
TEST_F(CommSetup, NoLineLostThroughAppliesAndAnOpenErrorBox) {
  if (FindProgramInPath("socat").empty()) GTEST_SKIP() << "socat is not installed";
  const int busy = testing::FreeLocalPort();
  const int other[2] = {testing::FreeLocalPort(), testing::FreeLocalPort()};
  ASSERT_NO_FATAL_FAILURE(
      Start(TcpServerXml(1, "Busy", busy) + TcpServerXml(2, "Other", other[0])));
  ASSERT_TRUE(ProcessEventsUntil([&] { return testing::AcceptsConnections(busy); }));
  constexpr int kLines = 13000;
  auto peer = Send(busy,
                   "python3 -u -c 'import time,sys\n"
                   "t=time.monotonic()\n"
                   "for i in range(" +
                       std::to_string(kLines) +
                       "):\n"
                       "  sys.stdout.write(\"F %05d\\r\\n\" % i); sys.stdout.flush()\n"
                       "  d=t+(i+1)/1000.0-time.monotonic()\n"
                       "  time.sleep(d) if d>0 else None'");
  ASSERT_TRUE(ProcessEventsUntil([&] { return stored.size() > 100; }))
      << ReadFile(dir.File("socat.err"));
  form->ListView->setCurrentRow(1);
  for (int i = 0; i < 20; ++i) {
    SetDetail("TCPServerPort", std::to_string(other[(i + 1) % 2]));
    form->ListView->setCurrentRow(0);  // applies the details to "Other"
    ASSERT_EQ(ConfigLine(*Manager().Configs(1), 6), std::to_string(other[(i + 1) % 2]));
    form->ListView->setCurrentRow(1);
  }
  messages.OpenFor = std::chrono::seconds(10);
  SetDetail("TCPServerPort", "99999");
  form->ListView->setCurrentRow(0);
  messages.OpenFor = {};
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_EQ(
      messages.Messages[0].Text.rfind("Error converting '99999' to word (0-65535). Port no.", 0),
      0u)
      << messages.Messages[0].Text;
  EXPECT_EQ(form->SelectedPort, 1);
  SetDetail("TCPServerPort", std::to_string(other[0]));
  form->OkButton->click();

  ASSERT_TRUE(ProcessEventsUntil([&] { return stored.size() >= kLines; }, std::chrono::seconds(30)))
      << stored.size();
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "F %05d", i);
    ASSERT_EQ(stored[static_cast<std::size_t>(i)], expected);
  }
}

}  // namespace
}  // namespace quorin
