/*
 * Builds two Qt windows: a log window that redraws the tail of an HTTP trace on a timer and can
 * clear it, and the HTTP Post job's settings form. The settings form copies between the job's
 * fields and its controls. Text moves between the job and Qt through a Cp1252/UTF-8 conversion in
 * both directions. The settings form relies on TFilterSettingsForm to call FillControls and
 * CopyToObject and to handle its Ok, Apply and Cancel buttons. PlugHttpPostWindow puts the form
 * into the registry entry for "TPJHTTPPost".
 */
#include "writer/actions/http/ui/httpforms.h"

#include <QBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "common/text.h"
#include "common/ui/linepaint.h"
#include "writer/actions/http/httppostjob.h"
#include "writer/filters/filterarr.h"
#include "writer/filters/ui/settingsform.h"

namespace quorin {
namespace {

// At 250 ms, new trace lines appear within a quarter of a second while the log window is visible.
constexpr int kRepaintMs = 250;

// The job's strings are Cp1252, so every read from the job converts up to UTF-8 and every write
// converts back. For example, the UTF-8 bytes of "ä" become the single byte E4.
QString FromText(const std::string& text) {
  return QString::fromStdString(Cp1252ToUtf8(text));
}
std::string ToText(const QString& text) {
  return Utf8ToCp1252(text.toStdString());
}

}  // namespace

class THttpDebugForm::PaintBox : public QWidget {
 public:
  explicit PaintBox(THttpDebugForm& form) : QWidget(&form), form_(form) {
    // paintEvent fills the whole rect, so Qt can skip erasing the background before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(300, 150);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter canvas(this);
    canvas.fillRect(rect(), Qt::white);
    canvas.setPen(Qt::black);
    // The row count is clamped at 0 before the cast to size_t, because a negative int would wrap
    // to a huge count.
    const size_t rows = static_cast<size_t>(std::max(0, form_.painter_.Rows(height())));
    // Only as many lines as fit in the height are taken, all from the end of the trace, so the
    // newest lines stay visible.
    form_.painter_.Paint(canvas, *this, form_.trace_.Tail(rows));
  }

 private:
  THttpDebugForm& form_;
};

THttpDebugForm::THttpDebugForm(THttpTrace& trace, QWidget* parent)
    : QWidget(parent, Qt::Window), trace_(trace), painter_(ListFont()) {
  setWindowTitle(QStringLiteral("Http post log"));
  auto* layout = new QVBoxLayout(this);
  box_ = new PaintBox(*this);
  layout->addWidget(box_, 1);
  ClearButton = new QPushButton(QStringLiteral("Clear log"), this);
  ClearButton->setObjectName("ClearButton");
  layout->addWidget(ClearButton, 0, Qt::AlignLeft);
  resize(700, 450);
  // Clearing redraws at once instead of waiting up to one timer interval.
  connect(ClearButton, &QPushButton::clicked, this, [this] {
    trace_.Clear();
    box_->update();
  });
  RepaintTimer = new QTimer(this);
  RepaintTimer->setInterval(kRepaintMs);
  // A hidden window skips the update, so the timer costs no painting while the log is closed.
  connect(RepaintTimer, &QTimer::timeout, this, [this] {
    if (isVisible()) box_->update();
  });
  RepaintTimer->start();
}

namespace {

class THTTPPostForm : public TFilterSettingsForm {
 public:
  explicit THTTPPostForm(TPJHTTPPost& job) : TFilterSettingsForm(job), job_(job) {
    setWindowTitle(QStringLiteral("HTTP Post"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("URL: (e.g. http://www.example.com/cgi-bin/report.pl)"), this));
    url_ = AddEdit(layout, "UrlEdit");
    layout->addWidget(new QLabel(QStringLiteral("User name:"), this));
    user_ = AddEdit(layout, "UserEdit");
    layout->addWidget(new QLabel(QStringLiteral("Password:"), this));
    password_ = AddEdit(layout, "PasswordEdit");
    auto* method = new QGroupBox(QStringLiteral("Http method"), this);
    auto* methodLayout = new QHBoxLayout(method);
    post_ = new QRadioButton(QStringLiteral("Post"), method);
    post_->setObjectName("PostRadio");
    get_ = new QRadioButton(QStringLiteral("Get"), method);
    get_->setObjectName("GetRadio");
    methodLayout->addWidget(post_);
    methodLayout->addWidget(get_);
    layout->addWidget(method);
    layout->addWidget(
        new QLabel(QStringLiteral("Variables (syntax: variablename=value) on each line:"), this));
    variables_ = new QPlainTextEdit(this);
    variables_->setObjectName("VariablesMemo");
    layout->addWidget(variables_, 1);
    auto* buttons = new QHBoxLayout;
    AddButton(buttons, "&Ok", "OkButton", &TFilterSettingsForm::OkButtonClick);
    AddButton(buttons, "&Apply", "ApplyButton", &TFilterSettingsForm::ApplyButtonClick);
    AddButton(buttons, "&Cancel", "CancelButton", &TFilterSettingsForm::CancelButtonClick);
    layout->addLayout(buttons);
  }

 protected:
  bool RefillOnEdit() const override { return true; }
  // The method radio is chosen by comparing the upper-cased text with "GET", so "get" selects Get
  // and any other text, including empty, selects Post.
  void FillControls() override {
    url_->setText(FromText(job_.Url));
    user_->setText(FromText(job_.Username));
    password_->setText(FromText(job_.Password));
    QString memo;
    // Each variable ends with a newline, so a and b give "a=1\nb=2\n" in the memo.
    for (const std::string& v : job_.Variables) memo += FromText(v) + '\n';
    variables_->setPlainText(memo);
    (UpperCase(job_.HttpMethod) == "GET" ? get_ : post_)->setChecked(true);
  }
  void CopyToObject() override {
    job_.Url = ToText(url_->text());
    job_.Username = ToText(user_->text());
    job_.Password = ToText(password_->text());
    // The method is always written back as "Get" or "Post", whatever case the job held before.
    job_.HttpMethod = get_->isChecked() ? "Get" : "Post";
    job_.Variables.clear();
    // Splitting at '\n' leaves an empty piece after a final newline; skipping empty pieces drops
    // it along with blank lines. For example, "x=ä\n\n\ny=2" gives two variables.
    for (const QString& line : variables_->toPlainText().split('\n'))
      if (!line.isEmpty()) job_.Variables.push_back(ToText(line));
  }

 private:
  QLineEdit* AddEdit(QBoxLayout* layout, const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    layout->addWidget(edit);
    return edit;
  }
  // The slot is a member of the base form, so all three buttons are handled by
  // TFilterSettingsForm's own Ok, Apply and Cancel logic.
  void AddButton(QBoxLayout* layout, const char* text, const char* name,
                 void (TFilterSettingsForm::*slot)()) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(name);
    connect(b, &QPushButton::clicked, this, slot);
    layout->addWidget(b);
  }

  TPJHTTPPost& job_;
  QLineEdit* url_;
  QLineEdit* user_;
  QLineEdit* password_;
  QRadioButton* post_;
  QRadioButton* get_;
  QPlainTextEdit* variables_;
};

}  // namespace

bool PlugHttpPostWindow(TFilterRegistry& registry, std::string& errorText) {
  // The result and errorText come straight from the registry; errorText explains a false result.
  return registry.PlugFilterWindow("TPJHTTPPost", FilterWindowOf<THTTPPostForm, TPJHTTPPost>(),
                                   errorText);
}

}  // namespace quorin
