// "Quorin communication debug": one grid row per port with its class,
// number, open state, byte counts, parameters and status. The main timer
// refreshes it while it is shown. User-interface thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "writer/ports/portrows.h"

class QPushButton;
class QTableWidget;

namespace quorin {

class TSeriDebForm : public QDialog {
  Q_OBJECT
 public:
  // rows: the ports as they are now.
  explicit TSeriDebForm(std::function<std::vector<TPortRow>()> rows, QWidget* parent = nullptr);

  void RefreshGrid();
  // Whether any port is a print-client port (the outside print server is needed).
  bool HasLpdClient() const;

  QTableWidget* Grid;
  QPushButton* Button1;

 private:
  // Widens a hidden window to show every column whole, up to the screen.
  void FitWidthToColumns();

  std::function<std::vector<TPortRow>()> rows_;
};

}  // namespace quorin
