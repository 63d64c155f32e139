// Every window of the writer on a 1024 x 768 screen: the program built and
// started in this process over a channel of its own, each window opened as
// its menu item opens it, every filter and job window through the filter
// class registry, and the dialogs those open built as they build them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>

#include "common/files.h"
#include "common/testsupport/loopback.h"
#include "reader/tests/reader_fixture.h"
#include "tests/windows/window_table.h"
#include "writer/actions/actionfilter.h"
#include "writer/actions/scheduler/ui/schedform.h"
#include "writer/actions/ui/actionform.h"
#include "writer/lx/ui/lxdialog.h"
#include "writer/ports/serimanager.h"
#include "writer/ui/mainform.h"
#include "writer/ui/writerapp.h"
#include "writer/ui/writerprogram.h"

// fontconfig keeps its caches, and libdbus (the notification area) a buffer,
// until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libdbus-1\n";
}

namespace quorin {
namespace {

// The status bar's panels: each panel's text whole, every panel inside the
// window.
std::vector<std::string> StatusPanelProblems(TMainForm& form) {
  std::vector<std::string> problems;
  TStatusPanels& panels = form.StatusPanels();
  const QFontMetrics fm(panels.font());
  for (int i = 0; i < kStatusPanelCount; ++i) {
    const QString text = panels.Text(i);
    if (text.isEmpty()) continue;
    const QRect r = panels.PanelRect(i);
    // The text is drawn 3 pixels in from the left and clipped 2 pixels
    // before the panel's edge.
    if (r.width() < fm.horizontalAdvance(text) + 5 || r.right() >= panels.width())
      problems.push_back("cut status panel " + std::to_string(i) + ": " + text.toStdString());
  }
  return problems;
}

// Eleven ports of the kinds that only reach this machine and the test's
// directory, each with a status to show: clients that find no server, servers
// that listen, files and a channel that are looked for.
void AddElevenPorts(TSerIManager& manager, const testing::TempDir& dir) {
  const auto port = [] { return std::to_string(testing::FreeLocalPort()); };
  const std::vector<std::vector<std::string>> configs = {
      {"TCPCLIENT", "Alarm panel", "", "", "13,10", port(), "127.0.0.1"},
      {"TCPCLIENT", "Fire panel", "", "", "13,10", port(), "127.0.0.1"},
      {"TCPCLIENT", "Access control", "", "", "13,10", port(), "127.0.0.1"},
      {"LPD", "Printer", "", "", "13,10", port(), "127.0.0.1", "P1"},
      {"LPD", "Second printer", "", "", "13,10", port(), "127.0.0.1", "P2"},
      {"TCPSERVER", "Syslog", "60", "", "13,10", port(), "127.0.0.1"},
      {"TCPSERVER", "Second syslog", "60", "", "13,10", port(), "127.0.0.1"},
      {"UDP", "Datagrams", "", "", "13,10", "127.0.0.1", port(), "127.0.0.1", port()},
      {"UDP", "More datagrams", "", "", "13,10", "127.0.0.1", port(), "127.0.0.1", port()},
      {"TEXTFILE", "Replay", "", "", "13,10", dir.File("replay/*.txt"), "100", "1000", "10000", "S",
       "0"},
      {"QUORIN", "Other channel", "", "", "13,10", dir.File("other/")},
  };
  for (std::vector<std::string> config : configs) {
    config.resize(16);
    std::string error;
    EXPECT_TRUE(manager.AddChannel(config, error)) << error;
  }
  std::string error;
  manager.OpenAll(error);
}

TEST(WriterWindows, EveryWindowFitsTheSmallScreenWithItsTextsWhole) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::MakeChannel(dir.Path(), 80, 100000, 99998));
  testing::KeepTheProgramIn(dir);
  auto& app = testing::SmallScreenApp<TWriterApplication>();
  QApplication::setQuitOnLastWindowClosed(false);
  SetProgramPath(dir.File("quorin").c_str());
  TWriterProgram program(app);
  testing::WindowTable windows;
  // The start and the end as the program runs them; the windows are
  // looked at in between, each running the event loop as it needs.
  TMainForm& main = program.MainForm();
  ASSERT_TRUE(main.Start(true));
  [&] {
    AddElevenPorts(program.Parts().Ports.Manager, dir);
    main.UpdateStatusBar();
    std::vector<std::string> problems = testing::WindowProblems(main);
    for (const std::string& p : StatusPanelProblems(main)) problems.push_back(p);
    windows.Add("Main window", main, problems);
    const std::pair<const char*, QAction*> items[] = {
        {"Communications setup", main.MenuFileCommSetup},
        {"Filter setup", main.MenuFileOrder},
        {"Data file setup", main.MenuInfoFileInfo},
        {"Scheduler", main.Scheduler1},
        {"Options", main.MenuFileOptions},
        {"Debug mode settings", main.Debug1},
        {"Serial port status", main.Sources1},
        {"Line extraction database", main.MenuStatusLX},
        {"Http poster log", main.Httpposterlog1},
        {"About", main.About1}};
    for (const auto& [name, item] : items) windows.Open(name, [item = item] { item->trigger(); });

    // The settings window of every filter and job class.
    const TFilterRegistry& registry = program.Parts().FilterClasses;
    for (int i = 0; i < registry.Count(); ++i) {
      const TFilterRec& entry = registry.Entry(i);
      if (!entry.FilterClass || !entry.WindowClass) continue;
      std::unique_ptr<TFilter> filter = registry.CreateFilterByName(entry.Name);
      ASSERT_NE(filter, nullptr) << entry.Name;
      windows.Open(entry.Name, [&filter] { filter->Edit(); });
      filter->CloseWindow();
    }
    // The dialogs those windows open, built as they build them.
    std::unique_ptr<TFilter> action = registry.CreateFilterByName("Action filter");
    ASSERT_NE(action, nullptr);
    TActionColor rule(dynamic_cast<TActionFilter*>(action.get()));
    TActionJobForm jobs(rule, &main.Core().Messages(), &main);
    windows.Check("TActionJobForm", jobs);
    jobs.hide();
    TLXRuleSelectForm rules(&main);
    windows.Check("TLXRuleSelectForm", rules);
    rules.hide();
    // An hour in seconds, as the dialog opens for it.
    TScheduleTimeForm time(&main);
    TQuorSchedule hourly;
    hourly.ScheduleFromText("S,3600");
    time.LoadFrom(hourly);
    windows.Check("TScheduleTimeForm", time);
    time.hide();
    windows.CheckTheRest();
  }();
  main.ShutDown();
  EXPECT_EQ(windows.Problems(), (std::map<std::string, std::vector<std::string>>{}));
}

}  // namespace
}  // namespace quorin
