/*
 * Builds the filter setup window: a scrolled canvas with a panel for each filter group, joined by
 * drawn links, beside a check list of the clicked group's filters and a column of buttons.
 * Internal, PreFilters and PostFilters have fixed panels, and ShowSetup rebuilds the port panels
 * and attaches every panel to its live group. Clicking a panel makes its group selected_ and
 * refills the list. List checks, buttons and the panel menu write straight into the TFilters
 * objects. isOpen_ tracks whether the window is shown, and filling_ stops the list's own signals
 * from writing back while it is rebuilt.
 */
#include "writer/filters/ui/filtersetupform.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "common/text.h"
#include "platform/messagebox.h"
#include "writer/filters/filters.h"
#include "writer/filters/filtersgrp.h"

namespace quorin {
namespace {

// Diagram geometry, in pixels of the scrolled canvas.
constexpr int kPanelWidth = 130;
constexpr int kPanelHeight = 41;
constexpr int kInternalLeft = 16;
// Top edge of the Internal and PreFilters panels; PostFilters sits at kPostTop, and port panels go
// halfway between, at 250 + (70 - 250) / 2 = 160.
constexpr int kFixedTop = 70;
constexpr int kPreLeft = 290;
constexpr int kPostTop = 250;
// This is the base canvas size; BuildPortPanels widens it when port panels run past it, and the
// horizontal scroll bar then appears.
constexpr int kCanvasWidth = 560;
constexpr int kCanvasHeight = 350;
constexpr int kWindowHeight = 400;

const QColor kEnabledCaption(0, 0, 0);
const QColor kDisabledCaption(0x80, 0x80, 0x80);
const QColor kSelectedBack(0x00, 0xFF, 0x00);
const QColor kLinkPen(0x00, 0x80, 0x00);

// Group and filter names pass through Cp1252ToUtf8 before they reach a Qt widget.
QString FromLine(const std::string& text) {
  return QString::fromStdString(Cp1252ToUtf8(text));
}

QLabel* AddLabel(QWidget* parent, const QString& text, int x, int y, int w, int h,
                 bool boxed = false) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(x, y, w, h);
  l->setWordWrap(true);
  if (boxed) {
    l->setFrameStyle(QFrame::Box | QFrame::Plain);
    l->setAlignment(Qt::AlignCenter);
  }
  return l;
}

}  // namespace

// The canvas under the panels: draws the links from PreFilters through each
// port group to PostFilters.
class TFilterSetupForm::Diagram : public QWidget {
 public:
  // It is made without a parent; the scroll area takes ownership when the form's constructor sets
  // it as its widget.
  explicit Diagram(TFilterSetupForm& form) : QWidget(nullptr), form_(form) {}

 protected:
  // Panel geometry is read from the form at every paint, so BuildPortPanels only calls update
  // after placing panels. Each link runs from the bottom centre of PreFilters to a port panel's
  // centre and on to the top centre of PostFilters; with no port groups, one straight line joins
  // the two.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(kLinkPen, 1, Qt::SolidLine));
    const QRect pre = form_.prePanel_->geometry();
    const QRect post = form_.postPanel_->geometry();
    const QPoint from(pre.center().x(), pre.bottom());
    const QPoint to(post.center().x(), post.top());
    if (form_.portPanels_.empty()) {
      p.drawLine(from, to);
      return;
    }
    for (TGroupPanel* panel : form_.portPanels_) {
      const QPoint mid = panel->geometry().center();
      p.drawLine(from, mid);
      p.drawLine(mid, to);
    }
  }

 private:
  TFilterSetupForm& form_;
};

// Background filling is switched on so that the Window colour set by SetSelected is actually
// painted.
TGroupPanel::TGroupPanel(const QString& name, const QString& caption, QWidget* parent)
    : QFrame(parent), caption_(new QLabel(caption, this)) {
  setObjectName(name);
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(2);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  caption_->setAlignment(Qt::AlignCenter);
  layout->addWidget(caption_);
  resize(kPanelWidth, kPanelHeight);
}

// Recolours at once, since the new group's Enabled flag may differ; a null group gives a grey
// caption.
void TGroupPanel::Attach(TFilters* group) {
  group_ = group;
  ColourCaption();
}

QString TGroupPanel::Caption() const {
  return caption_->text();
}

QColor TGroupPanel::CaptionColour() const {
  return caption_->palette().color(QPalette::WindowText);
}

// The selected panel looks sunken and green, and every other panel is raised with the
// application's button colour.
void TGroupPanel::SetSelected(bool selected) {
  setFrameShadow(selected ? QFrame::Sunken : QFrame::Raised);
  QPalette pal = palette();
  pal.setColor(QPalette::Window,
               selected ? kSelectedBack : QApplication::palette().color(QPalette::Button));
  setPalette(pal);
}

void TGroupPanel::ColourCaption() {
  QPalette pal = caption_->palette();
  pal.setColor(QPalette::WindowText,
               group_ && group_->Enabled ? kEnabledCaption : kDisabledCaption);
  caption_->setPalette(pal);
}

// Left and right presses become signals carrying the panel, so the form wires every panel the same
// way; other buttons are ignored.
void TGroupPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit Clicked(this);
  if (event->button() == Qt::RightButton)
    emit MenuRequested(this, event->globalPosition().toPoint());
}

// groups_ is held by reference, so the groups object must outlive the form.
TFilterSetupForm::TFilterSetupForm(TFiltersGrp& groups, Services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint),
      groups_(groups),
      services_(std::move(services)) {
  setWindowTitle("Filter setup");

  diagram_ = new Diagram(*this);
  diagram_->resize(kCanvasWidth, kCanvasHeight);
  AddLabel(diagram_, "Lines generated internally by Action setup", kInternalLeft, 16, kPanelWidth,
           44, true);
  AddLabel(diagram_, "Incoming lines from configured port(s)", kPreLeft, 16, kPanelWidth, 44, true);
  AddLabel(diagram_, "Stored to harddisk [and printed]", kPreLeft, kPostTop + kPanelHeight + 10,
           kPanelWidth, 44, true);
  const char* hints[] = {"Click on any filter group", "to edit it's filter list.",
                         "Right-click to enable/disable", "Filters with grayed text",
                         "are disabled."};
  // Hint lines stack 16 pixels apart, with 26 after the third line to set off the last sentence.
  int y = 230;
  for (const char* h : hints) {
    AddLabel(diagram_, h, kInternalLeft, y, 200, 16);
    y += (h == hints[2]) ? 26 : 16;
  }
  internalPanel_ = new TGroupPanel("InternalPanel", "Internal Filters", diagram_);
  internalPanel_->move(kInternalLeft, kFixedTop);
  prePanel_ = new TGroupPanel("PreFiltersPanel", "PreFilters", diagram_);
  prePanel_->move(kPreLeft, kFixedTop);
  postPanel_ = new TGroupPanel("PostFiltersPanel", "PostFilters", diagram_);
  postPanel_->move(kPreLeft, kPostTop);
  // The fixed panels are wired once here; port panels are wired as BuildPortPanels creates them.
  for (TGroupPanel* p : {internalPanel_, prePanel_, postPanel_}) {
    connect(p, &TGroupPanel::Clicked, this, &TFilterSetupForm::GroupPanelClick);
    connect(p, &TGroupPanel::MenuRequested, this, &TFilterSetupForm::ShowGroupMenu);
  }

  scroll_ = new QScrollArea(this);
  scroll_->setWidget(diagram_);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Only horizontal scrolling is needed: the canvas height is fixed, while its width grows with
  // the number of port panels.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setMinimumWidth(kCanvasWidth + 4);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel("Edit filters in group:", this));
  groupLabel_ = new QLabel(this);
  groupLabel_->setObjectName("GroupLabel");
  QFont bold = groupLabel_->font();
  bold.setBold(true);
  groupLabel_->setFont(bold);
  right->addWidget(groupLabel_);
  filterList_ = new QListWidget(this);
  filterList_->setObjectName("FilterList");
  right->addWidget(filterList_, 1);
  for (const char* t :
       {"Processing order is top-bottom.", "Unchecking a filter disables it.",
        "Right-clicking at filter groups let's", "you also enable/disable filter groups"})
    right->addWidget(new QLabel(t, this));

  auto* buttons = new QVBoxLayout;
  const auto addButton = [&](const char* name, const char* text, void (TFilterSetupForm::*slot)()) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    connect(b, &QPushButton::clicked, this, slot);
    buttons->addWidget(b);
  };
  addButton("MoveUpButton", "Move &up    ", &TFilterSetupForm::MoveUpButtonClick);
  addButton("MoveDownButton", "Move &down", &TFilterSetupForm::MoveDownButtonClick);
  addButton("EnableButton", "&Enable", &TFilterSetupForm::EnableButtonClick);
  addButton("DisableButton", "D&isable", &TFilterSetupForm::DisableButtonClick);
  addButton("SetupButton", "&Setup", &TFilterSetupForm::SetupButtonClick);
  addButton("HelpButton", "&Help", &TFilterSetupForm::HelpButtonClick);
  buttons->addStretch(1);
  addButton("CloseButton", "&Close", &TFilterSetupForm::CloseButtonClick);

  auto* main = new QHBoxLayout(this);
  main->addWidget(scroll_, 1);
  main->addLayout(right);
  main->addLayout(buttons);
  setFixedHeight(kWindowHeight);

  // itemChanged fires for user check clicks and also while FillFilterList sets each new item's
  // check state; filling_ tells the two apart.
  connect(filterList_, &QListWidget::itemChanged, this, &TFilterSetupForm::FilterListItemChanged);
  connect(filterList_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem*) { SetupButtonClick(); });
}

// Fixed panels come first, then port panels in creation order, collected anew on each call.
std::vector<TGroupPanel*> TFilterSetupForm::Panels() const {
  std::vector<TGroupPanel*> all{internalPanel_, prePanel_, postPanel_};
  all.insert(all.end(), portPanels_.begin(), portPanels_.end());
  return all;
}

// A linear search over Panels() that gives null for a null group or for a group no panel holds.
TGroupPanel* TFilterSetupForm::PanelOf(const TFilters* group) const {
  if (!group) return nullptr;
  for (TGroupPanel* p : Panels())
    if (p->Group() == group) return p;
  return nullptr;
}

// Port panels are recreated from scratch on each call, and deleting a panel also drops its
// connections.
void TFilterSetupForm::BuildPortPanels() {
  for (TGroupPanel* p : portPanels_) delete p;
  portPanels_.clear();
  const int n = groups_.PortGroupCount();
  int canvasWidth = kCanvasWidth;
  if (n > 0) {
    const int w = prePanel_->width();
    const int d = w + 6;
    const int preLeft = prePanel_->x();
    // Centres the row of port panels under PreFilters, d apart. With PreFilters at 290 and d =
    // 136, one panel sits at 290. Three panels start at 290 - 136 = 154, so the middle one is at
    // 290. Two panels start at 290 - 68 = 222, so their centres lie 68 either side of the
    // PreFilters centre.
    int left = n == 1 ? preLeft : n % 2 ? preLeft - d * (n / 2) : preLeft - d / 2 - d * (n / 2 - 1);
    // Keeps the row clear of the Internal panel: four groups would start at 86, which is raised to
    // 16 + 130 = 146, so the row is no longer centred.
    left = std::max(left, internalPanel_->x() + internalPanel_->width());
    const int top = postPanel_->y() + (prePanel_->y() - postPanel_->y()) / 2;
    for (int i = 0; i < n; ++i) {
      TFilters* group = groups_.PortGroups[static_cast<size_t>(i)];
      // Captioned with the group's own port number, so a gap in the numbers
      // never shows one port's filters under another's name.
      const int port = TFiltersGrp::PortNumberOfName(group->Name);
      auto* p = new TGroupPanel(QString("PORTPANEL%1").arg(i), QString("Port%1 Filters").arg(port),
                                diagram_);
      p->setGeometry(left, top, w, prePanel_->height());
      p->Attach(group);
      connect(p, &TGroupPanel::Clicked, this, &TFilterSetupForm::GroupPanelClick);
      connect(p, &TGroupPanel::MenuRequested, this, &TFilterSetupForm::ShowGroupMenu);
      // Children added after their parent is visible stay hidden until shown.
      p->show();
      portPanels_.push_back(p);
      left += w + 6;
    }
    // The canvas grows to the end of the row plus 10 pixels: four panels from 146 give 146 + 4 ×
    // 136 + 10 = 700. Fewer groups later shrink it back to the base width.
    canvasWidth = std::max(canvasWidth, left + 10);
  }
  diagram_->resize(canvasWidth, kCanvasHeight);
  diagram_->update();
}

// The order matters: port panels and attachments must exist before GroupPanelClick reads
// postPanel_'s group, so the window opens with PostFilters selected.
void TFilterSetupForm::ShowSetup() {
  selected_ = nullptr;
  filterList_->clear();
  BuildPortPanels();
  internalPanel_->Attach(groups_.Internal);
  prePanel_->Attach(groups_.PreFilters);
  postPanel_->Attach(groups_.PostFilters);
  GroupPanelClick(postPanel_);
  show();
  raise();
  activateWindow();
  isOpen_ = true;
}

void TFilterSetupForm::showEvent(QShowEvent* event) {
  // Centres the window on its screen each time it is shown.
  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  QWidget::showEvent(event);
}

void TFilterSetupForm::closeEvent(QCloseEvent* event) {
  isOpen_ = false;
  QWidget::closeEvent(event);
}

// An unattached panel gives a null selected_, which leaves the label and the list empty.
void TFilterSetupForm::GroupPanelClick(TGroupPanel* panel) {
  selected_ = panel->Group();
  for (TGroupPanel* p : Panels()) p->SetSelected(p == panel);
  groupLabel_->setText(selected_ ? FromLine(selected_->Name) : QString());
  FillFilterList(0);
}

void TFilterSetupForm::FillFilterList(int selectRow) {
  // filling_ stays true while items are created and checked, so the itemChanged signals this
  // raises are not copied into the filters.
  filling_ = true;
  filterList_->clear();
  if (selected_) {
    for (int i = 0; i < selected_->Count(); ++i) {
      const TFilter* f = selected_->Items(i);
      auto* item = new QListWidgetItem(FromLine(f->DisplayName()), filterList_);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      item->setCheckState(f->Enabled ? Qt::Checked : Qt::Unchecked);
      QFont font = item->font();
      font.setBold(f->HasSettings());
      item->setFont(font);
    }
    // An out-of-range row, such as -1 from RefreshFilterList with nothing current, leaves no row
    // current.
    if (selectRow >= 0 && selectRow < filterList_->count()) filterList_->setCurrentRow(selectRow);
  }
  filling_ = false;
}

void TFilterSetupForm::RefreshFilterList() {
  // Keeps the current row across the refill; a closed window waits for the next ShowSetup to
  // refill it.
  if (isOpen_) FillFilterList(filterList_->currentRow());
}

void TFilterSetupForm::FilterListItemChanged(QListWidgetItem*) {
  // Copies every row's check state into its filter, not only the changed item's, bounded by both
  // counts.
  if (filling_ || !selected_) return;
  for (int i = 0; i < filterList_->count() && i < selected_->Count(); ++i)
    selected_->Items(i)->Enabled = filterList_->item(i)->checkState() == Qt::Checked;
}

void TFilterSetupForm::MoveSelected(int delta) {
  const int row = filterList_->currentRow();
  const int to = row + delta;
  // Nothing moves without a group or a current row, or past either end: row 0 with delta -1 gives
  // -1 and returns.
  if (!selected_ || row < 0 || to < 0 || to >= selected_->Count()) return;
  selected_->Exchange(row, to);
  // Refilling at the new row keeps the moved filter current, so repeated clicks keep moving it.
  FillFilterList(to);
}

void TFilterSetupForm::MoveUpButtonClick() {
  MoveSelected(-1);
}
void TFilterSetupForm::MoveDownButtonClick() {
  MoveSelected(+1);
}

void TFilterSetupForm::SetSelectedEnabled(bool enable) {
  QListWidgetItem* item = filterList_->currentItem();
  if (!item || !selected_) return;
  // The check change can also raise itemChanged, which FilterListItemChanged handles; the direct
  // write below sets the filter either way.
  item->setCheckState(enable ? Qt::Checked : Qt::Unchecked);
  const int row = filterList_->row(item);
  if (row < selected_->Count()) selected_->Items(row)->Enabled = enable;
}

void TFilterSetupForm::EnableButtonClick() {
  SetSelectedEnabled(true);
}
void TFilterSetupForm::DisableButtonClick() {
  SetSelectedEnabled(false);
}

void TFilterSetupForm::SetupButtonClick() {
  const int row = filterList_->currentRow();
  if (selected_ && row >= 0 && row < selected_->Count()) selected_->Items(row)->Edit();
}

void TFilterSetupForm::HelpButtonClick() {
  const std::string text =
      "Filters modify incoming lines before they are stored on harddisk and displayed.\n"
      "Filters are organized in groups (on the left). Please select a group \n"
      "and then a filter belonging to the group. Doubleclick to edit.";
  if (services_.Messages)
    services_.Messages->Show(TMsgKind::Information, "Filter setup", text, MsgOk);
  else
    WriteMessageToStderr("Filter setup", text);
}

void TFilterSetupForm::CloseButtonClick() {
  // The window closes even without a SaveConfig, and closeEvent then clears isOpen_.
  if (services_.SaveConfig) services_.SaveConfig();
  close();
}

// Sets the group's own Enabled flag, not its filters' flags, then recolours the caption.
void TFilterSetupForm::GroupEnableClick(TGroupPanel* panel, bool enable) {
  if (!panel || !panel->Group()) return;
  panel->Group()->Enabled = enable;
  panel->ColourCaption();
}

void TFilterSetupForm::ShowGroupMenu(TGroupPanel* panel, const QPoint& globalPos) {
  QMenu menu(this);
  QAction* enable = menu.addAction("Enable");
  QAction* disable = menu.addAction("Disable");
  enable->setEnabled(panel->Group() != nullptr);
  disable->setEnabled(panel->Group() != nullptr);
  // exec blocks until the menu closes and returns null when it is dismissed, so neither branch
  // runs.
  QAction* chosen = menu.exec(globalPos);
  if (chosen == enable) GroupEnableClick(panel, true);
  if (chosen == disable) GroupEnableClick(panel, false);
}

}  // namespace quorin
