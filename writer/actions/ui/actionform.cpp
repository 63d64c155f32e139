/*
 * Builds the Action setup window of an action filter: a grid with one row per rule slot and ten
 * columns, painted by TActionGridDelegate from the filter's rules and the shared colour table.
 * Only the two search-text cells are editable; typed text goes through ItemChanged into
 * SetSearchText, and refused text stays in the cell marked by Qt::UserRole, which ControlsValid
 * later reports. Double clicks arrive queued in CellDoubleClick, which toggles flags, cycles the
 * operator, picks colours or opens the modal TActionJobForm to edit a rule's job list. The context
 * menu and its shortcuts route every cell change through SetCell, so pasted or generated text is
 * checked as if typed. Every open form is kept in a static set so a colour change can repaint them
 * all.
 */
#include "writer/actions/ui/actionform.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

#include "common/colors.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/messagebox.h"
#include "platform/programs.h"
#include "writer/actions/actionfilter.h"
#include "writer/lx/search_pattern.h"

namespace quorin {
namespace {

constexpr int kShowCommand = 5;  // show the started program's window
// Grid row r shows rule number r + 1, so there is one row per rule slot.
constexpr int kRows = TActionFilter::kMaxRules;
const QColor kRefusedCellColor(0xFF, 0xC0, 0xC0);

// Stored text is Windows-1252; Q converts it to a QString through UTF-8, and S converts back.
QString Q(const std::string& s) {
  return QString::fromStdString(Cp1252ToUtf8(s));
}

std::string S(const QString& s) {
  return Utf8ToCp1252(s.toStdString());
}

// Platform colour order: red in the low byte.
QColor ToQColor(TColor c) {
  // Example: 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF.
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Inverse of ToQColor; alpha is dropped and the top byte is zero.
TColor FromQColor(const QColor& c) {
  return static_cast<TColor>(c.red()) | (static_cast<TColor>(c.green()) << 8) |
         (static_cast<TColor>(c.blue()) << 16);
}

struct TColumn {
  int Width;
  const char* Title;
};
// Indexed by column number, the same numbers as the ac column constants (ItemChanged reads
// kColumns[column]), so the order must follow them.
const TColumn kColumns[] = {{24, "No"},
                            {28, "Use"},
                            {150, "SearchText 1"},
                            {50, "Oper"},
                            {150, "SearchText 2"},
                            {35, "Font"},
                            {34, "Back"},
                            {35, "Blink"},
                            {60, "Example"},
                            {380, "Action (doubleclick to edit)"}};

// Indexed by kind - 1 for the kinds pkOrFile to pkNandFile in BuildPopup.
const char* const kKindNames[] = {"OR file", "AND file", "NOR file", "NAND file"};

std::set<TActionForm*>& OpenForms() {
  // Filled by the constructor and emptied by the destructor, so it holds only live forms.
  static std::set<TActionForm*> forms;
  return forms;
}

// Draws a grey box lit white on top and left and shaded on bottom and right; a ticked box also
// gets a two-stroke black tick.
void RaisedButton(QPainter* p, const QRect& r, bool ticked) {
  p->fillRect(r, QColor(0xC0, 0xC0, 0xC0));
  p->setPen(Qt::white);
  p->drawLine(r.topLeft(), r.topRight());
  p->drawLine(r.topLeft(), r.bottomLeft());
  p->setPen(QColor(0x80, 0x80, 0x80));
  p->drawLine(r.bottomLeft(), r.bottomRight());
  p->drawLine(r.topRight(), r.bottomRight());
  if (!ticked) return;
  p->setPen(QPen(Qt::black, 2));
  const QPoint a(r.left() + 9, r.bottom() - 9), b(r.left() + 12, r.bottom() - 3),
      c(r.right() - 7, r.top() + 2);
  p->drawLine(a, b);
  p->drawLine(b, c);
}

}  // namespace

void TActionGridDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const QRect r = option.rect;
  // Rows are zero-based and rules one-based, so row 0 paints rule 1.
  const int ruleNo = index.row() + 1;
  const int column = index.column();
  const TActionColor* rule = filter_.Rule(ruleNo);
  p->save();
  p->setClipRect(r);
  const QPoint textAt(r.left() + 2, r.top() + 2 + option.fontMetrics.ascent());
  // The colour arrays are indexed by rule number; without a colour table the default colours are
  // shown.
  const TColor font =
      colors_ ? colors_->FontColors[static_cast<size_t>(ruleNo)] : kDefaultFontColor;
  const TColor back =
      colors_ ? colors_->BackColors[static_cast<size_t>(ruleNo)] : kDefaultBackColor;
  // An empty slot is painted blank in every column.
  if (!rule) {
    p->fillRect(r, Qt::white);
    p->restore();
    return;
  }
  switch (column) {
    case acNo:
      p->fillRect(r, Qt::white);
      p->setPen(Qt::black);
      p->drawText(textAt, QString::number(ruleNo));
      break;
    case acUse:
    case acBlink:
      RaisedButton(p, r, column == acUse ? rule->Use : rule->Blink);
      break;
    case acSearch1:
    case acSearch2: {
      uint8_t kind = 0;
      // The caption comes from the cell's typed text, not from the rule, so a refused text is
      // shown as typed; kind tells which file kind it names.
      const std::string caption = SearchCellCaption(S(index.data(Qt::EditRole).toString()), kind);
      // A refused text is marked whatever it names: a word file shown in
      // grey would look taken.
      if (index.data(Qt::UserRole).toBool()) {
        p->fillRect(r, kRefusedCellColor);
      } else if (kind == pkPlain) {
        p->fillRect(r, Qt::white);
      } else {
        // A word-file reference gets a grey cell inset by one pixel.
        p->fillRect(r.adjusted(1, 1, 0, 0), QColor(0xC0, 0xC0, 0xC0));
      }
      if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(Qt::black, 1, Qt::DotLine));
        p->drawRect(r.adjusted(0, 0, -1, -1));
      }
      p->setPen(Qt::black);
      p->drawText(textAt, Q(caption));
      break;
    }
    case acOper:
      p->fillRect(r, Qt::white);
      p->setPen(Qt::black);
      p->drawText(textAt, Q(OperandText(rule->Operand)));
      break;
    case acFont:
      p->fillRect(r, Qt::white);
      p->fillRect(r.adjusted(1, 1, -1, -1), ToQColor(font));
      break;
    case acBack:
      p->fillRect(r, ToQColor(back));
      break;
    case acExample:
      p->fillRect(r, ToQColor(back));
      p->setPen(ToQColor(font));
      p->drawText(textAt, "Example");
      break;
    case acActions: {
      // One framed name per job, in list order.
      p->fillRect(r, Qt::white);
      int x = r.left() + 1;
      for (int k = 0; k < rule->Jobs.Count(); ++k) {
        const QString name = Q(rule->Jobs.Items(k)->DisplayName());
        // Each box is the name's width plus 6, and boxes are 3 apart; names past the cell edge are
        // cut off by the clip rectangle.
        const int w = option.fontMetrics.horizontalAdvance(name) + 6;
        const QRect box(x, r.top() + 1, w, r.height() - 3);
        p->fillRect(box, QColor(0xE0, 0xE0, 0xF0));
        p->setPen(QColor(0x80, 0x80, 0x80));
        p->drawRect(box);
        p->setPen(Qt::black);
        p->drawText(box, Qt::AlignCenter, name);
        x += w + 3;
      }
      break;
    }
    default:
      break;
  }
  p->restore();
}

// Builds the hint, the enable options, the grid, the context menu and the buttons, then registers
// the form in OpenForms.
TActionForm::TActionForm(TActionFilter& filter, TActionWindowServices services)
    : TFilterSettingsForm(filter), filter_(filter), services_(std::move(services)) {
  setObjectName("ActionForm");
  setWindowTitle("Action setup");
  setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint);
  setMinimumWidth(700);
  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo1");
  memo_->setReadOnly(true);
  memo_->setPlainText(
      "Here you may define colors and actions. Define search string(s) using SearchText1/2. "
      "Choose colors to assign line if match.\n"
      "Last color that matches stays. Doubleclick 'Oper' to change operator between "
      "SearchText1/2 (SearchText2 is optional)\n"
      "Doubleclick 'Blink' if line should blink. Doubleclick 'Action' to define actions to be "
      "run if match. ");
  top->addWidget(memo_, 1);
  auto* box = new QGroupBox("Color group enable options", this);
  box->setObjectName("EnabledGroup");
  auto* boxLayout = new QVBoxLayout(box);
  enabledGroup_ = new QButtonGroup(this);
  const char* items[] = {"Enable all", "Disable all", "Individual settings (in 'Use' column)"};
  // The button id is the value stored in EnableGroup: 0 enable all, 1 disable all, 2 per-rule Use
  // column.
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(items[i], box);
    enabledGroup_->addButton(radio, i);
    boxLayout->addWidget(radio);
  }
  connect(enabledGroup_, &QButtonGroup::idClicked, this,
          [this](int id) { filter_.EnableGroup = id; });
  top->addWidget(box);
  layout->addLayout(top);

  grid_ = new QTableWidget(kRows, 10, this);
  grid_->setObjectName("Grid");
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setDefaultSectionSize(19);
  grid_->setItemDelegate(new TActionGridDelegate(filter_, services_.Colors, grid_));
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::SelectedClicked);
  grid_->setContextMenuPolicy(Qt::CustomContextMenu);
  const QFontMetrics fm(grid_->horizontalHeader()->font());
  int total = 0;
  for (int c = 0; c < 10; ++c) {
    grid_->setHorizontalHeaderItem(c, new QTableWidgetItem(kColumns[c].Title));
    // No title is cut off, whatever the font.
    const int width = std::max(kColumns[c].Width, fm.horizontalAdvance(kColumns[c].Title) + 12);
    grid_->setColumnWidth(c, width);
    total += width;
  }
  grid_->horizontalHeader()->setStretchLastSection(true);
  for (int row = 0; row < kRows; ++row)
    for (int c = 0; c < 10; ++c) {
      auto* item = new QTableWidgetItem;
      // Only the search cells take typed text; the other columns react to double clicks.
      item->setFlags(c == acSearch1 || c == acSearch2
                         ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                         : Qt::ItemIsEnabled);
      grid_->setItem(row, c, item);
    }
  connect(grid_, &QTableWidget::itemChanged, this, &TActionForm::ItemChanged);
  // Queued: a double click may open a modal window (the job list, the colour
  // dialog), and whatever frees this window meanwhile (a Delete in another
  // job list, a port deleted in Communication setup) must not free the grid
  // under its own event, which Qt goes on using once our handler returns.
  connect(
      grid_, &QTableWidget::cellDoubleClicked, this,
      [this](int row, int column) { CellDoubleClick(row + 1, column); }, Qt::QueuedConnection);
  connect(grid_, &QWidget::customContextMenuRequested, this, &TActionForm::ShowPopup);
  // Built after the grid exists, because its shortcut actions are added to the grid.
  popup_ = BuildPopup();
  layout->addWidget(grid_, 1);

  auto* buttons = new QHBoxLayout;
  const std::pair<const char*, const char*> names[] = {{"&Ok", "OkButton"},
                                                       {"&Cancel", "CancelButton"},
                                                       {"&Apply", "ApplyButton"},
                                                       {"Refresh (read files)", "ReadFilesButton"}};
  for (const auto& [caption, name] : names) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    buttons->addWidget(b);
    const std::string n = name;
    if (n == "OkButton") {
      b->setDefault(true);
      connect(b, &QPushButton::clicked, this, &TFilterSettingsForm::OkButtonClick);
    } else if (n == "CancelButton") {
      connect(b, &QPushButton::clicked, this, &TActionForm::Cancel);
    } else if (n == "ApplyButton") {
      connect(b, &QPushButton::clicked, this, &TFilterSettingsForm::ApplyButtonClick);
    } else {
      // Refresh reads the word files again by rebuilding all rules, then repaints.
      connect(b, &QPushButton::clicked, this, [this] {
        filter_.RebuildAll();
        grid_->viewport()->update();
      });
    }
  }
  buttons->addStretch(1);
  layout->addLayout(buttons);

  // The hint shows whole, three lines without wrapping where the grid is wide enough.
  const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
  // Example: with column widths summing to 996, a scroll bar extent of 16 and margins of 9, the
  // width is 996 + 20 + 18 + 4 = 1038.
  resize(total + scroll + 2 * layout->contentsMargins().left() + 4, 640);
  const QFontMetrics mm(memo_->font());
  memo_->setMinimumHeight(mm.lineSpacing() * 5 + 12);
  memo_->setMaximumHeight(mm.lineSpacing() * 7 + 12);
  memo_->setWordWrapMode(QTextOption::WordWrap);
  OpenForms().insert(this);
}

TActionForm::~TActionForm() {
  OpenForms().erase(this);
}

void TActionForm::RefreshActionForms() {
  // Used after a change to the shared colour table, which every open form paints from.
  for (TActionForm* f : OpenForms()) f->grid_->viewport()->update();
}

QString TActionForm::CellText(int ruleNo, int column) const {
  // Takes a one-based rule number; a rule number out of range gives an empty string.
  const QTableWidgetItem* item = grid_->item(ruleNo - 1, column);
  return item ? item->text() : QString();
}

void TActionForm::FillControls() {
  // filling_ keeps ItemChanged from treating the texts set here as typed input.
  filling_ = true;
  if (QAbstractButton* b = enabledGroup_->button(filter_.EnableGroup))
    b->setChecked(true);
  else if (QAbstractButton* off = enabledGroup_->button(1))
    off->setChecked(true);  // any other value acts like "Disable all"
  for (int n = 1; n <= kRows; ++n) {
    const TActionColor* rule = filter_.Rule(n);
    for (const int c : {acSearch1, acSearch2}) {
      QTableWidgetItem* item = grid_->item(n - 1, c);
      item->setText(rule ? Q(SearchText(*rule, c)) : QString());
      // A refill shows the rules' own texts, so earlier refusal marks are cleared.
      item->setData(Qt::UserRole, false);
      item->setToolTip(QString());
    }
  }
  filling_ = false;
  // Makes a search cell current so the menu and its shortcuts have a target.
  grid_->setCurrentCell(0, acSearch1);
  grid_->viewport()->update();
}

void TActionForm::ItemChanged(QTableWidgetItem* item) {
  if (filling_ || !item) return;
  const int column = item->column();
  if (column != acSearch1 && column != acSearch2) return;
  std::string errorText;
  const std::string text = S(item->text());
  // The setData and setToolTip calls below emit itemChanged again; filling_ stops that re-entry.
  filling_ = true;
  // Lines hold Windows-1252 characters only; another character would be
  // taken as a "?" and match lines that hold one there.
  const bool fits = FitsCp1252(item->text().toStdString());
  // Example: text holding a character outside Windows-1252 is refused before SetSearchText is
  // called.
  if (!fits) errorText = NotStorableField(kColumns[column].Title);
  if (fits && SetSearchText(filter_, item->row() + 1, column, text, errorText)) {
    item->setData(Qt::UserRole, false);
    item->setToolTip(QString());
    filling_ = false;
    grid_->viewport()->update();
    return;
  }
  // The typed text stays in the cell to be mended; the rule keeps its own.
  item->setData(Qt::UserRole, true);
  item->setToolTip(Q(errorText));
  filling_ = false;
  // Reported after filling_ is reset so further edits are handled again.
  ShowError(errorText);
}

// Reports the first refused cell, scanned row by row with SearchText 1 before 2, selects it and
// returns false.
bool TActionForm::ControlsValid() {
  for (int row = 0; row < kRows; ++row)
    for (const int c : {acSearch1, acSearch2}) {
      const QTableWidgetItem* item = grid_->item(row, c);
      if (!item->data(Qt::UserRole).toBool()) continue;
      grid_->setCurrentCell(row, c);
      ShowError("Rule " + std::to_string(row + 1) + ": " + S(item->toolTip()));
      return false;
    }
  return true;
}

void TActionForm::CopyToObject() {
  // checkedId is -1 when no button is checked; that is stored as 0.
  filter_.EnableGroup = std::max(0, enabledGroup_->checkedId());
  filter_.RebuildAll();
  if (services_.RepaintMainWindow) services_.RepaintMainWindow();
  grid_->viewport()->update();
}

void TActionForm::Cancel() {
  // The rules as they were when the edit began, also those made since: the
  // snapshot is loaded into empty slots (which rebuilds them).
  filter_.ClearRules();
  if (services_.RepaintMainWindow) services_.RepaintMainWindow();
  CancelButtonClick();
}

void TActionForm::ShowError(const std::string& text) {
  // Without a message service the error is not shown.
  if (TMessageBoxService* m = filter_.Context().Messages)
    m->Show(TMsgKind::Error, "Action setup", text, MsgOk);
}

void TActionForm::SetCell(int ruleNo, int column, const QString& text) {
  // Through the cell, so the text is checked as if typed.
  if (QTableWidgetItem* item = grid_->item(ruleNo - 1, column)) item->setText(text);
}

void TActionForm::CellDoubleClick(int ruleNo, int column) {
  std::string errorText;
  // The rule's colour group is checked first; a refusal changes nothing.
  if (!CheckColorGroup(ruleNo, errorText)) {
    ShowError(errorText);
    return;
  }
  // A double click on an empty row creates its rule.
  TActionColor* rule = filter_.EnsureRule(ruleNo);
  switch (column) {
    case acUse:
      rule->Use = !rule->Use;
      break;
    case acSearch1:
    case acSearch2:
      grid_->setCurrentCell(ruleNo - 1, column);
      EditWordFile();
      break;
    case acOper:
      rule->Operand = NextOperand(rule->Operand);
      break;
    case acFont:
    case acBack:
      ChangeColor(ruleNo, column == acFont);
      break;
    case acBlink:
      rule->Blink = !rule->Blink;
      break;
    case acActions: {
      // The main window stays usable while the job list is open, so the
      // filter, and this window with it, may be freed before the list
      // closes: neither is touched then (the grid's event has returned
      // before this runs, see the constructor).
      QPointer<TActionForm> self(this);
      QPointer<TActionJobForm> jobs = new TActionJobForm(*rule, filter_.Context().Messages, this);
      RunModal(*jobs);
      // If this form was freed while the list was open, its child job list went with it, so
      // neither is touched.
      if (!self) return;
      delete jobs;
      break;
    }
    default:
      break;
  }
  grid_->viewport()->update();
}

// Does nothing without a colour table. The ChooseColor hook, when set, replaces the dialog and may
// change color in place; an invalid colour from the dialog means it was cancelled.
void TActionForm::ChangeColor(int ruleNo, bool font) {
  if (!services_.Colors) return;
  TColor& slot = font ? services_.Colors->FontColors[static_cast<size_t>(ruleNo)]
                      : services_.Colors->BackColors[static_cast<size_t>(ruleNo)];
  QColor color = ToQColor(slot);
  bool chosen;
  if (ChooseColor) {
    chosen = ChooseColor(color, font);
  } else {
    color = QColorDialog::getColor(color, this, font ? "Font color" : "Back color");
    chosen = color.isValid();
  }
  if (!chosen) return;
  slot = FromQColor(color);
  if (services_.RepaintMainWindow) services_.RepaintMainWindow();
  // The colour table is shared, so every open form is repainted.
  RefreshActionForms();
}

QMenu* TActionForm::BuildPopup() {
  auto* menu = new QMenu(this);
  menu->setObjectName("PopupMenu");
  // Cut copies the cell text and then empties the cell through SetCell, so clearing is checked
  // like typing.
  cut_ = menu->addAction("Cu&t", this, [this] {
    int ruleNo, column;
    if (!CurrentSearchCell(ruleNo, column)) return;
    QApplication::clipboard()->setText(CellText(ruleNo, column));
    SetCell(ruleNo, column, QString());
  });
  cut_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete));
  copy_ = menu->addAction("&Copy", this, [this] {
    int ruleNo, column;
    if (CurrentSearchCell(ruleNo, column))
      QApplication::clipboard()->setText(CellText(ruleNo, column));
  });
  copy_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
  paste_ = menu->addAction("&Paste", this, [this] {
    int ruleNo, column;
    if (CurrentSearchCell(ruleNo, column))
      SetCell(ruleNo, column, Q(PastedCellText(S(QApplication::clipboard()->text()))));
  });
  paste_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Insert));
  delete_ = menu->addAction("&Delete", this, [this] {
    int ruleNo, column;
    if (CurrentSearchCell(ruleNo, column)) SetCell(ruleNo, column, QString());
  });
  delete_->setShortcut(QKeySequence(Qt::Key_Delete));
  menu->addSeparator();
  createNew_ = menu->addMenu("Create &new...");
  browseFor_ = menu->addMenu("&Browse for...");
  changeTo_ = menu->addMenu("C&hange to...");
  // One entry per word-file kind in each of the three submenus, all sharing kKindNames.
  for (uint8_t k = pkOrFile; k <= pkNandFile; ++k) {
    const char* name = kKindNames[k - 1];
    createNew_->addAction(name, this, [this, k] { MakeWordFile(k); });
    browseFor_->addAction(name, this, [this, k] { BrowseWordFile(k); });
    changeTo_->addAction(name, this, [this, k] { ChangeWordFile(k); });
  }
  editFile_ = menu->addAction("&Edit file", this, [this] { EditWordFile(); });
  // The shortcuts work on the grid without the menu.
  for (QAction* a : {cut_, copy_, paste_, delete_}) {
    a->setShortcutContext(Qt::WidgetShortcut);
    grid_->addAction(a);
  }
  return menu;
}

// Succeeds only when a search cell is current, giving its one-based rule number and column.
bool TActionForm::CurrentSearchCell(int& ruleNo, int& column) const {
  const QModelIndex i = grid_->currentIndex();
  if (!i.isValid() || (i.column() != acSearch1 && i.column() != acSearch2)) return false;
  ruleNo = i.row() + 1;
  column = i.column();
  return true;
}

void TActionForm::ShowPopup(const QPoint& pos) {
  const QModelIndex at = grid_->indexAt(pos);
  const QModelIndex current = grid_->currentIndex();
  if (!at.isValid() || at != current) return;  // on any other cell the menu shows nothing
  const QString text = grid_->item(at.row(), at.column())->text();
  paste_->setEnabled(!QApplication::clipboard()->text().isEmpty());
  delete_->setEnabled(!text.isEmpty());
  // Change to and Edit file are offered only when the text names a word file.
  const bool names = CompilePattern(S(text)).Kind != pkPlain;
  changeTo_->setEnabled(names);
  editFile_->setEnabled(names);
  popup_->popup(grid_->viewport()->mapToGlobal(pos));
}

// Creates the file if it does not exist, opens it with the shell, and puts its escaped reference
// into the current cell.
void TActionForm::MakeWordFile(uint8_t kind) {
  int ruleNo, column;
  if (!CurrentSearchCell(ruleNo, column)) return;
  const std::string& dir = filter_.Context().DataDir;
  const std::string file = NewWordFileName(dir, column, ruleNo);
  if (!FileExists(file)) CanOpenForWrite(file);
  if (ProgramStarter* p = filter_.Context().Programs) p->ShellStart(file, "", dir, kShowCommand);
  SetCell(ruleNo, column, Q(WordFileEscape(kind, file)));
}

void TActionForm::BrowseWordFile(uint8_t kind) {
  int ruleNo, column;
  if (!CurrentSearchCell(ruleNo, column)) return;
  // Starts in the last folder browsed, else in the data folder; the folder is kept with a trailing
  // slash.
  const std::string start = lastBrowseDir_.empty() ? filter_.Context().DataDir : lastBrowseDir_;
  const QString chosen =
      QFileDialog::getOpenFileName(this, "Select text file which includes search words", Q(start),
                                   "Text files (*.TXT *.txt);;All files (*)");
  if (chosen.isEmpty()) return;
  lastBrowseDir_ = S(QFileInfo(chosen).absolutePath()) + "/";
  SetCell(ruleNo, column, Q(WordFileEscape(kind, S(chosen))));
}

void TActionForm::ChangeWordFile(uint8_t kind) {
  int ruleNo, column;
  if (!CurrentSearchCell(ruleNo, column)) return;
  // Works from the rule's stored text, not the cell text, so a refused text in the cell is not
  // changed; an empty slot gives nothing.
  const TActionColor* rule = filter_.Rule(ruleNo);
  std::string changed;
  if (rule && ChangeWordFileKind(SearchText(*rule, column), kind, changed))
    SetCell(ruleNo, column, Q(changed));
}

void TActionForm::EditWordFile() {
  int ruleNo, column;
  if (!CurrentSearchCell(ruleNo, column)) return;
  const TCompiledPattern p = CompilePattern(S(CellText(ruleNo, column)));
  // Only a word-file reference opens a file; plain text does nothing but the rebuild below.
  if (p.Kind >= pkOrFile && p.Kind <= pkNandFile) {
    TWordFiles names(filter_.Context().DataDir);
    if (ProgramStarter* s = filter_.Context().Programs)
      s->ShellStart(names.FullName(p.Mask), "", filter_.Context().DataDir, kShowCommand);
  }
  filter_.RebuildAll();
}

// Edits one rule's job list through edit_; Ok keeps the changes and Cancel undoes them through
// edit_.Cancel.
TActionJobForm::TActionJobForm(TActionColor& rule, TMessageBoxService* messages, QWidget* parent)
    : QDialog(parent), edit_(rule), messages_(messages) {
  setObjectName("ActionJobForm");
  setWindowTitle("Action details");
  // Only the grid waits for us: the jobs' own windows stay usable.
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  auto* lists = new QHBoxLayout;

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("Available actions", this));
  AvailableBox = new QListWidget(this);
  AvailableBox->setObjectName("AvailableBox");
  // A rule without an owner, or an owner without a registry, leaves the available list empty.
  const TFilterRegistry* registry = rule.Owner ? rule.Owner->Context().Registry : nullptr;
  if (registry)
    for (const std::string& name : TJobListEdit::AvailableNames(*registry))
      AvailableBox->addItem(Q(name));
  left->addWidget(AvailableBox, 1);
  left->addWidget(new QLabel("Doubleclick to add.", this));
  lists->addLayout(left, 1);

  auto* middle = new QVBoxLayout;
  middle->addStretch(1);
  auto* add = new QPushButton(">>> Add  >>>", this);
  add->setObjectName("AddButton");
  connect(add, &QPushButton::clicked, this, &TActionJobForm::AddButtonClick);
  middle->addWidget(add);
  middle->addStretch(1);
  lists->addLayout(middle);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel("Selected actions", this));
  SelectedBox = new QListWidget(this);
  SelectedBox->setObjectName("SelectedBox");
  right->addWidget(SelectedBox, 1);
  right->addWidget(new QLabel("Execution order is top-to-bottom.", this));
  lists->addLayout(right, 1);

  auto* side = new QVBoxLayout;
  side->addWidget(new QLabel("Doubleclick", this));
  side->addWidget(new QLabel("to configure.", this));
  const std::pair<const char*, void (TActionJobForm::*)()> sideButtons[] = {
      {"Configure", &TActionJobForm::ConfigureButtonClick},
      {"Delete", &TActionJobForm::DeleteButtonClick},
      {"Delete all", &TActionJobForm::DeleteAllButtonClick},
      {"Move Up", &TActionJobForm::MoveUpButtonClick},
      {"Move Down", &TActionJobForm::MoveDownButtonClick}};
  const char* sideNames[] = {"ConfigureButton", "DeleteButton", "DeleteAllButton", "MoveUpButton",
                             "MoveDownButton"};
  int k = 0;
  for (const auto& [caption, slot] : sideButtons) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(sideNames[k++]);
    connect(b, &QPushButton::clicked, this, slot);
    side->addWidget(b);
  }
  side->addStretch(1);
  lists->addLayout(side);
  layout->addLayout(lists, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  auto* ok = new QPushButton("&Ok", this);
  ok->setObjectName("OkButton");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("CancelButton");
  connect(cancel, &QPushButton::clicked, this, &TActionJobForm::reject);
  bottom->addWidget(ok);
  bottom->addWidget(cancel);
  layout->addLayout(bottom);

  connect(AvailableBox, &QListWidget::itemDoubleClicked, this, &TActionJobForm::AddButtonClick);
  connect(SelectedBox, &QListWidget::itemDoubleClicked, this,
          &TActionJobForm::ConfigureButtonClick);
  // Shows the jobs the rule already holds.
  RefillSelected();
  resize(560, 380);
}

void TActionJobForm::RefillSelected() {
  // Rebuilt after every change so the list follows edit_'s order.
  SelectedBox->clear();
  for (const std::string& name : edit_.Names()) SelectedBox->addItem(Q(name));
}

void TActionJobForm::AddButtonClick() {
  const QListWidgetItem* item = AvailableBox->currentItem();
  if (!item) return;
  std::string errorText;
  if (!edit_.Add(S(item->text()), errorText) && messages_)
    messages_->Show(TMsgKind::Error, "Action details", errorText, MsgOk);
  RefillSelected();
}

void TActionJobForm::ConfigureButtonClick() {
  const int row = SelectedBox->currentRow();
  // A row outside the job list, including -1 for no selection, does nothing.
  if (row < 0 || row >= edit_.Rule().Jobs.Count()) return;
  edit_.Rule().Jobs.Items(row)->Edit();
}

void TActionJobForm::DeleteButtonClick() {
  edit_.Delete(SelectedBox->currentRow());
  RefillSelected();
}

void TActionJobForm::DeleteAllButtonClick() {
  edit_.DeleteAll();
  RefillSelected();
}

void TActionJobForm::MoveUpButtonClick() {
  edit_.MoveUp(SelectedBox->currentRow());
  RefillSelected();
}

void TActionJobForm::MoveDownButtonClick() {
  edit_.MoveDown(SelectedBox->currentRow());
  RefillSelected();
}

// QDialog also sends Escape and the close box here, so each of them undoes the changes made in the
// list.
void TActionJobForm::reject() {
  edit_.Cancel();
  RefillSelected();
  QDialog::reject();
}

// Registers the factory for TActionForm under the filter class name "TActionFilter"; returns false
// with errorText set when the registry refuses it.
bool PlugActionWindow(TFilterRegistry& registry, TActionWindowServices services,
                      std::string& errorText) {
  return registry.PlugFilterWindow(
      "TActionFilter", FilterWindowOf<TActionForm, TActionFilter>(std::move(services)), errorText);
}

}  // namespace quorin
