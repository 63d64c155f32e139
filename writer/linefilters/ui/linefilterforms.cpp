/*
 * Builds the Qt settings window for each kind of line filter and connects each window to the
 * filter it edits. Each form lays out its widgets in its constructor. FillControls loads the
 * filter's fields into those widgets, and CopyToObject writes them back. Some windows act on the
 * filter at once: ticked ports, typed mask columns, and lines passing the format filter. Filter
 * strings are held as CP1252 bytes, converted to and from QString by Q and S.
 * PlugLineFilterWindows registers a factory for each window under its filter's class name.
 */
#include "writer/linefilters/ui/linefilterforms.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableWidget>
#include <QUrl>
#include <algorithm>

#include "common/colors.h"
#include "common/convert.h"
#include "common/text.h"
#include "common/ui/linepaint.h"
#include "platform/messagebox.h"

namespace quorin {
namespace {

// Goes from CP1252 to UTF-8 first, so bytes 128 to 255 show as their CP1252 characters.
QString Q(std::string_view cp1252) {
  return QString::fromStdString(Cp1252ToUtf8(cp1252));
}

// The reverse of Q: text typed in a widget back to the CP1252 bytes the filters store.
std::string S(const QString& text) {
  return Utf8ToCp1252(text.toStdString());
}

// The parent owns the label. The text must be Latin-1.
QLabel* Label(QWidget* parent, const char* text) {
  return new QLabel(QString::fromLatin1(text), parent);
}

}  // namespace

// A window of this family: own title, on top of the others, centred on the
// screen when it opens.
void TLineFilterForm::SetUpWindow(const char* title, const char* objectName) {
  // Titles are Latin-1 literals. The object name is what the tests use to find the window.
  setWindowTitle(QString::fromLatin1(title));
  setObjectName(objectName);
  setWindowFlag(Qt::WindowStaysOnTopHint);
  OpenCentred();
}

namespace {

// The width a line field needs to show a text of textWidth pixels whole:
// the text, the field's inner margins and its frame.
int FieldWidthFor(QLineEdit* field, int textWidth) {
  // Adds the field's left and right text margins plus a fixed 6 pixels to the text width, then
  // asks the style to add the line-edit frame around that inner size.
  const QMargins m = field->textMargins();
  QStyleOptionFrame option;
  option.initFrom(field);
  option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
  const QSize inner(textWidth + m.left() + m.right() + 6, field->fontMetrics().height());
  return field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, inner, field).width();
}

// The cell's text; empty for a missing cell.
QString CellText(QTableWidget* grid, int row, int col) {
  // An untouched grid cell has no item yet, and it reads as empty text.
  const QTableWidgetItem* item = grid->item(row, col);
  return item ? item->text() : QString();
}

// Creates the item on first write; setItem hands it to the grid. Either path emits cellChanged,
// which TReplaceCharForm guards against.
void SetCell(QTableWidget* grid, int row, int col, const QString& text) {
  QTableWidgetItem* item = grid->item(row, col);
  if (!item) {
    item = new QTableWidgetItem;
    grid->setItem(row, col, item);
  }
  item->setText(text);
}

// Named the way they are listed in the Exclude characters window.
constexpr const char* kControlNames[32] = {
    "",
    "SOH (Start Of Heading)",
    "STX (Start Of Text)",
    "ETX (End Of Text)",
    "EOT (End Of Text)",
    "ENQ (Enquiry)",
    "ACK (Acknowledge)",
    "BEL (Bell)",
    "BS (Back Space)",
    "HT (Horizontal Tab)",
    "LF (Line Feed)",
    "VT (Vertical Tab)",
    "FF (Form Feed)",
    "CR (Carriage Return)",
    "SO (Shift Out)",
    "SI (Shift In)",
    "DLE (Data Link Escape) ",
    "DC1 (XON/CTRL-Q Resume)",
    "DC2 (Device Control 2)",
    "DC3 (XOFF/CTRL-S Stop)",
    "DC4 (Device Control 4)",
    "NAK (Negative Acknowledge)",
    "SYN (Synchronous Idle)",
    "ETB (End of Transmission Block)",
    "CAN (Cancel)",
    "EM  (End of Medium)",
    "SUB (Substitute)",
    "ESC (Escape)",
    "FS  (File Separator)",
    "GS  (Group Separator)",
    "RS  (Record Separator)",
    "US  (Unit Separator)",
};

// Codes 33 to 47, looked up at index c - 33. Each of these tables holds exactly the codes of its
// range.
constexpr const char* kPunctuation33[] = {"exclamation mark",
                                          "(double) quotation mark",
                                          "number sign",
                                          "dollar sign",
                                          "percent sign",
                                          "ampersand",
                                          "apostrophe",
                                          "left parenthesis",
                                          "right parenthesis",
                                          "asterisk",
                                          "plus sign",
                                          "comma",
                                          "hyphen",
                                          "period",
                                          "slash"};
// Codes 58 to 64, looked up at index c - 58.
constexpr const char* kPunctuation58[] = {"colon",      "semicolon",         "less-than sign",
                                          "equal sign", "greater-than sign", "question mark",
                                          "at sign"};
// Codes 91 to 96, looked up at index c - 91.
constexpr const char* kPunctuation91[] = {
    "left square bracket", "backslash", "right square bracket", "caret", "underscore", "accent"};
// Codes 123 to 127, looked up at index c - 123.
constexpr const char* kPunctuation123[] = {"left curly", "vertical bar", "right curly",
                                           "tilde accent", "delete DEL"};

// Names codes 0 to 127 by range. For example, 12 is looked up in the control table as "FF (Form
// Feed)", and 65 falls in 65..90 as "capital A". EntryText calls it only for codes below 128.
std::string CharName(int c) {
  if (c < 32) return kControlNames[c];
  if (c == 32) return "Space";
  if (c <= 47) return kPunctuation33[c - 33];
  if (c <= 57) return "digit " + std::string(1, static_cast<char>(c));
  if (c <= 64) return kPunctuation58[c - 58];
  if (c <= 90) return "capital " + std::string(1, static_cast<char>(c));
  if (c <= 96) return kPunctuation91[c - 91];
  if (c <= 122) return "small " + std::string(1, static_cast<char>(c));
  return kPunctuation123[c - 123];
}

}  // namespace

// ---- Color mark ----

TColorMarkForm::TColorMarkForm(TColorMarkFilter& filter)
    : TLineFilterForm(filter), filter_(filter) {
  SetUpWindow("Color filter", "ColorMarkForm");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label(this, "Enter color number to give to all lines passing this filter:"));
  colorNo_ = new QSpinBox(this);
  colorNo_->setObjectName("ColorNoEdit");
  // The colour number is kept in 0..255; 0 is the default colour.
  colorNo_->setRange(0, 255);
  layout->addWidget(colorNo_);
  layout->addWidget(Label(this, "(Zero is the default color)"));
  enabled_ =
      new QCheckBox(QString::fromLatin1("Enable color marking (must be checked to work)"), this);
  enabled_->setObjectName("EnabledCheck");
  layout->addWidget(enabled_);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  AddButtons(buttons, false);
}

void TColorMarkForm::FillControls() {
  colorNo_->setValue(filter_.ColorNoToMark);
  enabled_->setChecked(filter_.ColorMarkingEnabled);
}

void TColorMarkForm::CopyToObject() {
  filter_.SetColorNoToMark(colorNo_->value());
  filter_.ColorMarkingEnabled = enabled_->isChecked();
}

// ---- Insert time ----

TInsertTimeForm::TInsertTimeForm(TInsertTimeFilter& filter)
    : TLineFilterForm(filter), filter_(filter) {
  SetUpWindow("Time insert configuration", "InsertTimeForm");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label(this, "Enter column position to insert date and time"));
  layout->addWidget(Label(this, "(Enter zero to disable)"));
  layout->addWidget(Label(this, "Note that moving the mouse over the text"));
  layout->addWidget(Label(this, "shows the column in the statusbar at the bottom."));
  pos_ = new QSpinBox(this);
  pos_->setObjectName("PosEdit");
  pos_->setRange(0, 999);
  layout->addWidget(pos_);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  AddButtons(buttons, false);
}

void TInsertTimeForm::FillControls() {
  // Keeps a stored position outside 0..999 at the box's nearest limit.
  pos_->setValue(std::clamp(filter_.Pos, 0, 999));
}

void TInsertTimeForm::CopyToObject() {
  filter_.Pos = pos_->value();
}

// ---- Exclude port ----

TExclPortForm::TExclPortForm(TExclPortFilter& filter) : TLineFilterForm(filter), filter_(filter) {
  SetUpWindow("Exclude port setup", "ExclPortForm");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label(this, "Check ports that shall be excluded from more processing"));
  ports_ = new QListWidget(this);
  ports_->setObjectName("PortList");
  layout->addWidget(ports_);
  // A tick acts at once: the next line of that port is already dropped.
  connect(ports_, &QListWidget::itemChanged, this, [this] {
    if (!filling_) CopyToObject();
  });
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  AddButtons(buttons, false);
}

void TExclPortForm::FillControls() {
  filling_ = true;
  ports_->clear();
  // Excluded() is held by reference, so the list mirrors the filter's bits directly, one row per
  // port.
  const std::vector<bool>& bits = filter_.Excluded();
  for (std::size_t i = 0; i < bits.size(); ++i) {
    auto* item = new QListWidgetItem(QString("Port%1").arg(i + 1), ports_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(bits[i] ? Qt::Checked : Qt::Unchecked);
  }
  filling_ = false;
}

void TExclPortForm::CopyToObject() {
  std::vector<bool>& bits = filter_.Excluded();
  // Stops at whichever is shorter, the list or the filter's bits, so a change in port count cannot
  // index past either.
  for (int i = 0; i < ports_->count() && static_cast<std::size_t>(i) < bits.size(); ++i)
    bits[static_cast<std::size_t>(i)] = ports_->item(i)->checkState() == Qt::Checked;
}

// ---- Mark port ----

TMarkPortForm::TMarkPortForm(TMarkPortFilter& filter) : TLineFilterForm(filter), filter_(filter) {
  SetUpWindow("Mark port setup", "MarkPortForm");
  auto* layout = new QVBoxLayout(this);
  // A new grid starts with nine rows. FillControls grows it for more entries but never shrinks it.
  grid_ = new QTableWidget(9, 3, this);
  grid_->setObjectName("MarkGrid");
  grid_->setHorizontalHeaderLabels({"No.", "String", "Position"});
  grid_->verticalHeader()->hide();
  layout->addWidget(grid_);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  auto* newRow = new QPushButton(tr("&New row"), this);
  newRow->setObjectName("NewRowButton");
  connect(newRow, &QPushButton::clicked, this, &TMarkPortForm::NewRowButtonClick);
  buttons->addWidget(newRow);
  AddButtons(buttons, true);
}

void TMarkPortForm::NewRowButtonClick() {
  // With 10 rows the new row is index 10 and gets the number 11; its other cells are left without
  // items.
  const int row = grid_->rowCount();
  grid_->setRowCount(row + 1);
  SetCell(grid_, row, 0, QString::number(row + 1));
}

void TMarkPortForm::FillControls() {
  // The heading row is the table's header, so the grid needs one row per
  // entry: a row more would come back as an empty entry on OK.
  const int wanted = static_cast<int>(filter_.Entries.size());
  // Only grows, so rows added earlier by New row or by a longer list stay.
  if (grid_->rowCount() < wanted) grid_->setRowCount(wanted);
  for (int r = 0; r < grid_->rowCount(); ++r) {
    SetCell(grid_, r, 0, QString::number(r + 1));
    if (static_cast<std::size_t>(r) >= filter_.Entries.size()) continue;
    const TMarkPortFilter::Entry& e = filter_.Entries[static_cast<std::size_t>(r)];
    // An entry that is empty and has no positive position leaves that row's String and Position
    // cells as they were.
    if (e.Str.empty() && e.Pos <= 0) continue;
    SetCell(grid_, r, 1, Q(e.Str));
    SetCell(grid_, r, 2, QString::number(e.Pos));
  }
}

// Rebuilds the list with one entry per grid row, blank rows included. A position that is not a
// number becomes 0, so "junk" is stored as 0.
void TMarkPortForm::CopyToObject() {
  filter_.Entries.clear();
  for (int r = 0; r < grid_->rowCount(); ++r)
    filter_.Entries.push_back({S(CellText(grid_, r, 1)), StrToIntDef(S(CellText(grid_, r, 2)), 0)});
}

// ---- Replace characters ----

TReplaceCharForm::TReplaceCharForm(TReplaceCharFilter& filter)
    : TLineFilterForm(filter), filter_(filter) {
  SetUpWindow("Replace characters", "ReplaceCharForm");
  auto* layout = new QVBoxLayout(this);
  auto* sides = new QHBoxLayout;
  sides->addWidget(Label(this, "--- From ---"));
  sides->addWidget(Label(this, "---- To ----"));
  layout->addLayout(sides);
  // Columns 0 to 2 are the From side and 3 to 5 the To side, each as character, decimal and hex.
  grid_ = new QTableWidget(kRows, 6, this);
  grid_->setObjectName("CharGrid");
  grid_->setHorizontalHeaderLabels({"Char", "Decimal", "Hex", "Char", "Decimal", "Hex"});
  // The six short columns share the grid's width: none lies out of sight.
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  grid_->verticalHeader()->hide();
  connect(grid_, &QTableWidget::cellChanged, this, &TReplaceCharForm::CellChanged);
  layout->addWidget(grid_);
  layout->addWidget(
      Label(this, "In this form you define characters that will be replaced by other characters."));
  layout->addWidget(Label(this, "It maps only a single character to another single character."));
  layout->addWidget(
      Label(this, "Chose format between decimal, hex or ASCII character while configuring."));
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  AddButtons(buttons, true);
}

// Fills the three cells of one side from a code, or clears them when code is negative. For
// example, 67 gives "C", "67" and "43". syncing_ is saved and restored around the writes, because
// each write emits cellChanged, which would otherwise re-enter CellChanged.
void TReplaceCharForm::SetSide(int row, int first, int code) {
  const bool was = syncing_;
  syncing_ = true;
  if (code < 0) {
    for (int c = first; c < first + 3; ++c) SetCell(grid_, row, c, QString());
  } else {
    SetCell(grid_, row, first, Q(std::string(1, static_cast<char>(code))));
    SetCell(grid_, row, first + 1, QString::number(code));
    SetCell(grid_, row, first + 2, QString("%1").arg(code, 2, 16, QChar('0')).toUpper());
  }
  syncing_ = was;
}

// Edits made by SetSide itself are ignored. Otherwise the edited cell decides the side's code, and
// SetSide rewrites the side's other two cells.
void TReplaceCharForm::CellChanged(int row, int column) {
  if (syncing_) return;
  const int first = column < 3 ? 0 : 3;
  const QString text = CellText(grid_, row, column);
  if (text.isEmpty()) {
    SetSide(row, first, -1);
    return;
  }
  int code = -1;
  if (column == first) {
    const std::string c = S(text.left(1));
    // The first character's CP1252 byte is read as unsigned, so codes 128 to 255 stay positive.
    code = c.empty() ? -1 : static_cast<unsigned char>(c[0]);
  } else {
    // A cell that holds no number counts as 63, the "?" it would show.
    const std::string t = S(text);
    int32_t v = 0;
    // The decimal cell falls back to 63. The hex cell is read by ParseInt32 with "$" put in front,
    // and is 63 when that fails. For example, "xyz" gives 63, which is "?".
    if (column == first + 1)
      v = StrToIntDef(t, 63);
    else if (!ParseInt32("$" + t, v))
      v = 63;
    // For example, "999" in a decimal cell is ignored and its side keeps its last character.
    if (v < 0 || v > 255) return;  // out of range: the other cells stay
    code = v;
  }
  SetSide(row, first, code);
}

void TReplaceCharForm::FillControls() {
  for (int r = 0; r < kRows; ++r) {
    const bool used = r < filter_.PairCount;
    // Rows from PairCount on are cleared, so a shorter list leaves no stale pairs in the grid.
    SetSide(r, 0, used ? filter_.FromCodes[static_cast<std::size_t>(r)] : -1);
    SetSide(r, 3, used ? filter_.ToCodes[static_cast<std::size_t>(r)] : -1);
  }
}

void TReplaceCharForm::CopyToObject() {
  // Starts from no pairs and adds one for each row whose two character cells both hold text; a row
  // with only one side is skipped. Only the first byte counts, so "xy" gives 'x'.
  filter_.PairCount = 0;
  for (int r = 0; r < kRows; ++r) {
    const std::string from = S(CellText(grid_, r, 0));
    const std::string to = S(CellText(grid_, r, 3));
    if (from.empty() || to.empty()) continue;
    filter_.AddPair(static_cast<uint8_t>(from[0]), static_cast<uint8_t>(to[0]));
  }
}

// ---- Exclude characters ----

QString TExcludeCharForm::EntryText(int code) {
  // From 128 up, only the decimal code and the character are shown. Below 128 the entry is the
  // code, two-digit upper hex with "h", the character, two spaces and its name; for example, 65
  // gives "65 41h A  capital A".
  const std::string ch(1, static_cast<char>(code));
  if (code >= 128) return Q(std::to_string(code) + " " + ch);
  return Q(std::to_string(code) + " " +
           QString("%1").arg(code, 2, 16, QChar('0')).toUpper().toStdString() + "h " + ch + "  " +
           CharName(code));
}

TExcludeCharForm::TExcludeCharForm(TExcludeCharFilter& filter)
    : TLineFilterForm(filter), filter_(filter) {
  SetUpWindow("Exclude character setup", "ExcludeCharForm");
  // The title bar has no close button.
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label(this, "Check the ASCII values you want to remove from incoming lines:"));
  codes_ = new QListWidget(this);
  codes_->setObjectName("CodeList");
  codes_->setFont(ListFont());
  // Lists codes 1 to 255, with code c at item c - 1; code 0 has no row.
  for (int c = 1; c <= 255; ++c) {
    auto* item = new QListWidgetItem(EntryText(c), codes_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  layout->addWidget(codes_);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  AddButtons(buttons, true);
}

void TExcludeCharForm::FillControls() {
  for (int c = 1; c <= 255; ++c)
    codes_->item(c - 1)->setCheckState(
        filter_.ExcludeSet.test(static_cast<std::size_t>(c)) ? Qt::Checked : Qt::Unchecked);
}

void TExcludeCharForm::CopyToObject() {
  // Clears every bit, including code 0, which the list never shows, then sets the ticked codes.
  filter_.ExcludeSet.reset();
  for (int c = 1; c <= 255; ++c)
    if (codes_->item(c - 1)->checkState() == Qt::Checked)
      filter_.ExcludeSet.set(static_cast<std::size_t>(c));
}

// ---- Format string ----

TFmtStrForm::TFmtStrForm(TFmtStrFilter& filter, const TColorTables* colors)
    : TLineFilterForm(filter), filter_(filter) {
  SetUpWindow("Edit of formatstring", "FmtStrForm");
  // Everything but the status bar scrolls horizontally when the window is
  // made narrower than its rows.
  auto* outer = new QVBoxLayout(this);
  // The content fills the viewport while it fits. The fields' minimum widths make the area scroll
  // sideways once the window is narrower than that.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("FmtStrScroll");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  content_ = new QWidget(scroll_);
  auto* layout = new QVBoxLayout(content_);
  layout->addWidget(Label(this,
                          "Enter a plus sign (+) under a character that shall stay. Enter a "
                          "minus sign (-) for characters to be removed."));
  layout->addWidget(Label(this,
                          "Use arrow keys on keyboard, mouse and keys: + , - or 'm' for minus or "
                          "'p' for plus and TAB / Shift-TAB"));
  QString ruler;
  // The digits 1 to 9 then 0, repeated over 80 columns, so each digit stands above its column.
  for (int i = 1; i <= kRowLength; ++i) ruler += QString::number(i % 10);
  // A field shows its row's 80 columns whole, under the rulers; the window
  // scrolls rather than the field.
  const int rowTextWidth = QFontMetrics(ListFont()).horizontalAdvance(QString(kRowLength, '+'));
  // Shows one row per 80 characters of text, plus one, up to kRows. For example, a text of 100
  // characters shows 2 rows.
  const int shown = std::min(kRows, filter_.TextLength() / kRowLength + 1);
  for (int r = 0; r < kRows; ++r) {
    // Rulers stand above the first two rows only, and each one is hidden along with its row.
    if (r < 2) {
      auto* rule = new QLabel(ruler, this);
      rule->setFont(ListFont());
      rule->setVisible(r < shown);
      layout->addWidget(rule);
    }
    // The line field shows the incoming text and cannot take focus; the mask field under it is the
    // one the user edits.
    lines_[r] = new QLineEdit(this);
    lines_[r]->setObjectName(QString("LineEdit%1").arg(r + 1));
    lines_[r]->setReadOnly(true);
    lines_[r]->setFocusPolicy(Qt::NoFocus);
    lines_[r]->setFont(ListFont());
    // Colours are optional; with none, the fields keep the style's palette.
    if (colors) {
      QPalette palette = lines_[r]->palette();
      palette.setColor(QPalette::Base, ToQColor(colors->BackColors[0]));
      palette.setColor(QPalette::Text, ToQColor(colors->FontColors[0]));
      lines_[r]->setPalette(palette);
    }
    masks_[r] = new QLineEdit(this);
    masks_[r]->setObjectName(QString("MaskEdit%1").arg(r + 1));
    masks_[r]->setFont(ListFont());
    for (QLineEdit* field : {lines_[r], masks_[r]})
      field->setMinimumWidth(FieldWidthFor(field, rowTextWidth));
    // textEdited comes only from the user, not from setText, so MaskEdited writing the row back
    // does not call itself again.
    connect(masks_[r], &QLineEdit::textEdited, this, [this, r] { MaskEdited(r); });
    lines_[r]->setVisible(r < shown);
    masks_[r]->setVisible(r < shown);
    layout->addWidget(lines_[r]);
    layout->addWidget(masks_[r]);
  }
  layout->addWidget(Label(this, "Resulting line after processed with the formatstring:"));
  result_ = new QLabel(QString::fromLatin1("(resulting text)"), this);
  result_->setObjectName("ResultLabel");
  result_->setFont(ListFont());
  // The result comes in rows of 80 like the line, in room kept for all of
  // them, so a line passing never changes the window's size.
  result_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Keeps room for kRows lines of result, so that longer output does not resize the window.
  result_->setMinimumHeight(QFontMetrics(ListFont()).lineSpacing() * kRows + 2);
  layout->addWidget(result_);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  AddButtons(buttons, false);
  scroll_->setWidget(content_);
  outer->addWidget(scroll_);
  statusBar_ = new QStatusBar(this);
  outer->addWidget(statusBar_);
  // The filter calls this with each line's input and output while the window is open; DisposeLater
  // and the destructor remove it.
  filter_.LineSeen = [this](const std::string& in, const std::string& out) { ShowLine(in, out); };
  // The first mask row has focus when the window opens.
  masks_[0]->setFocus();
}

QSize TFmtStrForm::sizeHint() const {
  // The scroll area would offer only part of its content; the window's
  // first size shows all of it.
  const QMargins m = layout()->contentsMargins();
  const QSize content = content_->sizeHint();
  return {content.width() + m.left() + m.right(), content.height() + layout()->spacing() +
                                                      statusBar_->sizeHint().height() + m.top() +
                                                      m.bottom()};
}

TFmtStrForm::~TFmtStrForm() {
  // After DisposeLater the filter may be destroyed before this window, so filter_ is touched only
  // when DisposeLater has not run.
  if (!released_) filter_.LineSeen = nullptr;
}

void TFmtStrForm::DisposeLater() {
  // Cleared before the deferred delete, so no line reaches a window that is about to go.
  filter_.LineSeen = nullptr;
  released_ = true;
  TFilterSettingsForm::DisposeLater();
}

void TFmtStrForm::FillControls() {
  // Normalises the filter first, then shows at most 255 mask characters, 80 per row. For example,
  // 130 characters give rows of 80 and 50, and empty rows after them.
  filter_.Normalise();
  // 80 characters a row, at most 255 in all.
  const std::string mask = filter_.FormatString.substr(0, 255);
  for (int r = 0; r < kRows; ++r) {
    const std::size_t from = static_cast<std::size_t>(r) * kRowLength;
    masks_[r]->setText(from < mask.size() ? QString::fromLatin1(mask.substr(from, kRowLength))
                                          : QString());
    // Each row's length is fixed here. MaskEdited keeps the row at that length.
    maskLength_[r] = static_cast<int>(masks_[r]->text().size());
  }
}

// For a row of 80, typing at caret 0 gives 81 characters with the caret at 1. The one character
// after the caret is removed, so the typed character overwrites the next one. A deletion leaves 79
// characters, and a '+' is inserted at the caret. Typing at the end puts the caret at 81, so the
// character at 80, the one typed, is removed. Then 'm' becomes '-' and any other character becomes
// '+'.
void TFmtStrForm::MaskEdited(int row) {
  QLineEdit* edit = masks_[row];
  const int caret = edit->cursorPosition();
  QString text = edit->text();
  // A row keeps its length: typing overwrites, deleting leaves a "+", and
  // what is typed past the last position is dropped.
  const int length = maskLength_[row];
  if (text.size() > length)
    text.remove(std::min(caret, length), static_cast<int>(text.size()) - length);
  while (text.size() < length) text.insert(caret, '+');
  for (QChar& c : text) {
    if (c == 'm')
      c = '-';
    else if (c != '+' && c != '-')
      c = '+';  // "p" and everything else
  }
  edit->setText(text);
  edit->setCursorPosition(caret);
  std::string joined;
  // Every row joined in order becomes the new format string, used from the next line on; hidden
  // rows add nothing.
  for (QLineEdit* m : masks_) joined += m->text().toStdString();
  filter_.FormatString = joined;
  filter_.Normalise();
}

void TFmtStrForm::ShowLine(const std::string& in, const std::string& out) {
  // The input is shown up to its first NUL or 255 characters, split over the line fields in rows
  // of 80. The output is cut to 255 and shown as rows joined by newlines, so 300 characters show
  // as 80, 80, 80 and 15.
  const std::string shown = in.substr(0, std::min(in.find('\0'), std::size_t{255}));
  for (int r = 0; r < kRows; ++r) {
    const std::size_t from = static_cast<std::size_t>(r) * kRowLength;
    lines_[r]->setText(from < shown.size() ? LineToQString(shown.substr(from, kRowLength))
                                           : QString());
  }
  QStringList rows;
  const std::string cut = out.substr(0, 255);
  for (std::size_t from = 0; from < cut.size(); from += kRowLength)
    rows << LineToQString(cut.substr(from, kRowLength));
  result_->setText(rows.join('\n'));
}

// ---- Extract time ----

TExtractTimeForm::TExtractTimeForm(TExtractTimeFilter& filter, TMessageBoxService& messages)
    : TLineFilterForm(filter), filter_(filter), messages_(messages) {
  SetUpWindow("Time extraction setup", "ExtractTimeForm");
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);
  grid->addWidget(Label(this, "Date and time format"), 0, 0, 1, 3);
  grid->addWidget(Label(this, "Date format:"), 1, 0);
  dateFormat_ = new QLineEdit(this);
  dateFormat_->setObjectName("DateFormatEdit");
  grid->addWidget(dateFormat_, 1, 1);
  grid->addWidget(Label(this, "Time format:"), 2, 0);
  timeFormat_ = new QLineEdit(this);
  timeFormat_->setObjectName("TimeFormatEdit");
  grid->addWidget(timeFormat_, 2, 1);
  auto* setDefault = new QPushButton(tr("Set default"), this);
  setDefault->setObjectName("SetDefaultButton");
  connect(setDefault, &QPushButton::clicked, this, &TExtractTimeForm::SetDefaultButtonClick);
  grid->addWidget(setDefault, 1, 2, 2, 1);
  grid->addWidget(Label(this, "Minimum time difference:"), 3, 0);
  minDiff_ = new QSpinBox(this);
  minDiff_->setObjectName("MinDiffEdit");
  // The minimum time difference is kept in 1..32000.
  minDiff_->setRange(1, 32000);
  grid->addWidget(minDiff_, 3, 1);
  insertTime_ = new QCheckBox(tr("Insert line into Quorin when PC time is adjusted"), this);
  insertTime_->setObjectName("InsertTimeCheck");
  grid->addWidget(insertTime_, 4, 0, 1, 3);
  grid->addWidget(Label(this, "Line to be inserted:"), 5, 0);
  insertTimeText_ = new QLineEdit(this);
  insertTimeText_->setObjectName("InsertTimeTextEdit");
  grid->addWidget(insertTimeText_, 5, 1, 1, 2);
  insertDate_ = new QCheckBox(tr("Insert line into Quorin when PC date is adjusted"), this);
  insertDate_->setObjectName("InsertDateCheck");
  grid->addWidget(insertDate_, 6, 0, 1, 3);
  grid->addWidget(Label(this, "Line to be inserted:"), 7, 0);
  insertDateText_ = new QLineEdit(this);
  insertDateText_->setObjectName("InsertDateTextEdit");
  grid->addWidget(insertDateText_, 7, 1, 1, 2);
  layout->addWidget(Label(this, "You enable this filter by defining"));
  layout->addWidget(Label(this, "a date or time format."));
  auto* help = new QPlainTextEdit(this);
  help->setReadOnly(true);
  help->setPlainText(QString::fromLatin1(
      "Specify how the date and time appears in the incoming lines.\n"
      "\n"
      "Date format:\n"
      "d\t= day without leading 0\n"
      "dd\t= day with leading 0\n"
      "m\t= month without leading 0\n"
      "mm\t= month with leading 0\n"
      "yy\t= year with 2 digits\n"
      "yyyy\t= year with 4 digits\n"
      "\n"
      "These groups (day/month/year) can be put in any order. All three groups \n"
      "must exist. Between each group there must be one separator. Just insert the \n"
      "separator in the date format. Usually punctuation mark.\n"
      "\n"
      "Time format:\n"
      "H\t= 24-hour clock. Hour with or without leading 0\n"
      "HH\t= 24-hour clock. Hour with leading 0\n"
      "h\t= 12-hour clock. Hour with or without leading 0\n"
      "hh\t= 12-hour clock. Hour with leading 0\n"
      "m\t= minute without leading 0\n"
      "mm\t= minute with leading 0\n"
      "s\t= second with or without leading 0\n"
      "ss\t= second with leading 0\n"
      "t\t= AM/PM indicator with 1 letter (A or P) (upper&lower case)\n"
      "tt\t= AM/PM indicator with 2 letters (AM or PM) (upper&lower case)\n"
      "\n"
      "These groups (h/m/s/t) can be put in any order. All four groups must exist \n"
      "except 't' or 'tt' if 24-hours clock is used. Between each group there must be \n"
      "one separator."));
  layout->addWidget(help);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  AddButtons(buttons, true);
}

void TExtractTimeForm::SetDefaultButtonClick() {
  // This fills the fields only; the filter changes on Apply or OK.
  dateFormat_->setText("d.m.yyyy");
  timeFormat_->setText("HH:mm:ss");
}

void TExtractTimeForm::FillControls() {
  dateFormat_->setText(Q(filter_.DateFormat));
  timeFormat_->setText(Q(filter_.TimeFormat));
  minDiff_->setValue(filter_.MinimumTimeDiff);
  insertTime_->setChecked(filter_.InsertTime);
  insertTimeText_->setText(Q(filter_.InsertTimeText));
  insertDate_->setChecked(filter_.InsertDate);
  insertDateText_->setText(Q(filter_.InsertDateText));
}

bool TExtractTimeForm::ControlsValid() {
  // An empty format passes. Each non-empty format that does not parse shows its own message, so
  // one press can show two, and any failure makes the result false.
  bool valid = true;
  TDateLayout d;
  TTimeLayout t;
  const std::string date = S(dateFormat_->text());
  const std::string time = S(timeFormat_->text());
  if (!date.empty() && !ParseDateFormat(date, d)) {
    messages_.Show(TMsgKind::Error, "Time extraction setup",
                   "The date format is not valid. Study the date format carefully.", MsgOk);
    valid = false;
  }
  if (!time.empty() && !ParseTimeFormat(time, t)) {
    messages_.Show(TMsgKind::Error, "Time extraction setup",
                   "The time format is not valid, but date format is. Study the time format "
                   "carefully.",
                   MsgOk);
    valid = false;
  }
  return valid;
}

void TExtractTimeForm::CopyToObject() {
  filter_.DateFormat = S(dateFormat_->text());
  filter_.TimeFormat = S(timeFormat_->text());
  filter_.MinimumTimeDiff = minDiff_->value();
  filter_.InsertTime = insertTime_->isChecked();
  filter_.InsertTimeText = S(insertTimeText_->text());
  filter_.InsertDate = insertDate_->isChecked();
  filter_.InsertDateText = S(insertDateText_->text());
  // Prepare runs after every field is copied, so it sees the new date and time formats together.
  filter_.Prepare();
}

// ---- Replace words ----

TReplaceWordForm::TReplaceWordForm(TReplaceWordFilter& filter)
    : TLineFilterForm(filter), filter_(filter) {
  SetUpWindow("Replace Words", "ReplaceWordForm");
  // A file dropped on the window puts its path into the file name field.
  setAcceptDrops(true);
  auto* layout = new QVBoxLayout(this);
  auto* heads = new QHBoxLayout;
  heads->addWidget(Label(this, "Enter from-words:"));
  heads->addWidget(Label(this, "Enter to-words or blank"));
  layout->addLayout(heads);
  // The grid starts with 20 empty rows, from-words in column 0 and to-words in column 1.
  grid_ = new QTableWidget(20, 2, this);
  grid_->setObjectName("WordGrid");
  grid_->horizontalHeader()->hide();
  grid_->verticalHeader()->hide();
  grid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
  // Moving into the last row adds one below it.
  connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row) {
    // The first argument is the new current row; -1, meaning no current cell, adds nothing. With
    // 20 rows, moving into row 19 sets the count to 21.
    if (row >= 0 && row == grid_->rowCount() - 1) grid_->setRowCount(row + 2);
  });
  layout->addWidget(grid_);
  layout->addWidget(Label(this, "Alternative database as external file:"));
  fileName_ = new QLineEdit(this);
  fileName_->setObjectName("FileNameEdit");
  layout->addWidget(fileName_);
  trimWords_ = new QCheckBox(tr("Trim all words from spaces before and after"), this);
  trimWords_->setObjectName("TrimWordsCheck");
  trimWords_->setChecked(true);
  layout->addWidget(trimWords_);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  AddButtons(buttons, true);
}

void TReplaceWordForm::FillControls() {
  const TRWDBItem* own = filter_.OwnTable();
  const int pairs = own ? own->Count() : 0;
  // Only grows, and rows past the table's pairs are cleared.
  if (grid_->rowCount() < pairs) grid_->setRowCount(pairs);
  for (int r = 0; r < grid_->rowCount(); ++r) {
    SetCell(grid_, r, 0, r < pairs ? Q(own->From[static_cast<std::size_t>(r)]) : QString());
    SetCell(grid_, r, 1, r < pairs ? Q(own->To[static_cast<std::size_t>(r)]) : QString());
  }
  fileName_->setText(Q(filter_.FileName));
  trimWords_->setChecked(filter_.TrimWords);
}

void TReplaceWordForm::CopyToObject() {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int r = 0; r < grid_->rowCount(); ++r) {
    const std::string from = S(CellText(grid_, r, 0));
    // Rows with an empty from-word are skipped; an empty to-word is kept. Text is taken as typed,
    // with no trimming here.
    if (!from.empty()) pairs.emplace_back(from, S(CellText(grid_, r, 1)));
  }
  filter_.FileName = S(fileName_->text());
  filter_.TrimWords = trimWords_->isChecked();
  // The table is set after FileName and TrimWords are copied.
  filter_.SetTables(pairs);
}

void TReplaceWordForm::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags that carry URLs are accepted.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TReplaceWordForm::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty()) return;
  // Only the first URL is used; a URL that is not a local file gives an empty name.
  fileName_->setText(urls.first().toLocalFile());
  event->acceptProposedAction();
}

// ---- Registration ----

bool PlugLineFilterWindows(TFilterRegistry& registry, TMessageBoxService& messages,
                           const TColorTables* colors, std::string& errorText) {
  // Each window is keyed by its filter's class name. The format and time windows need extra
  // arguments, so they get their own lambdas, which return nullptr for a filter of another type.
  const std::pair<const char*, FilterWindowFactory> windows[] = {
      {"TColorMarkFilter", FilterWindowOf<TColorMarkForm, TColorMarkFilter>()},
      {"TInsertTimeFilter", FilterWindowOf<TInsertTimeForm, TInsertTimeFilter>()},
      {"TExclPortFilter", FilterWindowOf<TExclPortForm, TExclPortFilter>()},
      {"TMarkPortFilter", FilterWindowOf<TMarkPortForm, TMarkPortFilter>()},
      {"TReplaceCharFilter", FilterWindowOf<TReplaceCharForm, TReplaceCharFilter>()},
      {"TExcludeCharFilter", FilterWindowOf<TExcludeCharForm, TExcludeCharFilter>()},
      {"TFmtStrFilter",
       [colors](TFilter& f) -> std::unique_ptr<TFilterWindow> {
         auto* object = dynamic_cast<TFmtStrFilter*>(&f);
         if (!object) return nullptr;
         return std::make_unique<TFmtStrForm>(*object, colors);
       }},
      {"TReplaceWordFilter", FilterWindowOf<TReplaceWordForm, TReplaceWordFilter>()},
      {"TExtractTimeFilter",
       [&messages](TFilter& f) -> std::unique_ptr<TFilterWindow> {
         auto* object = dynamic_cast<TExtractTimeFilter*>(&f);
         if (!object) return nullptr;
         return std::make_unique<TExtractTimeForm>(*object, messages);
       }},
  };
  bool ok = true;
  for (const auto& [className, window] : windows)
    ok = registry.PlugFilterWindow(className, window, errorText) && ok;
  return ok;
}

}  // namespace quorin
