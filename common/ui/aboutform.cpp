/*
 * Builds the About dialog: seven labels filled from the about-box texts of a default
 * TLogoSettings, a version row, and an OK button that accepts the dialog. labels_ runs parallel to
 * kLabelNumbers, so LabelFor turns a label number into its widget by searching that array. The
 * version label stays empty until the dialog is shown.
 */
#include "common/ui/aboutform.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/settings.h"
#include "common/text.h"
#include "common/ui/linepaint.h"

namespace quorin {
TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About QUORIN"));
  auto* layout = new QVBoxLayout(this);
  TLogoSettings defaults;
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    labels_[i] = new QLabel(LineToQString(*defaults.AboutBoxText(kLabelNumbers[i])), this);
    // Object names carry the label number, not the slot, so they skip 6 just as kLabelNumbers
    // does.
    labels_[i]->setObjectName(QStringLiteral("Label%1").arg(kLabelNumbers[i]));
    layout->addWidget(labels_[i]);
  }
  auto* versionRow = new QHBoxLayout;
  versionRow->addWidget(new QLabel(QStringLiteral("Version"), this));
  version_ = new QLabel(this);
  version_->setObjectName(QStringLiteral("VersionLabel"));
  versionRow->addWidget(version_);
  versionRow->addStretch();
  layout->addLayout(versionRow);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
}

QLabel* TAboutForm::LabelFor(int n) const {
  for (std::size_t i = 0; i < kLabelNumbers.size(); ++i)
    if (kLabelNumbers[i] == n) return labels_[i];
  return nullptr;
}

void TAboutForm::SetLabelText(int n, const std::string& text) {
  if (QLabel* label = LabelFor(n)) label->setText(LineToQString(text));
}

std::string TAboutForm::LabelText(int n) const {
  const QLabel* label = LabelFor(n);
  if (!label) return {};
  std::string out;
  // Each UTF-16 unit goes back to one Windows-1252 byte, so the result has as many bytes as the
  // label has units.
  for (const QChar c : label->text()) out += static_cast<char>(UnicodeToCp1252(c.unicode()));
  return out;
}

QString TAboutForm::VersionText() const {
  return version_->text();
}

void TAboutForm::showEvent(QShowEvent* event) {
  // The text is set on every show, so VersionText returns an empty string before the first one.
  version_->setText(QString::fromLatin1(kAboutVersionText));
  QDialog::showEvent(event);
}

void ShowAboutBox(TAboutForm& form) {
  form.exec();
}

}  // namespace quorin
