/*
 * Builds a font dialog with a colour choice: an embedded QFontDialog without its own buttons, a
 * combo of named colours with swatches, and OK/Cancel. SetCurrent loads the font and colour before
 * showing; SelectedFont and SelectedColor read the choice afterwards. SetCurrent keeps the font
 * both as given and as the embedded dialog shows it, so SelectedFont can return the given font
 * when nothing was changed.
 */
#include "reader/ui/fontcolordialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/ui/linepaint.h"

namespace quorin {

namespace {

struct TNamedColor {
  const char* Name;
  TColor Color;  // 0x00BBGGRR
};

// The table order is the combo's order; findData matches colours by value, so a colour listed
// twice would select its first entry.
constexpr TNamedColor kFontColors[] = {
    {"Black", 0x000000},  {"Maroon", 0x000080},  {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},   {"Purple", 0x800080},  {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},     {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},  {"White", 0xFFFFFF},
};

QIcon Swatch(TColor color) {
  QPixmap pixmap(24, 12);
  pixmap.fill(ToQColor(color));
  return QIcon(pixmap);
}

}  // namespace

TFontColorDialog::TFontColorDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Font"));
  auto* layout = new QVBoxLayout(this);
  fontPart_ = new QFontDialog(this);
  // Qt::Widget makes the font dialog a child inside this layout rather than a window of its own.
  fontPart_->setWindowFlags(Qt::Widget);
  fontPart_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
  layout->addWidget(fontPart_, 1);
  auto* colorRow = new QHBoxLayout();
  colorBox_ = new QComboBox(this);
  for (const TNamedColor& c : kFontColors)
    colorBox_->addItem(Swatch(c.Color), QString::fromLatin1(c.Name), QVariant::fromValue(c.Color));
  auto* label = new QLabel(QStringLiteral("&Colour:"), this);
  label->setBuddy(colorBox_);
  colorRow->addWidget(label);
  colorRow->addWidget(colorBox_);
  colorRow->addStretch(1);
  layout->addLayout(colorRow);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void TFontColorDialog::SetCurrent(const QFont& font, TColor color, bool fixedPitchOnly) {
  QFontDialog::FontDialogOptions options =
      QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog;
  // The options are rebuilt on each call, so MonospacedFonts from an earlier call does not linger.
  if (fixedPitchOnly) options |= QFontDialog::MonospacedFonts;
  fontPart_->setOptions(options);
  // The font the lines are drawn with: where the named one is not
  // installed, the one the system puts in its place, in the style it
  // draws (the dialog would otherwise pick a style of its own, say oblique).
  const QFontInfo drawn(font);
  QFont shown = QFontDatabase::font(drawn.family(), drawn.styleName(), drawn.pointSize());
  // Underline and strike-out are copied from the given font because the database lookup by family,
  // style and size does not carry them.
  shown.setUnderline(font.underline());
  shown.setStrikeOut(font.strikeOut());
  fontPart_->setCurrentFont(shown);
  start_ = font;
  // Read back from the dialog after setting it, so the comparison in SelectedFont uses the font
  // exactly as the dialog holds it.
  shownAtStart_ = fontPart_->currentFont();
  const int custom = colorBox_->findText(QStringLiteral("Custom"));
  // An earlier "Custom" entry is removed, so at most one exists.
  if (custom >= 0) colorBox_->removeItem(custom);
  int index = colorBox_->findData(QVariant::fromValue(color));
  // A colour none of the named entries has is added as "Custom" at the end and selected.
  if (index < 0) {
    colorBox_->addItem(Swatch(color), QStringLiteral("Custom"), QVariant::fromValue(color));
    index = colorBox_->count() - 1;
  }
  colorBox_->setCurrentIndex(index);
}

QFont TFontColorDialog::SelectedFont() const {
  // Unchanged, the font stays as it was named (the settings keep its name).
  const QFont chosen = fontPart_->currentFont();
  // Any change to the whole font, including size or style, returns the dialog's font instead.
  return chosen == shownAtStart_ ? start_ : chosen;
}

TColor TFontColorDialog::SelectedColor() const {
  return colorBox_->currentData().value<TColor>();
}

bool TFontColorDialog::SelectColor(const QString& name) {
  // findText matches the whole name, case-sensitively.
  const int index = colorBox_->findText(name);
  if (index < 0) return false;
  colorBox_->setCurrentIndex(index);
  return true;
}

}  // namespace quorin
