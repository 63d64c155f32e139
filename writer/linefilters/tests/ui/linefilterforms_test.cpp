/*
 * Drives each line filter's settings window through its Qt widgets, found by object name, and
 * checks what reaches the filter. The fixture registers every filter, plugs the windows with a
 * recording message service and no colour tables, and counts commits through OnCommitEdit. A test
 * opens a window with Edit(), changes widgets, presses buttons through Click, then reads the
 * filter's fields, the recorded messages and the commit count. Click and the fixture's destructor
 * run posted deferred deletions, so a closed window is gone before the next lookup or the next
 * test.
 */
#include "writer/linefilters/ui/linefilterforms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>

#include "common/testsupport/qt_test_app.h"
#include "platform/messagebox.h"

namespace quorin {
namespace {

// Searches only visible top-level windows and returns the first match, or nullptr, so a window
// that was closed but not yet destroyed is never picked up.
template <class W>
W* Find(const char* name) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible())
      if (W* w = top->findChild<W*>(name)) return w;
  return nullptr;
}

// A failed ASSERT here returns only from Click; the calling test goes on and its next lookup fails
// instead.
void Click(const char* name) {
  auto* b = Find<QPushButton>(name);
  ASSERT_NE(b, nullptr) << name;
  b->click();
  // Destroys a window that the click closed with a deferred delete, so a later Find meets only the
  // window still open.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class LineFilterWindows : public ::testing::Test {
 protected:
  // Makes the suite's application object once, before any test builds a widget.
  static void SetUpTestSuite() { testing::TestApp<QApplication>(); }
  LineFilterWindows() {
    registry.RegisterAllFilters();
    std::string err;
    EXPECT_TRUE(PlugLineFilterWindows(registry, messages, nullptr, err)) << err;
    // Set after the windows are plugged; each commit of a filter's settings adds one, and the
    // tests compare that count with the number of OK or Apply presses that passed.
    registry.OnCommitEdit = [this](TFilter&) { ++commits; };
  }
  ~LineFilterWindows() override {
    // Closed windows whose deletion is still posted are destroyed here, before the registry and
    // message service they use go away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Each filter under test is made a member of this registry, whose
  // entries hold the windows.
  TFilterRegistry registry;
  // Collects every message a window shows instead of showing it; the extract-time test reads the
  // texts back.
  TRecordingMessageBoxService messages;
  int commits = 0;
};

// Every window of these filters stays on top and opens centred on the
// screen, at a size that shows its content.
TEST_F(LineFilterWindows, WindowsOpenOnTopAndCentred) {
  // Gives the exclude-port filter two ports, so its list has rows to tick.
  TLineFilterServices services;
  services.PortCount = [] { return 2; };
  std::vector<std::unique_ptr<TFilter>> filters;
  filters.push_back(std::make_unique<TColorMarkFilter>());
  filters.push_back(std::make_unique<TInsertTimeFilter>());
  filters.push_back(std::make_unique<TExclPortFilter>(services));
  filters.push_back(std::make_unique<TMarkPortFilter>());
  filters.push_back(std::make_unique<TReplaceCharFilter>());
  filters.push_back(std::make_unique<TExcludeCharFilter>());
  filters.push_back(std::make_unique<TFmtStrFilter>());
  filters.push_back(std::make_unique<TExtractTimeFilter>());
  filters.push_back(std::make_unique<TReplaceWordFilter>());
  // Each window is opened, checked and closed in turn, so only one is visible when the next is
  // checked.
  for (auto& f : filters) {
    SCOPED_TRACE(f->DisplayName());
    f->SetRegistry(&registry);
    f->Edit();
    auto* w = dynamic_cast<QWidget*>(f->Window());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    const QRect area = w->screen()->availableGeometry();
    const QRect frame = w->frameGeometry();
    // A difference of up to 2 pixels between the frame's centre and the screen area's centre still
    // counts as centred.
    EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 2) << frame.x();
    EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 2) << frame.y();
    EXPECT_TRUE(area.contains(frame)) << frame.width() << "x" << frame.height();
    f->CloseWindow();
  }
}

// The Format string window scrolls horizontally when it is made narrower
// than its rows; at its first size it shows them whole, and no field ever
// scrolls its 80 columns.
TEST_F(LineFilterWindows, FormatWindowScrollsOnlyWhenNarrowed) {
  TFmtStrFilter f;
  f.SetRegistry(&registry);
  f.Edit();
  auto* window = dynamic_cast<QWidget*>(f.Window());
  ASSERT_NE(window, nullptr);
  auto* scroll = window->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  // Lets the layout settle before the scroll bars are read; a maximum of 0 means that direction
  // has nothing to scroll.
  QCoreApplication::processEvents();
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
  // A long line passing shows whole and changes nothing of that.
  f.Text = std::string(300, 'x');
  f.Process(0, 0, f.Text);
  // 300 characters are cut to 255, then split into rows of 80: 80 + 80 + 80 + 15.
  EXPECT_EQ(Find<QLabel>("ResultLabel")->text(), QString(80, 'x') + "\n" + QString(80, 'x') + "\n" +
                                                     QString(80, 'x') + "\n" + QString(15, 'x'));
  // For each field, the caret's x position is read at column 0 and at column 80. If the field had
  // scrolled its text, the distance would be less than the text's full advance.
  auto fieldsShowWholeRows = [&] {
    for (const char* name : {"MaskEdit1", "LineEdit1", "LineEdit2"}) {
      SCOPED_TRACE(name);
      auto* field = window->findChild<QLineEdit*>(name);
      ASSERT_NE(field, nullptr);
      ASSERT_EQ(field->text().size(), 80);
      // With the caret at the start and at the end: a field too narrow for
      // its text scrolls it, and the end then lies less than the text's
      // width to the right of the start.
      field->setCursorPosition(0);
      // Paints the field before the caret rectangle is queried.
      field->grab();
      const int start = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
      field->setCursorPosition(80);
      field->grab();
      const int end = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
      EXPECT_EQ(end - start, field->fontMetrics().horizontalAdvance(field->text()));
    }
  };
  QCoreApplication::processEvents();
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
  fieldsShowWholeRows();
  // Halving the width must bring a horizontal scroll bar to the scroll area, while the fields
  // still show all 80 columns.
  window->resize(window->width() / 2, window->height());
  QCoreApplication::processEvents();
  EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
  fieldsShowWholeRows();
  Click("CancelButton");
}

TEST_F(LineFilterWindows, ColorMarkOkCommitsAndCancelRestores) {
  TColorMarkFilter f;
  f.SetRegistry(&registry);
  f.Edit();
  ASSERT_NE(f.Window(), nullptr);
  Find<QSpinBox>("ColorNoEdit")->setValue(12);
  Find<QCheckBox>("EnabledCheck")->setChecked(true);
  Click("OkButton");
  // OK copies both widgets into the filter, counts one commit and closes the window.
  EXPECT_EQ(f.ColorNoToMark, 12);
  EXPECT_TRUE(f.ColorMarkingEnabled);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(f.Window(), nullptr);
  f.Edit();
  Find<QSpinBox>("ColorNoEdit")->setValue(200);
  // Cancel must leave the committed 12 and add no commit.
  Click("CancelButton");
  EXPECT_EQ(f.ColorNoToMark, 12);
  EXPECT_EQ(commits, 1);
}

TEST_F(LineFilterWindows, ExtractTimeRefusesInvalidFormatsAndStaysOpen) {
  TExtractTimeFilter f;
  f.SetRegistry(&registry);
  f.Edit();
  Find<QLineEdit>("DateFormatEdit")->setText("ddd.m");
  Find<QLineEdit>("TimeFormatEdit")->setText("HH");
  // Both Apply and OK reject the bad formats, and each shows one message for the date and one for
  // the time, which makes four messages.
  Click("ApplyButton");
  Click("OkButton");
  ASSERT_EQ(messages.Messages.size(), 4u);
  EXPECT_EQ(messages.Messages[0].Text,
            "The date format is not valid. Study the date format carefully.");
  EXPECT_EQ(messages.Messages[1].Text,
            "The time format is not valid, but date format is. Study the time format carefully.");
  // Nothing was copied and the window stays open, so the defaults can still be set and accepted.
  EXPECT_TRUE(f.DateFormat.empty());
  EXPECT_NE(f.Window(), nullptr);
  Click("SetDefaultButton");
  Click("OkButton");
  EXPECT_EQ(f.DateFormat, "d.m.yyyy");
  EXPECT_EQ(f.TimeFormat, "HH:mm:ss");
  EXPECT_TRUE(f.TimeLayout.Valid);
  EXPECT_EQ(commits, 1);
}

TEST_F(LineFilterWindows, ReplaceCharactersKeepsEachSideInStep) {
  TReplaceCharFilter f;
  f.SetRegistry(&registry);
  f.AddPair('A', 'B');
  f.Edit();
  auto* grid = Find<QTableWidget>("CharGrid");
  ASSERT_NE(grid, nullptr);
  // The pair A→B shows as decimal 65 on the From side and hex 42 on the To side.
  EXPECT_EQ(grid->item(0, 1)->text(), "65");
  EXPECT_EQ(grid->item(0, 5)->text(), "42");
  grid->item(0, 4)->setText("67");  // decimal sets char and hex
  EXPECT_EQ(grid->item(0, 3)->text(), "C");
  // This is the From side's hex cell; text that is not a number makes the code 63, which is "?".
  grid->item(0, 2)->setText("xyz");  // no number: read as 63
  EXPECT_EQ(grid->item(0, 0)->text(), "?");
  grid->item(0, 1)->setText("999");  // out of range: the rest stays
  EXPECT_EQ(grid->item(0, 0)->text(), "?");
  // A second row with several characters per cell takes only the first character of each cell.
  grid->setItem(1, 0, new QTableWidgetItem("xy"));
  grid->setItem(1, 3, new QTableWidgetItem("z"));
  Click("ApplyButton");
  // Row 0 became '?' → 'C' and row 1 became 'x' → 'z'.
  ASSERT_EQ(f.PairCount, 2);
  EXPECT_EQ(f.FromCodes[1], 'x');
  EXPECT_EQ(f.ToCodes[0], 'C');
  // Cancel after Apply brings back the single pair A→B that the filter held when the window
  // opened.
  Click("CancelButton");
  EXPECT_EQ(f.PairCount, 1);
  EXPECT_EQ(f.ToCodes[0], 'B');
}

TEST_F(LineFilterWindows, MarkPortShowsEveryEntryAndANewRow) {
  TMarkPortFilter f;
  f.SetRegistry(&registry);
  for (int i = 1; i <= 10; ++i) f.Entries.push_back({"s" + std::to_string(i), i});
  f.Edit();
  auto* grid = Find<QTableWidget>("MarkGrid");
  // One heading row (the header) and ten entries.
  EXPECT_TRUE(grid->horizontalHeader()->isVisible());
  // The grid grows from its nine rows to the ten entries, and adds no row beyond them.
  EXPECT_EQ(grid->rowCount(), 10);
  EXPECT_EQ(grid->item(9, 1)->text(), "s10");
  Click("OkButton");
  ASSERT_EQ(f.Entries.size(), 10u);  // no empty entry added
  EXPECT_EQ(f.Entries[9].Str, "s10");

  f.Edit();
  grid = Find<QTableWidget>("MarkGrid");
  Click("NewRowButton");
  // The new row is index 10 and is numbered 11.
  EXPECT_EQ(grid->item(10, 0)->text(), "11");
  grid->setItem(10, 1, new QTableWidgetItem("X"));
  grid->setItem(10, 2, new QTableWidgetItem("junk"));
  Click("OkButton");
  ASSERT_EQ(f.Entries.size(), 11u);
  EXPECT_EQ(f.Entries[10].Str, "X");
  // A position that is not a number is stored as 0.
  EXPECT_EQ(f.Entries[10].Pos, 0);

  TMarkPortFilter fresh;  // nine rows at first
  fresh.SetRegistry(&registry);
  fresh.Edit();
  // With no entries the grid keeps its nine starting rows.
  EXPECT_EQ(Find<QTableWidget>("MarkGrid")->rowCount(), 9);
  Click("CancelButton");
}

TEST_F(LineFilterWindows, ExcludeListsNamedCodesAndPortTicksActAtOnce) {
  EXPECT_EQ(TExcludeCharForm::EntryText(12).toStdString(), "12 0Ch \f  FF (Form Feed)");
  EXPECT_EQ(TExcludeCharForm::EntryText(65).toStdString(), "65 41h A  capital A");
  EXPECT_EQ(TExcludeCharForm::EntryText(127).toStdString(), "127 7Fh \x7f  delete DEL");
  TExcludeCharFilter chars;
  chars.SetRegistry(&registry);
  chars.Edit();
  // Item 11 is code 12, already ticked in a new filter; ticking item 12 adds code 13.
  EXPECT_EQ(Find<QListWidget>("CodeList")->item(11)->checkState(), Qt::Checked);
  Find<QListWidget>("CodeList")->item(12)->setCheckState(Qt::Checked);
  Click("OkButton");
  EXPECT_EQ(TExcludeCharFilter::SetText(chars.ExcludeSet), "12;13");

  TLineFilterServices services;
  services.PortCount = [] { return 2; };
  TExclPortFilter ports(services);
  ports.SetRegistry(&registry);
  ports.Edit();
  Find<QListWidget>("PortList")->item(1)->setCheckState(Qt::Checked);
  // The tick reaches the filter before OK, and Cancel takes it back.
  EXPECT_TRUE(ports.Excluded()[1]);  // before OK
  Click("CancelButton");
  EXPECT_FALSE(ports.Excluded()[1]);
}

TEST_F(LineFilterWindows, FormatMaskTypingActsOnTheNextLine) {
  TFmtStrFilter f;
  f.SetRegistry(&registry);
  f.Edit();
  auto* mask = Find<QLineEdit>("MaskEdit1");
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->text(), QString(80, '+'));
  mask->setCursorPosition(0);
  // With the caret at 0, the typed 'm' overwrites the first '+' and becomes '-'.
  mask->insert("m");  // typed over the first position
  emit mask->textEdited(mask->text());
  EXPECT_EQ(mask->text(), "-" + QString(79, '+'));
  mask->end(false);
  mask->insert("-");  // typed past the last position of a full row: dropped
  emit mask->textEdited(mask->text());
  EXPECT_EQ(mask->text(), "-" + QString(79, '+'));
  // Only the first column changed; the mask keeps its length and every later column stays where it
  // was.
  EXPECT_EQ(f.FormatString, "-" + std::string(129, '+'));  // the later columns do not move
  f.Text = "abc";
  f.Process(0, 0, "abc");
  // With the first column removed, "abc" becomes "bc"; the line field still shows the input.
  EXPECT_EQ(f.Text, "bc");
  EXPECT_EQ(Find<QLineEdit>("LineEdit1")->text(), "abc");
  Click("OkButton");
  EXPECT_TRUE(f.HasSettings());
  // A window ended by OK may go only after its filter: it leaves the filter alone then.
  auto gone = std::make_unique<TFmtStrFilter>();
  gone->SetRegistry(&registry);
  gone->Edit();
  Find<QPushButton>("OkButton")->click();
  gone.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(LineFilterWindows, ReplaceWordsApplyTakesTheGridAsTyped) {
  TReplaceWordFilter f;
  f.SetRegistry(&registry);
  f.SetTables({{"ALARM", "Alarm"}});
  f.Edit();
  auto* grid = Find<QTableWidget>("WordGrid");
  EXPECT_EQ(grid->item(0, 0)->text(), "ALARM");
  // The spaces around " zone " stay in the table, because the grid is copied as typed.
  grid->item(1, 0)->setText(" zone ");
  grid->item(1, 1)->setText("Z");
  Find<QCheckBox>("TrimWordsCheck")->setChecked(false);
  Click("ApplyButton");
  ASSERT_NE(f.OwnTable(), nullptr);
  EXPECT_EQ(f.OwnTable()->From, (std::vector<std::string>{"ALARM", " zone "}));
  EXPECT_FALSE(f.TrimWords);
  // The grid has 20 rows at first; moving into row 19 adds a 21st.
  grid->setCurrentCell(grid->rowCount() - 1, 0);  // into the last row: one more below
  EXPECT_EQ(grid->rowCount(), 21);
  Click("CancelButton");
  // Cancel restores the one-pair table and the ticked trim box that were there before Apply.
  EXPECT_EQ(f.OwnTable()->Count(), 1);
  EXPECT_TRUE(f.TrimWords);
}

}  // namespace
}  // namespace quorin
