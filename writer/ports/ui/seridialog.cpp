#include "writer/ports/ui/seridialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "common/convert.h"
#include "common/text.h"

namespace quorin {

namespace {

// Turns a stored Windows-1252 string into a QString by way of UTF-8; every value shown in a
// control passes through here.
QString Q(const std::string& text) {
  return QString::fromStdString(Cp1252ToUtf8(text));
}

// The reverse of Q, used for every value written back into the list.
std::string S(const QString& text) {
  return Utf8ToCp1252(text.toStdString());
}

// With ignoreCase the line is upper-cased before the search, so an upper-case letter finds either
// case ('E' finds "e" or "E"); without it the match is exact.
bool HasLetter(const std::string& line, char letter, bool ignoreCase) {
  return (ignoreCase ? UpperAscii(line) : line).find(letter) != std::string::npos;
}

}  // namespace

// The index in this table is the type id everywhere: the tab index, the type group's button id and
// the pages_ slot. DropPaths relies on 4 being the text file and 5 Quorin. The table is built
// once, on the first call.
const std::array<TPortPage, kPortTypeCount>& PortPages() {
  static const std::array<TPortPage, kPortTypeCount> pages = {{
      {"SERIAL", "Serial", "&Comport", "Com port", "ComSheet"},
      {"TCPCLIENT", "TCPClient", "&TCP Client", "TCP Client", "TCPClientSheet"},
      {"TCPSERVER", "TCPServer", "&TCP Server", "TCP Server", "TCPServerSheet"},
      {"LPD", "Lpd", "&Lpd printer", "Lpd printer", "LpdSheet"},
      {"TEXTFILE", "Textfile", "&Text file", "Text file", "TextSheet"},
      {"QUORIN", "Quorin", "&Quorin", "Quorin", "QuorinSheet"},
      {"MAIL", "Email", "Email", "Email", "MailSheet"},
      {"FTPCLIENT", "FtpClient", "FTP Client", "FTP Client", "FtpClientSheet"},
      {"PING", "Ping", "Ping", "Ping", "PingSheet"},
      {"STATUS", "Status", "Status", "Status", "StatusSheet"},
      {"UDP", "UDP", "UDP", "UDP", "UDPSheet"},
  }};
  return pages;
}

// Linear search on the upper-cased keyword, e.g. "tcpclient" gives 1; no match gives -1, which
// LoadConfig treats as a type with no page.
int PortPageOf(const std::string& keyword) {
  const std::string upper = UpperCase(keyword);
  for (int i = 0; i < kPortTypeCount; ++i)
    if (upper == PortPages()[static_cast<std::size_t>(i)].Keyword) return i;
  return -1;
}

// A control and the line it holds. Option letters are read as the port
// reads them: a check box is on when its letter occurs (in any case where
// the port upper-cases the line); of a choice the first of its priority
// letters found wins, else its fallback.
struct TSerIDialogForm::Field {
  // Edit, Combo and Options hold one line each; a Memo takes every line from its position to the
  // end of the list, so it has to be a page's last field.
  enum Kind { Edit, Combo, Options, Memo };

  // Either one check box (one letter, one button) or one radio group, whose Letters and Buttons
  // are parallel: the same index names the same option.
  struct Part {
    std::vector<char> Letters;  // one per button
    std::vector<QAbstractButton*> Buttons;
    bool Choice = false;
    std::string Priority;  // choice: the letters that win, in order
    int Fallback = 0;      // choice: the button when none of them occurs
  };

  Kind kind = Edit;
  QString label;  // as the page shows it, for messages
  QLineEdit* edit = nullptr;
  QComboBox* combo = nullptr;
  QStringList fixedItems;  // a combo that takes no typed text
  QPlainTextEdit* memo = nullptr;
  // When set, blank list lines are dropped before showing, so they are not read back either.
  bool memoSkipsEmpty = false;
  std::vector<Part> parts;
  // Option lines only: whether letters match in either case, as HasLetter does it.
  bool ignoreCase = false;
  // The value the control starts with; an option line applies it only at EndOptions, once its
  // parts exist.
  std::string defaultText;

  // Shows one list line in the control. Memos take their lines through SetLines instead, so the
  // Memo case does nothing.
  void Set(const std::string& line) {
    switch (kind) {
      case Edit:
        edit->setText(Q(line));
        break;
      case Combo:
        if (!fixedItems.isEmpty()) {
          // A stored text the list lacks is shown as it is, not replaced.
          combo->clear();
          combo->addItems(fixedItems);
          // Example: a stored parity "Foo" is added as a sixth item and selected, so reading back
          // gives "Foo" again.
          if (combo->findText(Q(line), Qt::MatchExactly) < 0) combo->addItem(Q(line));
          combo->setCurrentIndex(combo->findText(Q(line), Qt::MatchExactly));
        } else {
          // An editable combo just shows the text, whether or not it is in the list.
          combo->setEditText(Q(line));
        }
        break;
      case Options:
        for (Part& p : parts) {
          if (!p.Choice) {
            // A check box is on exactly when its letter occurs anywhere in the line.
            p.Buttons[0]->setChecked(HasLetter(line, p.Letters[0], ignoreCase));
            continue;
          }
          // The first priority letter present selects the button carrying that letter. With the
          // mail choice (priority "OYR"), the line "SY" picks index 1, and a line with none of O,
          // Y, R keeps fallback 3. A priority letter missing from Letters leaves the fallback.
          int pick = p.Fallback;
          for (char c : p.Priority)
            if (HasLetter(line, c, ignoreCase)) {
              for (std::size_t i = 0; i < p.Letters.size(); ++i)
                if (p.Letters[i] == c) pick = static_cast<int>(i);
              break;
            }
          // Checking one radio in the part's exclusive button group unchecks the others.
          p.Buttons[static_cast<std::size_t>(pick)]->setChecked(true);
        }
        break;
      case Memo:
        break;
    }
  }

  void SetLines(const TConfigList& lines) {
    QStringList shown;
    for (const std::string& l : lines)
      if (!memoSkipsEmpty || !l.empty()) shown << Q(l);
    memo->setPlainText(shown.join('\n'));
  }

  // The line the control gives now. Options concatenate the letters of checked buttons in part
  // order, not in the stored order, so a stored "ZS" on the mail page reads back as "SZ".
  std::string Get() const {
    switch (kind) {
      case Edit:
        return S(edit->text());
      case Combo:
        return S(combo->currentText());
      case Options: {
        std::string letters;
        for (const Part& p : parts)
          for (std::size_t i = 0; i < p.Buttons.size(); ++i)
            if (p.Buttons[i]->isChecked()) letters += p.Letters[i];
        return letters;
      }
      case Memo:
        break;
    }
    return {};
  }

  // The text the user can type into the control.
  QString Typed() const {
    switch (kind) {
      case Edit:
        return edit->text();
      case Combo:
        return combo->currentText();
      case Memo:
        return memo->toPlainText();
      // Option lines hold no typed text, so UnstorableText has nothing to check in them.
      case Options:
        break;
    }
    return {};
  }

  // An empty memo gives no lines, rather than the single empty line that splitting "" would give.
  TConfigList GetLines() const {
    const QString text = memo->toPlainText();
    TConfigList lines;
    if (text.isEmpty()) return lines;
    for (const QString& l : text.split('\n')) lines.push_back(S(l));
    return lines;
  }
};

namespace {

using Field = TSerIDialogForm::Field;

// Builds one page's controls, in the order of the lines they hold.
class PageBuilder {
 public:
  // The builder holds a reference to the page's field vector. LoadPage and ReadRaw walk those
  // fields in order, so the order of the Edit, Combo, Options and Memo calls is the line order.
  PageBuilder(QWidget* page, std::vector<std::unique_ptr<Field>>& fields)
      : page_(page), form_(new QFormLayout(page)), fields_(fields) {
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  }

  QLineEdit* Edit(const char* name, const QString& label, const std::string& value,
                  bool hidden = false) {
    // Starts a new form row holding only this edit; row_ is kept so that EditBeside can add to the
    // same row.
    row_ = new QHBoxLayout;
    QLineEdit* edit = MakeEdit(name, label, value, hidden);
    row_->addWidget(edit, 1);
    form_->addRow(Caption(label, edit), row_);
    return edit;
  }

  // An edit to the right of the one added last, on its row.
  QLineEdit* EditBeside(const char* name, const QString& label, const std::string& value,
                        bool hidden = false) {
    // Needs an Edit on the page before it, since row_ starts out null.
    QLineEdit* edit = MakeEdit(name, label, value, hidden);
    row_->addSpacing(12);
    row_->addWidget(Caption(label, edit));
    row_->addWidget(edit, 1);
    return edit;
  }

  QComboBox* Combo(const char* name, const QString& label, const QStringList& items,
                   const std::string& value, bool editable) {
    auto* combo = new QComboBox(page_);
    combo->setObjectName(name);
    combo->setEditable(editable);
    combo->addItems(items);
    form_->addRow(label, combo);
    Field& f = Add(Field::Combo, value);
    f.combo = combo;
    f.label = label;
    // Only a non-editable combo records its items, which turns on Field::Set's path that keeps
    // stored text; the default is applied right away.
    if (!editable) f.fixedItems = items;
    f.Set(value);
    return combo;
  }

  QPlainTextEdit* Memo(const char* name, const QString& label, bool skipEmpty) {
    // The memo's default is empty because a memo's Set does nothing; an empty label adds no
    // caption row.
    auto* memo = new QPlainTextEdit(page_);
    memo->setObjectName(name);
    memo->setMinimumHeight(72);
    if (!label.isEmpty()) {
      auto* l = new QLabel(label, page_);
      l->setWordWrap(true);
      form_->addRow(l);
    }
    form_->addRow(memo);
    Field& f = Add(Field::Memo, "");
    f.memo = memo;
    f.label = label;
    f.memoSkipsEmpty = skipEmpty;
    return memo;
  }

  // An option line; its parts follow with Check and Choice. Columns: how
  // many check boxes stand side by side.
  Field& Options(const QString& title, const std::string& value, bool ignoreCase, int columns = 1) {
    // Each option line gets a fresh grid and cell cursor. options_ points into the unique_ptr that
    // Add stores, so it stays valid while more fields are pushed; Check and Choice must follow
    // before the next Options.
    auto* box = new QGroupBox(title, page_);
    grid_ = new QGridLayout(box);
    columns_ = columns;
    at_ = 0;
    form_->addRow(box);
    Field& f = Add(Field::Options, value);
    f.ignoreCase = ignoreCase;
    options_ = &f;
    box_ = box;
    return f;
  }

  QCheckBox* Check(const char* name, char letter, const QString& caption) {
    auto* check = new QCheckBox(caption, box_);
    check->setObjectName(name);
    // Check boxes fill the grid left to right, row by row: with 2 columns the 14th box (at_ 13)
    // lands on row 6, column 1.
    grid_->addWidget(check, at_ / columns_, at_ % columns_);
    ++at_;
    Field::Part p;
    p.Letters = {letter};
    p.Buttons = {check};
    options_->parts.push_back(std::move(p));
    return check;
  }

  // Radio buttons, one letter each, in a box of their own, in columns
  // side by side.
  void Choice(const char* name, const QString& title, const std::vector<char>& letters,
              const QStringList& captions, const std::string& priority, int fallback,
              int columns = 1) {
    auto* group = new QGroupBox(title, box_);
    group->setObjectName(name);
    auto* layout = new QGridLayout(group);
    auto* buttons = new QButtonGroup(group);
    Field::Part p;
    p.Choice = true;
    p.Letters = letters;
    p.Priority = priority;
    p.Fallback = fallback;
    for (const QString& caption : captions) {
      auto* radio = new QRadioButton(caption, group);
      buttons->addButton(radio);
      const int at = static_cast<int>(p.Buttons.size());
      layout->addWidget(radio, at / columns, at % columns);
      p.Buttons.push_back(radio);
    }
    // The radio group starts a fresh grid row and spans all of it. On the mail page the 14 checks
    // leave at_ at 14, already a row start, so the group takes row 7 and at_ becomes 16, which
    // puts J and Z on row 8. With one column (text file), S takes row 0, the group row 1 and C row
    // 2.
    if (at_ % columns_ != 0) at_ += columns_ - at_ % columns_;
    grid_->addWidget(group, at_ / columns_, 0, 1, columns_);
    at_ += columns_;
    options_->parts.push_back(std::move(p));
  }

  // Sets the option line's default once its parts are there.
  void EndOptions() { options_->Set(options_->defaultText); }

  QFormLayout* Form() const { return form_; }

 private:
  QLineEdit* MakeEdit(const char* name, const QString& label, const std::string& value,
                      bool hidden) {
    auto* edit = new QLineEdit(page_);
    edit->setObjectName(name);
    // A hidden edit echoes as a password field.
    if (hidden) edit->setEchoMode(QLineEdit::Password);
    Field& f = Add(Field::Edit, value);
    f.edit = edit;
    f.label = label;
    f.Set(value);
    return edit;
  }

  QLabel* Caption(const QString& label, QLineEdit* edit) {
    auto* caption = new QLabel(label, page_);
    // As the buddy, a mnemonic in the label moves focus to the edit.
    caption->setBuddy(edit);
    return caption;
  }

  Field& Add(Field::Kind kind, const std::string& value) {
    // Each field sits behind a unique_ptr, so the reference returned stays valid as the vector
    // grows; value becomes defaultText.
    auto f = std::make_unique<Field>();
    f->kind = kind;
    f->defaultText = value;
    fields_.push_back(std::move(f));
    return *fields_.back();
  }

  QWidget* page_;
  QFormLayout* form_;
  std::vector<std::unique_ptr<Field>>& fields_;
  Field* options_ = nullptr;
  QGroupBox* box_ = nullptr;
  QGridLayout* grid_ = nullptr;
  QHBoxLayout* row_ = nullptr;  // the row of the edit added last
  int columns_ = 1;
  int at_ = 0;
};

const QStringList kOnOff = {"Disabled", "Enabled"};

// Tabs with less room beside their captions, so that the eleven pages'
// tabs fit one row on a small screen.
class TNarrowTabStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    // Caps the space beside each tab caption at 10 pixels and leaves a smaller base value as it
    // is; every other metric passes through unchanged.
    if (metric == PM_TabBarTabHSpace)
      return std::min(QProxyStyle::pixelMetric(metric, option, widget), 10);
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

}  // namespace

TSerIDialogForm::TSerIDialogForm(QWidget* parent) : QDialog(parent) {
  setObjectName("SerIDialogForm");
  setWindowTitle("Serial Interface configuration");
  setAcceptDrops(true);
  for (int i = 0; i < kPortTypeCount; ++i)
    names_[static_cast<std::size_t>(i)] = PortPages()[static_cast<std::size_t>(i)].DefaultName;

  auto* outer = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  outer->addLayout(top, 1);

  InterfaceGroup = new QGroupBox("Select &interface", this);
  InterfaceGroup->setObjectName("InterfaceGroup");
  auto* typeLayout = new QVBoxLayout(InterfaceGroup);
  typeButtons_ = new QButtonGroup(this);
  for (int i = 0; i < kPortTypeCount; ++i) {
    auto* radio =
        new QRadioButton(PortPages()[static_cast<std::size_t>(i)].GroupItem, InterfaceGroup);
    // The button id is the type index, matching the tab index that BuildPages gives the same type.
    typeButtons_->addButton(radio, i);
    typeLayout->addWidget(radio);
  }
  typeLayout->addStretch(1);
  top->addWidget(InterfaceGroup);

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  auto* tabStyle = new TNarrowTabStyle;
  // Parented to the tab bar so that it is deleted with it, since setStyle does not take ownership.
  tabStyle->setParent(PageControl->tabBar());
  PageControl->tabBar()->setStyle(tabStyle);
  top->addWidget(PageControl, 1);
  BuildPages();
  // Every tab shows whole, none scrolled out of sight.
  PageControl->setUsesScrollButtons(false);
  // Taken after every tab exists: with scroll buttons off, this minimum keeps all tabs in view.
  PageControl->setMinimumWidth(PageControl->tabBar()->sizeHint().width() + 4);
  // BuildCommonRow adds itself to this dialog's layout, so outer has to be set first.
  BuildCommonRow(this);

  ButtonPanel = new QWidget(this);
  ButtonPanel->setObjectName("ButtonPanel");
  auto* buttons = new QHBoxLayout(ButtonPanel);
  buttons->addStretch(1);
  OkButton = new QPushButton("&Ok", ButtonPanel);
  OkButton->setObjectName("OkButton");
  OkButton->setDefault(true);
  CancelButton = new QPushButton("&Cancel", ButtonPanel);
  CancelButton->setObjectName("CancelButton");
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);
  outer->addWidget(ButtonPanel);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

  // A tab change from any source only mirrors the check in the type group; it neither raises
  // OnInterfaceSelect nor marks a pick.
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int page) {
    if (QAbstractButton* b = typeButtons_->button(page)) b->setChecked(true);
  });
  // Only a user click in the type group counts as picking a type.
  connect(typeButtons_, &QButtonGroup::idClicked, this, [this](int page) {
    if (!changingPage_) SelectInterface(page);
  });
  // The dialog starts on the text-file page until LoadConfig shows another.
  ShowPage(4);
}

TSerIDialogForm::~TSerIDialogForm() = default;

void TSerIDialogForm::BuildPages() {
  // addTab appends, so the tab index equals the order of the page() calls; they must run from 0 to
  // 10 in order.
  const auto page = [this](int type) {
    auto* w = new QWidget;
    w->setObjectName(PortPages()[static_cast<std::size_t>(type)].SheetName);
    PageControl->addTab(w, PortPages()[static_cast<std::size_t>(type)].Caption);
    return PageBuilder(w, pages_[static_cast<std::size_t>(type)]);
  };
  {
    PageBuilder b = page(0);
    b.Edit("PortEdit", "Com port:", "1");
    b.Combo("BaudCombo", "Baud rate:",
            {"150", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
             "57600", "115200", "230400", "256000", "460800", "512000"},
            "9600", true);
    b.Combo("ParityCombo", "Parity:", {"None", "Odd", "Even", "Mark", "Space"}, "None", false);
    b.Combo("DataBitsCombo", "Data bits:", {"5", "6", "7", "8"}, "8", false);
    b.Combo("StopBitsCombo", "Stop bits:", {"1", "1.5", "2"}, "1", false);
    b.Combo("OutCTSCombo", "Out CTS flow:", kOnOff, "Disabled", false);
    b.Combo("OutDSRCombo", "Out DSR flow:", kOnOff, "Disabled", false);
    b.Combo("DTRCombo", "DTR control:", {"Disabled", "Enabled", "Handshake"}, "Disabled", false);
    b.Combo("DSRCombo", "DSR sensitivity:", kOnOff, "Disabled", false);
    b.Combo("RTSCombo", "RTS control:", {"Disabled", "Enabled", "Handshake", "Toggle"}, "Enabled",
            false);
  }
  {
    PageBuilder b = page(1);
    b.Edit("TCPClientPort", "Remote port:", "5555");
    b.Edit("TCPClientHost", "IP Address or host name", "127.0.0.1");
  }
  {
    PageBuilder b = page(2);
    b.Edit("TCPServerPort", "Listen on port:", "10000");
  }
  {
    PageBuilder b = page(3);
    b.Edit("LpdPortEdit", "Remote port:", "5555");
    b.Edit("LpdHostEdit", "Remote host:", "127.0.0.1");
    b.Memo("LpdMemo",
           "List printer names in text window below. Leave empty if listen to ALL printers.",
           false);
  }
  {
    PageBuilder b = page(4);
    b.Edit("TextSearchSpecEdit", "File specification:", "");
    b.Edit("BlockSizeEdit", "Block size (bytes):", "100");
    b.Edit("BlockDelayEdit", "Delay between blocks (ms):", "1000");
    b.Edit("SearchDelayEdit", "Delay between searches (ms):", "10000");
    b.Options("Options", "SLC", false);
    b.Check("TextFileAllowSubDir", 'S', "Read sub directories");
    b.Choice("TextFileOpModeGroup", "Operation mode", {'L', 'D'},
             {"Infinite loop", "Delete file(s) after reading"}, "D", 0);
    b.Check("TextFileCRLFBox", 'C', "Add CR LF at end of file");
    b.EndOptions();
    b.Edit("StartOfsEdit", "Start offset (bytes):", "0");
  }
  {
    PageBuilder b = page(5);
    QLineEdit* edit = b.Edit("QuorinEdit", "Channel folder:", "");
    // Parented to the edit's parent, which is the page widget.
    QuorinBrowseButton = new QPushButton("&Browse", edit->parentWidget());
    QuorinBrowseButton->setObjectName("QuorinBrowseButton");
    b.Form()->addRow(QString(), QuorinBrowseButton);
    connect(QuorinBrowseButton, &QPushButton::clicked, this, [this, edit] {
      const QString folder =
          QFileDialog::getExistingDirectory(window(), "Select a folder", edit->text());
      // A cancelled folder dialog returns empty, and the edit keeps its text.
      if (!folder.isEmpty()) edit->setText(folder);
    });
  }
  {
    PageBuilder b = page(6);
    // Two edits a row and the boxes in two columns: the page fits a small
    // screen.
    b.Edit("MailServerEdit", "Mail server:", "");
    b.EditBeside("MailUserEdit", "User name:", "");
    b.Edit("MailPasswordEdit", "Password:", "", true);
    b.EditBeside("MailIntervalEdit", "Interval (seconds):", "10");
    b.Edit("MailPop3PortEdit", "POP3 port:", "110");
    // The port reads these letters in any case.
    b.Options("Options", "SCBPOZ", true, 2);
    b.Check("MailOptE", 'E', "Everything (E)");
    b.Check("MailOptH", 'H', "Headers (H)");
    b.Check("MailOptS", 'S', "Subject (S)");
    b.Check("MailOptF", 'F', "From (F)");
    b.Check("MailOptT", 'T', "To (T)");
    b.Check("MailOptD", 'D', "Date (D)");
    b.Check("MailOptC", 'C', "Force date (C)");
    b.Check("MailOptI", 'I', "Importance (I)");
    b.Check("MailOptB", 'B', "Body (B)");
    b.Check("MailOptN", 'N', "Include property name (N)");
    b.Check("MailOptP", 'P', "Properties on same line (P)");
    b.Check("MailOptM", 'M', "Maximum sequence number (M)");
    b.Check("MailOptA", 'A', "Same line (A)");
    b.Check("MailOptL", 'L', "Leave messages on server (L)");
    // The port names attachments by the first of O, Y, R; else by number.
    b.Choice("MailFilenameOptions", "Attachment file names", {'O', 'Y', 'R', 'Q'},
             {"Overwrite if existing", "Append YYDDMM HHMMSS", "Prepend YYDDMM HHMMSS",
              "Append Sequence number"},
             "OYR", 3, 2);
    b.Check("MailOptJ", 'J', "Allow directory in subject (J)");
    b.Check("MailOptZ", 'Z', "Save notification (Z)");
    b.EndOptions();
    b.Edit("MailAttDirEdit", "Attachment folder:", "");
    b.EditBeside("BodyDirEdit", "Body text folder:", "");
    b.Edit("MaxSeqNoEdit", "Maximum sequence number:", "100");
    b.EditBeside("MailAttFileNameEdit", "Attachment file name:", "");
  }
  {
    PageBuilder b = page(7);
    b.Edit("FtpServerEdit", "FTP server:", "");
    b.Edit("FtpServerPortEdit", "Remote port:", "21");
    b.Edit("FtpUserNameEdit", "User name:", "");
    b.Edit("FtpPasswordEdit", "Password:", "", true);
    b.Edit("RemoteFtpFileEdit", "Remote file:", "");
    b.Edit("LocalFtpFileEdit", "Local file:", "");
    b.Edit("FtpIntervalEdit", "Poll interval (seconds):", "60");
    // An empty default leaves the delete box off.
    b.Options("Options", "", true);
    b.Check("FtpClientDeleteBox", 'D', "Delete remote file after reading");
    b.EndOptions();
  }
  {
    PageBuilder b = page(8);
    b.Edit("PingTimeoutEdit", "Timeout (ms):", "5000");
    b.Edit("PingIntervalEdit", "Delay between loops (ms):", "1000");
    b.Edit("PingReportEdit", "Status report every (minutes):", "60");
    b.Options("Report", "S", false);
    b.Check("PingReportBox", 'S', "Status report at start-up");
    b.EndOptions();
    b.Edit("PingUpEdit", "Message when up:", "Server %s is up");
    b.Edit("PingDownEdit", "Message when down:", "Server %s is down");
    b.Memo("PingMemo", "Hosts, one per line:", true);
  }
  {
    PageBuilder b = page(9);
    b.Edit("StatusIntervalEdit", "Report interval (seconds):", "60");
    b.Options("Report", "MCGD", false);
    b.Check("StatusMemoryBox", 'M', "Memory status");
    b.Check("StatusCPUBox", 'C', "CPU load as a number");
    b.Check("StatusCPUGraphBox", 'G', "CPU load as a graph");
    b.Check("StatusDiskBox", 'D', "Disk usage");
    b.EndOptions();
  }
  {
    PageBuilder b = page(10);
    b.Edit("UDPLocalHostEdit", "Local host:", "");
    b.Edit("UDPLocalPortEdit", "Local port:", "");
    b.Edit("UDPRemoteHostEdit", "Remote host:", "");
    b.Edit("UDPRemotePortEdit", "Remote port:", "");
    // The default "S" turns on port sharing and leaves Don't route off.
    b.Options("Options", "S", false);
    b.Check("UDPDontRouteBox", 'D', "Don't route");
    b.Check("UDPSharePortBox", 'S', "Share local port");
    b.EndOptions();
  }
}

void TSerIDialogForm::BuildCommonRow(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* grid = new QGridLayout(row);
  grid->setContentsMargins(0, 0, 0, 0);
  RXTimeoutEdit = new QLineEdit(row);
  RXTimeoutEdit->setObjectName("RXTimeoutEdit");
  RXTimeoutEdit->setMaximumWidth(80);
  TraceBox = new QCheckBox("Log error messages (trace)", row);
  TraceBox->setObjectName("TraceBox");
  // The CR and LF edits start at 13 and 10, the same defaults LoadCommon falls back on.
  CREdit = new QLineEdit("13", row);
  CREdit->setObjectName("CREdit");
  CREdit->setMaximumWidth(50);
  LFEdit = new QLineEdit("10", row);
  LFEdit->setObjectName("LFEdit");
  LFEdit->setMaximumWidth(50);
  // With a buddy the label reads "&&" as one ampersand, as the caption means.
  auto* timeoutLabel = new QLabel("Receive timeout && reconnect:", row);
  timeoutLabel->setBuddy(RXTimeoutEdit);
  grid->addWidget(timeoutLabel, 0, 0);
  grid->addWidget(new QLabel("after:", row), 0, 1);
  grid->addWidget(RXTimeoutEdit, 0, 2);
  grid->addWidget(new QLabel("seconds of RX timeout", row), 0, 3);
  grid->addWidget(TraceBox, 0, 4);
  grid->addWidget(new QLabel("CR Char:", row), 1, 1);
  grid->addWidget(CREdit, 1, 2);
  auto* lf = new QHBoxLayout;
  lf->addWidget(new QLabel("LF Char:", row));
  lf->addWidget(LFEdit);
  lf->addWidget(new QLabel("(Default 13 and 10)", row));
  lf->addStretch(1);
  grid->addLayout(lf, 1, 3, 1, 2);
  // Column 5 takes the spare width, so the row's content stays packed to the left.
  grid->setColumnStretch(5, 1);
  // Requires parent to have a layout already.
  parent->layout()->addWidget(row);
}

int TSerIDialogForm::ActivePage() const {
  return PageControl->currentIndex();
}

void TSerIDialogForm::ShowPage(int page) {
  // The flag marks the type check made below as the dialog's own change, not the user's pick.
  changingPage_ = true;
  PageControl->setCurrentIndex(page);
  if (QAbstractButton* b = typeButtons_->button(page)) b->setChecked(true);
  changingPage_ = false;
}

void TSerIDialogForm::SelectInterface(int page) {
  // Ids outside the type table are ignored.
  if (page < 0 || page >= kPortTypeCount) return;
  // Lets ReadConfig stop giving back an unknown-type list unchanged.
  typePicked_ = true;
  ShowPage(page);
  if (OnInterfaceSelect) OnInterfaceSelect();
}

void TSerIDialogForm::LoadPage(int page, const TConfigList& config) {
  std::size_t line = 6;
  for (const auto& f : pages_[static_cast<std::size_t>(page)]) {
    if (f->kind == Field::Memo) {
      TConfigList rest;
      for (std::size_t j = line; j <= config.size(); ++j) rest.push_back(config[j - 1]);
      f->SetLines(rest);
      break;
    }
    f->Set(ConfigLine(config, line++));
  }
}

void TSerIDialogForm::LoadCommon(const TConfigList& config) {
  RXTimeoutEdit->setText(Q(ConfigLine(config, 3)));
  TraceBox->setChecked(ConfigLine(config, 4).find('T') != std::string::npos);
  const std::string& codes = ConfigLine(config, 5);
  const std::size_t comma = codes.find(',');
  const std::string cr = codes.substr(0, comma);
  const std::string lf = comma == std::string::npos ? std::string() : codes.substr(comma + 1);
  CREdit->setText(QString::number(StrToIntDef(cr, 13)));
  LFEdit->setText(QString::number(StrToIntDef(lf, 10)));
}

void TSerIDialogForm::LoadConfig(const TConfigList& config) {
  const int page = PortPageOf(ConfigLine(config, 1));
  // With an unknown keyword no page is filled and the shown page stays as it was, though the
  // common row is still loaded.
  if (page >= 0) {
    names_[static_cast<std::size_t>(page)] = ConfigLine(config, 2);
    LoadPage(page, config);
    ShowPage(page);
  }
  LoadCommon(config);
  loaded_ = config;
  loadedPage_ = page;
  typePicked_ = false;
  // What the controls read back right after loading. ReadConfig compares against it to tell which
  // lines the user changed; it is empty for an unknown type.
  shownAtLoad_ = page >= 0 ? ReadRaw(page) : TConfigList{};
}

TConfigList TSerIDialogForm::ReadRaw(int page) const {
  TConfigList config;
  config.push_back(PortPages()[static_cast<std::size_t>(page)].Keyword);
  config.push_back(names_[static_cast<std::size_t>(page)]);
  for (const auto& f : pages_[static_cast<std::size_t>(page)]) {
    if (f->kind == Field::Memo) {
      for (std::string& l : f->GetLines()) config.push_back(std::move(l));
      continue;
    }
    config.push_back(f->Get());
  }
  int32_t timeout = 0;
  // The timeout is reformatted through ParseInt32: "007" becomes "7", and text that is not a
  // number gives an empty line.
  const std::string rx =
      ParseInt32(S(RXTimeoutEdit->text()), timeout) ? std::to_string(timeout) : std::string();
  config.insert(config.begin() + 2, {rx, TraceBox->isChecked() ? "T" : "",
                                     S(CREdit->text()) + "," + S(LFEdit->text())});
  while (config.size() < kMinConfigLines) config.emplace_back();
  return config;
}

std::string TSerIDialogForm::UnstorableText() const {
  // Example: "Com port:" gives The field "Com port".
  const auto named = [](QString label) {
    label.remove('&');
    while (label.endsWith(':') || label.endsWith('.')) label.chop(1);
    return "The field \"" + label.toStdString() + "\"";
  };
  const int page = ActivePage();
  // Only the shown page is checked, then the three common edits; the first text that does not fit
  // decides the message.
  if (page >= 0)
    for (const auto& f : pages_[static_cast<std::size_t>(page)])
      if (!FitsCp1252(f->Typed().toStdString())) return NotStorableText(named(f->label));
  const std::pair<QLineEdit*, const char*> common[] = {
      {RXTimeoutEdit, "seconds of RX timeout"}, {CREdit, "CR Char"}, {LFEdit, "LF Char"}};
  for (const auto& [edit, label] : common)
    if (!FitsCp1252(edit->text().toStdString())) return NotStorableText(named(label));
  return {};
}

void TSerIDialogForm::ReadConfig(TConfigList& config) const {
  const int page = ActivePage();
  if (loadedPage_ < 0 && !loaded_.empty() && !typePicked_) {
    // A list of no known type is given back as it came until a type is picked.
    config = loaded_;
    return;
  }
  TConfigList raw = ReadRaw(page);
  // A type other than the one loaded, or nothing of known type loaded, writes every line as the
  // controls give it.
  if (page != loadedPage_) {
    config = std::move(raw);
    return;
  }
  // Nothing changed, so the stored list comes back whole, lower-case letters and extra lines
  // included.
  if (raw == shownAtLoad_) {
    config = loaded_;
    return;
  }
  // The lines before a memo (or after the page's own lines) one by one; the
  // rest as one block.
  std::size_t head = 5;
  for (const auto& f : pages_[static_cast<std::size_t>(page)]) {
    if (f->kind == Field::Memo) break;
    ++head;
  }
  config.clear();
  // An unchanged line keeps its loaded text: a stored timeout "007" reads "7" both at load and
  // now, so "007" is written. A changed line is written as read.
  for (std::size_t i = 0; i < head && i < raw.size(); ++i)
    config.push_back(
        i < shownAtLoad_.size() && raw[i] == shownAtLoad_[i] ? ConfigLine(loaded_, i + 1) : raw[i]);
  // The sizes are checked first so that std::equal's second range has enough elements. One changed
  // memo line writes the whole block as read; an unchanged block returns loaded_'s own tail,
  // including blank lines a skipping memo hid and any extra lines.
  const bool tailSame = raw.size() == shownAtLoad_.size() &&
                        std::equal(raw.begin() + static_cast<std::ptrdiff_t>(head), raw.end(),
                                   shownAtLoad_.begin() + static_cast<std::ptrdiff_t>(head));
  const TConfigList& tail = tailSame ? loaded_ : raw;
  for (std::size_t i = head; i < tail.size(); ++i) config.push_back(tail[i]);
  while (config.size() < kMinConfigLines) config.emplace_back();
}

void TSerIDialogForm::DockInto(QWidget* panel) {
  docked_ = true;
  ButtonPanel->hide();
  // Qt::Widget turns the dialog into a child widget inside panel rather than a window.
  setParent(panel, Qt::Widget);
  // A panel without a layout gets one with zero margins, so the dialog fills it.
  if (!panel->layout()) {
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  panel->layout()->addWidget(this);
  show();
}

bool TSerIDialogForm::ExecuteFloating() {
  // While docked, returns true at once without showing anything.
  if (docked_) return true;
  ButtonPanel->show();
  return exec() == QDialog::Accepted;
}

void TSerIDialogForm::closeEvent(QCloseEvent* event) {
  // Closing is refused while docked; a floating dialog closes normally.
  if (docked_)
    event->ignore();
  else
    QDialog::closeEvent(event);
}

void TSerIDialogForm::DropPaths(const QStringList& paths) {
  if (paths.isEmpty()) return;
  // Only the first path is used.
  const QFileInfo info(paths.first());
  // Edits are found by the object names BuildPages gives them, so renaming one there breaks this.
  const auto edit = [this](const char* name) { return PageControl->findChild<QLineEdit*>(name); };
  if (ActivePage() == 4) {
    // Text-file page: the absolute path of an existing file or folder, or an empty spec when the
    // path does not exist.
    edit("TextSearchSpecEdit")->setText(info.exists() ? info.absoluteFilePath() : QString());
  } else if (ActivePage() == 5) {
    edit("QuorinEdit")
        ->setText(info.isDir() ? info.absoluteFilePath() : info.absolutePath() + QDir::separator());
  }
}

void TSerIDialogForm::dragEnterEvent(QDragEnterEvent* event) {
  // Accepts any drag that carries URLs, local or not; dropEvent filters them.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TSerIDialogForm::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  DropPaths(paths);
  event->acceptProposedAction();
}

}  // namespace quorin
