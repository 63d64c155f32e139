#include "writer/ports/ui/commsetupform.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "common/text.h"
#include "platform/messagebox.h"
#include "writer/ports/portcheck.h"
#include "writer/ports/ui/seridialog.h"

namespace quorin {

namespace {

constexpr int kIconSize = 32;

// The style's icon drawn at the list's size: a style that has some of its
// icons only in a smaller size would leave them small.
QIcon LargeIcon(const QIcon& icon) {
  QPixmap pixmap = icon.pixmap(QSize(kIconSize, kIconSize));
  if (pixmap.isNull()) return icon;
  if (pixmap.width() != kIconSize || pixmap.height() != kIconSize)
    pixmap = pixmap.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return QIcon(pixmap);
}

QIcon TypeIcon(const QStyle* style, const std::string& keyword) {
  static constexpr QStyle::StandardPixmap kIcons[kPortTypeCount] = {
      QStyle::SP_DriveFDIcon,           QStyle::SP_DriveNetIcon, QStyle::SP_ComputerIcon,
      QStyle::SP_FileDialogListView,    QStyle::SP_FileIcon,     QStyle::SP_DirIcon,
      QStyle::SP_MessageBoxInformation, QStyle::SP_DriveCDIcon,  QStyle::SP_BrowserReload,
      QStyle::SP_DesktopIcon,           QStyle::SP_DriveHDIcon};
  // The keyword as stored, compared with case.
  for (int i = 0; i < kPortTypeCount; ++i)
    if (keyword == PortPages()[static_cast<std::size_t>(i)].Keyword)
      return LargeIcon(style->standardIcon(kIcons[i]));
  return {};
}

}  // namespace

TCommSetupForm::TCommSetupForm(TCommSetupServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)) {
  setObjectName("CommSetupForm");
  setWindowTitle("Communication setup");
  setAcceptDrops(true);
  auto* outer = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  outer->addLayout(top, 1);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("Ports:", this));
  ListView = new QListWidget(this);
  ListView->setObjectName("ListView");
  ListView->setIconSize(QSize(kIconSize, kIconSize));
  ListView->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView->setMinimumWidth(ListView->fontMetrics().horizontalAdvance("TCPSERVER") + 80);
  ListView->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  left->addWidget(ListView, 1);
  top->addLayout(left);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel("Details:", this));
  DockPanel = new QWidget(this);
  DockPanel->setObjectName("DockPanel");
  right->addWidget(DockPanel, 1);
  top->addLayout(right, 1);

  auto* buttons = new QHBoxLayout;
  AddButton = new QPushButton("&Add", this);
  AddButton->setObjectName("AddButton");
  DeleteButton = new QPushButton("&Delete", this);
  DeleteButton->setObjectName("DeleteButton");
  OkButton = new QPushButton("&Ok", this);
  OkButton->setObjectName("OkButton");
  OkButton->setDefault(true);
  CancelButton = new QPushButton("&Cancel", this);
  CancelButton->setObjectName("CancelButton");
  buttons->addWidget(AddButton);
  buttons->addWidget(DeleteButton);
  buttons->addStretch(1);
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);
  outer->addLayout(buttons);

  if (services_.Details) services_.Details->DockInto(DockPanel);
  connect(AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(); });
  connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteButtonClick(); });
  connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(ListView, &QListWidget::currentRowChanged, this,
          [this](int row) { SelectionMoved(row); });
  connect(this, &QDialog::finished, this, [this](int r) { Finish(r == QDialog::Accepted); });
}

TCommSetupForm::~TCommSetupForm() {
  if (services_.Details) services_.Details->OnInterfaceSelect = nullptr;
}

bool TCommSetupForm::Execute() {
  Begin();
  return exec() == QDialog::Accepted;
}

void TCommSetupForm::Begin() {
  active_ = true;
  finished_ = false;
  services_.Details->OnInterfaceSelect = [this] { InterfaceChanged(); };
  busy_ = true;
  TSerIManager& manager = *services_.Manager;
  manager.BackupConfigs();
  oldCount_ = manager.Count();
  origins_.clear();
  for (int i = 1; i <= oldCount_; ++i) origins_.push_back(i);
  if (oldCount_ == 0) {
    std::string ignored;
    ChangePorts([&] {
      manager.AddDefaultSerial(ignored);
      if (manager.Count() > 0) origins_.push_back(0);
    });
  }
  held_.assign(origins_.size(), false);
  FillList();
  const int count = manager.Count();
  if (SelectedPort >= count) SelectedPort = count - 1;
  if (SelectedPort < 0 && count > 0) SelectedPort = 0;
  ShowPort(SelectedPort);
  SelectRow(SelectedPort);
  busy_ = false;
}

void TCommSetupForm::Finish(bool ok) {
  if (finished_ || !active_) return;
  finished_ = true;
  active_ = false;
  busy_ = true;
  TSerIManager& manager = *services_.Manager;
  if (ok) {
    // Queued lines go through the groups of the ports they came from, before
    // the groups and the ports' indexes move; lines of port threads wait
    // meanwhile, and the pump stands, so none is queued under an old index.
    const auto renumber = [&] {
      // The groups follow their ports before the document is written.
      if (services_.AdjustFilterGroups) services_.AdjustFilterGroups(origins_, oldCount_);
      manager.Renumber();
    };
    ChangePorts([&] {
      if (services_.RenumberPorts)
        services_.RenumberPorts(renumber);
      else
        renumber();
    });
    if (services_.SaveConfig) services_.SaveConfig();
  } else {
    std::string ignored;
    ChangePorts([&] { manager.RestoreConfigs(ignored); });
  }
  if (services_.RefreshPortOverview) services_.RefreshPortOverview();
  services_.Details->OnInterfaceSelect = nullptr;
  busy_ = false;
}

void TCommSetupForm::ChangePorts(const std::function<void()>& change) {
  if (services_.PauseDataIO) services_.PauseDataIO();
  struct Resume {
    TCommSetupForm& form;
    ~Resume() {
      form.NumberPorts();
      if (form.services_.ConnectChannels) form.services_.ConnectChannels();
      if (form.services_.ResumeDataIO) form.services_.ResumeDataIO();
    }
  } resume{*this};
  change();
}

void TCommSetupForm::NumberPorts() {
  TSerIManager& manager = *services_.Manager;
  if (!active_) {
    manager.Renumber();
    return;
  }
  // While the window is open each port keeps the number it had when it
  // opened, so its lines pass its own filter group until OK moves the
  // groups; an added port comes after all of them.
  int added = 0;
  for (int i = 0; i < manager.Count(); ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    const int number =
        at < origins_.size() && origins_[at] > 0 ? origins_[at] - 1 : oldCount_ + added++;
    manager.Channels(i)->SetSerINo(number);
  }
}

void TCommSetupForm::ShowError(const std::string& text) {
  if (services_.Messages) services_.Messages->Show(TMsgKind::Error, "Quorin", text, MsgOk);
}

bool TCommSetupForm::ApplyPort(int n) {
  TSerIManager& manager = *services_.Manager;
  if (n < 0 || n >= manager.Count()) return true;
  TConfigList config;
  services_.Details->ReadConfig(config);
  std::vector<TConfigList> others;
  TConfigList current;
  for (int i = 0; i < manager.Count(); ++i) {
    if (i == n)
      current = *manager.Configs(i);
    else
      others.push_back(*manager.Configs(i));
  }
  // Details left as they were on a port the window found change nothing, so
  // nothing is asked of them: a port kept from the file as it was (a value
  // the check would refuse) must not hold the selection, Add or OK. A port
  // added here is a copy and must pass, a clash with its original included.
  const std::size_t at = static_cast<std::size_t>(n);
  const bool found = at < origins_.size() && origins_[at] > 0;
  if (config == current && found) return true;
  std::string problem = services_.Details->UnstorableText();
  if (problem.empty()) problem = CheckPortConfig(config, others, manager.Context());
  if (!problem.empty()) {
    ShowError(problem);
    return false;
  }
  // A held port whose details pass now (the port it clashed with changed)
  // is built as it stands.
  const bool held = at < held_.size() && held_[at];
  if (config == current && !held) return true;
  std::string errorText;
  ChangePorts([&] {
    if (config == current)
      manager.RebuildChannel(n, errorText);
    else
      manager.ApplyChannelEdit(n, config, errorText);
  });
  if (at < held_.size()) held_[at] = false;
  // The details show the port as it was kept (its name made unique, say),
  // so the next apply finds them unchanged and leaves the port alone.
  ShowPort(n);
  if (!errorText.empty()) ShowError(errorText);
  return true;
}

void TCommSetupForm::ShowPort(int n) {
  TSerIManager& manager = *services_.Manager;
  if (n < 0 || n >= manager.Count()) return;
  const TConfigList config = *manager.Configs(n);
  services_.Details->LoadConfig(config);
}

void TCommSetupForm::FillList() {
  const bool wasBusy = busy_;
  busy_ = true;
  ListView->clear();
  for (int i = 0; i < services_.Manager->Count(); ++i) {
    ListView->addItem(QString());
    RefreshItem(i);
  }
  busy_ = wasBusy;
}

void TCommSetupForm::RefreshItem(int n) {
  if (n < 0 || n >= ListView->count() || n >= services_.Manager->Count()) return;
  const std::string keyword = ConfigLine(*services_.Manager->Configs(n), 1);
  QListWidgetItem* item = ListView->item(n);
  item->setText(QString::fromStdString(Cp1252ToUtf8(keyword)));
  item->setIcon(TypeIcon(style(), keyword));
}

void TCommSetupForm::SelectRow(int n) {
  const bool wasBusy = busy_;
  busy_ = true;
  ListView->setCurrentRow(n);
  busy_ = wasBusy;
}

void TCommSetupForm::SelectionMoved(int current) {
  if (!active_ || busy_ || (services_.ExitRequested && services_.ExitRequested())) return;
  if (current == SelectedPort) return;
  // Leaving a port applies its details; details that cannot be used keep
  // the selection where it was.
  if (!ApplyPort(SelectedPort)) {
    SelectRow(SelectedPort);
    return;
  }
  RefreshItem(SelectedPort);
  ShowPort(current);
  RefreshItem(current);
  SelectedPort = current;
}

void TCommSetupForm::AddButtonClick() {
  if (!active_ || !ApplyPort(SelectedPort)) return;
  busy_ = true;
  TSerIManager& manager = *services_.Manager;
  TConfigList config;
  services_.Details->ReadConfig(config);
  // The copy is checked as it will be added, beside every port there is:
  // one that would take its original's device or listening port is held
  // back, and OK or leaving it says why.
  manager.MakeUniqueName(config);
  std::vector<TConfigList> all;
  for (int i = 0; i < manager.Count(); ++i) all.push_back(*manager.Configs(i));
  const std::string problem = CheckPortConfig(config, all, manager.Context());
  const int before = manager.Count();
  std::string ignored;
  ChangePorts([&] {
    if (problem.empty())
      manager.AddChannel(config, ignored);
    else
      manager.AddChannelHeld(config, problem);
    if (manager.Count() > before) {
      origins_.push_back(0);
      held_.push_back(!problem.empty());
    }
  });
  if (manager.Count() > before) {
    SelectedPort = manager.Count() - 1;
    FillList();
    SelectRow(SelectedPort);
    ShowPort(SelectedPort);
  }
  busy_ = false;
}

void TCommSetupForm::DeleteButtonClick() {
  TSerIManager& manager = *services_.Manager;
  const int k = SelectedPort;
  if (!active_ || k < 0 || k >= manager.Count()) return;
  busy_ = true;
  ChangePorts([&] {
    manager.RemoveChannel(k);
    origins_.erase(origins_.begin() + k);
    if (static_cast<std::size_t>(k) < held_.size()) held_.erase(held_.begin() + k);
  });
  SelectedPort = std::min(k, manager.Count() - 1);
  FillList();
  ShowPort(SelectedPort);
  SelectRow(SelectedPort);
  CaptionItemsByNumber();
  busy_ = false;
}

void TCommSetupForm::CaptionItemsByNumber() {
  for (int i = 0; i < ListView->count(); ++i)
    ListView->item(i)->setText("Port" + QString::number(i + 1));
}

void TCommSetupForm::OkButtonClick() {
  if (active_ && !ApplyPort(SelectedPort)) return;
  accept();
}

void TCommSetupForm::InterfaceChanged() {
  if (!active_ || busy_) return;
  ApplyPort(SelectedPort);
  for (int i = 0; i < ListView->count(); ++i) RefreshItem(i);
}

void TCommSetupForm::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TCommSetupForm::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  services_.Details->DropPaths(paths);
  event->acceptProposedAction();
}

}  // namespace quorin
