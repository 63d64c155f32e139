/*
 * Builds the repeat-rate dialog: a horizontal slider from 1 to 1000 with Fast and Slow labels
 * under its ends and a Close button, kept above other windows. Each change of the slider's value,
 * whether made by the user or through SetInterval, reaches OnIntervalChanged when it is set, and
 * Interval reads the slider back.
 */
#include "reader/ui/updownoptform.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

namespace quorin {

TUpDownOptForm::TUpDownOptForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Up / Down / PgUp / PgDown repeat rate"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QGridLayout(this);
  trackBar_ = new QSlider(Qt::Horizontal, this);
  // The range also clamps SetInterval, so 0 becomes 1 and 5000 becomes 1000.
  trackBar_->setRange(1, 1000);
  trackBar_->setSingleStep(3);
  trackBar_->setTickInterval(50);
  trackBar_->setTickPosition(QSlider::TicksBelow);
  layout->addWidget(trackBar_, 0, 0, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("Fast"), this), 1, 0, Qt::AlignLeft);
  layout->addWidget(new QLabel(QStringLiteral("Slow"), this), 1, 1, Qt::AlignRight);
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  layout->addWidget(close, 2, 0, 1, 2, Qt::AlignCenter);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  connect(trackBar_, &QSlider::valueChanged, this, [this](int v) {
    // With no callback set, a move only changes the slider.
    if (OnIntervalChanged) OnIntervalChanged(v);
  });
}

void TUpDownOptForm::SetInterval(int ms) {
  // QSlider emits valueChanged only when the value differs, so setting the current value calls no
  // callback.
  trackBar_->setValue(ms);
}

int TUpDownOptForm::Interval() const {
  return trackBar_->value();
}

}  // namespace quorin
