// "Debug settings": switches the receive dump of every port and sets its
// format. Every change applies at once; nothing is saved, so ports made
// later start with the dump off. User-interface thread only.
#pragma once

#include <QDialog>
#include <functional>

#include "writer/ports/portrows.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace quorin {

class TDebugForm : public QDialog {
  Q_OBJECT
 public:
  using TApply = std::function<void(const TPortDebugSettings&)>;
  explicit TDebugForm(TApply apply, QWidget* parent = nullptr);

  // The controls' values into every port.
  void ApplyToChannels();
  TPortDebugSettings Settings() const;

  QLineEdit* TimeEdit;
  QCheckBox* EnableBox;
  QListWidget* Box;  // "Character", "Decimal", "Hex", each checkable
  QCheckBox* ModBusBox;
  QCheckBox* PDModeBox;
  QPushButton* ApplyButton;
  QPushButton* CloseButton;

 private:
  TApply apply_;
};

}  // namespace quorin
