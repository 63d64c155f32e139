/*
 * Provides two windows for search results: a dialog asking how many lines a list may hold and in
 * which order, and a window that holds the result lines in a list widget. Lines come in and go out
 * as CP-1252 strings and are converted to and from UTF-8 only for display, so Lines returns what
 * SetLines and AddLines received for any text that survives the round trip. Save to file and Load
 * from file start their file dialogs in the open channel's LIST folder, remember the folder of the
 * last successful file, and drop both remembered folders whenever channelDir_ reports another
 * channel. The Delete key removes the selected lines and updates the line count panel.
 */
#include "reader/ui/listform.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/fileio.h"
#include "common/text.h"
#include "platform/messagebox.h"
#include "reader/quorutil.h"

namespace quorin {

namespace {
// Every line shown passes through here: stored text is CP-1252, the widget needs Unicode.
QString Q(const std::string& cp1252) {
  return QString::fromStdString(Cp1252ToUtf8(cp1252));
}
QStringList Qs(const std::vector<std::string>& lines) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(lines.size()));
  for (const std::string& line : lines) list.append(Q(line));
  return list;
}
}  // namespace

TListInfoForm::TListInfoForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("How to generate List"));
  auto* layout = new QFormLayout(this);
  // Starts as the text "100"; callers read and interpret the edit's text themselves.
  LimitListEdit = new QLineEdit(QStringLiteral("100"), this);
  layout->addRow(QStringLiteral("Limit LIST result to &number of lines:"), LimitListEdit);
  NewestFirstBox = new QCheckBox(QStringLiteral("Newest first"), this);
  layout->addRow(NewestFirstBox);
  auto* buttons = new QDialogButtonBox(this);
  // Being the default button, OK is pressed by Enter from the line edit.
  QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addRow(buttons);
}

TListForm::TListForm(TMessageBoxService& messages, std::function<std::string()> channelDir,
                     QWidget* parent)
    : QWidget(parent, Qt::Window), messages_(messages), channelDir_(std::move(channelDir)) {
  // The dialogs are held as replaceable functions; these defaults are the standard Qt dialogs
  // parented to this window, returning an empty string on cancel.
  AskSaveFile = [this](const QString& start) {
    return QFileDialog::getSaveFileName(this, QString(), start);
  };
  AskLoadFile = [this](const QString& start) {
    return QFileDialog::getOpenFileName(this, QString(), start);
  };
  setWindowTitle(QStringLiteral("List of search result"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout();
  auto button = [&](const char* text) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    // Clicking a tool button leaves keyboard focus where it was, so the Delete key still works on
    // the list after a button press.
    b->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(b);
    return b;
  };
  connect(button("&Close"), &QPushButton::clicked, this, &QWidget::close);
  connect(button("&Save to file"), &QPushButton::clicked, this, &TListForm::SaveClick);
  percent_ = new QLabel(QStringLiteral("0% Finished"), this);
  lineCount_ = new QLabel(QStringLiteral("Lines:"), this);
  for (QLabel* l : {percent_, lineCount_}) {
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    bar->addWidget(l);
  }
  connect(button("Print"), &QPushButton::clicked, this, [this] {
    if (OnPrint) OnPrint();
  });
  // Both buttons run the same OnPrintSetup callback.
  for (const char* t : {"Print setup", "Choose printer"})
    connect(button(t), &QPushButton::clicked, this, [this] {
      if (OnPrintSetup) OnPrintSetup();
    });
  connect(button("Load from file"), &QPushButton::clicked, this, &TListForm::LoadClick);
  bar->addStretch(1);
  layout->addLayout(bar);
  list_ = new QListWidget(this);
  // Several lines can be selected at once, and DeleteSelected removes them all in one go.
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Every line is one line of text in one font: the view measures one item
  // for all, not each item at every layout.
  list_->setUniformItemSizes(true);
  layout->addWidget(list_, 1);
  resize(600, 400);
}

void TListForm::SetLines(const std::vector<std::string>& lines) {
  list_->clear();
  list_->addItems(Qs(lines));
}

void TListForm::AddLines(const std::vector<std::string>& lines, bool atEnd) {
  // At the end the lines keep the order given, newest first.
  if (atEnd) return list_->addItems(Qs(lines));
  // At the top they are reversed and inserted at row 0: a run's [C, B, A] (newest first) becomes
  // rows A, B, C above all existing rows.
  QStringList list = Qs(lines);
  std::reverse(list.begin(), list.end());
  list_->insertItems(0, list);
}

std::vector<std::string> TListForm::Lines() const {
  std::vector<std::string> lines;
  for (int i = 0; i < list_->count(); ++i)
    lines.push_back(Utf8ToCp1252(list_->item(i)->text().toStdString()));
  return lines;
}

int TListForm::LineCount() const {
  return list_->count();
}

void TListForm::SetProgress(int percent) {
  percent_->setText(QStringLiteral("%1% Finished").arg(percent));
}

void TListForm::ShowLineCount(bool withBlank) {
  // withBlank gives "Lines: 12" rather than "Lines:12".
  lineCount_->setText(QStringLiteral("Lines:") + (withBlank ? QStringLiteral(" ") : QString()) +
                      QString::number(list_->count()));
}

QString TListForm::PercentText() const {
  return percent_->text();
}

QString TListForm::LineCountText() const {
  return lineCount_->text();
}

bool TListForm::SaveToFile(const std::string& path, std::string& errorText) {
  std::string data;
  // The last line also gets CR LF, so n lines give n terminators and an empty list writes an empty
  // file.
  for (const std::string& line : Lines()) data += line + "\r\n";
  return WriteFileAtomic(path, data, errorText);
}

bool TListForm::LoadFromFile(const std::string& path, std::string& errorText) {
  std::string data;
  if (!ReadWholeFile(path, data, errorText)) return false;
  std::vector<std::string> lines;
  std::size_t from = 0;
  // Splits on LF: "a\r\nb\r\n" gives a and b; a final terminator adds no empty line because the
  // loop stops at the end of the data, while "a\n\nb" keeps its empty middle line. An empty file
  // gives an empty list.
  while (from < data.size()) {
    std::size_t end = data.find('\n', from);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(from, end - from);
    // Only one CR directly before the LF is dropped, so both CR LF and bare LF files load the
    // same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    from = end + 1;
  }
  SetLines(lines);
  return true;
}

std::string TListForm::EnsureListDir() {
  const std::string channel = channelDir_ ? channelDir_() : std::string();
  // No callback or no known channel gives an empty string, and the dialogs then start at their own
  // default.
  if (channel.empty()) return std::string();
  const std::string dir = channel + "LIST/";
  std::error_code ec;
  // A creation error only lands in ec; the path is returned either way.
  std::filesystem::create_directories(dir, ec);
  return dir;
}

void TListForm::FollowChannel() {
  const std::string channel = channelDir_ ? channelDir_() : std::string();
  // The same channel as last time keeps the remembered folders.
  if (channel == followedDir_) return;
  followedDir_ = channel;
  saveDir_.clear();
  loadDir_.clear();
}
std::string TListForm::DefaultFileName(TDateTime now) {
  const DateTimeParts p = DecodeDateTime(now);
  char name[32];
  // Each field is reduced modulo 100 so it prints as exactly two digits: 5 March at 14:07 gives
  // "List0503 1407.TXT".
  std::snprintf(name, sizeof name, "List%.2d%.2d %.2d%.2d.TXT", p.Day % 100, p.Month % 100,
                p.Hour % 100, p.Minute % 100);
  return name;
}

void TListForm::DeleteSelected() {
  // Deleting a QListWidgetItem removes it from its list.
  for (QListWidgetItem* item : list_->selectedItems()) delete item;
  ShowLineCount();
}

void TListForm::keyPressEvent(QKeyEvent* event) {
  // Delete removes the selection; every other key goes on to QWidget's handling.
  if (event->key() == Qt::Key_Delete) return DeleteSelected();
  QWidget::keyPressEvent(event);
}

void TListForm::SaveClick() {
  FollowChannel();
  if (saveDir_.empty()) saveDir_ = EnsureListDir();
  const QString file =
      AskSaveFile(QString::fromStdString(saveDir_ + DefaultFileName(NowDateTime())));
  if (file.isEmpty()) return;
  std::string errorText;
  // On failure the error is shown and the remembered folder stays; on success the chosen file's
  // folder becomes the start for the next save.
  if (!SaveToFile(file.toStdString(), errorText))
    messages_.Show(TMsgKind::Error, "Quorin reader", errorText, MsgOk);
  else
    saveDir_ = DirectoryOf(file.toStdString());
}

void TListForm::LoadClick() {
  FollowChannel();
  if (loadDir_.empty()) loadDir_ = EnsureListDir();
  // The same folder handling as SaveClick, but without a default file name.
  const QString file = AskLoadFile(QString::fromStdString(loadDir_));
  if (file.isEmpty()) return;
  std::string errorText;
  if (!LoadFromFile(file.toStdString(), errorText))
    messages_.Show(TMsgKind::Error, "Quorin reader", errorText, MsgOk);
  else
    loadDir_ = DirectoryOf(file.toStdString());
}

}  // namespace quorin
