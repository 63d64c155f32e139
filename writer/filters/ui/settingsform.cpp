#include "writer/filters/ui/settingsform.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

namespace quorin {

TFilterSettingsForm::TFilterSettingsForm(TFilter& filter, QWidget* parent)
    : QWidget(parent, Qt::Window), filter_(filter) {}

void TFilterSettingsForm::ShowWindow() {
  const bool first = !filled_;
  if (first || RefillOnEdit()) FillControls();
  filled_ = true;
  if (first && centred_) MoveToScreenCentre();
  show();
  raise();
  activateWindow();
}

void TFilterSettingsForm::MoveToScreenCentre() {
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect area = s->availableGeometry();
  // Its own size, as far as the screen has room (Qt's default first size
  // stops at two thirds of the screen).
  resize(sizeHint().expandedTo(minimumSizeHint()).boundedTo(area.size()));
  // A window larger than the screen keeps its top left corner on it.
  move(std::max(area.left(), area.center().x() - width() / 2),
       std::max(area.top(), area.center().y() - height() / 2));
}

void TFilterSettingsForm::DisposeLater() {
  hide();
  deleteLater();
}

void TFilterSettingsForm::OkButtonClick() {
  if (!ControlsValid()) return;
  CopyToObject();
  filter_.CommitEdit();
  filter_.ReleaseWindow();
}

void TFilterSettingsForm::ApplyButtonClick() {
  if (!ControlsValid()) return;
  CopyToObject();
}

void TFilterSettingsForm::CancelButtonClick() {
  filter_.CancelEdit();
  filter_.ReleaseWindow();
}

void TFilterSettingsForm::AddButtons(QBoxLayout* layout, bool withApply) {
  auto* ok = new QPushButton(tr("&Ok"), this);
  ok->setObjectName("OkButton");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &TFilterSettingsForm::OkButtonClick);
  layout->addWidget(ok);
  if (withApply) {
    auto* apply = new QPushButton(tr("&Apply"), this);
    apply->setObjectName("ApplyButton");
    connect(apply, &QPushButton::clicked, this, &TFilterSettingsForm::ApplyButtonClick);
    layout->addWidget(apply);
  }
  auto* cancel = new QPushButton(tr("&Cancel"), this);
  cancel->setObjectName("CancelButton");
  connect(cancel, &QPushButton::clicked, this, &TFilterSettingsForm::CancelButtonClick);
  layout->addWidget(cancel);
}

void TFilterSettingsForm::closeEvent(QCloseEvent* event) {
  // The edit stays open: the snapshot is kept and the next Edit shows us again.
  event->ignore();
  hide();
}

}  // namespace quorin
