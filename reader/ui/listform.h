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
  // channelDir gives the open channel's directory (ends in "/"), whose LIST
  // folder the dialogs start in; asked anew each time, so the window follows
  // a channel switch.
  TListForm(TMessageBoxService& messages, std::function<std::string()> channelDir,
            QWidget* parent = nullptr);

  void SetLines(const std::vector<std::string>& lines);
  // Lines in the order a run found them, newest first: added at the end
  // (atEnd) in that order, or at the top so that the oldest comes first.
  // The view lays all its lines out again after each insertion, so a run
  // hands its lines on in few large batches, not one by one.
  void AddLines(const std::vector<std::string>& lines, bool atEnd);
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
  // "<channel>LIST/" of the open channel, created when missing; "" while no
  // channel directory is known.
  std::string EnsureListDir();
  // "List<dd><mm> <hh><nn>.TXT" for now.
  static std::string DefaultFileName(TDateTime now);
  void DeleteSelected();
  // Print and printer choice, set by the search window.
  std::function<void()> OnPrint;
  std::function<void()> OnPrintSetup;
  // The file dialogs of Save to file and Load from file, given the file or
  // directory they start at; "" when cancelled. Tests answer them instead.
  std::function<QString(const QString& start)> AskSaveFile;
  std::function<QString(const QString& start)> AskLoadFile;
  void SaveClick();
  void LoadClick();
  QListWidget& List() { return *list_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Forgets the dialogs' folders when the open channel changed.
  void FollowChannel();

  TMessageBoxService& messages_;
  std::function<std::string()> channelDir_;
  std::string followedDir_;
  std::string saveDir_;
  std::string loadDir_;
  QListWidget* list_ = nullptr;
  QLabel* percent_ = nullptr;
  QLabel* lineCount_ = nullptr;
};

}  // namespace quorin
