// The result list of a search ("List of search result") and the dialog
// that asks how to generate it. User-interface thread only.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "common/datetime.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace quorin {

class TMessageBoxService;

class TListInfoForm : public QDialog {
 public:
  explicit TListInfoForm(QWidget* parent = nullptr);
  QLineEdit* LimitListEdit = nullptr;
  QCheckBox* NewestFirstBox = nullptr;
};

class TListForm : public QWidget {
 public:
  explicit TListForm(TMessageBoxService& messages, QWidget* parent = nullptr);

  // The channel directory (ends in "/") whose LIST folder the dialogs start in.
  void SetChannelDir(const std::string& dir) { channelDir_ = dir; }
  void SetLines(const std::vector<std::string>& lines);
  std::vector<std::string> Lines() const;
  int LineCount() const;
  void SetProgress(int percent);
  void ShowLineCount(bool withBlank = false);
  QString PercentText() const;
  QString LineCountText() const;

  // Every line followed by CR LF, through a temporary file and a rename.
  bool SaveToFile(const std::string& path, std::string& errorText);
  // Replaces the list with the file's lines.
  bool LoadFromFile(const std::string& path, std::string& errorText);
  // "<channel>LIST/", created when missing.
  std::string EnsureListDir();
  // "List<dd><mm> <hh><nn>.TXT" for now.
  static std::string DefaultFileName(TDateTime now);
  void DeleteSelected();
  // Print and printer choice, set by the search window.
  std::function<void()> OnPrint;
  std::function<void()> OnPrintSetup;
  QListWidget& List() { return *list_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SaveClick();
  void LoadClick();

  TMessageBoxService& messages_;
  std::string channelDir_;
  std::string saveDir_;
  std::string loadDir_;
  QListWidget* list_ = nullptr;
  QLabel* percent_ = nullptr;
  QLabel* lineCount_ = nullptr;
};

}  // namespace quorin
