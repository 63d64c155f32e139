/*
 * Drives the Line Extractor configuration dialog through its public handlers as a user would, with
 * no modal loops. The fixture plugs the filter classes and the dialog into a registry, records
 * every message box, and can load a definition the way saved settings would. AddRule replaces
 * RunSelect so "Select rule" answers at once. Type sets an editor's text and emits the signal a
 * user's typing would. The tests cover test lines that never reach the database, twin names,
 * refused renames, a tree replaced under the open dialog, dialogs outliving their filter, a
 * definition read in part, text that cannot be stored and layout at the default size.
 */
#include "writer/lx/ui/lxdialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/ui_text_check.h"
#include "common/xmldoc.h"
#include "platform/messagebox.h"
#include "writer/filters/filterarr.h"
#include "writer/lx/filter/lxfilter.h"
#include "writer/lx/lx_definition.h"

namespace quorin {
namespace {

using testing::ExpectNoTextCutOff;

// Two sentences of one name, as a hand-edited definition may hold them.
const char* kTwins =
    "object LXGroup: TLXGroup\r\n  Name = 'LXGroup'\r\n"
    "  object S: TLXSentence\r\n    Name = 'S'\r\n"
    "    object First: TLXField\r\n      Name = 'First'\r\n    end\r\n  end\r\n"
    "  object S: TLXSentence\r\n    Name = 'S'\r\n"
    "    object Second: TLXField\r\n      Name = 'Second'\r\n    end\r\n  end\r\nend\r\n";

// A class this program does not know between two fields, and a sentence
// after it: the read stops at the unknown class.
const char* kPartlyRead =
    "object LXGroup: TLXGroup\r\n  Name = 'LXGroup'\r\n"
    "  object Pumps: TLXSentence\r\n    Name = 'Pumps'\r\n"
    "    object Tag: TLXField\r\n      Name = 'Tag'\r\n    end\r\n"
    "    object Odd: TLXFuture\r\n      Name = 'Odd'\r\n    end\r\n"
    "    object Level: TLXField\r\n      Name = 'Level'\r\n    end\r\n  end\r\n"
    "  object Valves: TLXSentence\r\n    Name = 'Valves'\r\n  end\r\nend\r\n";

// The order matters: the application comes first, then all filters, then the LX classes bound to
// db, then the dialog bound to messages, and only then can "Line Extractor" be created.
class LXDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApp<QApplication>();
    registry.RegisterAllFilters();
    std::string err;
    ASSERT_TRUE(PlugLXFilterClasses(registry, db, err)) << err;
    ASSERT_TRUE(PlugLXDialog(registry, &messages, err)) << err;
    filter = registry.CreateFilterByName("Line Extractor");
    ASSERT_NE(filter, nullptr);
    lx = dynamic_cast<TLXFilter*>(filter.get());
  }
  // Edit opens the filter's window; the dialog is that window downcast.
  TLXDialogForm& Open() {
    filter->Edit();
    auto* form = dynamic_cast<TLXDialogForm*>(filter->Window());
    EXPECT_NE(form, nullptr);
    return *form;
  }
  // Each line of the definition becomes a text child L0, L1, ... of Data under a TLXFilter node,
  // and LoadFromXml reads it as it would read stored settings.
  void Load(const std::string& definition) {
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("TLXFilter");
    pugi::xml_node data = node.append_child("Data");
    int i = 0;
    for (const std::string& line : SplitLXDefinitionText(definition))
      xml::AddText(data, "L" + std::to_string(i++), line);
    lx->LoadFromXml(node);
  }
  // A rule of that class added at a level, as chosen in "Select rule".
  void AddRule(TLXDialogForm& form, int level, const char* ruleClass) {
    // Stands in for the modal "Select rule": picks the class and reports Accepted, as if OK had
    // been clicked.
    form.RunSelect = [ruleClass](TLXRuleSelectForm& select) {
      select.Select(ruleClass);
      return static_cast<int>(QDialog::Accepted);
    };
    form.AddRule(level);
  }
  // The editor is found by an object name equal to the property name. setText and setCurrentText
  // do not emit textEdited or textActivated, the signals a user's typing emits, so they are
  // emitted by hand.
  static void Type(QWidget* panel, const char* property, const QString& text) {
    if (auto* edit = panel->findChild<QLineEdit*>(property)) {
      edit->setText(text);
      emit edit->textEdited(text);
    } else if (auto* combo = panel->findChild<QComboBox*>(property)) {
      combo->setCurrentText(text);
      emit combo->textActivated(text);
    } else {
      ADD_FAILURE() << "no editor for " << property;
    }
  }
  // The filter's stored definition lines, compared before and after a dialog closes.
  std::vector<std::string> Definition() { return lx->Extractor().Definition(); }

  // Declared before filter, so db and messages are destroyed after the filter that uses them.
  TLXDatabase db;
  TRecordingMessageBoxService messages;
  TFilterRegistry registry;
  std::unique_ptr<TFilter> filter;
  TLXFilter* lx = nullptr;
};

TEST_F(LXDialogTest, ATreeBuiltInTheDialogExtractsTheTestLineWithoutStoringIt) {
  TLXDialogForm& form = Open();
  EXPECT_EQ(form.windowTitle(), "Line Extractor configuration dialog");
  // Dashes stand in the label until a test line is shown.
  EXPECT_EQ(form.TestLineLabel->text(), "-------------");
  // A rule with no sentence brings Sentence1 and Field1 with it.
  AddRule(form, 1, "TLXPosRuleWordNo");
  ASSERT_EQ(form.SentenceList->count(), 1);
  EXPECT_EQ(form.SentenceList->item(0)->text(), "Sentence1");
  ASSERT_EQ(form.FieldList->count(), 1);
  EXPECT_EQ(form.FieldList->item(0)->text(), "Field1");
  ASSERT_EQ(form.RuleBox(1)->count(), 1);
  EXPECT_EQ(form.RuleBox(1)->item(0)->text(), "WordNo1");
  // Field1's type set to lx_Tag names its result Tag; Field2 keeps the default and yields Value.
  Type(form.FieldPanel, "FieldType", "lx_Tag");
  form.AddField();
  EXPECT_EQ(form.FieldList->currentItem()->text(), "Field2");
  AddRule(form, 1, "TLXPosRuleWordNo");
  Type(form.PropPanel(1), "WordNo", "2");
  // Only WordNo = 2 survives, as the definition check after OK shows.
  Type(form.PropPanel(1), "WordNo", "-9999");  // ignored, as is a letter
  Type(form.PropPanel(1), "WordNo", "x");
  // Two levels: the selected rule's own and one below it.
  EXPECT_EQ(form.LevelCount(), 2);  // one level below the deepest selected rule

  // Setting the text evaluates the line at once and fills the result log; the label only follows
  // on the timer tick.
  form.TestEdit->setText("pump1 12.5");
  EXPECT_EQ(form.ResultLog(), (std::vector<std::string>{"Sentence1.Field1.Tag = \"pump1\"",
                                                        "Sentence1.Field2.Value = \"12.5\""}));
  form.TimerTick();
  EXPECT_EQ(form.TestLineLabel->text(), "pump1 12.5");
  // Every keystroke was evaluated, none of it stored.
  EXPECT_EQ(db.Count(), 0);

  // OK lets the dialog go, and processing events lets it be freed.
  form.findChild<QPushButton*>("OkButton")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(filter->Window(), nullptr);
  const std::vector<std::string> def = Definition();
  // Eight spaces of indent place WordNo inside the rule, below the sentence and field.
  EXPECT_NE(std::find(def.begin(), def.end(), "        WordNo = 2"), def.end());
  // Real lines are stored.
  filter->Process(0, 1, "Pump1 13");
  EXPECT_EQ(db.Lookup("PUMP1"), "13");
  EXPECT_EQ(db.Count(), 1);
}

TEST_F(LXDialogTest, DeletesTheObjectItsItemHoldsAmongTwinNames) {
  Load(kTwins);
  TLXDialogForm& form = Open();
  ASSERT_EQ(form.SentenceList->count(), 2);
  // Only itemClicked reaches the click handler, so the signal is emitted by hand after moving the
  // current row.
  form.SentenceList->setCurrentRow(1);
  emit form.SentenceList->itemClicked(form.SentenceList->item(1));
  EXPECT_EQ(form.FieldList->item(0)->text(), "Second");
  // The item holds the second S itself, so that sentence goes although both are named S.
  form.DeleteSentence();
  ASSERT_EQ(form.SentenceList->count(), 1);
  EXPECT_EQ(form.FieldList->item(0)->text(), "First");
  form.findChild<QPushButton*>("OkButton")->click();
  const std::vector<std::string> def = Definition();
  EXPECT_NE(std::find(def.begin(), def.end(), "    object First: TLXField"), def.end());
  EXPECT_EQ(std::find(def.begin(), def.end(), "    object Second: TLXField"), def.end());
}

TEST_F(LXDialogTest, RenamesRefusesTakenNamesAndDeletesDownToNothing) {
  Load(kTwins);
  TLXDialogForm& form = Open();
  // Open selects the first S, so Field1 lands beside First.
  form.AddField();  // Field1 beside First in the first S
  QString answer = "FIRST";
  form.AskName = [&](const QString& caption, const QString&, QString& name) {
    EXPECT_EQ(caption, "New field name");
    name = answer;
    return true;
  };
  // FIRST is refused with one message because the sibling First exists, so names are compared
  // without regard to case.
  form.RenameField();
  EXPECT_EQ(form.FieldList->currentItem()->text(), "Field1");
  ASSERT_EQ(messages.Messages.size(), 1u);
  answer = "Temp";
  form.RenameField();
  EXPECT_EQ(form.FieldList->currentItem()->text(), "Temp");
  // Twelve requests stop at the ten-level limit.
  for (int i = 0; i < 12; ++i) form.NewSubRules();
  EXPECT_EQ(form.LevelCount(), TLXDialogForm::kMaxLevels);
  form.DeleteSentence();
  form.DeleteSentence();
  EXPECT_EQ(form.SentenceList->count(), 0);
  EXPECT_EQ(form.FieldList->count(), 0);
  EXPECT_EQ(form.RuleBox(1)->count(), 0);
  // A third delete with no sentence left changes nothing and must not fail.
  form.DeleteSentence();  // nothing left: nothing happens
}

TEST_F(LXDialogTest, CancelAndARebuiltTreeNeverLeaveTheDialogOnFreedObjects) {
  Load(kTwins);
  TLXDialogForm& form = Open();
  form.AddField();
  // The tree is replaced under the open dialog: its next step lists anew.
  Load(kTwins);
  form.DeleteField();
  EXPECT_EQ(form.FieldList->count(), 1);
  EXPECT_EQ(form.FieldList->item(0)->text(), "First");
  AddRule(form, 1, "TLXBoolRule1");
  form.findChild<QPushButton*>("CancelButton")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(filter->Window(), nullptr);
  // Cancel restores the definition text exactly as it was loaded.
  EXPECT_EQ(lx->Extractor().DefinitionText(), kTwins);
  // Writing the tree back shows that Cancel also rebuilt it: Second is back, and neither Field1
  // nor the added rule remains.
  lx->Extractor().SaveDefinition();
  const std::string tree = lx->Extractor().DefinitionText();
  EXPECT_NE(tree.find("object Second: TLXField"), std::string::npos);
  EXPECT_EQ(tree.find("Field1"), std::string::npos);
  EXPECT_EQ(tree.find("TLXBoolRule1"), std::string::npos);
  // The filter goes while its dialog is open: the dialog goes first.
  Open();
  // Freeing the filter with its dialog open must not leave the dialog pointing at freed objects.
  filter.reset();
}

// OK and Cancel let the dialog go, to be freed when the event loop has it
// again; its filter may be freed before that.
TEST_F(LXDialogTest, ADialogLetGoByOkOrCancelNeverTouchesItsFreedFilter) {
  for (const char* button : {"OkButton", "CancelButton"}) {
    SCOPED_TRACE(button);
    std::unique_ptr<TFilter> made = registry.CreateFilterByName("Line Extractor");
    ASSERT_NE(made, nullptr);
    made->Edit();
    auto* form = dynamic_cast<TLXDialogForm*>(made->Window());
    ASSERT_NE(form, nullptr);
    // QPointer turns null when the dialog is deleted, which shows when the deferred delete ran.
    QPointer<TLXDialogForm> dialog(form);
    form->findChild<QPushButton*>(button)->click();
    EXPECT_EQ(made->Window(), nullptr);
    // The filter goes first, while the dialog is still alive.
    made.reset();
    ASSERT_FALSE(dialog.isNull());
    // Runs the pending deferred delete; the dialog is freed without touching its freed filter.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
  }
}

TEST_F(LXDialogTest, ShowsThePositionUnderTheMouseTheHelpAndHidesTheResults) {
  TLXDialogForm& form = Open();
  form.TestLineLabel->setText("");
  QMouseEvent empty(QEvent::MouseMove, QPointF(10, 5), QPointF(10, 5), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
  QApplication::sendEvent(form.TestLineLabel, &empty);
  // An empty label gives no position.
  EXPECT_EQ(form.StatusBar->currentMessage(), "");
  form.TestLineLabel->setText("ABCDEFGH");
  // w is one eighth of the text's width; x = 2w + 1 lies inside the third character, shown 1-based
  // as "Pos 3".
  const int w = form.TestLineLabel->fontMetrics().horizontalAdvance("ABCDEFGH") / 8;
  QMouseEvent third(QEvent::MouseMove, QPointF(2 * w + 1, 5), QPointF(2 * w + 1, 5), Qt::NoButton,
                    Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(form.TestLineLabel, &third);
  EXPECT_EQ(form.StatusBar->currentMessage(), "Pos 3");
  form.findChild<QPushButton*>("HelpButton")->click();
  AddRule(form, 1, "TLXBoolRule1");
  QKeyEvent f1(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
  // F1 is handled on key release in a rule list and shows the selected rule's help.
  QApplication::sendEvent(form.RuleBox(1), &f1);
  ASSERT_EQ(messages.Messages.size(), 2u);
  // The Help button's message comes first, then the rule help.
  EXPECT_EQ(messages.Messages[0].Text,
            "For help on the different rules, select a rule and press F1");
  EXPECT_EQ(messages.Messages[1].Text.rfind("BoolRule1:\r\n\r\nReturns TRUE", 0), 0u)
      << messages.Messages[1].Text;
  // Each click flips the button between ">>>" and "<<<".
  form.ToggleButton->click();
  EXPECT_EQ(form.ToggleButton->text(), ">>>");
  form.ToggleButton->click();
  EXPECT_EQ(form.ToggleButton->text(), "<<<");
}

// Nothing read from the settings goes without a word: the dialog says that
// part of the definition could not be read, OK asks before removing it, and
// Cancel (or No) keeps the text whole.
TEST_F(LXDialogTest, ADefinitionReadInPartIsSaidAndOkAsksBeforeRemovingTheRest) {
  Load(kPartlyRead);
  const std::vector<std::string> loaded = Definition();
  EXPECT_NE(lx->LoadNotes().find("Could not find class definition"), std::string::npos)
      << lx->LoadNotes();
  TLXDialogForm& form = Open();
  // Only Pumps with Tag was read: the read stopped at TLXFuture before Level and Valves.
  ASSERT_EQ(form.SentenceList->count(), 1);  // what was read
  EXPECT_EQ(form.FieldList->count(), 1);
  const auto* unread = form.findChild<QLabel*>("UnreadLabel");
  ASSERT_NE(unread, nullptr);
  ExpectNoTextCutOff(form);
  EXPECT_TRUE(unread->isVisible());
  EXPECT_NE(unread->text().indexOf("could not be read"), -1) << unread->text().toStdString();

  // The clipboard gets the rules the dialog shows; the definition stays whole.
  form.findChild<QPushButton*>("CopyButton")->click();
  EXPECT_EQ(Definition(), loaded);
  // The recorded service answers confirmations from Answers in order.
  messages.Answers = {MsgNo};
  form.findChild<QPushButton*>("OkButton")->click();
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_EQ(messages.Messages[0].Kind, TMsgKind::Confirmation);
  // The question names the class that stopped the read.
  EXPECT_NE(messages.Messages[0].Text.find("TLXFuture"), std::string::npos)
      << messages.Messages[0].Text;
  // After No the dialog stays open and the definition is untouched.
  EXPECT_EQ(filter->Window(), &form);
  EXPECT_EQ(Definition(), loaded);
  form.findChild<QPushButton*>("CancelButton")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(Definition(), loaded);

  TLXDialogForm& again = Open();
  // Yes lets OK write the tree back, so Level and Valves leave the definition.
  messages.Answers = {MsgYes};
  again.findChild<QPushButton*>("OkButton")->click();
  QCoreApplication::processEvents();
  // Two messages in all: this OK asked once.
  EXPECT_EQ(messages.Messages.size(), 2u);
  EXPECT_EQ(filter->Window(), nullptr);
  const std::string kept = lx->Extractor().DefinitionText();
  EXPECT_NE(kept.find("object Tag: TLXField"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("Level"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("Valves"), std::string::npos) << kept;
  // What is left was read whole: the next OK asks nothing.
  Open();
  // Rebuild happens while a dialog is open, so the window is fetched from the filter again before
  // OK is clicked.
  lx->Extractor().Rebuild();
  ASSERT_NE(filter->Window(), nullptr);
  filter->Window()->ShowWindow();
  static_cast<TLXDialogForm*>(filter->Window())->findChild<QPushButton*>("OkButton")->click();
  QCoreApplication::processEvents();
  // No new question: the definition now holds only what was read.
  EXPECT_EQ(messages.Messages.size(), 2u);
  EXPECT_EQ(filter->Window(), nullptr);
}

// A name or text with characters Windows-1252 lacks is refused, naming the
// field, instead of becoming "?" in the tree, the definition and the results.
TEST_F(LXDialogTest, ATextTheDefinitionCannotHoldIsRefused) {
  TLXDialogForm& form = Open();
  AddRule(form, 1, "TLXPosRuleStr");
  Type(form.PropPanel(1), "Keyword", "Pump");
  // Characters outside Windows-1252, which the definition cannot hold.
  const QString polish = QString::fromUtf8("\u0141\u00f3d\u017a");  // Lodz in Polish
  form.AskName = [&](const QString&, const QString&, QString& name) {
    name = polish;
    return true;
  };
  // Each case names the field its message must name: the caption for the two renames and the
  // property name for Keyword.
  const struct {
    const char* field;
    std::function<void()> type;
  } cases[] = {{"New sentence name", [&] { form.RenameSentence(); }},
               {"New field name", [&] { form.RenameField(); }},
               {"Keyword", [&] { Type(form.PropPanel(1), "Keyword", polish); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    messages.Messages.clear();
    c.type();
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].Text,
              "The field \"" + std::string(c.field) +
                  "\" holds characters that cannot be stored. Use letters, digits and the signs "
                  "of Western European keyboards.");
  }
  // Every refusal left the old value in place.
  EXPECT_EQ(form.SentenceList->item(0)->text(), "Sentence1");
  EXPECT_EQ(form.FieldList->item(0)->text(), "Field1");
  EXPECT_EQ(form.PropPanel(1)->findChild<QLineEdit*>("Keyword")->text(), "Pump");
  form.TestEdit->setText("Pump 7");
  ASSERT_EQ(form.ResultLog().size(), 1u);
  // The results still use the old names, and nothing written to the definition turned into "?".
  EXPECT_EQ(form.ResultLog()[0].rfind("Sentence1.Field1.", 0), 0u) << form.ResultLog()[0];
  form.findChild<QPushButton*>("OkButton")->click();
  QCoreApplication::processEvents();
  const std::string def = lx->Extractor().DefinitionText();
  EXPECT_EQ(def.find('?'), std::string::npos) << def;
  EXPECT_NE(def.find("Keyword = 'Pump'"), std::string::npos) << def;
}

// A long line from a port and a long typed test line scroll inside the
// dialog, which keeps its default size (within 1024 x 768).
TEST_F(LXDialogTest, LongLinesScrollInsideTheDialogAtItsDefaultSize) {
  TLXDialogForm& form = Open();
  // One rule gives one result per line, which the result panel must show whole.
  AddRule(form, 1, "TLXPosRuleWordNo");
  QCoreApplication::processEvents();
  const QSize size = form.size();
  EXPECT_LE(size.width(), 1024);
  EXPECT_LE(size.height(), 768);
  ExpectNoTextCutOff(form);
  // A 250-character line from a port and a 3000-character typed line.
  const std::string fromPort(250, 'P');
  const QString typed(3000, QChar('T'));
  for (const auto& [what, enter] :
       std::initializer_list<std::pair<const char*, std::function<void()>>>{
           {"a line from a port", [&] { filter->Process(0, 1, fromPort); }},
           {"a typed test line", [&] { form.TestEdit->setText(typed); }}}) {
    SCOPED_TRACE(what);
    enter();
    form.TimerTick();
    // Gives posted layout and resize events several turns before any size is read.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(form.size(), size);
    const QString line = form.TestLineLabel->text();
    ASSERT_GE(line.size(), 250);
    // The whole line is there to scroll to, and no part of the dialog left it.
    EXPECT_GE(form.TestLineLabel->width(),
              form.TestLineLabel->fontMetrics().horizontalAdvance(line));
    for (const QWidget* part :
         {static_cast<QWidget*>(form.ResultPanel), form.TestLineLabel->parentWidget(),
          static_cast<QWidget*>(form.TestEdit)}) {
      // Each part's rectangle, mapped into the dialog, must lie within the dialog's own.
      const QRect at(part->mapTo(&form, QPoint(0, 0)), part->size());
      EXPECT_TRUE(form.rect().contains(at)) << part->objectName().toStdString();
    }
    const auto* results = form.ResultPanel->findChild<QScrollArea*>();
    ASSERT_NE(results, nullptr);
    ASSERT_EQ(form.ResultLog().size(), 1u);
    // The scroll area's content is as wide as the result line.
    EXPECT_GE(results->widget()->width(), results->widget()->fontMetrics().horizontalAdvance(
                                              QString::fromStdString(form.ResultLog()[0])));
  }
}

TEST_F(LXDialogTest, WindowsShowEveryTextWholeAtTheirDefaultSize) {
  TLXDialogForm& form = Open();
  AddRule(form, 1, "TLXPosRuleStr");
  {
    SCOPED_TRACE("Line Extractor configuration dialog");
    ExpectNoTextCutOff(form);
  }
  // "Select rule" is checked as a child of the dialog.
  TLXRuleSelectForm select(&form);
  {
    SCOPED_TRACE("Select rule");
    ExpectNoTextCutOff(select);
  }
  select.hide();
}

}  // namespace
}  // namespace quorin
