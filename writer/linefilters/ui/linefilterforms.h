// The settings windows of the marking, character, extract-time and
// replace-words filters. Each follows the edit protocol of its base
// (snapshot on open, Apply, OK commits, Cancel restores, the frame only
// hides), stays on top and opens centred on the screen.
//
// Thread: user-interface thread only.
#pragma once

#include <QStringList>
#include <string>
#include <vector>

#include "writer/filters/filterarr.h"
#include "writer/filters/ui/settingsform.h"
#include "writer/linefilters/charfilters.h"
#include "writer/linefilters/extracttime.h"
#include "writer/linefilters/markfilters.h"
#include "writer/linefilters/replaceword.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QStatusBar;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;

namespace quorin {

class TMessageBoxService;
struct TColorTables;

// Puts these windows into their filter classes' registry entries; the
// Extract time window shows its refusals through messages, the Format
// string window shows lines in the colours of group 0 (when given); both
// must outlive the windows. False, with the reason, when an entry is missing.
bool PlugLineFilterWindows(TFilterRegistry& registry, TMessageBoxService& messages,
                           const TColorTables* colors, std::string& errorText);

// The windows of these filters stay on top and open centred.
class TLineFilterForm : public TFilterSettingsForm {
 public:
  using TFilterSettingsForm::TFilterSettingsForm;

 protected:
  void SetUpWindow(const char* title, const char* objectName);
};

class TColorMarkForm : public TLineFilterForm {
 public:
  explicit TColorMarkForm(TColorMarkFilter& filter);

 protected:
  void FillControls() override;
  void CopyToObject() override;

 private:
  TColorMarkFilter& filter_;
  QSpinBox* colorNo_;
  QCheckBox* enabled_;
};

class TInsertTimeForm : public TLineFilterForm {
 public:
  explicit TInsertTimeForm(TInsertTimeFilter& filter);

 protected:
  void FillControls() override;
  void CopyToObject() override;

 private:
  TInsertTimeFilter& filter_;
  QSpinBox* pos_;
};

class TExclPortForm : public TLineFilterForm {
 public:
  explicit TExclPortForm(TExclPortFilter& filter);

 protected:
  void FillControls() override;
  void CopyToObject() override;

 private:
  TExclPortFilter& filter_;
  QListWidget* ports_;
  bool filling_ = false;
};

class TMarkPortForm : public TLineFilterForm {
 public:
  explicit TMarkPortForm(TMarkPortFilter& filter);

  void NewRowButtonClick();

 protected:
  void FillControls() override;
  void CopyToObject() override;

 private:
  TMarkPortFilter& filter_;
  QTableWidget* grid_;
};

class TReplaceCharForm : public TLineFilterForm {
 public:
  static constexpr int kRows = 14;

  explicit TReplaceCharForm(TReplaceCharFilter& filter);

 protected:
  void FillControls() override;
  void CopyToObject() override;
  bool RefillOnEdit() const override { return true; }

 private:
  // Keeps the Char, Decimal and Hex cells of one side in step with the one typed.
  void CellChanged(int row, int column);
  void SetSide(int row, int firstColumn, int code);  // code -1: empty

  TReplaceCharFilter& filter_;
  QTableWidget* grid_;
  bool syncing_ = false;
};

class TExcludeCharForm : public TLineFilterForm {
 public:
  explicit TExcludeCharForm(TExcludeCharFilter& filter);

  // The list entry of a code 1..255.
  static QString EntryText(int code);

 protected:
  void FillControls() override;
  void CopyToObject() override;

 private:
  TExcludeCharFilter& filter_;
  QListWidget* codes_;
};

class TFmtStrForm : public TLineFilterForm {
 public:
  static constexpr int kRowLength = 80;
  static constexpr int kRows = 4;

  explicit TFmtStrForm(TFmtStrFilter& filter, const TColorTables* colors = nullptr);
  ~TFmtStrForm() override;

  QSize sizeHint() const override;

  // The filter may be freed before the window goes: it stops showing lines now.
  void DisposeLater() override;

 protected:
  void FillControls() override;
  bool RefillOnEdit() const override { return true; }

 private:
  void MaskEdited(int row);
  void ShowLine(const std::string& in, const std::string& out);

  TFmtStrFilter& filter_;
  QLineEdit* lines_[kRows];
  QLineEdit* masks_[kRows];
  int maskLength_[kRows] = {};  // positions of each mask row
  QLabel* result_;
  QScrollArea* scroll_;
  QWidget* content_;
  QStatusBar* statusBar_;
  bool released_ = false;  // handed back by the filter; it is not touched again
};

class TExtractTimeForm : public TLineFilterForm {
 public:
  TExtractTimeForm(TExtractTimeFilter& filter, TMessageBoxService& messages);

  void SetDefaultButtonClick();

 protected:
  void FillControls() override;
  void CopyToObject() override;
  bool RefillOnEdit() const override { return true; }
  // Both formats are checked, each refusal in its own box; nothing is
  // applied and the window stays open when either fails.
  bool ControlsValid() override;

 private:
  TExtractTimeFilter& filter_;
  TMessageBoxService& messages_;
  QLineEdit* dateFormat_;
  QLineEdit* timeFormat_;
  QSpinBox* minDiff_;
  QCheckBox* insertTime_;
  QLineEdit* insertTimeText_;
  QCheckBox* insertDate_;
  QLineEdit* insertDateText_;
};

class TReplaceWordForm : public TLineFilterForm {
 public:
  explicit TReplaceWordForm(TReplaceWordFilter& filter);

 protected:
  void FillControls() override;
  void CopyToObject() override;
  bool RefillOnEdit() const override { return true; }
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  TReplaceWordFilter& filter_;
  QTableWidget* grid_;
  QLineEdit* fileName_;
  QCheckBox* trimWords_;
};

}  // namespace quorin
