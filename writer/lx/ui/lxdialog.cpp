/*
 * Builds the Qt dialog that configures a line extractor filter. It shows a list of sentences, the
 * fields of the chosen sentence, a row of rule panels in which each level lists the children of
 * the rule selected one level up, and a result log beside a test-line input. Each list item
 * carries a raw TLXRule pointer, so every handler first calls TreeIsCurrent: when the extractor's
 * tree generation has moved on, it reloads the dialog instead of acting on old pointers. Tree
 * edits run under TLXComp::Guard, and the result log and test line sit behind logLock_ and reach
 * the widgets on a 250 ms timer. TLXRuleSelectForm is the rule-class chooser that AddRule opens.
 */
#include "writer/lx/ui/lxdialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/text.h"
#include "common/ui/linepaint.h"
#include "common/ui/stringpainter.h"
#include "platform/messagebox.h"
#include "writer/lx/filter/lxfilter.h"
#include "writer/lx/lx_edit.h"

namespace quorin {
namespace {

// Fixed pixel width of the sentence, field and rule panels, and the minimum width of the result
// scroll area.
constexpr int kRulePanelWidth = 200;
constexpr int kResultPanelWidth = 260;

// Definition text is Windows-1252: Q converts it to QString through UTF-8, and S converts back.
// Storable checks first that text fits before S is used on user input.
QString Q(std::string_view s) {
  return QString::fromStdString(Cp1252ToUtf8(std::string(s)));
}

std::string S(const QString& s) {
  return Utf8ToCp1252(s.toStdString());
}

// Factory function of a registered rule class, or nullptr for an unknown class name; AddLXChild
// receives it.
std::unique_ptr<TLXRule> (*CreatorOf(std::string_view ruleClass))() {
  const TLXRuleRec* rec = FindLXRuleClass(ruleClass);
  return rec ? rec->Create : nullptr;
}

// Paints the result log through a callback.
class TResultBox : public QWidget {
 public:
  // Holds no content itself: every paint event hands the painter and widget to the callback.
  TResultBox(std::function<void(QPainter&, const QWidget&)> paint, QWidget* parent)
      : QWidget(parent), paint_(std::move(paint)) {
    setAutoFillBackground(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paint_(p, *this);
  }

 private:
  std::function<void(QPainter&, const QWidget&)> paint_;
};

// Every button gets an object name so it can be found by name.
QPushButton* Button(const QString& caption, const char* name, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}

// A panel of the dialog: a heading, a list, and "&Add" and "&Del" under it.
struct TListPanel {
  QGroupBox* Box;
  QVBoxLayout* Layout;
  QListWidget* List;
  QPushButton* Add;
  QPushButton* Del;
};

// Object names derive from name: "Sentence" gives SentencePanel, SentenceList, SentenceAddButton
// and SentenceDelButton. The list takes stretch 1 in the panel.
TListPanel MakeListPanel(const QString& title, const QString& name, int width, QWidget* parent) {
  TListPanel p;
  p.Box = new QGroupBox(title, parent);
  p.Box->setObjectName(name + "Panel");
  p.Box->setFixedWidth(width);
  p.Layout = new QVBoxLayout(p.Box);
  p.List = new QListWidget(p.Box);
  p.List->setObjectName(name + "List");
  p.Layout->addWidget(p.List, 1);
  auto* bar = new QHBoxLayout;
  p.Add = new QPushButton("&Add", p.Box);
  p.Add->setObjectName(name + "AddButton");
  p.Del = new QPushButton("&Del", p.Box);
  p.Del->setObjectName(name + "DelButton");
  bar->addWidget(p.Add);
  bar->addWidget(p.Del);
  p.Layout->addLayout(bar);
  return p;
}

}  // namespace

// One radio button per rule class that is a position rule or a true/false rule; classes that are
// neither are skipped. The first position rule starts checked.
TLXRuleSelectForm::TLXRuleSelectForm(QWidget* parent) : QDialog(parent) {
  setObjectName("LXRuleSelectForm");
  setWindowTitle("Select rule");
  group_ = new QButtonGroup(this);
  auto* layout = new QVBoxLayout(this);
  auto* pos = new QGroupBox("&Position rules", this);
  auto* posLayout = new QVBoxLayout(pos);
  auto* boolBox = new QGroupBox("&True / False rules", this);
  auto* boolLayout = new QVBoxLayout(boolBox);
  bool first = true;
  for (const TLXRuleRec& rec : LXRuleClasses()) {
    if (!rec.IsPosRule && !rec.IsBoolRule) continue;
    auto* radio = new QRadioButton(Q(rec.RuleDescription), rec.IsPosRule ? pos : boolBox);
    // The button id equals the entry's index in entries_, which lets Selected map back from
    // checkedId.
    group_->addButton(radio, static_cast<int>(entries_.size()));
    entries_.push_back(&rec);
    (rec.IsPosRule ? posLayout : boolLayout)->addWidget(radio);
    if (rec.IsPosRule && first) {
      radio->setChecked(true);
      first = false;
    }
  }
  layout->addWidget(pos);
  layout->addWidget(boolBox);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = Button("&Ok", "OkButton", this);
  ok->setDefault(true);
  auto* cancel = Button("&Cancel", "CancelButton", this);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

// checkedId is -1 when no button is checked, which gives nullptr.
const TLXRuleRec* TLXRuleSelectForm::Selected() const {
  const int id = group_->checkedId();
  return id >= 0 && id < static_cast<int>(entries_.size()) ? entries_[static_cast<size_t>(id)]
                                                           : nullptr;
}

// The group is exclusive, so if several entries share the class, the last one stays checked; an
// unknown class leaves the selection unchanged.
void TLXRuleSelectForm::Select(std::string_view ruleClass) {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i]->RuleClass == ruleClass) group_->button(static_cast<int>(i))->setChecked(true);
}

// Lays out, from top to bottom, the unread warning, a row of sentence, field, rule and result
// panels, the test input, the test-line display, the buttons and a status bar, then creates rule
// level 1 and registers with the extractor.
TLXDialogForm::TLXDialogForm(TLXFilter& filter, TMessageBoxService* messages)
    : TFilterSettingsForm(filter), extractor_(filter.Extractor()), messages_(messages) {
  setObjectName("LXDialogForm");
  setWindowTitle("Line Extractor configuration dialog");
  auto* layout = new QVBoxLayout(this);
  // Stays hidden until Reload finds unread notes; its tooltip then lists them.
  UnreadLabel = new QLabel(
      "Part of the definition could not be read and is not shown here: OK asks before it is "
      "removed, Cancel keeps it.",
      this);
  UnreadLabel->setObjectName("UnreadLabel");
  QPalette warn = UnreadLabel->palette();
  warn.setColor(QPalette::WindowText, Qt::darkRed);
  UnreadLabel->setPalette(warn);
  UnreadLabel->hide();
  layout->addWidget(UnreadLabel);
  auto* top = new QHBoxLayout;

  const TListPanel sentences = MakeListPanel("Sentences", "Sentence", kRulePanelWidth, this);
  SentenceList = sentences.List;
  top->addWidget(sentences.Box);

  const TListPanel fields = MakeListPanel("Fields", "Field", kRulePanelWidth, this);
  FieldList = fields.List;
  // Holds the current field's property editors. BuildProperties reads panel->layout(), so the
  // panel needs its layout now.
  FieldPanel = new QWidget(fields.Box);
  FieldPanel->setObjectName("FieldPanel");
  new QVBoxLayout(FieldPanel);
  fields.Layout->addWidget(FieldPanel, 2);
  top->addWidget(fields.Box);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  auto* area = new QWidget(scroll);
  // The trailing stretch stays last: CreateLevel inserts level N at index N - 1, keeping the
  // panels in level order before it.
  ruleArea_ = new QHBoxLayout(area);
  ruleArea_->setContentsMargins(0, 0, 0, 0);
  ruleArea_->addStretch(1);
  scroll->setWidget(area);
  top->addWidget(scroll, 1);

  ResultPanel = new QGroupBox("Resulting extracted fields", this);
  ResultPanel->setObjectName("ResultPanel");
  auto* rl = new QVBoxLayout(ResultPanel);
  QFont mono("Courier New", 10);
  mono.setStyleHint(QFont::TypeWriter);
  painter_ = std::make_unique<TStringPainter>(mono);
  // Results as long as their line scroll sideways: the dialog keeps its width.
  auto* resultScroll = new QScrollArea(ResultPanel);
  resultScroll->setObjectName("ResultScroll");
  resultScroll->setWidgetResizable(true);
  resultScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  resultScroll->setMinimumWidth(kResultPanelWidth);
  resultBox_ = new TResultBox(
      [this](QPainter& p, const QWidget& box) {
        p.fillRect(box.rect(), Qt::white);
        p.setPen(Qt::black);
        // Painting holds logLock_ so the log cannot change while it is drawn.
        TMutexLock guard(logLock_);
        painter_->Paint(p, box, resultLog_);
      },
      resultScroll);
  resultBox_->setFont(mono);
  resultScroll->setWidget(resultBox_);
  rl->addWidget(resultScroll, 1);
  top->addWidget(ResultPanel);
  layout->addLayout(top, 1);

  auto* testRow = new QHBoxLayout;
  testRow->addWidget(new QLabel("Manual input test line:", this));
  TestEdit = new QLineEdit(this);
  TestEdit->setObjectName("TestEdit");
  testRow->addWidget(TestEdit, 1);
  auto* enter = Button("&Enter", "EnterButton", this);
  testRow->addWidget(enter);
  layout->addLayout(testRow);

  // Placeholder until the first timer tick copies in the test line.
  TestLineLabel = new QLabel("-------------", this);
  TestLineLabel->setObjectName("TestLineLabel");
  TestLineLabel->setAutoFillBackground(true);
  QPalette pal = TestLineLabel->palette();
  pal.setColor(QPalette::Window, Qt::black);
  pal.setColor(QPalette::WindowText, Qt::yellow);
  TestLineLabel->setPalette(pal);
  TestLineLabel->setFont(mono);
  TestLineLabel->setMouseTracking(true);
  // Mouse moves over the label reach eventFilter, which shows the character position under the
  // pointer.
  TestLineLabel->installEventFilter(this);
  // A line from a port may be hundreds of characters: it scrolls sideways
  // under one row, and the dialog keeps its width.
  auto* lineScroll = new QScrollArea(this);
  lineScroll->setObjectName("TestLineScroll");
  lineScroll->setFrameShape(QFrame::NoFrame);
  lineScroll->setWidgetResizable(true);
  lineScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lineScroll->setWidget(TestLineLabel);
  // One text row plus the horizontal scroll bar, so a long line scrolls without the row growing.
  lineScroll->setFixedHeight(TestLineLabel->sizeHint().height() +
                             lineScroll->horizontalScrollBar()->sizeHint().height());
  layout->addWidget(lineScroll);

  auto* buttons = new QHBoxLayout;
  auto* ok = Button("&Ok", "OkButton", this);
  ok->setDefault(true);
  auto* cancel = Button("&Cancel", "CancelButton", this);
  auto* newLevel = Button("New sub rules", "NewSubRulesButton", this);
  ToggleButton = Button("<<<", "ToggleButton", this);
  auto* help = Button("&Help", "HelpButton", this);
  auto* copy = Button("Copy rules to clipboard", "CopyButton", this);
  for (QPushButton* b : {ok, cancel, newLevel, ToggleButton, help, copy}) buttons->addWidget(b);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  StatusBar = new QStatusBar(this);
  layout->addWidget(StatusBar);

  connect(ok, &QPushButton::clicked, this, &TFilterSettingsForm::OkButtonClick);
  connect(cancel, &QPushButton::clicked, this, &TFilterSettingsForm::CancelButtonClick);
  connect(sentences.Add, &QPushButton::clicked, this, &TLXDialogForm::AddSentence);
  connect(sentences.Del, &QPushButton::clicked, this, &TLXDialogForm::DeleteSentence);
  connect(fields.Add, &QPushButton::clicked, this, &TLXDialogForm::AddField);
  connect(fields.Del, &QPushButton::clicked, this, &TLXDialogForm::DeleteField);
  connect(SentenceList, &QListWidget::itemClicked, this, &TLXDialogForm::SentenceClicked);
  connect(FieldList, &QListWidget::itemClicked, this, &TLXDialogForm::FieldClicked);
  connect(SentenceList, &QListWidget::itemDoubleClicked, this, &TLXDialogForm::RenameSentence);
  connect(FieldList, &QListWidget::itemDoubleClicked, this, &TLXDialogForm::RenameField);
  connect(newLevel, &QPushButton::clicked, this, &TLXDialogForm::NewSubRules);
  connect(ToggleButton, &QPushButton::clicked, this, [this] {
    ResultPanel->setVisible(!ResultPanel->isVisible());
    // "<<<" while the result panel shows, ">>>" while it is hidden.
    ToggleButton->setText(ResultPanel->isVisible() ? "<<<" : ">>>");
  });
  connect(help, &QPushButton::clicked, this,
          [this] { Inform("For help on the different rules, select a rule and press F1"); });
  connect(copy, &QPushButton::clicked, this, &TLXDialogForm::CopyRulesToClipboard);
  // The test line is reprocessed on every edit as well as on Enter.
  connect(TestEdit, &QLineEdit::textChanged, this, &TLXDialogForm::EnterTestLine);
  connect(enter, &QPushButton::clicked, this, &TLXDialogForm::EnterTestLine);

  timer_ = new QTimer(this);
  timer_->setInterval(250);
  connect(timer_, &QTimer::timeout, this, &TLXDialogForm::TimerTick);
  timer_->start();

  // Level 1 exists from the start; deeper levels come from ListRules or "New sub rules".
  CreateLevel();
  extractor_.SetDialog(this);
  // Room for the first rule panel beside the result panel, within 1024 x 768.
  resize(1000, 640);
}

// DisposeLater has already detached the dialog when letGo_ is set.
TLXDialogForm::~TLXDialogForm() {
  if (!letGo_) extractor_.SetDialog(nullptr);
}

// Detaches from the extractor and stops the timer before the base class schedules deletion, so no
// tick runs on a dialog being disposed; letGo_ keeps the destructor from detaching again.
void TLXDialogForm::DisposeLater() {
  extractor_.SetDialog(nullptr);
  letGo_ = true;
  timer_->stop();
  TFilterSettingsForm::DisposeLater();
}

void TLXDialogForm::SetTestLine(const std::string& line) {
  TMutexLock guard(logLock_);
  testLine_ = line;
}

void TLXDialogForm::ClearResultLog() {
  TMutexLock guard(logLock_);
  resultLog_.clear();
}

void TLXDialogForm::AddResultLogLine(const std::string& line) {
  TMutexLock guard(logLock_);
  resultLog_.push_back(line);
}

// Returns a copy taken under the lock, so the caller reads it without holding logLock_.
std::vector<std::string> TLXDialogForm::ResultLog() const {
  TMutexLock guard(logLock_);
  return resultLog_;
}

// Does nothing while hidden. The test line is copied under the lock, which is released before any
// widget is touched. The box is then widened to the widest log line, so the scroll area scrolls
// sideways: lines of 120, 480 and 90 pixels give a minimum width of 480.
void TLXDialogForm::TimerTick() {
  if (!isVisible()) return;
  std::string line;
  {
    TMutexLock guard(logLock_);
    line = testLine_;
  }
  TestLineLabel->setText(Q(line));
  int widest = 0;
  {
    const QFontMetrics fm(resultBox_->font());
    TMutexLock guard(logLock_);
    for (const std::string& l : resultLog_)
      widest = std::max(widest, fm.horizontalAdvance(LineToQString(l)));
  }
  resultBox_->setMinimumWidth(widest);
  resultBox_->update();
}

// Reads back the pointer AddItem stored as quintptr; a null item gives nullptr. The pointer holds
// only while the tree generation is unchanged.
TLXRule* TLXDialogForm::ItemRule(const QListWidgetItem* item) {
  return item ? reinterpret_cast<TLXRule*>(item->data(Qt::UserRole).value<quintptr>()) : nullptr;
}

void TLXDialogForm::AddItem(QListWidget* list, TLXRule* rule) {
  auto* item = new QListWidgetItem(Q(rule->Name), list);
  item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(rule)));
}

// The same row becomes current, or the new last row if the last was removed: with rows 0 to 2,
// removing row 2 selects row 1.
void TLXDialogForm::RemoveCurrentItem(QListWidget* list) {
  const int row = list->currentRow();
  delete list->takeItem(row);
  if (list->count() > 0) list->setCurrentRow(std::min(row, list->count() - 1));
}

// On a generation mismatch it reloads everything and returns false, so the caller drops the click
// or edit that referred to the old tree.
bool TLXDialogForm::TreeIsCurrent() {
  uint64_t generation;
  {
    TLXComp::Guard guard(extractor_);
    generation = extractor_.TreeGeneration();
  }
  if (generation == generation_) return true;
  Reload();
  return false;
}

// Stores the new generation first, then rebuilds from the top down, since fields depend on the
// sentence and rules on the field.
void TLXDialogForm::Reload() {
  {
    TLXComp::Guard guard(extractor_);
    generation_ = extractor_.TreeGeneration();
  }
  const std::string unread = extractor_.UnreadNotes();
  UnreadLabel->setToolTip(Q(unread));
  UnreadLabel->setVisible(!unread.empty());
  ListSentences();
  ListFields();
  ShowFieldProperties();
  ListRules(1);
}

// Lists only the group's children that are TLXSentence, reading them under the guard. The first
// becomes current; with none, currentSentence_ stays null.
void TLXDialogForm::ListSentences() {
  SentenceList->clear();
  currentSentence_ = nullptr;
  TLXComp::Guard guard(extractor_);
  for (const auto& child : extractor_.Group().Children)
    if (dynamic_cast<TLXSentence*>(child.get())) AddItem(SentenceList, child.get());
  if (SentenceList->count() > 0) {
    SentenceList->setCurrentRow(0);
    currentSentence_ = static_cast<TLXSentence*>(ItemRule(SentenceList->item(0)));
  }
}

// Lists the current sentence's TLXField children and makes the first current. Without a sentence,
// the list stays empty and currentField_ null.
void TLXDialogForm::ListFields() {
  FieldList->clear();
  currentField_ = nullptr;
  if (!currentSentence_) return;
  for (const auto& child : currentSentence_->Children)
    if (dynamic_cast<TLXField*>(child.get())) AddItem(FieldList, child.get());
  if (FieldList->count() > 0) {
    FieldList->setCurrentRow(0);
    currentField_ = static_cast<TLXField*>(ItemRule(FieldList->item(0)));
  }
}

void TLXDialogForm::ShowFieldProperties() {
  BuildProperties(FieldPanel, currentField_);
}

// Order matters: the fields depend on the new sentence, and the rules on the field ListFields
// picks.
void TLXDialogForm::SentenceClicked() {
  if (!TreeIsCurrent()) return;
  currentSentence_ = static_cast<TLXSentence*>(ItemRule(SentenceList->currentItem()));
  ListFields();
  ShowFieldProperties();
  ListRules(1);
}

void TLXDialogForm::FieldClicked() {
  if (!TreeIsCurrent()) return;
  currentField_ = static_cast<TLXField*>(ItemRule(FieldList->currentItem()));
  ShowFieldProperties();
  ListRules(1);
}

// Level 1 hangs under the current field, and level N > 1 under the rule selected at level N - 1,
// which is levels_[N - 2].
TLXRule* TLXDialogForm::LevelParent(int level) const {
  return level == 1 ? currentField_ : levels_[static_cast<size_t>(level - 2)].Selected;
}

// Empties each level from the given one up to levelCount_, which does nothing when level is past
// levelCount_. The panels stay, only their content and selection go.
void TLXDialogForm::ClearLevelsFrom(int level) {
  for (int l = level; l <= levelCount_; ++l) {
    TLevel& lv = levels_[static_cast<size_t>(l - 1)];
    lv.Box->clear();
    BuildProperties(lv.Props, nullptr);
    lv.Selected = nullptr;
  }
}

// Works in turn with SelectRule: it lists the parent's children and selects the first, and
// SelectRule lists the next level. The cascade ends at a level with no selection. Under a selected
// rule with no children, an empty level still appears, giving a place to add a sub rule. A missing
// parent clears this level and every deeper one.
void TLXDialogForm::ListRules(int level) {
  if (level > kMaxLevels) return;
  TLXRule* parent = LevelParent(level);
  if (!parent) {
    ClearLevelsFrom(level);
    return;
  }
  // Panels are created on demand; if CreateLevel refuses, nothing is listed.
  while (levelCount_ < level)
    if (!CreateLevel()) return;
  TLevel& lv = levels_[static_cast<size_t>(level - 1)];
  lv.Box->clear();
  for (const auto& child : parent->Children) AddItem(lv.Box, child.get());
  if (lv.Box->count() > 0) lv.Box->setCurrentRow(0);
  SelectRule(level);
}

// Deeper levels are cleared either way, then relisted only under a selected rule.
void TLXDialogForm::SelectRule(int level) {
  TLevel& lv = levels_[static_cast<size_t>(level - 1)];
  lv.Selected = ItemRule(lv.Box->currentItem());
  BuildProperties(lv.Props, lv.Selected);
  if (!lv.Selected) {
    ClearLevelsFrom(level + 1);
    return;
  }
  ClearLevelsFrom(level + 1);
  ListRules(level + 1);
}

// Refuses at kMaxLevels. Each lambda captures its own level number, so a panel's buttons and
// clicks act on that level. Only the level 1 list gets the event filter, for F1 help. The list
// keeps 120 pixels and the property editors take the rest of the panel.
bool TLXDialogForm::CreateLevel() {
  if (levelCount_ >= kMaxLevels) return false;
  const int level = ++levelCount_;
  TLevel& lv = levels_[static_cast<size_t>(level - 1)];
  const TListPanel p = MakeListPanel(level == 1 ? "Rules" : "SubRules",
                                     QString("Rule%1").arg(level), kRulePanelWidth, nullptr);
  QGroupBox* panel = p.Box;
  QVBoxLayout* pl = p.Layout;
  QPushButton* add = p.Add;
  QPushButton* del = p.Del;
  lv.Box = p.List;
  pl->setStretchFactor(lv.Box, 0);
  lv.Box->setFixedHeight(120);
  lv.Props = new QWidget(panel);
  new QVBoxLayout(lv.Props);
  pl->addWidget(lv.Props, 1);
  lv.Panel = panel;
  // The panel is created without a parent; inserting it into ruleArea_ gives it one.
  ruleArea_->insertWidget(level - 1, panel);
  connect(add, &QPushButton::clicked, this, [this, level] { AddRule(level); });
  connect(del, &QPushButton::clicked, this, [this, level] { DeleteRule(level); });
  connect(lv.Box, &QListWidget::itemClicked, this, [this, level] {
    if (TreeIsCurrent()) SelectRule(level);
  });
  if (level == 1) lv.Box->installEventFilter(this);
  return true;
}

// Adds an empty panel, which ListRules fills once the level above has a selection.
void TLXDialogForm::NewSubRules() {
  CreateLevel();
}

// Clears the panel, then adds a label and an editor for each property except Name, sorted by
// upper-cased name: a combo box for enumerations, a line edit otherwise. A null rule leaves the
// panel empty. Each editor captures the raw rule and property, so it writes back only while
// TreeIsCurrent holds.
void TLXDialogForm::BuildProperties(QWidget* panel, TLXRule* rule) {
  QLayout* layout = panel->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the panel at once; freed later, since a rebuild may come
      // from one of its own signals.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  if (!rule) return;
  std::vector<const TLXProperty*> props;
  for (const TLXProperty& p : rule->Properties())
    if (UpperCase(p.Name) != "NAME") props.push_back(&p);
  std::sort(props.begin(), props.end(), [](const TLXProperty* a, const TLXProperty* b) {
    return UpperCase(a->Name) < UpperCase(b->Name);
  });
  layout->setContentsMargins(0, 4, 0, 0);
  layout->setSpacing(1);
  for (const TLXProperty* prop : props) {
    layout->addWidget(new QLabel(Q(prop->Name) + ":", panel));
    if (prop->Kind == TLXPropKind::Enumeration) {
      auto* combo = new QComboBox(panel);
      combo->setObjectName(Q(prop->Name));
      for (const std::string_view name : prop->EnumNames) combo->addItem(Q(name));
      combo->setCurrentText(Q(LXPropertyText(*rule, *prop)));
      // textActivated fires only on a user choice, not on setCurrentText above.
      connect(combo, &QComboBox::textActivated, this, [this, rule, prop](const QString& text) {
        if (TreeIsCurrent()) SetLXPropertyFromEditor(*rule, *prop, S(text));
      });
      layout->addWidget(combo);
    } else {
      auto* edit = new QLineEdit(Q(LXPropertyText(*rule, *prop)), panel);
      edit->setObjectName(Q(prop->Name));
      // textEdited fires only on typing, not on setText, so restoring the kept value does not
      // trigger this handler again.
      connect(edit, &QLineEdit::textEdited, this, [this, rule, prop, edit](const QString& text) {
        if (!TreeIsCurrent()) return;
        if (Storable(text, prop->Name))
          SetLXPropertyFromEditor(*rule, *prop, S(text));
        else
          edit->setText(Q(LXPropertyText(*rule, *prop)));  // what the rule keeps
      });
      layout->addWidget(edit);
    }
  }
  // The cast holds because every panel passed here gets a QVBoxLayout; the stretch keeps the
  // editors at the top.
  static_cast<QVBoxLayout*>(layout)->addStretch(1);
}

// The new sentence gets the default name "Sentence". If AddLXChild gives nullptr, the dialog is
// left as it was. Otherwise the sentence becomes current, with an empty field list, and
// ListRules(1) clears the rule levels because there is no field.
void TLXDialogForm::AddSentence() {
  if (!TreeIsCurrent()) return;
  TLXRule* sentence;
  {
    TLXComp::Guard guard(extractor_);
    sentence = AddLXChild(extractor_.Group(), CreatorOf("TLXSentence"), "Sentence");
  }
  if (!sentence) return;
  AddItem(SentenceList, sentence);
  SentenceList->setCurrentRow(SentenceList->count() - 1);
  currentSentence_ = static_cast<TLXSentence*>(sentence);
  FieldList->clear();
  currentField_ = nullptr;
  ShowFieldProperties();
  ListRules(1);
}

// After removal, the row RemoveCurrentItem leaves current becomes the sentence, and its fields and
// rules are rebuilt.
void TLXDialogForm::DeleteSentence() {
  if (!TreeIsCurrent()) return;
  const TLXRule* sentence = ItemRule(SentenceList->currentItem());
  if (!sentence) return;
  {
    TLXComp::Guard guard(extractor_);
    DeleteLXChild(extractor_.Group(), sentence);
  }
  RemoveCurrentItem(SentenceList);
  currentSentence_ = static_cast<TLXSentence*>(ItemRule(SentenceList->currentItem()));
  ListFields();
  ShowFieldProperties();
  ListRules(1);
}

// With no sentence, one is created first; if that fails too, no field is added.
void TLXDialogForm::AddField() {
  if (!TreeIsCurrent()) return;
  if (!currentSentence_) AddSentence();
  if (!currentSentence_) return;
  TLXRule* field;
  {
    TLXComp::Guard guard(extractor_);
    field = AddLXChild(*currentSentence_, CreatorOf("TLXField"), "Field");
  }
  if (!field) return;
  AddItem(FieldList, field);
  FieldList->setCurrentRow(FieldList->count() - 1);
  currentField_ = static_cast<TLXField*>(field);
  ShowFieldProperties();
  ListRules(1);
}

void TLXDialogForm::DeleteField() {
  if (!TreeIsCurrent()) return;
  const TLXRule* field = ItemRule(FieldList->currentItem());
  if (!field || !currentSentence_) return;
  {
    TLXComp::Guard guard(extractor_);
    DeleteLXChild(*currentSentence_, field);
  }
  RemoveCurrentItem(FieldList);
  currentField_ = static_cast<TLXField*>(ItemRule(FieldList->currentItem()));
  ShowFieldProperties();
  ListRules(1);
}

// The level must exist, and above level 1 the parent level needs a selection. A missing sentence
// or field is created after the choice, so level 1 has a parent. The new rule takes
// rec->RuleCaption as its name, is appended and selected, and SelectRule opens an empty level
// under it.
void TLXDialogForm::AddRule(int level) {
  if (!TreeIsCurrent() || level < 1 || level > levelCount_) return;
  if (level > 1 && !levels_[static_cast<size_t>(level - 2)].Selected) return;
  TLXRuleSelectForm select(this);
  if (RunSelect(select) != QDialog::Accepted) return;
  const TLXRuleRec* rec = select.Selected();
  if (!rec) return;
  if (!currentSentence_) {
    AddSentence();
    AddField();
  } else if (!currentField_) {
    AddField();
  }
  TLXRule* parent = LevelParent(level);
  if (!parent) return;
  TLXRule* rule;
  {
    TLXComp::Guard guard(extractor_);
    rule = AddLXChild(*parent, rec->Create, rec->RuleCaption);
  }
  if (!rule) return;
  QListWidget* box = levels_[static_cast<size_t>(level - 1)].Box;
  AddItem(box, rule);
  box->setCurrentRow(box->count() - 1);
  SelectRule(level);
}

// After deletion, SelectRule takes the row RemoveCurrentItem left current and rebuilds the deeper
// levels; an emptied list clears every level below.
void TLXDialogForm::DeleteRule(int level) {
  if (!TreeIsCurrent() || level < 1 || level > levelCount_) return;
  TLevel& lv = levels_[static_cast<size_t>(level - 1)];
  TLXRule* rule = ItemRule(lv.Box->currentItem());
  TLXRule* parent = LevelParent(level);
  if (!rule || !parent) return;
  {
    TLXComp::Guard guard(extractor_);
    DeleteLXChild(*parent, rule);
  }
  lv.Selected = nullptr;
  RemoveCurrentItem(lv.Box);
  BuildProperties(lv.Props, nullptr);
  SelectRule(level);
}

void TLXDialogForm::RenameSentence() {
  RenameItem(SentenceList, "New sentence name", "Enter new sentence name");
}

void TLXDialogForm::RenameField() {
  RenameItem(FieldList, "New field name", "Enter new field name");
}

// An AskName hook, when set, replaces the input dialog. Cancel, an empty name or text outside
// Windows-1252 ends here. The item text changes only after RenameLXRule accepts the name, and a
// refusal shows its error text.
void TLXDialogForm::RenameItem(QListWidget* list, const QString& caption, const QString& prompt) {
  if (!TreeIsCurrent()) return;
  QListWidgetItem* item = list->currentItem();
  TLXRule* rule = ItemRule(item);
  if (!rule) return;
  QString name = Q(rule->Name);
  bool asked = false;
  if (AskName) {
    asked = AskName(caption, prompt, name);
  } else {
    name = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, name, &asked);
  }
  if (!asked || name.isEmpty() || !Storable(name, S(caption))) return;
  std::string errorText;
  if (!RenameLXRule(*rule, S(name), errorText)) {
    Inform(errorText);
    return;
  }
  item->setText(name);
}

void TLXDialogForm::EnterTestLine() {
  // Shown here only: a trial is no line of the channel.
  extractor_.ProcessTestLine(S(TestEdit->text()));
  // Shows the result at once instead of at the next tick.
  TimerTick();
}

void TLXDialogForm::CopyToObject() {
  extractor_.SaveDefinition();
}

// True when nothing is unread; otherwise the user must confirm the removal. Without a message
// service the answer is false, so the unread part is kept.
bool TLXDialogForm::ControlsValid() {
  const std::string unread = extractor_.UnreadNotes();
  if (unread.empty()) return true;
  return messages_ &&
         messages_->Show(TMsgKind::Confirmation, "Line Extractor",
                         "Part of the definition could not be read from the settings:\n" + unread +
                             "\n\nOK keeps only what this dialog shows and removes the rest from "
                             "the settings. Remove it?",
                         MsgYes | MsgNo) == MsgYes;
}

void TLXDialogForm::CopyRulesToClipboard() {
  // The definition takes the tree only when that drops nothing unread: OK
  // asks first.
  if (extractor_.UnreadNotes().empty()) extractor_.SaveDefinition();
  // The tree text is copied even when the definition was not saved.
  QApplication::clipboard()->setText(Q(extractor_.TreeText()));
}

void TLXDialogForm::Inform(const std::string& text) {
  if (messages_) messages_->Show(TMsgKind::Information, "Line Extractor", text, MsgOk);
}

bool TLXDialogForm::Storable(const QString& text, std::string_view field) {
  // The definition holds Windows-1252: another character would be kept as "?".
  if (FitsCp1252(text.toStdString())) return true;
  // The message names the field whose text does not fit.
  Inform(NotStorableField(field));
  return false;
}

// Help comes only from the rule current in the level 1 list, the list that receives F1.
void TLXDialogForm::ShowRuleHelp() {
  if (!TreeIsCurrent()) return;
  if (const TLXRule* rule = ItemRule(levels_[0].Box->currentItem())) Inform(rule->HelpText());
}

// A mouse move over the test line turns x into a character position from the text width and
// length, and a position of 0 or below clears the status bar. F1 released on the level 1 list
// shows rule help and consumes the event; levelCount_ is checked before levels_[0] is read.
bool TLXDialogForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == TestLineLabel && event->type() == QEvent::MouseMove) {
    const QString text = TestLineLabel->text();
    const int x = static_cast<QMouseEvent*>(event)->position().toPoint().x();
    const int pos = LXMousePosition(x, TestLineLabel->fontMetrics().horizontalAdvance(text),
                                    static_cast<int>(text.size()));
    if (pos > 0)
      StatusBar->showMessage("Pos " + QString::number(pos));
    else
      StatusBar->clearMessage();
  } else if (levelCount_ > 0 && watched == levels_[0].Box && event->type() == QEvent::KeyRelease &&
             static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
    ShowRuleHelp();
    return true;
  }
  return TFilterSettingsForm::eventFilter(watched, event);
}

// Registers this dialog as the settings window of the "TLXFilter" filter class; the result and
// errorText come from the registry.
bool PlugLXDialog(TFilterRegistry& registry, TMessageBoxService* messages, std::string& errorText) {
  return registry.PlugFilterWindow("TLXFilter", FilterWindowOf<TLXDialogForm, TLXFilter>(messages),
                                   errorText);
}

}  // namespace quorin
