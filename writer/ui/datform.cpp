#include "writer/ui/datform.h"

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "common/convert.h"
#include "common/files.h"
#include "common/text.h"
#include "common/utils.h"
#include "platform/messagebox.h"
#include "store/datresizer.h"
#include "store/quorin.h"

namespace quorin {
namespace {

constexpr const char* kCaption = "Quorin data file configuration";

QString Q(const std::string& s) {
  return QString::fromStdString(Cp1252ToUtf8(s));
}

std::string SizeText(int64_t bytes) {
  std::string text;
  ByteSizeText(text, bytes);
  return text;
}

}  // namespace

TDatForm::TDatForm(TDatFormServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)) {
  setWindowTitle(QString::fromLatin1(kCaption));
  RecordCountEdit = new QLineEdit(QStringLiteral("0"), this);
  RecordCountEdit->setObjectName(QStringLiteral("RecordCountEdit"));
  // Room for any 64-bit number; the error text quoting it stays short
  // enough to wrap.
  RecordCountEdit->setMaxLength(20);
  LineLengthEdit = new QSpinBox(this);
  LineLengthEdit->setObjectName(QStringLiteral("LineLengthEdit"));
  LineLengthEdit->setRange(1, 255);
  LineLengthEdit->setValue(1);
  ChannelNameEdit = new QLineEdit(this);
  ChannelNameEdit->setObjectName(QStringLiteral("ChannelNameEdit"));
  ReqLabel = new QLabel(this);
  AvailLabel = new QLabel(this);
  for (QLabel* l : {ReqLabel, AvailLabel}) {
    l->setAutoFillBackground(true);
    l->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("9,999.99 GB free on ")) * 2);
  }
  ReqLabel->setWordWrap(true);
  AvailLabel->setWordWrap(true);
  NotSpaceLabel = new QLabel(QStringLiteral("There is not enough space"), this);
  NotSpaceLabel->setStyleSheet(QStringLiteral("color: red"));
  NotSpaceLabel->hide();
  ProgressBar = new QProgressBar(this);
  ProgressBar->setRange(0, 1000);
  ProgressBar->hide();
  OKButton = new QPushButton(QStringLiteral("&Ok"), this);
  CancelButton = new QPushButton(QStringLiteral("&Cancel"), this);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Number of lines in data file:"), RecordCountEdit);
  form->addRow(QStringLiteral("Number of characters per line:"), LineLengthEdit);
  form->addRow(QStringLiteral("Channel name:"), ChannelNameEdit);
  form->addRow(QStringLiteral("Required space:"), ReqLabel);
  form->addRow(QStringLiteral("Available space:"), AvailLabel);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(NotSpaceLabel);
  buttons->addStretch();
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(ProgressBar);
  layout->addLayout(buttons);
  // The dialog is always as large as its contents: a wrapped error text
  // shows whole, and the room of a hidden progress bar or a shorter text
  // goes again.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(RecordCountEdit, &QLineEdit::textChanged, this, &TDatForm::FileSizeChange);
  connect(LineLengthEdit, &QSpinBox::valueChanged, this, &TDatForm::FileSizeChange);
  connect(OKButton, &QPushButton::clicked, this, &TDatForm::OKButtonClick);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

bool TDatForm::Execute(bool createMode) {
  TQuorin* store = services_.Store ? services_.Store() : nullptr;
  if (!store) return false;
  CreateMode = createMode;
  Updating = true;
  RecordCountEdit->setText(QString::number(store->RecordCount()));
  LineLengthEdit->setValue(std::clamp(store->TextLength(), 1, 255));
  ChannelNameEdit->setText(Q(store->ChannelName()));
  Updating = false;
  ProgressBar->hide();
  FileSizeChange();
  return exec() == QDialog::Accepted && CreateMode;
}

bool TDatForm::Recompute(std::string& errorText) {
  bool ok = true;
  const std::string text = Utf8ToCp1252(RecordCountEdit->text().toStdString());
  NewCount = 0;
  StrToInt64DefMsg(Trim(text), "Number of lines", NewCount, false, 0, ok, errorText);
  if (ok && Trim(text).empty()) {
    ok = false;
    errorText = "Error converting '" + text + "' to Number of lines";
  }
  NewTextLength = LineLengthEdit->value();
  NewChannelName = Utf8ToCp1252(ChannelNameEdit->text().toStdString());
  NewRecordSize = NewTextLength + kRecOverhead;
  // Counts beyond what a store holds are refused below, before they could
  // overflow the size.
  NewFileSize = ok && NewCount > 0 && NewCount <= kMaxRecordCount
                    ? TQuorin::CalcFileSize(NewRecordSize, NewCount)
                    : 0;
  TQuorin* store = services_.Store ? services_.Store() : nullptr;
  const std::string dir = store ? store->BaseDir() : std::string(".");
  freeKnown_ = services_.FreeSpace && services_.FreeSpace(dir, freeBytes_);
  if (!ok) {
    ReqLabel->setText(Q(errorText));
    return false;
  }
  ReqLabel->setText(Q(SizeText(NewFileSize)));
  AvailLabel->setText(freeKnown_ ? Q(SizeText(freeBytes_) + " free on " + dir)
                                 : QStringLiteral("unknown"));
  const bool enough = !freeKnown_ || freeBytes_ > NewFileSize;
  const QColor back = enough ? palette().color(QPalette::Button) : QColor(Qt::red);
  for (QLabel* l : {ReqLabel, AvailLabel}) {
    QPalette p = l->palette();
    p.setColor(QPalette::Window, back);
    l->setPalette(p);
  }
  NotSpaceLabel->setVisible(!enough);
  return true;
}

void TDatForm::FileSizeChange() {
  if (Updating) return;
  std::string ignored;
  Recompute(ignored);
}

void TDatForm::Message(TMsgKind kind, const std::string& text) {
  if (services_.Messages) services_.Messages->Show(kind, kCaption, text, MsgOk);
}

bool TDatForm::CheckSizes(const std::string& errorText) {
  if (!errorText.empty()) {
    Message(TMsgKind::Error, errorText);
    return false;
  }
  if (NewCount <= 0) {
    Message(TMsgKind::Error, "DAT file must be bigger.");
    return false;
  }
  if (NewCount > kMaxRecordCount) {
    Message(TMsgKind::Error,
            "A data file holds at most " + std::to_string(kMaxRecordCount) + " lines.");
    return false;
  }
  if (freeKnown_ && freeBytes_ <= NewFileSize) {
    Message(TMsgKind::Error, "There is not enough space to create DAT file!");
    return false;
  }
  return true;
}

void TDatForm::OKButtonClick() {
  TQuorin* store = services_.Store ? services_.Store() : nullptr;
  if (!store) return;
  std::string errorText;
  Recompute(errorText);
  // A character the code page lacks would be saved as "?".
  const bool nameOk = FitsCp1252(ChannelNameEdit->text().toStdString());
  if (!nameOk) Message(TMsgKind::Error, NotStorableText("The channel name"));
  const bool sizesOk = nameOk && CheckSizes(errorText);
  if (!CreateMode) {
    if (sizesOk) Resize(*store);
    // Resize mode closes after every OK, as its messages said what happened.
    accept();
    return;
  }
  if (!sizesOk) return;
  const std::string path = store->DatFileName();
  if (FileExists(path)) {
    Message(TMsgKind::Warning, path +
                                   " already exists! This file should be backed up, deleted or "
                                   "renamed before creating a new one.");
    return;
  }
  if (::access(store->BaseDir().c_str(), W_OK) != 0 && FileExists(store->BaseDir())) {
    Message(TMsgKind::Error, "Unable to create DAT file!");
    return;
  }
  const std::string question =
      "Are you sure you want to create a data file called:" + std::string(CRLF) + path +
      std::string(CRLF) + "with a file size of " + SizeText(NewFileSize) + " ?";
  if (services_.Messages->Show(TMsgKind::Confirmation, "Confirm selection", question,
                               MsgYes | MsgNo) != MsgYes)
    return;
  store->SetRecordCount(NewCount);
  store->SetTextLength(NewTextLength);
  store->SetChannelName(NewChannelName);
  store->UpdateRecordSize();
  store->CalcFileSize();
  accept();
}

void TDatForm::Resize(TQuorin& store) {
  const bool nameChanged = UpperCase(NewChannelName) != UpperCase(store.ChannelName());
  auto takeName = [&] {
    if (!nameChanged) return;
    store.SetChannelName(NewChannelName);
    if (services_.SaveConfig) services_.SaveConfig();
  };
  if (NewCount == store.RecordCount() && NewRecordSize == store.RecordSize()) {
    takeName();
    return;
  }
  TDatResizer resizer(services_.Files ? *services_.Files : DefaultFileSystem());
  store.SetOffline(true);
  resizer.SetFrom(store, NewCount, NewTextLength);
  // The copy runs beside the user-interface thread, which keeps taking
  // lines into the store's offline queue and shows the progress.
  std::atomic<bool> done{false};
  bool result = false;
  bool ended = false;
  std::thread worker;
  const auto startCopy = [&] {
    // A new store's creation fill writes the data file on a thread of its
    // own: the copy starts once it ended, or it would miss its records.
    if (ended || worker.joinable() || store.FillRunning()) return;
    store.WaitForFill();
    worker = std::thread([&] {
      result = resizer.Run();
      done = true;
    });
  };
  QEventLoop loop;
  QTimer poll;
  // The copy waited for (a copy not begun is given up), the store takes the
  // file and the lines that waited go in: at the end of the run, or at once
  // when the writer ends meanwhile, before it saves and closes the store.
  const auto finish = [&] {
    if (ended) return;
    ended = true;
    poll.stop();
    loop.quit();
    if (worker.joinable()) {
      worker.join();
    } else {
      result = false;
      resizer.ErrorText = "The writer ended before the copy began";
    }
    ProgressBar->hide();
    OKButton->setEnabled(true);
    CancelButton->setEnabled(true);
    std::string errorText;
    if (result && !store.ReopenDatFile(errorText)) {
      result = false;
      resizer.ErrorText = errorText;
    }
    // The lines that waited go in before a box can wait for the user.
    store.SetOffline(false);
    if (result) takeName();
  };
  bool writerEnding = false;
  endResize_ = [&] {
    writerEnding = true;
    finish();
  };
  startCopy();
  ProgressBar->setValue(0);
  ProgressBar->show();
  OKButton->setEnabled(false);
  CancelButton->setEnabled(false);
  poll.setInterval(50);
  connect(&poll, &QTimer::timeout, &loop, [&] {
    startCopy();
    const int64_t total = std::max<int64_t>(1, resizer.Total());
    ProgressBar->setValue(static_cast<int>(resizer.Progress() * 1000 / total));
    if (done) loop.quit();
  });
  poll.start();
  if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  finish();
  endResize_ = nullptr;
  if (!result && services_.LogError) services_.LogError(resizer.ErrorText);
  if (writerEnding) return;
  if (result)
    Message(TMsgKind::Information, "Resizing was executed successfully");
  else  // with the reason, which the user can often mend (room on the disk)
    Message(TMsgKind::Warning,
            "Resizing could not be done." +
                (resizer.ErrorText.empty() ? "" : std::string(CRLF) + resizer.ErrorText));
}

void TDatForm::EndResizeNow() {
  if (endResize_) endResize_();
}

}  // namespace quorin
