// The window "Line extractor": the line extraction database as "key = value"
// rows, scrolled by two scroll bars and the wheel, and its "Clear database"
// button. Created at start and kept until the end of the program.
//
// Thread: user-interface thread only.
#pragma once

#include <QWidget>

#include "writer/lx/lx_database.h"

class QScrollBar;
class QPushButton;

namespace quorin {

class TLxForm : public QWidget {
  Q_OBJECT

 public:
  // Takes the database's OnChange for its repaint.
  explicit TLxForm(TLXDatabase& database, QWidget* parent = nullptr);
  ~TLxForm() override;

  // After the database changed: scroll range and page size, then a repaint.
  void DatabaseChanged();
  // Rows of the list that fit into the paint box.
  int Rows() const;
  // The rows as painted, for the tests.
  std::vector<std::string> VisibleRows() const;

  QScrollBar* VertScrollBar = nullptr;
  QScrollBar* HorzScrollBar = nullptr;
  QPushButton* ClearButton = nullptr;

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  class PaintBox;
  void UpdatePageSize();

  TLXDatabase& database_;
  PaintBox* box_ = nullptr;
};

class TFilterRegistry;

// Puts the Replace LX job's window (its text and "&Ok") into its registry entry.
bool PlugReplaceLXWindow(TFilterRegistry& registry, std::string& errorText);

}  // namespace quorin
