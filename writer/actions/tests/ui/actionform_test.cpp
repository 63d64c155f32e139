/*
 * Drives the Qt "Action setup" window through its grid, buttons, popup menu and the "Action
 * details" job dialog, and checks the rules of the action filter after each step. SetUp registers
 * the action classes, the job windows and the action window on one registry, creates the filter by
 * name and loads a document holding rules 4 and 200. Tests replace the form's RunModal and
 * ChooseColor hooks with lambdas, so dialogs run without user input. Windows that free themselves
 * or their owner are watched through QPointer and by processing events until they are gone.
 */
#include "writer/actions/ui/actionform.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <sstream>

#include "common/colors.h"
#include "common/files.h"
#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "common/testsupport/ui_events.h"
#include "common/testsupport/ui_text_check.h"
#include "common/xmldoc.h"
#include "platform/messagebox.h"
#include "writer/actions/actionfilter.h"
#include "writer/actions/jobs.h"
#include "writer/actions/registration.h"
#include "writer/actions/ui/jobforms.h"

namespace quorin {
namespace {

using testing::ExpectNoTextCutOff;
using testing::ProcessEventsUntil;
using testing::TempDir;
using testing::WriteFile;

// Rule 4 is used, has a second search with AndNot and one Delete line job; rule 200 is unused and
// names WORDS.TXT, which SetUp writes.
const char* kDocument =
    "<TActionFilter>Action filter<Enabled>True</Enabled><EnableGroup>2</EnableGroup>"
    "<Action><ColorNo>4</ColorNo><Use>True</Use><Search1>ALARM\\27;</Search1>"
    "<Operand>AndNot</Operand><Search2>TEST</Search2><Blink>True</Blink>"
    "<Actions><TPJDeleteLine>Delete line<Enabled>True</Enabled></TPJDeleteLine></Actions>"
    "</Action>"
    "<Action><ColorNo>200</ColorNo><Use>False</Use><Search1>\\ORFILE WORDS.TXT;</Search1>"
    "<Operand>Or</Operand><Search2/><Blink>False</Blink></Action>"
    "</TActionFilter>";

// Each test gets a fresh temporary directory, registry and filter, so windows and rules never
// carry over between tests.
class ActionFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object is made before any widget is built.
    testing::TestApp<QApplication>();
    WriteFile(dir.File("WORDS.TXT"), "fire\nsmoke\n");
    registry.RegisterAllFilters();
    TActionContext context{dir.Path(), "", &messages};
    context.Registry = &registry;
    std::string err;
    ASSERT_TRUE(PlugActionClasses(registry, context, err)) << err;
    ASSERT_TRUE(PlugJobWindows(registry, err)) << err;
    TActionWindowServices services;
    services.Colors = &colors;
    services.RepaintMainWindow = [this] { ++repaints; };
    ASSERT_TRUE(PlugActionWindow(registry, services, err)) << err;
    filter = registry.CreateFilterByName("Action filter");
    ASSERT_NE(filter, nullptr);
    action = dynamic_cast<TActionFilter*>(filter.get());
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(kDocument));
    action->LoadFromXml(doc.document_element());
  }
  // The window is closed so that no form outlives the filter it edits; the check covers tests that
  // have already freed the filter.
  void TearDown() override {
    if (filter) filter->CloseWindow();
  }
  // Edit opens the form, which the filter then exposes as its window.
  TActionForm& Open() {
    filter->Edit();
    auto* form = dynamic_cast<TActionForm*>(filter->Window());
    EXPECT_NE(form, nullptr);
    return *form;
  }
  void Type(TActionForm& form, int rule, int column, const std::string& text) {
    // Rule n sits on row n - 1, and setting the item text goes through the form's own change
    // handling as typing would.
    form.Grid()->item(rule - 1, column)->setText(QString::fromStdString(text));
  }
  // A user's double click on a rule's cell.
  static void DoubleClick(TActionForm& form, int rule, int column) {
    // Sends a real double click to the cell rather than calling the form's handler, so the event
    // path is exercised.
    testing::DoubleClickCell(form.Grid(), form.Grid()->model()->index(rule - 1, column));
  }
  // Events are processed after the click so that deferred closes and deletions have happened
  // before the test checks.
  void Click(TActionForm& form, const char* name) {
    form.findChild<QPushButton*>(name)->click();
    QCoreApplication::processEvents();
  }
  // The colour at the right end of a cell, past its text.
  static QColor CellBackground(TActionForm& form, int rule, int column) {
    QTableWidget* grid = form.Grid();
    // Scrolling first is needed because a cell outside the viewport would give a rectangle outside
    // the grabbed image.
    grid->scrollToItem(grid->item(rule - 1, column));
    const QRect cell = grid->visualItemRect(grid->item(rule - 1, column));
    const QImage shot = grid->viewport()->grab().toImage();
    // The sample is taken 4 pixels inside the right edge at mid-height, where no text is drawn.
    return shot.pixelColor(cell.right() - 4, cell.center().y());
  }
  // This is the background that the form gives a cell whose text was refused.
  const QColor kRefused{0xFF, 0xC0, 0xC0};
  std::string Saved() {
    pugi::xml_document doc;
    filter->SaveToXml(doc.append_child("TActionFilter"));
    std::ostringstream out;
    // Raw format writes no indentation or newlines, so the result can be compared with a single
    // string literal.
    doc.document_element().print(out, "", pugi::format_raw);
    return out.str();
  }

  TempDir dir;
  TRecordingMessageBoxService messages;
  TFilterRegistry registry;
  TColorTables colors;
  int repaints = 0;
  std::unique_ptr<TFilter> filter;
  TActionFilter* action = nullptr;
};

TEST_F(ActionFormTest, GridShowsTheRulesAndWritesBackWhatWasTyped) {
  TActionForm& form = Open();
  EXPECT_EQ(form.windowTitle(), "Action setup");
  EXPECT_EQ(form.CellText(4, acSearch1), "ALARM\\27;");
  EXPECT_EQ(form.CellText(4, acSearch2), "TEST");
  EXPECT_EQ(form.CellText(200, acSearch1), "\\ORFILE WORDS.TXT;");
  EXPECT_EQ(form.CellText(5, acSearch1), "");
  // EnableGroup 2 in the document selects the third radio button of the group.
  EXPECT_TRUE(form.findChild<QRadioButton*>()->group()->button(2)->isChecked());
  // Opening the window creates every rule from 1 to 255, not only those that were loaded.
  for (int n = 1; n <= 255; ++n) EXPECT_NE(action->Rule(n), nullptr) << n;
  EXPECT_EQ(form.Grid()->currentColumn(), acSearch1);

  // Each change is written to the rule as it is made.
  Type(form, 4, acSearch1, "FIRE ALARM");
  Type(form, 9, acSearch1, "pump \\?;\\?; stopped");
  Type(form, 9, acSearch2, "\\ORFILE WORDS.TXT;");
  // Starting at Or, two double clicks give And and then AndNot.
  form.CellDoubleClick(9, acOper);  // Or -> And
  form.CellDoubleClick(9, acOper);  // -> AndNot
  form.CellDoubleClick(9, acBlink);
  form.CellDoubleClick(4, acUse);
  // Taken at once, before OK.
  action->Process(0, 1, "PUMP 12 STOPPED");
  // Rule 4 was switched off, so rule 9 matches "PUMP 12 STOPPED" even though its text is lower
  // case, and its Blink flag is set.
  EXPECT_EQ(action->ColorNo, 9);
  EXPECT_EQ(action->Blink, 1);
  action->ColorNo = 0;
  // "fire" is a word of WORDS.TXT, the second search of rule 9, so AndNot rejects it, and rule 200
  // is not used.
  action->Process(0, 1, "PUMP 12 STOPPED fire");
  EXPECT_EQ(action->ColorNo, 0);  // rule 9 fails by its AndNot, rule 200 is not used
  action->ColorNo = 0;
  // Toggling Use twice leaves rule 9 used again for the save below.
  form.CellDoubleClick(9, acUse);
  action->Process(0, 1, "PUMP 12 STOPPED");
  EXPECT_EQ(action->ColorNo, 0);  // "Individual settings": rule 9 is no longer used
  form.CellDoubleClick(9, acUse);
  // Selecting the first radio button saves EnableGroup 0.
  form.findChild<QRadioButton*>()->group()->button(0)->click();
  Click(form, "OkButton");
  EXPECT_EQ(filter->Window(), nullptr);
  EXPECT_FALSE(filter->Editing);
  EXPECT_TRUE(messages.Messages.empty());

  // Only rules that hold content are saved, in rule-number order: 4, 9 and 200.
  EXPECT_EQ(Saved(),
            "<TActionFilter>Action filter<Enabled>True</Enabled><EnableGroup>0</EnableGroup>"
            "<Action><ColorNo>4</ColorNo><Use>False</Use><Search1>FIRE ALARM</Search1>"
            "<Operand>AndNot</Operand><Search2>TEST</Search2><Blink>True</Blink>"
            "<Actions><TPJDeleteLine>Delete line<Enabled>True</Enabled></TPJDeleteLine>"
            "</Actions></Action>"
            "<Action><ColorNo>9</ColorNo><Use>True</Use><Search1>pump \\?;\\?; stopped</Search1>"
            "<Operand>AndNot</Operand><Search2>\\ORFILE WORDS.TXT;</Search2>"
            "<Blink>True</Blink></Action>"
            "<Action><ColorNo>200</ColorNo><Use>False</Use><Search1>\\ORFILE WORDS.TXT;"
            "</Search1><Operand>Or</Operand><Search2/><Blink>False</Blink></Action>"
            "</TActionFilter>");
}

// Each text is refused for a different reason: a missing word file, a missing closing ";", and a
// character the search text cannot hold.
TEST_F(ActionFormTest, ARefusedTextIsSaidAndTheRuleKeepsItsOwnUntilMended) {
  TActionForm& form = Open();
  const struct {
    const char* text;
    const char* inMessage;
  } refused[] = {{"\\ORFILE GONE.TXT;", "GONE.TXT is missing"},
                 {"ALARM\\27", "without its closing \";\""},
                 {"PUMP \u03a9", "The field \"SearchText 1\" holds characters that cannot"}};
  for (const auto& r : refused) {
    messages.Messages.clear();
    Type(form, 4, acSearch1, r.text);
    // Exactly one message is shown per refused text, so the change is reported once.
    ASSERT_EQ(messages.Messages.size(), 1u) << r.text;
    EXPECT_NE(messages.Messages[0].Text.find(r.inMessage), std::string::npos)
        << messages.Messages[0].Text;
    // The rule keeps its last accepted text and still matches with it, while the cell shows the
    // typed text in the refused colour so it can be corrected.
    EXPECT_EQ(action->Rule(4)->Search1, "ALARM\\27;");
    EXPECT_EQ(form.CellText(4, acSearch1), r.text);  // kept to be mended
    EXPECT_EQ(CellBackground(form, 4, acSearch1), kRefused) << r.text;
    // ColorNo 4 confirms that rule 4 still matches with its old text.
    action->Process(0, 1, "ALARM\x1b");
    EXPECT_EQ(action->ColorNo, 4);
  }
  // OK is refused while a cell holds a refused text.
  messages.Messages.clear();
  // OK stays refused while a refused cell remains, and the message names the rule.
  Click(form, "OkButton");
  EXPECT_NE(filter->Window(), nullptr);
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_NE(messages.Messages[0].Text.find("Rule 4"), std::string::npos);
  // Once the word file exists, typing the same text again is accepted, and OK closes the window.
  WriteFile(dir.File("GONE.TXT"), "smoke\n");
  Type(form, 4, acSearch1, "\\ORFILE GONE.TXT;");
  Click(form, "OkButton");
  EXPECT_NE(CellBackground(form, 4, acSearch1), kRefused);
  EXPECT_EQ(filter->Window(), nullptr);
  EXPECT_EQ(action->Rule(4)->Search1, "\\ORFILE GONE.TXT;");
}

TEST_F(ActionFormTest, CancelGivesBackTheRulesButNotTheColours) {
  TActionForm& form = Open();
  // The hook stands in for the colour dialog and always answers 0x112233.
  form.ChooseColor = [](QColor& c, bool) {
    c = QColor(0x11, 0x22, 0x33);
    return true;
  };
  form.CellDoubleClick(7, acFont);
  form.CellDoubleClick(7, acBack);
  // Colours are stored with the byte order reversed: 0x11, 0x22, 0x33 as red, green, blue becomes
  // 0x00332211.
  EXPECT_EQ(colors.FontColors[7], 0x00332211u);
  EXPECT_EQ(colors.BackColors[7], 0x00332211u);
  // Each colour change asks the main window to repaint.
  EXPECT_GE(repaints, 2);
  Type(form, 4, acSearch1, "CHANGED");
  Type(form, 12, acSearch1, "NEW RULE");
  form.CellDoubleClick(4, acBlink);
  // Cancel restores the rule snapshot: rule 4's text and Blink come back, and the new rule 12 is
  // removed.
  Click(form, "CancelButton");
  EXPECT_EQ(filter->Window(), nullptr);
  EXPECT_EQ(action->Rule(4)->Search1, "ALARM\\27;");
  EXPECT_TRUE(action->Rule(4)->Blink);
  EXPECT_EQ(action->Rule(12), nullptr);
  // Colours are outside that snapshot and keep the value chosen before Cancel.
  EXPECT_EQ(colors.FontColors[7], 0x00332211u);
}

TEST_F(ActionFormTest, JobListWindowAddsConfiguresAndCancelGivesTheListBack) {
  TActionForm& form = Open();
  bool cancelled = false;
  // The hook runs in place of the modal loop, performs the user's steps on the dialog, and returns
  // its result as the caller would get it.
  form.RunModal = [&](QDialog& d) {
    auto& jobs = dynamic_cast<TActionJobForm&>(d);
    EXPECT_EQ(jobs.windowTitle(), "Action details");
    // All registered job names are offered, and the list opens with rule 4's one job.
    EXPECT_EQ(jobs.AvailableBox->count(), 26);
    EXPECT_EQ(jobs.SelectedBox->count(), 1);
    jobs.AvailableBox->setCurrentRow(
        jobs.AvailableBox->row(jobs.AvailableBox->findItems("Insert line", Qt::MatchExactly)[0]));
    // The job is added to the rule at once, before the dialog is accepted.
    jobs.AddButtonClick();
    EXPECT_EQ(jobs.SelectedBox->count(), 2);
    jobs.SelectedBox->setCurrentRow(1);
    jobs.MoveUpButtonClick();
    EXPECT_EQ(jobs.SelectedBox->item(0)->text(), "Insert line");
    // The job's own window, usable beside the list.
    jobs.SelectedBox->setCurrentRow(0);
    // Configuring opens the job's own window while the list stays open.
    jobs.ConfigureButtonClick();
    TFilter* inserted = action->Rule(4)->Jobs.Items(0);
    EXPECT_NE(dynamic_cast<TInsertLineForm*>(inserted->Window()), nullptr);
    // On the cancelled run, Delete all empties the rule's list at once, and reject must give it
    // back as it was.
    if (cancelled) {
      jobs.DeleteAllButtonClick();
      EXPECT_EQ(action->Rule(4)->Jobs.Count(), 0);
      jobs.reject();
    } else {
      jobs.accept();
    }
    return d.result();
  };
  // The first run cancels and must leave only Delete line; the second accepts, with Insert line
  // moved to the top.
  cancelled = true;
  form.CellDoubleClick(4, acActions);
  ASSERT_EQ(action->Rule(4)->Jobs.Count(), 1);
  EXPECT_EQ(action->Rule(4)->Jobs.Items(0)->DisplayName(), "Delete line");
  cancelled = false;
  form.CellDoubleClick(4, acActions);
  ASSERT_EQ(action->Rule(4)->Jobs.Count(), 2);
  EXPECT_EQ(action->Rule(4)->Jobs.Items(0)->DisplayName(), "Insert line");
  Click(form, "OkButton");
}

// The main window stays usable beside "Action details": its filter setup
// may free the filter, and "Action setup" with it, while the list is open.
TEST_F(ActionFormTest, AFilterFreedWhileItsJobListIsOpenTakesBothWindowsAlong) {
  TActionForm& form = Open();
  QPointer<QDialog> opened;
  // Freeing the filter inside the hook destroys the form, and the dialog it opened goes with it,
  // which the QPointer shows by becoming null.
  form.RunModal = [&](QDialog& d) {
    opened = &d;
    // After this, form refers to a destroyed window and is not touched again, and TearDown skips
    // the freed filter.
    filter.reset();
    return int{QDialog::Rejected};
  };
  form.CellDoubleClick(4, acActions);
  EXPECT_TRUE(opened.isNull());
}

// An "Action filter" job of rule 4 has its own "Action setup", and there a
// double click opens "Action details" of the job's rule 1; Cancel, Delete
// or Delete all in rule 4's "Action details" frees the job, its window and
// the list opened in it. Neither grid is freed under its own event.
TEST_F(ActionFormTest, AJobListThatFreesAnOpenNestedActionSetupLeavesTheWriterAlive) {
  // Cancel and Delete leave rule 4 with its original job, while Delete all leaves none; every
  // button frees the added Action filter job and its nested window.
  const struct {
    const char* button;
    int jobsLeft;
  } cases[] = {{"CancelButton", 1}, {"DeleteButton", 1}, {"DeleteAllButton", 0}};
  // Each case opens the outer window anew, because the previous case closes it with Cancel.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    TActionForm& form = Open();
    QPointer<TActionForm> nested;
    bool nestedListOpened = false;
    // The outer list adds an "Action filter" job, selects it and configures it, which opens a
    // nested "Action setup" for that job.
    form.RunModal = [&](QDialog& d) {
      auto& jobs = dynamic_cast<TActionJobForm&>(d);
      jobs.AvailableBox->setCurrentItem(
          jobs.AvailableBox->findItems("Action filter", Qt::MatchExactly).value(0));
      jobs.AddButtonClick();
      // The new job is the last row, and its index in the list is also its index in rule 4's jobs.
      const int added = jobs.SelectedBox->count() - 1;
      jobs.SelectedBox->setCurrentRow(added);
      jobs.ConfigureButtonClick();
      nested = dynamic_cast<TActionForm*>(action->Rule(4)->Jobs.Items(added)->Window());
      if (!nested) {
        ADD_FAILURE() << "the job's Action setup did not open";
        return 0;
      }
      // While the nested window opens its own job list, a button of the outer list is clicked,
      // which frees the nested window under the event that opened it.
      nested->RunModal = [&](QDialog&) {
        nestedListOpened = true;
        jobs.findChild<QPushButton*>(c.button)->click();
        return int{QDialog::Rejected};
      };
      DoubleClick(*nested, 1, acActions);
      // The nested window is freed only once events are processed, never inside its own handler,
      // so the test waits for it.
      EXPECT_TRUE(ProcessEventsUntil([&] { return nested.isNull(); }));
      return jobs.result();
    };
    // A real double click is used so the outer grid is also inside its own event when its list
    // frees the nested window.
    DoubleClick(form, 4, acActions);
    ASSERT_TRUE(ProcessEventsUntil([&] { return nestedListOpened && nested.isNull(); }));
    EXPECT_EQ(action->Rule(4)->Jobs.Count(), c.jobsLeft);
    Click(form, "CancelButton");
    ASSERT_EQ(filter->Window(), nullptr);
  }
}

// The menu item of that text, in the menu or one of its sub-menus.
QAction* MenuItem(QMenu* menu, const QString& path) {
  // Each "/"-separated part is matched against a menu entry's text exactly, including the "&"
  // shortcut marker, and the search continues into that entry's sub-menu.
  const QStringList parts = path.split('/');
  for (QAction* a : menu->actions()) {
    if (a->text() != parts[0]) continue;
    if (parts.size() == 1) return a;
    // Only the first entry with a matching text is followed; a sub-path through an entry without a
    // sub-menu gives nullptr.
    return a->menu() ? MenuItem(a->menu(), parts.mid(1).join('/')) : nullptr;
  }
  return nullptr;
}

TEST_F(ActionFormTest, MenuMakesChangesAndEmptiesWordFileEscapes) {
  TActionForm& form = Open();
  QMenu* menu = form.PopupMenu();
  ASSERT_NE(menu, nullptr);
  // Row 16 is rule 17.
  form.Grid()->setCurrentCell(16, acSearch1);
  // Creating the file names it after the rule and column, in the data directory, and puts an
  // ORFILE escape with the full path into the rule and the cell.
  MenuItem(menu, "Create &new.../OR file")->trigger();
  const std::string file = dir.File("QUOW217.TXT");
  EXPECT_TRUE(FileExists(file));
  EXPECT_EQ(action->Rule(17)->Search1, "\\ORFILE " + file + ";");
  EXPECT_EQ(form.CellText(17, acSearch1).toStdString(), action->Rule(17)->Search1);
  // The new file gets one word before the kind is changed, so the NOR match below has a word to
  // miss.
  WriteFile(file, "boiler\n");
  MenuItem(menu, "C&hange to.../NOR file")->trigger();
  EXPECT_EQ(action->Rule(17)->Search1, "\\NORFILE " + file + ";");
  // "pump" holds no word of the file, so the NOR file makes rule 17 match.
  action->Process(0, 1, "pump");
  EXPECT_EQ(action->ColorNo, 17);  // no word of the file: a NOR file matches
  // Copy leaves the rule unchanged, and Delete empties the search text.
  MenuItem(menu, "&Copy")->trigger();
  MenuItem(menu, "&Delete")->trigger();
  EXPECT_EQ(action->Rule(17)->Search1, "");
  // Only the first line of a multi-line clipboard text is pasted.
  QApplication::clipboard()->setText("first line\r\nsecond");
  MenuItem(menu, "&Paste")->trigger();
  EXPECT_EQ(action->Rule(17)->Search1, "first line");
  // Cut empties the cell and puts its former text on the clipboard.
  MenuItem(menu, "Cu&t")->trigger();
  EXPECT_EQ(action->Rule(17)->Search1, "");
  EXPECT_EQ(QApplication::clipboard()->text(), "first line");
  // Only search cells are edited from the menu.
  form.Grid()->setCurrentCell(16, acOper);
  // The operand cell is not a search cell, so Paste leaves rule 17 alone and shows no message.
  MenuItem(menu, "&Paste")->trigger();
  EXPECT_EQ(action->Rule(17)->Search1, "");
  EXPECT_TRUE(messages.Messages.empty());
}

// ExpectNoTextCutOff checks each labelled widget of a window at the size it opens with.
TEST_F(ActionFormTest, WindowsShowEveryTextWholeAtTheirDefaultSize) {
  TActionForm& form = Open();
  {
    SCOPED_TRACE("Action setup");
    ExpectNoTextCutOff(form);
  }
  // The job dialog is built directly with the form as its parent, without going through RunModal.
  TActionJobForm jobs(*action->Rule(4), &messages, &form);
  {
    SCOPED_TRACE("Action details");
    ExpectNoTextCutOff(jobs);
  }
  // The dialog is only hidden here; it is destroyed when it goes out of scope.
  jobs.hide();
}

}  // namespace
}  // namespace quorin
