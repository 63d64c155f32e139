/*
 * Builds the debug settings dialog and passes the controls' values, gathered into a
 * TPortDebugSettings, to the apply callback given at construction. The Apply button and the change
 * signal of every edit, check box and list item all lead to ApplyToChannels, so each keystroke,
 * toggle or check reaches the ports without a separate confirm step.
 */
#include "writer/ui/debugform.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorin {

TDebugForm::TDebugForm(TApply apply, QWidget* parent) : QDialog(parent), apply_(std::move(apply)) {
  setWindowTitle(QStringLiteral("Debug settings"));
  TimeEdit = new QLineEdit(QStringLiteral("50"), this);
  EnableBox = new QCheckBox(QStringLiteral("Enable debug"), this);
  Box = new QListWidget(this);
  // The order of this list fixes the item indices that Settings reads: 0 is Character, 1 Decimal,
  // 2 Hex. Only Decimal starts checked.
  for (const char* name : {"Character", "Decimal", "Hex"}) {
    auto* item = new QListWidgetItem(QString::fromLatin1(name), Box);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(std::string_view(name) == "Decimal" ? Qt::Checked : Qt::Unchecked);
  }
  Box->setMaximumHeight(70);
  ModBusBox = new QCheckBox(QStringLiteral("Modbus mode"), this);
  PDModeBox = new QCheckBox(QStringLiteral("ParDatMode"), this);
  ApplyButton = new QPushButton(QStringLiteral("&Apply"), this);
  CloseButton = new QPushButton(QStringLiteral("&Close"), this);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Time gap to detect line breaks (ms):"), TimeEdit);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ApplyButton);
  buttons->addWidget(CloseButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  for (QWidget* w : std::initializer_list<QWidget*>{EnableBox, Box, ModBusBox, PDModeBox})
    layout->addWidget(w);
  layout->addLayout(buttons);

  connect(ApplyButton, &QPushButton::clicked, this, &TDebugForm::ApplyToChannels);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
  // Each keystroke applies, so half-typed text in the gap field goes to DebugGapFromText as well.
  connect(TimeEdit, &QLineEdit::textChanged, this, &TDebugForm::ApplyToChannels);
  for (QCheckBox* b : {EnableBox, ModBusBox, PDModeBox})
    connect(b, &QCheckBox::toggled, this, &TDebugForm::ApplyToChannels);
  // itemChanged also fires when an item's check state changes, which is how the three dump format
  // checks take effect.
  connect(Box, &QListWidget::itemChanged, this, &TDebugForm::ApplyToChannels);
}

TPortDebugSettings TDebugForm::Settings() const {
  TPortDebugSettings s;
  s.GapMs = DebugGapFromText(TimeEdit->text().toStdString());
  s.Enabled = EnableBox->isChecked();
  // These indices must match the order in which the constructor added the items.
  s.DumpChar = Box->item(0)->checkState() == Qt::Checked;
  s.DumpDec = Box->item(1)->checkState() == Qt::Checked;
  s.DumpHex = Box->item(2)->checkState() == Qt::Checked;
  s.ModBusMode = ModBusBox->isChecked();
  s.ModBusReg32 = PDModeBox->isChecked();
  return s;
}

void TDebugForm::ApplyToChannels() {
  // Without a callback the dialog only holds its values.
  if (apply_) apply_(Settings());
}

}  // namespace quorin
