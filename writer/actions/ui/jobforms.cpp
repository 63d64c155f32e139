/*
 * Builds the settings windows of the jobs and registers them by job class name. TJobForm stacks
 * labelled controls in one vertical layout and closes it with a button row. Each concrete form's
 * constructor adds its controls, FillControls copies the job's fields into them, and CopyToObject
 * writes them back. Text passes through Q on the way in and S on the way out, so the job only ever
 * holds what Utf8ToCp1252 produces. TFileDropForm lets a dropped file name fill one chosen edit.
 * PlugJobWindows pairs each class name with a factory and stops at the first registration that
 * fails.
 */
#include "writer/actions/ui/jobforms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>

#include "common/convert.h"
#include "common/text.h"
#include "writer/actions/jobs.h"

namespace quorin {
namespace {

// Turns job text into widget text; S below is the reverse and runs on every value CopyToObject
// stores.
QString Q(const std::string& s) {
  return QString::fromStdString(Cp1252ToUtf8(s));
}

std::string S(const QString& s) {
  return Utf8ToCp1252(s.toStdString());
}

// Gives one string per memo line and drops empty ones. With trim, each line goes through Trim
// first, so a line Trim empties is dropped too; without it, a line of blanks is kept as it is.
std::vector<std::string> MemoLines(const QPlainTextEdit* memo, bool trim) {
  std::vector<std::string> lines;
  for (const QString& l : memo->toPlainText().split('\n')) {
    std::string s = S(l);
    if (trim) s = Trim(s);
    if (!s.empty()) lines.push_back(std::move(s));
  }
  return lines;
}

// Joins the job's lines with '\n'. Because MemoLines drops empty lines, a memo shown here and
// applied back loses any empty lines the job held.
void FillMemo(QPlainTextEdit* memo, const std::vector<std::string>& lines) {
  QStringList l;
  for (const std::string& s : lines) l << Q(s);
  memo->setPlainText(l.join('\n'));
}

}  // namespace

// The layout is created on the form, so every control the Add helpers stack is owned by the form
// and placed in call order.
TJobForm::TJobForm(TFilter& filter, const QString& caption)
    : TFilterSettingsForm(filter), Layout(new QVBoxLayout(this)) {
  setWindowTitle(caption);
}

// The object name gives the control a fixed handle that does not depend on its caption text.
QLineEdit* TJobForm::AddEdit(const QString& label, const char* name) {
  auto* caption = new QLabel(label, this);
  Layout->addWidget(caption);
  auto* edit = new QLineEdit(this);
  edit->setObjectName(name);
  // With its edit as buddy, an "&" in the caption marks the shortcut
  // instead of showing.
  caption->setBuddy(edit);
  Layout->addWidget(edit);
  return edit;
}

QCheckBox* TJobForm::AddCheck(const QString& label, const char* name) {
  auto* box = new QCheckBox(label, this);
  box->setObjectName(name);
  Layout->addWidget(box);
  return box;
}

QPlainTextEdit* TJobForm::AddMemo(const QString& label, const char* name) {
  Layout->addWidget(new QLabel(label, this));
  auto* memo = new QPlainTextEdit(this);
  memo->setObjectName(name);
  Layout->addWidget(memo);
  return memo;
}

void TJobForm::AddLabel(const QString& text) {
  auto* label = new QLabel(text, this);
  label->setWordWrap(true);
  Layout->addWidget(label);
}

// This must run after the last control is added, because the button row goes wherever the layout
// stands at that moment. AddButtons supplies the buttons, and this method then sets their
// captions.
void TJobForm::FinishButtons(bool withApply, bool withCancel) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  AddButtons(row, withApply);
  Layout->addLayout(row);
  // The buttons are found by object name, so this relies on AddButtons naming them OkButton,
  // ApplyButton and CancelButton. A button with another name keeps its caption, and withCancel
  // false only hides Cancel.
  for (auto* b : findChildren<QPushButton*>()) {
    if (b->objectName() == "OkButton") b->setText("&Ok");
    if (b->objectName() == "ApplyButton") b->setText("&Apply");
    if (b->objectName() == "CancelButton") {
      b->setText("&Cancel");
      b->setVisible(withCancel);
    }
  }
}

// Any drag carrying URLs is accepted here; a drag that is not accepted never reaches dropEvent.
void TFileDropForm::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TFileDropForm::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // Only the first URL is used. A URL that is not a local file gives an empty toLocalFile(), which
  // clears the edit. Without a DropTarget the drop is ignored.
  if (urls.isEmpty() || !DropTarget) return;
  DropTarget->setText(urls.first().toLocalFile());
  event->acceptProposedAction();
}

TPlayWavForm::TPlayWavForm(TPJPlayWav& job) : TFileDropForm(job, "Play Wave file"), job_(job) {
  // Without this flag the window gets no drag events, so dropping a file would do nothing.
  setAcceptDrops(true);
  file_ = AddEdit("&Play sound (WAV) file: (accepts drag and drop from file manager)", "WavFile");
  DropTarget = file_;
  auto* browse = new QPushButton("&Browse", this);
  browse->setObjectName("BrowseButton");
  Layout->addWidget(browse);
  // The dialog starts from whatever the edit holds. A cancelled dialog returns an empty name,
  // which leaves the edit unchanged.
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString name = QFileDialog::getOpenFileName(this, QString(), file_->text(),
                                                      "Sound files (.WAV) (*.WAV *.wav)");
    if (!name.isEmpty()) file_->setText(name);
  });
  FinishButtons(true);
}

void TPlayWavForm::FillControls() {
  file_->setText(Q(job_.WavFile));
}

void TPlayWavForm::CopyToObject() {
  job_.WavFile = S(file_->text());
}

TRunForm::TRunForm(TPJRun& job) : TFileDropForm(job, "Run program"), job_(job) {
  setAcceptDrops(true);
  app_ = AddEdit("Run this program: (accepts drag and drop from file manager)", "App");
  DropTarget = app_;
  params_ = AddEdit("Parameters:", "Params");
  dir_ = AddEdit("Directory:", "Dir");
  Layout->addWidget(new QLabel("Show option:", this));
  show_ = new QComboBox(this);
  show_->setObjectName("ShowOption");
  // The combo is editable, so a ShowOption that is not in the list can be shown and typed.
  // CopyToObject stores currentText as it stands.
  show_->setEditable(true);
  show_->addItems({"Hide", "Maximize", "Minimize", "Restore", "Show", "ShowDefault",
                   "ShowMaximized", "ShowMinimized", "ShowMinNoActive", "ShowNA", "ShowNoActivate",
                   "ShowNormal"});
  show_->setCurrentText("Show");
  Layout->addWidget(show_);
  ifNo_ = AddCheck("Interface no.", "ParamsIFNo");
  portNo_ = AddCheck("Port number", "ParamsPortNo");
  dateTime_ = AddCheck("Date time", "ParamsDateTime");
  blinking_ = AddCheck("Is blinking", "ParamsBlinking");
  lineText_ = AddCheck("Line text", "ParamsLineText");
  delim_ = AddEdit("Line text delimiter character(s):", "ParamsLineTextDelim");
  prefix_ = AddEdit("Line text prefix:", "ParamsLinePrefix");
  FinishButtons(true);
}

void TRunForm::FillControls() {
  app_->setText(Q(job_.App));
  params_->setText(Q(job_.Params));
  dir_->setText(Q(job_.Dir));
  // An empty ShowOption shows as "Show", so applying without changes stores "Show" in its place.
  show_->setCurrentText(job_.ShowOption.empty() ? QString("Show") : Q(job_.ShowOption));
  ifNo_->setChecked(job_.ParamsIFNo);
  portNo_->setChecked(job_.ParamsPortNo);
  dateTime_->setChecked(job_.ParamsDateTime);
  blinking_->setChecked(job_.ParamsBlinking);
  lineText_->setChecked(job_.ParamsLineText);
  delim_->setText(Q(job_.ParamsLineTextDelim));
  prefix_->setText(Q(job_.ParamsLinePrefix));
}

void TRunForm::CopyToObject() {
  job_.App = S(app_->text());
  job_.Params = S(params_->text());
  job_.Dir = S(dir_->text());
  job_.ShowOption = S(show_->currentText());
  job_.ParamsIFNo = ifNo_->isChecked();
  job_.ParamsPortNo = portNo_->isChecked();
  job_.ParamsDateTime = dateTime_->isChecked();
  job_.ParamsBlinking = blinking_->isChecked();
  job_.ParamsLineText = lineText_->isChecked();
  job_.ParamsLineTextDelim = S(delim_->text());
  job_.ParamsLinePrefix = S(prefix_->text());
}

TWriteLineForm::TWriteLineForm(TPJWriteLine& job) : TJobForm(job, "Write Line"), job_(job) {
  lines_ = AddMemo("Text to write to I/O interface:", "Lines");
  Layout->addWidget(new QLabel("I/O interface number: ", this));
  port_ = new QSpinBox(this);
  port_->setObjectName("IFNo");
  // The box counts interfaces from 1 while the job counts from 0. IFNo 4 shows as 5, and any IFNo
  // of 9999 or more shows as 9999.
  port_->setRange(1, 9999);
  Layout->addWidget(port_);
  cr_ = AddCheck("Insert CR after each line", "AddCR");
  lf_ = AddCheck("Insert LF after each line", "AddLF");
  echo_ = AddCheck("Also echo the incoming line to the I/O interface", "EchoLine");
  lx_ = AddCheck("Replace all lines with words from the LX database", "ReplaceLX");
  upper_ = AddCheck("Make lines uppercase before sending", "UpperCase");
  nmea_ = AddCheck("Add NMEA checksum before sending", "NMEAChecksum");
  FinishButtons(true);
}

void TWriteLineForm::FillControls() {
  FillMemo(lines_, job_.Lines);
  // The box holds what it can show; the job keeps its number until Apply.
  port_->setValue(job_.IFNo < port_->maximum() ? job_.IFNo + 1 : port_->maximum());
  cr_->setChecked(job_.AddCR);
  lf_->setChecked(job_.AddLF);
  echo_->setChecked(job_.EchoLine);
  lx_->setChecked(job_.ReplaceLX);
  upper_->setChecked(job_.UpperCase);
  nmea_->setChecked(job_.NMEAChecksum);
}

void TWriteLineForm::CopyToObject() {
  // Write Line trims its lines, but Insert Line below keeps leading and trailing blanks.
  job_.Lines = MemoLines(lines_, true);
  // This is the 1-based number in the box made 0-based for the job. The max keeps the result at 0
  // or above.
  job_.IFNo = std::max(0, port_->value() - 1);
  job_.AddCR = cr_->isChecked();
  job_.AddLF = lf_->isChecked();
  job_.EchoLine = echo_->isChecked();
  job_.ReplaceLX = lx_->isChecked();
  job_.UpperCase = upper_->isChecked();
  job_.NMEAChecksum = nmea_->isChecked();
}

TInsertLineForm::TInsertLineForm(TPJInsertLine& job) : TJobForm(job, "Insert Lines"), job_(job) {
  lines_ = AddMemo("Insert these lines:", "Lines");
  lx_ = AddCheck("Replace words from the LX database when inserting?", "ReplaceLX");
  FinishButtons(true);
}

void TInsertLineForm::FillControls() {
  FillMemo(lines_, job_.Lines);
  lx_->setChecked(job_.ReplaceLX);
}

void TInsertLineForm::CopyToObject() {
  job_.Lines = MemoLines(lines_, false);
  job_.ReplaceLX = lx_->isChecked();
}

TSmsSwitchForm::TSmsSwitchForm(TPJSMSSwitch& job)
    : TJobForm(job, job.On ? "SMS Enable" : "SMS Disable"), job_(job) {
  AddLabel(job.On ? "This action globally enables SMS" : "This action globally disables SMS");
  auto* row = new QHBoxLayout;
  delayed_ = new QCheckBox("Delayed with", this);
  delayed_->setObjectName("DelayEnabled");
  seconds_ = new QLineEdit(this);
  seconds_->setObjectName("DelaySeconds");
  row->addWidget(delayed_);
  row->addWidget(seconds_);
  row->addWidget(new QLabel("seconds", this));
  Layout->addLayout(row);
  // No Apply button here; changes are taken on Ok.
  FinishButtons(false);
}

void TSmsSwitchForm::FillControls() {
  delayed_->setChecked(job_.DelayEnabled);
  seconds_->setText(QString::number(job_.DelaySeconds));
}

void TSmsSwitchForm::CopyToObject() {
  job_.DelayEnabled = delayed_->isChecked();
  // Text that StrToIntDef cannot read is stored as 180.
  job_.DelaySeconds = StrToIntDef(S(seconds_->text()), 180);
}

TSayForm::TSayForm(TPJSay& job) : TJobForm(job, "Say"), job_(job) {
  say_ = AddEdit("Say this text using text to speech:", "Say");
  AddLabel("Speaking needs a separate speech installation, which this program does not use.");
  FinishButtons(true);
}

void TSayForm::FillControls() {
  say_->setText(Q(job_.Say));
}

void TSayForm::CopyToObject() {
  job_.Say = S(say_->text());
}

// The form has no controls, so only the Ok button stays: there is no Apply, and Cancel is hidden.
TJobInfoForm::TJobInfoForm(TFilter& job, const QString& caption, const QString& text)
    : TJobForm(job, caption) {
  AddLabel(text);
  FinishButtons(false, false);
}

namespace {

// The lambda keeps the two pointers, which is fine for the string literals every caller passes. It
// returns null for a filter that is not a J, so a class registered with the wrong J gets no window
// rather than the wrong one.
template <class J>
FilterWindowFactory Info(const char* caption, const char* text) {
  return [caption, text](TFilter& f) -> std::unique_ptr<TFilterWindow> {
    if (!dynamic_cast<J*>(&f)) return nullptr;
    return std::make_unique<TJobInfoForm>(f, caption, text);
  };
}

}  // namespace

bool PlugJobWindows(TFilterRegistry& registry, std::string& errorText) {
  // TPJSMSEnable and TPJSMSDisable share one factory; which caption shows comes from the job's On
  // flag.
  const std::pair<const char*, FilterWindowFactory> windows[] = {
      {"TPJPlayWav", FilterWindowOf<TPlayWavForm, TPJPlayWav>()},
      {"TPJRun", FilterWindowOf<TRunForm, TPJRun>()},
      {"TPJWriteLine", FilterWindowOf<TWriteLineForm, TPJWriteLine>()},
      {"TPJInsertLine", FilterWindowOf<TInsertLineForm, TPJInsertLine>()},
      {"TPJSMSEnable", FilterWindowOf<TSmsSwitchForm, TPJSMSSwitch>()},
      {"TPJSMSDisable", FilterWindowOf<TSmsSwitchForm, TPJSMSSwitch>()},
      {"TPJSay", FilterWindowOf<TSayForm, TPJSay>()},
      {"TPJDeleteLine",
       Info<TPJDeleteLine>("Delete line",
                           "This action deletes the line: it is neither stored nor shown, and "
                           "the actions after it receive an empty line.")},
      {"TPJPrintLine",
       Info<TPJPrintLine>("Print line", "This action prints the line on the hard copy printer.")},
      {"TPJEnableHardCopy",
       Info<TPJEnableHardCopy>("Enable hard copy",
                               "This action enables printing of lines on the hard copy printer.")},
      {"TPJDisableHardCopy",
       Info<TPJDisableHardCopy>(
           "Disable hard copy",
           "This action disables printing of lines on the hard copy printer.")},
  };
  // The loop stops at the first refusal and leaves errorText as the registry set it. Entries
  // already plugged stay registered.
  for (const auto& [className, window] : windows)
    if (!registry.PlugFilterWindow(className, window, errorText)) return false;
  return true;
}

}  // namespace quorin
