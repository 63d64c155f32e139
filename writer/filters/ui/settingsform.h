// The base of every filter and job settings window. It carries the edit
// protocol once: the filter took a snapshot when editing began; Apply copies
// the controls into the live object and keeps the snapshot; OK copies,
// commits and frees the window; Cancel returns the object to the snapshot
// and frees the window; closing through the frame only hides it, and the
// filter's next Edit shows it again as it was.
//
// Each window belongs to exactly one filter object, which owns it and frees
// it before the filter goes.
//
// Thread: user-interface thread only.
#pragma once

#include <QWidget>
#include <memory>
#include <string_view>

#include "writer/filters/filter.h"

class QBoxLayout;
class QPushButton;

namespace quorin {

class TFilterSettingsForm : public QWidget, public TFilterWindow {
  Q_OBJECT

 public:
  explicit TFilterSettingsForm(TFilter& filter, QWidget* parent = nullptr);

  void ShowWindow() override;
  void DisposeLater() override;

  TFilter& Filter() const { return filter_; }

 public slots:
  void OkButtonClick();
  void ApplyButtonClick();
  void CancelButtonClick();

 protected:
  // Object to controls; called before the first showing (and on every Edit
  // when RefillOnEdit says so).
  virtual void FillControls() {}
  // Controls to object, for OK and Apply.
  virtual void CopyToObject() {}
  // Checked first by OK and Apply: false leaves the object unchanged and
  // the window open (the form has told the user why).
  virtual bool ControlsValid() { return true; }
  virtual bool RefillOnEdit() const { return false; }

  // The window opens centred on its screen the first time it is shown.
  void OpenCentred() { centred_ = true; }

  // Appends the "&Ok", "&Apply" (when asked) and "&Cancel" buttons, wired to
  // the protocol, to a layout of the derived window.
  void AddButtons(QBoxLayout* layout, bool withApply);

  void closeEvent(QCloseEvent* event) override;

 private:
  void MoveToScreenCentre();

  TFilter& filter_;
  bool filled_ = false;
  bool centred_ = false;
};

// The window factory that makes Form the settings window of every object of
// class F, for the class's registry entry (TFilterRegistry::PlugFilterWindow).
// Form is made from the object and copies of args (the services it needs).
template <class Form, class F, class... Args>
FilterWindowFactory FilterWindowOf(Args... args) {
  return [args...](TFilter& f) -> std::unique_ptr<TFilterWindow> {
    auto* object = dynamic_cast<F*>(&f);
    if (!object) return nullptr;
    return std::make_unique<Form>(*object, args...);
  };
}

}  // namespace quorin
