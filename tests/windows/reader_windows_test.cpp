// Every window of the reader on a 1024 x 768 screen: the program built and
// started in this process over a channel of its own, each window opened as
// its menu item opens it, and the windows those open at their default size.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>

#include "common/ui/quorinapp.h"
#include "reader/tests/reader_fixture.h"
#include "reader/ui/mainform.h"
#include "reader/ui/readerprogram.h"
#include "tests/windows/window_table.h"

// fontconfig keeps its caches, and libdbus a buffer, until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libdbus-1\n";
}

namespace quorin {
namespace {

// The main window's menu item of that text.
QAction* MenuItem(QWidget& main, const QString& text) {
  for (QAction* a : main.findChildren<QAction*>())
    if (a->text() == text) return a;
  return nullptr;
}

TEST(ReaderWindows, EveryWindowFitsTheSmallScreenWithItsTextsWhole) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::MakeChannel(dir.Path(), 80, 100000, 99998));
  testing::KeepTheProgramIn(dir);
  auto& app = testing::SmallScreenApp<TQuorinApplication>();
  QApplication::setQuitOnLastWindowClosed(false);
  TReaderProgramOptions options;
  options.Args = {dir.File("QUORIN.XML")};
  options.ProgramDir = dir.Path();
  options.SettingsPath = dir.File("config/quorread.json");
  options.TitleRegistryDir = dir.File("run/");
  TReaderProgram program(app, options);
  testing::WindowTable windows;
  TMainForm* main = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (testing::WindowClass(*w) == "TMainForm") main = static_cast<TMainForm*>(w);
  ASSERT_NE(main, nullptr);
  // The start and the end as the program runs them; the windows are
  // looked at in between, each running the event loop as it needs.
  ASSERT_EQ(main->Start(), -1);
  [&] {
    windows.Check("Main window", *main);
    for (const char* text :
         {"&Find...", "Analyze", "View photo", "&Font setup", "&Export", "&About"}) {
      QAction* item = MenuItem(*main, text);
      EXPECT_NE(item, nullptr) << text;
      if (!item) continue;
      EXPECT_TRUE(item->isEnabled()) << text;
      windows.Open(QString(text).remove('&').remove("...").toStdString(),
                   [item] { item->trigger(); });
    }
    windows.CheckTheRest();
  }();
  main->ShutDown();
  EXPECT_EQ(windows.Problems(), (std::map<std::string, std::vector<std::string>>{}));
}

}  // namespace
}  // namespace quorin
