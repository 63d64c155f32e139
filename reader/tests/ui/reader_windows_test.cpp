// Every window of the reader at its default size: it fits a 1024x768
// screen, no text of it is cut off, and no caption shows an "&" that was
// meant to mark a shortcut.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTreeWidget>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "common/testsupport/ui_text_check.h"
#include "common/ui/aboutform.h"
#include "platform/messagebox.h"
#include "platform/programs.h"
#include "reader/tests/reader_fixture.h"
#include "reader/ui/expoform.h"
#include "reader/ui/fontcolordialog.h"
#include "reader/ui/imgform.h"
#include "reader/ui/listform.h"
#include "reader/ui/mainform.h"
#include "reader/ui/searchform.h"
#include "reader/ui/toptenform.h"
#include "reader/ui/updownoptform.h"

namespace quorin {
namespace {

// Texts shown with an "&" in them: labels without a buddy, column titles
// and window titles show it as it is (buttons, boxes, tabs and labels with a
// buddy take a single one as the shortcut's mark).
std::vector<std::string> ShownAmpersands(QWidget& window) {
  // Collects each text that holds an "&" from the window title, the visible labels without a
  // buddy, and the tree and table column titles. The caller expects an empty result, so any entry
  // shows up by its text in the failure message.
  std::vector<std::string> shown;
  const auto check = [&shown](const QString& text) {
    if (text.contains('&')) shown.push_back(text.toStdString());
  };
  check(window.windowTitle());
  // Hidden labels are skipped, and so are labels with a buddy, since those take a single "&" as
  // the shortcut mark.
  for (QLabel* l : window.findChildren<QLabel*>())
    if (l->isVisible() && !l->buddy()) check(l->text());
  for (QTreeWidget* t : window.findChildren<QTreeWidget*>())
    for (int c = 0; c < t->columnCount(); ++c) check(t->headerItem()->text(c));
  for (QTableWidget* g : window.findChildren<QTableWidget*>())
    for (int c = 0; c < g->columnCount(); ++c)
      if (g->horizontalHeaderItem(c)) check(g->horizontalHeaderItem(c)->text());
  return shown;
}

void CheckWindow(QWidget& window) {
  // Puts the window title into every failure reported below, so each failure names its window.
  SCOPED_TRACE(window.windowTitle().toStdString());
  testing::ExpectNoTextCutOff(window);
  // frameGeometry includes the window frame, so the limit applies to the whole outer size.
  EXPECT_LE(window.frameGeometry().width(), 1024);
  EXPECT_LE(window.frameGeometry().height(), 768);
  EXPECT_EQ(ShownAmpersands(window), std::vector<std::string>{});
  window.hide();
}

TEST(ReaderWindows, EachFitsTheScreenAndShowsItsTextsWholeWithoutStrayAmpersands) {
  testing::TestApp<QApplication>();
  testing::TempDir dir;
  // Makes a channel with a ring of 1000 records whose newest is 600, as in the search window
  // tests.
  ASSERT_TRUE(testing::MakeChannel(dir.Path(), 40, 1000, 600));
  TRecordingMessageBoxService messages;
  std::unique_ptr<TitleRegistry> titles = MakeTitleRegistry(dir.File("run/"));
  TReaderSettingsStore settings(dir.File("cfg/quorread.json"));
  FixedClock clock{std::chrono::system_clock::from_time_t(1700000000)};
  TMainForm form(TReaderServices{messages, *titles, settings, clock},
                 TReaderStartup{{dir.File("QUORIN.XML")}, dir.Path()});
  // Start must return -1 before the view and its store are used below.
  ASSERT_EQ(form.Start(), -1);
  TReaderView& view = form.View();
  // Every service callback of the export form returns a fixed value, and the last one returns the
  // temporary directory.
  TExpoForm expo(
      TExportServices{view.Store(), settings, messages, clock, SystemProgramStarter(),
                      [](uint8_t) { return true; }, [] { return int64_t{600}; },
                      [] { return 1600.0; }, [] { return int64_t{-1}; }, [] { return int64_t{-1}; },
                      [] { return std::string("Test"); }, [&dir] { return dir.Path(); }},
      &form);
  TTopTenForm analyze(TAnalyzeServices{view.Store(), messages, clock, [] { return int64_t{600}; },
                                       [](TDateTime&) { return false; }},
                      &form);
  analyze.MainFont = [&form] { return form.TextArea().font(); };
  TImgForm photos(TPhotoServices{[&dir] { return dir.File("QUORIN.XML"); }}, &form);
  TFontColorDialog font(&form);

  CheckWindow(form);
  CheckWindow(form.SearchForm());
  CheckWindow(form.SearchForm().ListForm());
  CheckWindow(form.SearchForm().ListInfoForm());
  // The export window is shown first, because the ampersand check looks only at visible labels.
  expo.ShowExport();
  std::vector<std::string> fieldLabels;
  // Labels with a buddy are exempt from the ampersand check, so their exact texts, each with one
  // shortcut mark, are checked here.
  for (QLabel* l : expo.findChildren<QLabel*>())
    if (l->buddy()) fieldLabels.push_back(l->text().toStdString());
  EXPECT_EQ(fieldLabels, (std::vector<std::string>{"Export &filename:", "Save as file f&ormat:"}));
  CheckWindow(expo);
  CheckWindow(analyze);
  CheckWindow(analyze.DetailForm());
  photos.ShowFolder();
  CheckWindow(photos);
  CheckWindow(font);
  // These forms are found at run time among the main form's children, so the loop checks however
  // many exist, zero included.
  for (TUpDownOptForm* w : form.findChildren<TUpDownOptForm*>()) CheckWindow(*w);
  for (TAboutForm* w : form.findChildren<TAboutForm*>()) CheckWindow(*w);
  form.ShutDown();
}

}  // namespace
}  // namespace quorin
