// The repeat-rate window of the movement buttons: a track bar from 1 (fast)
// to 1000 (slow) milliseconds that takes effect while it moves.
// User-interface thread only.
#pragma once

#include <QDialog>
#include <functional>

class QSlider;

namespace quorin {

class TUpDownOptForm : public QDialog {
 public:
  explicit TUpDownOptForm(QWidget* parent = nullptr);

  void SetInterval(int ms);
  int Interval() const;
  std::function<void(int ms)> OnIntervalChanged;

 private:
  QSlider* trackBar_ = nullptr;
};

}  // namespace quorin
