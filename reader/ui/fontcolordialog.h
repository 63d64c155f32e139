// The reader's font dialog: the font, its style and size, and its colour,
// which is also the text colour of colour group 0. The colours offered are
// the sixteen of the classic font dialog; a colour from the settings that is
// none of them is offered as "Custom". User-interface thread only.
#pragma once

#include <QDialog>
#include <QFont>

#include "common/colors.h"

class QComboBox;
class QFontDialog;

namespace quorin {

class TFontColorDialog : public QDialog {
 public:
  explicit TFontColorDialog(QWidget* parent = nullptr);

  // The font and colour the dialog starts with; fixedPitchOnly lists only
  // fixed-pitch fonts.
  void SetCurrent(const QFont& font, TColor color, bool fixedPitchOnly);
  QFont SelectedFont() const;
  TColor SelectedColor() const;
  // Picks one of the offered colours by its name ("Red", "Custom", ...);
  // false when there is none of that name.
  bool SelectColor(const QString& name);
  QFontDialog& FontPart() { return *fontPart_; }
  QComboBox& ColorBox() { return *colorBox_; }

 private:
  QFontDialog* fontPart_ = nullptr;
  QComboBox* colorBox_ = nullptr;
  QFont start_;         // as SetCurrent got it
  QFont shownAtStart_;  // as the dialog then showed it
};

}  // namespace quorin
