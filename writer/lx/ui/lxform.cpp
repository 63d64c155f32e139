/*
 * Shows the line extraction database as "key = value" rows in a window that stays on top, and
 * builds the Replace LX job's settings window. A private PaintBox child paints yellow monospace
 * text on black and asks the form for VisibleRows. Those rows start at the vertical scroll bar's
 * value and stop after as many keys as Rows() fits, while the horizontal bar shifts the text left
 * in pixels. The constructor takes the database's OnChange so every change goes through
 * DatabaseChanged, and the destructor clears it again.
 */
#include "writer/lx/ui/lxform.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>

#include "common/ui/linepaint.h"
#include "writer/filters/filterarr.h"
#include "writer/filters/ui/settingsform.h"
#include "writer/lx/filter/lxfilter.h"

namespace quorin {
namespace {

// The scroll range only follows the key count once there are more than five keys, and the page
// step is only set when more than five rows fit; with three keys the range stays at its initial
// 0..1.
constexpr size_t kScrollFromKeys = 5;
// Rows moved per wheel notch.
constexpr int kWheelStep = 3;

QFont YellowListFont() {
  QFont f(QStringLiteral("Courier New"));
  f.setStyleHint(QFont::TypeWriter);
  f.setPixelSize(13);
  return f;
}

}  // namespace

class TLxForm::PaintBox : public QWidget {
 public:
  explicit PaintBox(TLxForm& form) : QWidget(&form), form_(form) {
    setFont(YellowListFont());
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setMinimumSize(200, 100);
  }
  // At least 1, so Rows() never divides by zero.
  int RowHeight() const {
    return std::max(1, fontMetrics().boundingRect(QStringLiteral("X")).height());
  }

 protected:
  // Row r has its baseline at r * rowHeight + ascent, and x is the negated horizontal value, so at
  // value 100 the text starts 100 pixels left of the box; the 0..1000 range caps that shift.
  void paintEvent(QPaintEvent*) override {
    QPainter canvas(this);
    canvas.setPen(Qt::yellow);
    canvas.setFont(font());
    const int rowHeight = RowHeight();
    const int ascent = fontMetrics().ascent();
    const std::vector<std::string> rows = form_.VisibleRows();
    for (size_t r = 0; r < rows.size(); ++r)
      canvas.drawText(-form_.HorzScrollBar->value(), static_cast<int>(r) * rowHeight + ascent,
                      LineToQString(rows[r]));
  }

 private:
  TLxForm& form_;
};

TLxForm::TLxForm(TLXDatabase& database, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), database_(database) {
  setWindowTitle(QStringLiteral("Line extractor"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  ClearButton = new QPushButton(QStringLiteral("Clear database"), this);
  ClearButton->setObjectName("ClearButton");
  bar->addWidget(ClearButton);
  bar->addStretch();
  layout->addLayout(bar);

  auto* middle = new QHBoxLayout;
  auto* panel = new QVBoxLayout;
  box_ = new PaintBox(*this);
  HorzScrollBar = new QScrollBar(Qt::Horizontal, this);
  HorzScrollBar->setRange(0, 1000);
  panel->addWidget(box_, 1);
  panel->addWidget(HorzScrollBar);
  middle->addLayout(panel, 1);
  VertScrollBar = new QScrollBar(Qt::Vertical, this);
  VertScrollBar->setRange(0, 1);
  middle->addWidget(VertScrollBar);
  layout->addLayout(middle, 1);
  resize(600, 400);
  if (const QScreen* s = QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - rect().center());

  // Clearing leaves the scroll bars as they were, since DatabaseChanged never lowers the maximum;
  // the repaint then finds no rows.
  connect(ClearButton, &QPushButton::clicked, this, [this] {
    database_.Clear();
    box_->update();
  });
  connect(HorzScrollBar, &QScrollBar::valueChanged, box_, [this] { box_->update(); });
  connect(VertScrollBar, &QScrollBar::valueChanged, box_, [this] { box_->update(); });
  // Cleared in the destructor, so the database never calls into a freed form.
  database_.OnChange = [this] { DatabaseChanged(); };
}

TLxForm::~TLxForm() {
  database_.OnChange = nullptr;
}

// Integer division counts whole rows only: a 250-pixel box with 16-pixel rows gives 15.
int TLxForm::Rows() const {
  return box_->height() / box_->RowHeight();
}

// Keys() and Values() are read as parallel arrays by index; a scroll value at or past Count()
// yields no rows.
std::vector<std::string> TLxForm::VisibleRows() const {
  std::vector<std::string> rows;
  const size_t first = static_cast<size_t>(std::max(0, VertScrollBar->value()));
  const size_t rowCount = static_cast<size_t>(std::max(0, Rows()));
  for (size_t i = first; i < database_.Count() && rows.size() < rowCount; ++i)
    rows.push_back(database_.Keys()[i] + " = " + database_.Values()[i]);
  return rows;
}

// The maximum is the key count itself, not the count minus a page, so the list can scroll until no
// row is left on screen.
void TLxForm::DatabaseChanged() {
  if (database_.Count() > kScrollFromKeys)
    VertScrollBar->setMaximum(static_cast<int>(database_.Count()));
  UpdatePageSize();
  box_->update();
}

// With 40 keys and 15 rows fitting, the page step becomes 15; if five or fewer fit, the old step
// stays.
void TLxForm::UpdatePageSize() {
  const int rows = std::min(Rows(), VertScrollBar->maximum());
  if (rows > static_cast<int>(kScrollFromKeys)) VertScrollBar->setPageStep(rows);
}

void TLxForm::wheelEvent(QWheelEvent* event) {
  // Towards the user (a negative angle) scrolls down the list.
  const int step = event->angleDelta().y() < 0 ? kWheelStep : -kWheelStep;
  // From 39 one notch down gives 42, clamped to 40; from 1 one notch up gives -2, clamped to 0.
  // The second min keeps the value inside a maximum that has not grown with the count yet.
  const int pos = std::clamp(VertScrollBar->value() + step, 0, static_cast<int>(database_.Count()));
  VertScrollBar->setValue(std::min(pos, VertScrollBar->maximum()));
  box_->update();
  event->accept();
}

namespace {

// The Replace LX job has nothing to set, so its window is only explanatory labels and an Ok wired
// to the base form's OkButtonClick; the object name lets tests find the button.
class TReplaceLXForm : public TFilterSettingsForm {
 public:
  explicit TReplaceLXForm(TPJReplaceLX& job) : TFilterSettingsForm(job) {
    setWindowTitle(QStringLiteral("Replace LX"));
    auto* layout = new QVBoxLayout(this);
    for (const char* text :
         {"Lines passing this filter will have all words replaced with the corresponding value",
          "from the LX database - if the word(s) exist in the LX databse.",
          "Therefore there is no configuration for this filter.",
          "The LX database is built using LX filter(s)"})
      layout->addWidget(new QLabel(QString::fromUtf8(text), this));
    auto* ok = new QPushButton(QStringLiteral("&Ok"), this);
    ok->setObjectName("OkButton");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &TFilterSettingsForm::OkButtonClick);
    layout->addWidget(ok, 0, Qt::AlignRight);
  }
};

}  // namespace

// Registers under the job's class name and passes the registry's result and errorText through.
bool PlugReplaceLXWindow(TFilterRegistry& registry, std::string& errorText) {
  return registry.PlugFilterWindow("TPJReplaceLX", FilterWindowOf<TReplaceLXForm, TPJReplaceLX>(),
                                   errorText);
}

}  // namespace quorin
