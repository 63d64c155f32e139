/*
 * Drives TMainForm, the reader's main window, through key events and direct calls against channels
 * that MakeChannel builds in temporary directories. Make builds a form from the fixture's services
 * (recorded message boxes, a title registry, a settings store and a fixed clock) and startup
 * arguments. Open then calls Start and sizes the text area to a whole number of rows, so the
 * view's page holds exactly that many lines. Page reads back the record number on each row, which
 * most assertions compare. Start returns -1 when the window runs and 1 when it refuses the
 * channel.
 */
#include "reader/ui/mainform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDialog>
#include <QGuiApplication>
#include <QJsonObject>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "reader/tests/reader_fixture.h"
#include "reader/ui/fontcolordialog.h"
#include "reader/ui/searchform.h"
#include "store/quorin.h"

namespace quorin {
namespace {

using testing::MakeChannel;

// Sends only a press, with no release, through sendEvent, so the form's key handler has finished
// before the next assertion runs.
void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &press);
}

// A main window on a channel in a temporary directory, with its own
// settings document, title registry and recorded message boxes.
class ReaderWindowTest : public ::testing::Test {
 protected:
  // Runs before each test because no widget can be built until a QApplication exists.
  void SetUp() override { testing::TestApp<QApplication>(); }
  // The form keeps the fixture's services by reference, so it must not outlive the fixture.
  // dir_.Path() is passed as the program's own directory, which a start without arguments falls
  // back to.
  std::unique_ptr<TMainForm> Make(std::vector<std::string> args) {
    return std::make_unique<TMainForm>(TReaderServices{messages_, *titles_, settings_, clock_},
                                       TReaderStartup{std::move(args), dir_.Path()});
  }
  // Opens the channel; the text area gets `rows` rows.
  std::unique_ptr<TMainForm> Open(int rows = 5) {
    auto form = Make({dir_.File("QUORIN.XML")});
    // -1 means the window stays up; a refused channel would return 1 and fail the test here.
    EXPECT_EQ(form->Start(), -1);
    // A fixed height of rows times RowHeight gives a page of exactly `rows` lines, for example 5
    // rows give LinesPerPage() == 5.
    form->TextArea().setFixedHeight(rows * form->RowHeight());
    // Lets the new fixed height reach the widget before TextAreaResized recomputes the page from
    // the area's size.
    QCoreApplication::processEvents();
    form->TextAreaResized();
    return form;
  }
  // PageLines is read from index 1 to LinesPerPage(); a row with no record is reported as -1.
  std::vector<int64_t> Page(TMainForm& f) {
    std::vector<int64_t> recs;
    for (int r = 1; r <= f.View().LinesPerPage(); ++r)
      recs.push_back(f.View().PageLines[r].Used ? f.View().PageLines[r].RecNo : -1);
    return recs;
  }

  // Declared first because members are built in declaration order, and titles_ and settings_ take
  // their paths from dir_.
  testing::TempDir dir_;
  TRecordingMessageBoxService messages_;
  std::unique_ptr<TitleRegistry> titles_ = MakeTitleRegistry(dir_.File("run/"));
  TReaderSettingsStore settings_{dir_.File("cfg/quorread.json")};
  // The fixed time lies on 2023-11-14 UTC, the date the error log and its message box are expected
  // to carry.
  FixedClock clock_{std::chrono::system_clock::from_time_t(1700000000)};
};

// A missing store is not an error: Start still returns -1, no message box appears, moves do
// nothing and the empty text area paints black.
TEST_F(ReaderWindowTest, NoChannelWhereNoStoreIs) {
  auto form = Make({dir_.File("nothing/QUORIN.XML")});
  EXPECT_EQ(form->Start(), -1);
  EXPECT_FALSE(form->ChannelOpen());
  EXPECT_TRUE(messages_.Messages.empty());
  form->View().LineUp();  // moves do nothing
  QImage image(form->TextArea().size(), QImage::Format_RGB32);
  form->TextArea().render(&image);
  EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 0));
}

// Each case damages one part of a fresh channel. The reader must then refuse it with exactly one
// message and leave it untouched: no change to QUORIN.PEK and no READERR.TXT.
TEST_F(ReaderWindowTest, BadChannelsAreRefusedWithAMessage) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> spoil;
    const char* message;
  } cases[] = {
      {"malformed xml",
       [](const std::string& d) { testing::WriteFile(d + "QUORIN.XML", "<a><b>"); }, "Read + "},
      {"truncated dat",
       [](const std::string& d) { ::truncate((d + "QUORIN.DAT").c_str(), 30 * 20 - 7); },
       "QUORIN.DAT file has wrong size"},
      {"pek past the ring",
       [](const std::string& d) {
         // The 8 raw bytes of the int64 in host byte order become the whole PEK file.
         const int64_t past = 500;
         testing::WriteFile(d + "QUORIN.PEK", std::string(reinterpret_cast<const char*>(&past), 8));
       },
       "QUORIN.PEK points to record 500"},
      {"no data file", [](const std::string& d) { ::unlink((d + "QUORIN.DAT").c_str()); },
       "These Quorin files does not exist"},
  };
  // Each case gets its own directory, so one case's damage never reaches the next, and the
  // recorded messages are cleared so each case counts its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    ASSERT_TRUE(MakeChannel(dir.Path(), 20, 20, 4));
    c.spoil(dir.Path());
    // Taken after the damage, so the comparison shows only whether the reader itself rewrote the
    // file.
    const std::string before = testing::ReadFile(dir.File("QUORIN.PEK"));
    messages_.Messages.clear();
    TMainForm form(TReaderServices{messages_, *titles_, settings_, clock_},
                   TReaderStartup{{dir.File("QUORIN.XML")}, dir.Path()});
    EXPECT_EQ(form.Start(), 1);
    ASSERT_EQ(messages_.Messages.size(), 1u);
    EXPECT_NE(messages_.Messages[0].Text.find(c.message), std::string::npos)
        << messages_.Messages[0].Text;
    EXPECT_EQ(testing::ReadFile(dir.File("QUORIN.PEK")), before);
    EXPECT_FALSE(std::filesystem::exists(dir.File("READERR.TXT")));
  }
}

// M enters manual mode and a digit filters the page to that group. With group 3 alone the page
// holds every fourth record, 11 to 27, while the other panels show "X". Backspace shows all groups
// again, and Ctrl+Backspace hides group 0.
TEST_F(ReaderWindowTest, DigitShowsOnlyItsGroupBackspaceShowsAll) {
  ASSERT_TRUE(MakeChannel(dir_.Path(), 20, 40, 30));
  auto form = Open();
  Key(form.get(), Qt::Key_M);
  ASSERT_TRUE(form->View().ManualMode());
  Key(form.get(), Qt::Key_3);
  EXPECT_EQ(form->PanelCaption(3), "3");
  for (int g : {0, 1, 2, 4, 16}) EXPECT_EQ(form->PanelCaption(g), "X") << g;
  EXPECT_EQ(Page(*form), (std::vector<int64_t>{11, 15, 19, 23, 27}));
  Key(form.get(), Qt::Key_Backspace);
  EXPECT_EQ(form->PanelCaption(0), "Std");
  EXPECT_EQ(form->PanelCaption(3), "3");
  EXPECT_EQ(Page(*form), (std::vector<int64_t>{26, 27, 28, 29, 30}));
  // A right click hides one group; another right click shows it again.
  form->ColorPanelClicked(2, Qt::RightButton);
  EXPECT_EQ(form->PanelCaption(2), "X");
  // Records 26 and 30 leave the page with group 2, and the page fills upward with 24 and 25.
  EXPECT_EQ(Page(*form), (std::vector<int64_t>{24, 25, 27, 28, 29}));
  form->ColorPanelClicked(2, Qt::RightButton);
  EXPECT_EQ(form->PanelCaption(2), "2");
  Key(form.get(), Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(form->PanelCaption(0), "X");
}

TEST_F(ReaderWindowTest, SelectionAndCopy) {
  ASSERT_TRUE(MakeChannel(dir_.Path(), 20, 40, 30));
  auto form = Open();
  const int h = form->RowHeight();
  // In true mode a selection is neither shown nor copied.
  form->TextMousePress(QPoint(5, h + 1));
  form->TextMouseRelease(QPoint(5, 3 * h + 1));
  form->TextArea().repaint();
  EXPECT_TRUE(form->SelectionLines().empty());
  form->CopySelection();
  // With nothing selectable in true mode, the copy takes the whole page, each line ended by CR LF.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "R26\r\nR27\r\nR28\r\nR29\r\nR30\r\n");
  // Manual mode shows the rows whose tops lie between press and release.
  form->SetManualMode();
  form->TextArea().repaint();
  EXPECT_EQ(form->SelectionLines(), (std::vector<std::string>{"R28", "R29"}));
  form->CopySelection();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "R28\r\nR29\r\n");
  form->CopyWholePage();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "R26\r\nR27\r\nR28\r\nR29\r\nR30\r\n");
}

// Each line's text starts with "AB". Hovering at x = 1 over the fifth row shows 'A' as 65 decimal
// and 41 hex, with 1-based line and column. Past the end of the text, only the line is shown.
TEST_F(ReaderWindowTest, MouseShowsCharacterAndPosition) {
  ASSERT_TRUE(MakeChannel(dir_.Path(), 20, 40, 30, [](int64_t n) {
    TQuorLine l = testing::RingLine(n);
    l.Text = "AB" + std::to_string(n);
    return l;
  }));
  auto form = Open();
  const int h = form->RowHeight();
  form->TextMouseMove(QPoint(1, 4 * h + 1));
  EXPECT_EQ(form->StatusText(4), "65d/41h 'A'");
  EXPECT_EQ(form->StatusText(5), "Line 5 Column 1");
  form->TextMouseMove(QPoint(form->TextArea().width() - 2, h + 1));
  EXPECT_EQ(form->StatusText(4), "");
  EXPECT_EQ(form->StatusText(5), "Line 2");
}

// The first form saves on ShutDown. The second reads those values back, where a bold font gives
// FontStyle 1, then turns off save-on-exit. The third still sees 250 rather than 999.
TEST_F(ReaderWindowTest, SettingsSurviveAReopenAndAreNotWrittenWhenSwitchedOff) {
  ASSERT_TRUE(MakeChannel(dir_.Path(), 20, 40, 30));
  {
    auto form = Open();
    QFont f("DejaVu Sans Mono");
    f.setPointSize(15);
    f.setBold(true);
    form->ApplyFont(f, 0x00112233);
    form->SetUpDownTimerInterval(250);
    form->ShutDown();
  }
  {
    auto form = Open();
    const TReaderSettings s = form->CurrentSettings();
    EXPECT_EQ(s.FontName, "DejaVu Sans Mono");
    EXPECT_EQ(s.FontSize, 15);
    EXPECT_EQ(s.FontStyle, 1);
    EXPECT_EQ(s.FontColor, 0x00112233u);
    EXPECT_EQ(s.UpDownTimerInterval, 250);
    EXPECT_EQ(form->Colors().FontColors[0], 0x00112233u);
    form->SetUpDownTimerInterval(999);
    form->SetSaveSettingsOnExit(false);
    form->ShutDown();
  }
  auto form = Open();
  EXPECT_EQ(form->UpDownTimerInterval(), 250);
  // The writer's document is never written by the reader.
  EXPECT_EQ(testing::ReadFile(dir_.File("QUORIN.XML")).find("Setup"), std::string::npos);
}

// The native window's title is the caption, an em dash and AppTitle. AppTitle takes the newest
// line once MainTimerTick notices the line the writer added, while windowTitle() keeps the bare
// caption.
TEST_F(ReaderWindowTest, TheApplicationTitleFollowsTheNewestLineInTheMainWindowsTitle) {
  ASSERT_TRUE(MakeChannel(dir_.Path(), 20, 40, 30));
  auto form = Open();
  ASSERT_NE(form->windowHandle(), nullptr);
  const QString caption =
      QString::fromStdString("Quorin reader 6.99 - Test - " + dir_.File("QUORIN.XML"));
  EXPECT_EQ(form->windowHandle()->title(), caption + QString::fromUtf8(" \u2014 Test R:"));
  TQuorin writer;
  writer.Setup(1, dir_.Path(), "", 0, 0);
  std::string err;
  ASSERT_TRUE(writer.Open(false, false, err)) << err;
  ASSERT_TRUE(writer.AddLine("FIRE ALARM 7", 1, 2000.0, 0));
  form->MainTimerTick();
  EXPECT_EQ(form->AppTitle(), "Test R:FIRE ALARM 7");
  EXPECT_EQ(form->windowHandle()->title(),
            caption + QString::fromUtf8(" \u2014 Test R:FIRE ALARM 7"));
  // The caption itself and the other windows' titles stay as they are.
  EXPECT_EQ(form->windowTitle(), caption);
  form->SearchForm().show();
  ASSERT_NE(form->SearchForm().windowHandle(), nullptr);
  EXPECT_EQ(form->SearchForm().windowHandle()->title(),
            "Search - enter your case-insensitive search expression");
  form->SearchForm().close();
}

// Switching to a channel with no saved settings drops the big italic font for the defaults. Those
// defaults are also saved under the new channel, while the first channel keeps its own entry.
TEST_F(ReaderWindowTest, AChannelWithoutSettingsStartsWithTheDefaultFont) {
  testing::TempDir other;
  ASSERT_TRUE(MakeChannel(other.Path(), 20, 10, 3));
  ASSERT_TRUE(MakeChannel(dir_.Path(), 20, 40, 30));
  auto form = Open();
  QFont big("DejaVu Sans Mono");
  big.setPointSize(20);
  big.setItalic(true);
  form->ApplyFont(big, 0x000000FF);
  ASSERT_TRUE(form->SwitchChannel(other.File("QUORIN.XML")));
  const TReaderSettings s = form->CurrentSettings();
  EXPECT_EQ(s.FontName, "Courier");
  EXPECT_EQ(s.FontSize, 12);
  EXPECT_EQ(s.FontStyle, 0);
  EXPECT_EQ(s.FontColor, kDefaultFontColor);
  EXPECT_EQ(form->Colors().FontColors[0], kDefaultFontColor);
  // The new channel's first values are the defaults too; the first keeps its own.
  QJsonObject root;
  std::string err;
  ASSERT_TRUE(settings_.ReadDocument(root, err)) << err;
  bool sawOther = false, sawFirst = false;
  // Each value in the settings document is one channel's object, told apart by its "Base
  // directory".
  for (const QJsonValue key : root) {
    const QJsonObject k = key.toObject();
    const std::string base = k.value("Base directory").toString().toStdString();
    if (base == other.Path()) {
      sawOther = true;
      EXPECT_EQ(k.value("Font size").toInt(), 12);
      EXPECT_EQ(k.value("Font name").toString(), "Courier");
      EXPECT_EQ(k.value("Font colour").toInteger(), kDefaultFontColor);
    } else if (base == dir_.Path()) {
      sawFirst = true;
      EXPECT_EQ(k.value("Font size").toInt(), 20);
    }
  }
  EXPECT_TRUE(sawOther && sawFirst);
  // Back on the first channel: its own font again.
  ASSERT_TRUE(form->SwitchChannel(dir_.File("QUORIN.XML")));
  EXPECT_EQ(form->CurrentSettings().FontSize, 20);
  EXPECT_EQ(form->FontColor(), 0x000000FFu);
}

TEST_F(ReaderWindowTest, TheFontDialogChoosesTheColourOfTheFontAndOfGroupZero) {
  ASSERT_TRUE(MakeChannel(dir_.Path(), 20, 40, 30));
  auto form = Open();
  QString offered;
  // RunFontDialog replaces running the dialog: the hook picks the values and returns the dialog
  // result the form acts on.
  form->RunFontDialog = [&](TFontColorDialog& dialog) {
    offered = dialog.ColorBox().currentText();
    EXPECT_TRUE(dialog.SelectColor("Red"));
    QFont f = dialog.SelectedFont();
    f.setPointSize(16);
    dialog.FontPart().setCurrentFont(f);
    return int(QDialog::Accepted);
  };
  form->MenuFontClick();
  // The colour box opens on the name of the current font colour, so the form matches the colour to
  // the dialog's list before showing it.
  EXPECT_EQ(offered, "Yellow");  // the font's colour so far
  EXPECT_EQ(form->FontColor(), 0x000000FFu);
  EXPECT_EQ(form->Colors().FontColors[0], 0x000000FFu);
  EXPECT_EQ(form->CurrentSettings().FontSize, 16);
  // Saved at once with the font.
  QJsonObject root;
  std::string err;
  ASSERT_TRUE(settings_.ReadDocument(root, err)) << err;
  // One entry only, written when the font was applied rather than on shutdown.
  ASSERT_EQ(root.size(), 1);
  EXPECT_EQ(root.begin()->toObject().value("Font colour").toInteger(), 0x000000FF);
  // A colour from the settings that the dialog does not list is offered as it is.
  form->ApplyFont(form->TextArea().font(), 0x00123456);
  form->RunFontDialog = [&](TFontColorDialog& dialog) {
    offered = dialog.ColorBox().currentText();
    return int(QDialog::Rejected);
  };
  form->MenuFontClick();
  // A value missing from the dialog's list is shown as "Custom", and a rejected dialog leaves it
  // as it was.
  EXPECT_EQ(offered, "Custom");
  EXPECT_EQ(form->FontColor(), 0x00123456u);
}

// Where the settings' font (Courier) is not installed, the lines are drawn
// with the font the system puts in its place: the dialog starts from that
// one, and OK without a change changes neither the font nor what is saved.
TEST_F(ReaderWindowTest, TheFontDialogOkWithoutAChangeKeepsTheFont) {
  ASSERT_TRUE(MakeChannel(dir_.Path(), 20, 40, 30));
  auto form = Open();
  const TReaderSettings before = form->CurrentSettings();
  ASSERT_EQ(before.FontName, "Courier");
  ASSERT_EQ(before.FontStyle, 0);
  // QFontInfo reports the font actually resolved for drawing, which may be a substitute family
  // when Courier is missing.
  const QFontInfo drawn(form->TextArea().font());
  QFont offered;
  form->RunFontDialog = [&](TFontColorDialog& dialog) {
    offered = dialog.FontPart().currentFont();
    return int(QDialog::Accepted);
  };
  form->MenuFontClick();
  EXPECT_EQ(offered.family(), drawn.family());
  EXPECT_EQ(offered.italic(), drawn.italic());
  EXPECT_EQ(offered.bold(), drawn.bold());
  EXPECT_EQ(offered.pointSize(), drawn.pointSize());
  const TReaderSettings after = form->CurrentSettings();
  EXPECT_FALSE(form->TextArea().font().italic());
  // Accepting the dialog unchanged must not store the substitute's family or size in place of
  // "Courier" and 12.
  EXPECT_EQ(after.FontName, before.FontName);
  EXPECT_EQ(after.FontSize, before.FontSize);
  EXPECT_EQ(after.FontStyle, 0);
  QJsonObject root;
  std::string err;
  ASSERT_TRUE(settings_.ReadDocument(root, err)) << err;
  ASSERT_EQ(root.size(), 1);
  const QJsonObject saved = root.begin()->toObject();
  EXPECT_EQ(saved.value("Font style").toInt(), 0);
  EXPECT_EQ(saved.value("Font name").toString(), "Courier");
  EXPECT_EQ(saved.value("Font size").toInt(), 12);
}

// The menu lists channels from the settings document whose directories exist, leaving out the
// current one; "Gone" never appears. Switching channels swaps which directory is offered.
TEST_F(ReaderWindowTest, ChannelsMenuListsOtherLiveChannels) {
  testing::TempDir other;
  ASSERT_TRUE(MakeChannel(other.Path(), 20, 10, 3));
  ASSERT_TRUE(MakeChannel(dir_.Path(), 20, 40, 30));
  std::string err;
  ASSERT_TRUE(settings_.SaveReaderSettings("Other", other.Path(), TReaderSettings{}, err));
  ASSERT_TRUE(settings_.SaveReaderSettings("Gone", "/no/such/dir/", TReaderSettings{}, err));
  auto form = Open();
  EXPECT_EQ(form->ChannelMenuItems(), std::vector<std::string>{other.Path()});
  ASSERT_TRUE(form->SwitchChannel(other.File("QUORIN.XML")));
  EXPECT_EQ(form->DataDir(), other.Path());
  EXPECT_EQ(form->View().NewestLine.RecNo, 3);
  EXPECT_EQ(form->ChannelMenuItems(), std::vector<std::string>{dir_.Path()});
  // A channel directory named in Latin-1 (no UTF-8) is offered after the
  // next start as it is named, and opens from the menu.
  const std::string latin1 = other.File("caf\xE9/");
  ASSERT_EQ(::mkdir(latin1.c_str(), 0755), 0);
  ASSERT_TRUE(MakeChannel(latin1, 20, 10, 3));
  // Switching there and back saves a settings entry for the Latin-1 directory, which a newly
  // started form then offers.
  ASSERT_TRUE(form->SwitchChannel(latin1 + "QUORIN.XML"));
  ASSERT_TRUE(form->SwitchChannel(dir_.File("QUORIN.XML")));
  {
    auto next = Open();
    std::vector<std::string> offered = next->ChannelMenuItems();
    // Sorted because the test does not rely on the menu's order.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{other.Path(), latin1}));
    next->ShutDown();
  }
  ASSERT_TRUE(form->SwitchChannel(other.File("QUORIN.XML")));
  // A damaged channel: the error is shown and the previous one reopened.
  testing::TempDir broken;
  testing::WriteFile(broken.File("QUORIN.XML"), "<x");
  messages_.Messages.clear();
  // SwitchChannel still returns true for a damaged channel; the failure shows only as the message
  // box and the reopened previous directory.
  EXPECT_TRUE(form->SwitchChannel(broken.File("QUORIN.XML")));
  ASSERT_EQ(messages_.Messages.size(), 1u);
  EXPECT_EQ(form->DataDir(), other.Path());
  EXPECT_TRUE(form->ChannelOpen());
}

}  // namespace
}  // namespace quorin

namespace quorin {
namespace {

TEST_F(ReaderWindowTest, ScrollBarMovesThePageAndFollowsNewRecords) {
  ASSERT_TRUE(MakeChannel(dir_.Path(), 20, 40, 30));
  auto form = Open();
  // With this channel the bar's maximum is 39, and true mode keeps it at the bottom.
  EXPECT_EQ(form->ScrollBar().maximum(), 39);
  EXPECT_EQ(form->ScrollBar().value(), 39);
  form->SetManualMode();
  // Position 20 puts record 11 on the bottom row, and the status shows it in brackets after
  // "30:39".
  form->ScrollToPosition(20);  // 19 records after the bottom row
  EXPECT_EQ(Page(*form), (std::vector<int64_t>{7, 8, 9, 10, 11}));
  EXPECT_EQ(form->ScrollBar().value(), 20);
  EXPECT_EQ(form->StatusText(2), "30:39 [11]");
  form->ScrollToPosition(0);  // the top: the first full page after the oldest record
  EXPECT_EQ(Page(*form), (std::vector<int64_t>{31, 32, 33, 34, 35}));
  // Home goes back to the newest page, 26 to 30. PageUp then moves up four rows, so record 26
  // stays on the page as its bottom row.
  Key(form.get(), Qt::Key_Home);
  EXPECT_EQ(Page(*form), (std::vector<int64_t>{26, 27, 28, 29, 30}));
  Key(form.get(), Qt::Key_PageUp);
  EXPECT_EQ(Page(*form), (std::vector<int64_t>{22, 23, 24, 25, 26}));
  // Leaving manual mode brings the bar back to its bottom.
  Key(form.get(), Qt::Key_T);
  EXPECT_FALSE(form->View().ManualMode());
  EXPECT_EQ(form->ScrollBar().value(), 39);
}

// H and Home each bring the page and the bracketed status record back to 30 after a PageUp.
TEST_F(ReaderWindowTest, HomeBringsTheStatusBarBackToTheNewestRecord) {
  ASSERT_TRUE(MakeChannel(dir_.Path(), 20, 40, 30));
  auto form = Open();
  Key(form.get(), Qt::Key_PageUp);
  ASSERT_EQ(form->StatusText(2), "30:39 [26]");
  Key(form.get(), Qt::Key_H);
  EXPECT_EQ(Page(*form), (std::vector<int64_t>{26, 27, 28, 29, 30}));
  EXPECT_EQ(form->StatusText(2), "30:39 [30]");
  Key(form.get(), Qt::Key_PageUp);
  ASSERT_EQ(form->StatusText(2), "30:39 [26]");
  Key(form.get(), Qt::Key_Home);
  EXPECT_EQ(form->StatusText(2), "30:39 [30]");
}

TEST_F(ReaderWindowTest, UnhandledErrorIsLoggedInTheChannelAndShown) {
  ASSERT_TRUE(MakeChannel(dir_.Path(), 20, 40, 30));
  auto form = Open();
  // The error is appended to READERR.TXT in the channel directory, with the exception's type and
  // the fixed clock's date. The message box names that file after the error text.
  form->AppEventsException(std::runtime_error("disk gone"));
  const std::string log = testing::ReadFile(dir_.File("READERR.TXT"));
  EXPECT_EQ(log.rfind("Exception (std::runtime_error) at: 2023-11-14 ", 0), 0u) << log;
  EXPECT_NE(log.find(" due to:disk gone\r\n"), std::string::npos) << log;
  ASSERT_EQ(messages_.Messages.size(), 1u);
  EXPECT_EQ(
      messages_.Messages[0].Caption.rfind("Quorin: Unhandled exception generated 2023-11-14@", 0),
      0u);
  EXPECT_EQ(messages_.Messages[0].Text,
            "disk gone\r\nErrors are logged in " + dir_.Path() + "READERR.TXT");
}

// Any file of the channel, or its directory without a trailing slash, resolves to the channel's
// QUORIN.XML. An empty command line uses the program's own directory, and a leading /L gives a
// bare relative name.
TEST_F(ReaderWindowTest, CommandLineNamesTheChannelByAnyOfItsFiles) {
  ASSERT_TRUE(MakeChannel(dir_.Path(), 20, 40, 30));
  auto byDat = Make({dir_.File("QUORIN.DAT")});
  EXPECT_EQ(byDat->Start(), -1);
  EXPECT_TRUE(byDat->ChannelOpen());
  EXPECT_EQ(byDat->XmlPath(), dir_.File("QUORIN.XML"));
  // The directory itself, without a trailing slash.
  std::string dirOnly = dir_.Path();
  dirOnly.pop_back();
  auto byDir = Make({dirOnly});
  EXPECT_EQ(byDir->Start(), -1);
  EXPECT_EQ(byDir->XmlPath(), dir_.File("QUORIN.XML"));
  // Without parameters: the program's own directory.
  auto own = Make({});
  EXPECT_EQ(own->Start(), -1);
  EXPECT_EQ(own->XmlPath(), dir_.File("QUORIN.XML"));
  // The switch in first place leaves no directory: the current one.
  auto sw = Make({"/L"});
  EXPECT_EQ(sw->Start(), -1);
  EXPECT_EQ(sw->XmlPath(), "QUORIN.XML");
}

}  // namespace
}  // namespace quorin
