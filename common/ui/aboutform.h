// The About window of the programs: seven text lines that the settings
// document may replace, the version and an OK button. User-interface thread.
#pragma once

#include <QDialog>
#include <array>
#include <string>

class QLabel;

namespace quorin {

inline constexpr const char* kAboutVersionText = "6.99  Release  2013-03-14";

class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  // The numbers of the replaceable labels, in the order the settings keep them.
  static constexpr std::array<int, 7> kLabelNumbers = {1, 2, 3, 4, 5, 7, 8};

  explicit TAboutForm(QWidget* parent = nullptr);

  // Label n (one of kLabelNumbers) as Windows-1252 text; others are ignored.
  void SetLabelText(int n, const std::string& text);
  std::string LabelText(int n) const;
  QString VersionText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* LabelFor(int n) const;

  std::array<QLabel*, 7> labels_{};
  QLabel* version_ = nullptr;
};

// Shows the About window modally.
void ShowAboutBox(TAboutForm& form);

}  // namespace quorin
