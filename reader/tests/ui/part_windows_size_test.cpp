// The export, analysis and photo windows at their default sizes: every
// caption fits its widget.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "platform/programs.h"
#include "reader/readersettings.h"
#include "reader/tests/reader_fixture.h"
#include "reader/ui/expoform.h"
#include "reader/ui/imgform.h"
#include "reader/ui/toptenform.h"

namespace quorin {
namespace {

// Captions of labels and buttons narrower than their text needs.
std::vector<std::string> CutTexts(QWidget& window) {
  // Shown and processed so that layouts have set every child's real width before the widths are
  // compared.
  window.show();
  QCoreApplication::processEvents();
  std::vector<std::string> cut;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    // Hidden children are skipped, as they take no room at this size.
    if (!w->isVisible()) continue;
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    // The button cast comes second, so for a widget that is both kinds the button's text is used.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    // Empty captions are skipped; a widget counts as cut only when it is narrower than its
    // minimumSizeHint width.
    if (text.isEmpty() || w->width() >= w->minimumSizeHint().width()) continue;
    cut.push_back(text.toStdString());
  }
  window.hide();
  return cut;
}

TEST(PartWindowSizes, NoCaptionIsCutAtTheDefaultSize) {
  testing::TestApp<QApplication>();
  testing::TempDir dir;
  ASSERT_TRUE(testing::MakeChannel(dir.Path(), 40, 100, 99));
  TQuorinView view;
  // The export and analysis windows read the channel through a TReaderStore over this opened view.
  view.Setup(1, dir.Path());
  std::string err;
  ASSERT_TRUE(view.Open(err)) << err;
  TReaderStore store(view);
  TRecordingMessageBoxService messages;
  TReaderSettingsStore settings(dir.File("cfg/quorread.json"));
  // The export services' callbacks return fixed values; only the layout at the window's default
  // size is checked.
  TExpoForm expo(TExportServices{store, settings, messages, SystemClock(), SystemProgramStarter(),
                                 [](uint8_t) { return true; }, [] { return int64_t{99}; },
                                 [] { return 1099.0; }, [] { return int64_t{-1}; },
                                 [] { return int64_t{-1}; }, [] { return std::string("Test"); },
                                 [&dir] { return dir.Path(); }});
  // ShowExport brings the export window into the state it has when first shown, before its
  // captions are measured.
  expo.ShowExport();
  EXPECT_EQ(CutTexts(expo), std::vector<std::string>{});
  TTopTenForm analyze(TAnalyzeServices{store, messages, SystemClock(), [] { return int64_t{99}; },
                                       [](TDateTime&) { return false; }});
  EXPECT_EQ(CutTexts(analyze), std::vector<std::string>{});
  // The photo window gets only the channel's XML path.
  TImgForm photos(TPhotoServices{[&dir] { return dir.File("QUORIN.XML"); }});
  EXPECT_EQ(CutTexts(photos), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorin
