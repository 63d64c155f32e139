// The "Http post log" window, painting the HTTP poster's trace, and the
// window of the HTTP Post job.
//
// Thread: user-interface thread only (the trace itself takes lines from the
// poster's thread under its own lock).
#pragma once

#include <QWidget>

#include "common/ui/stringpainter.h"
#include "writer/actions/http/httptrace.h"

class QPushButton;
class QTimer;

namespace quorin {

class THttpDebugForm : public QWidget {
  Q_OBJECT

 public:
  explicit THttpDebugForm(THttpTrace& trace, QWidget* parent = nullptr);

  QPushButton* ClearButton = nullptr;
  QTimer* RepaintTimer = nullptr;

 private:
  class PaintBox;
  THttpTrace& trace_;
  TStringPainter painter_;
  PaintBox* box_ = nullptr;
};

class TFilterRegistry;

// Puts the HTTP Post job's window into its registry entry.
bool PlugHttpPostWindow(TFilterRegistry& registry, std::string& errorText);

}  // namespace quorin
