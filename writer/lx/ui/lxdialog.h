// "Line Extractor configuration dialog", the settings window of a Line
// Extractor filter: it edits the filter's live rule tree (sentences,
// fields, rules and sub rules down to ten levels, every published property
// as an edit field or drop-down list), tries a test line and shows the
// fields it yields. And "Select rule", where a new rule's class is chosen.
//
// The list items hold the very objects they show; every handler first
// checks that the tree is still the one the lists were filled from (a
// cancelled edit rebuilds it) and lists it anew otherwise. Test lines show
// their results here only: they never reach the line extraction database.
// A definition that was read only in part says so, and OK asks before the
// unread rest leaves the settings. Long test lines and results scroll
// inside the dialog, which keeps its size.
//
// Thread: user-interface thread only.
#pragma once

#include <QDialog>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/thread_annotations.h"
#include "writer/filters/filterarr.h"
#include "writer/filters/ui/settingsform.h"
#include "writer/lx/lx_comp.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTimer;
class QVBoxLayout;

namespace quorin {

class TLXFilter;
class TMessageBoxService;
class TStringPainter;
struct TLXRuleRec;

class TLXRuleSelectForm : public QDialog {
  Q_OBJECT

 public:
  explicit TLXRuleSelectForm(QWidget* parent = nullptr);
  // The entry of the selected true/false rule, else of the selected
  // position rule; nullptr when none is selected.
  const TLXRuleRec* Selected() const;
  // Selects the entry of that class (tests).
  void Select(std::string_view ruleClass);

 private:
  QButtonGroup* group_;  // one group over both boxes: a click in one clears the other
  std::vector<const TLXRuleRec*> entries_;
};

class TLXDialogForm : public TFilterSettingsForm, public LXDialogView {
  Q_OBJECT

 public:
  static constexpr int kMaxLevels = 10;

  TLXDialogForm(TLXFilter& filter, TMessageBoxService* messages);
  ~TLXDialogForm() override;

  // LXDialogView: called by the extractor while it evaluates a line.
  void SetTestLine(const std::string& line) override;
  void ClearResultLog() override;
  void AddResultLogLine(const std::string& line) override;

  void Reload();
  // Let go by its filter (OK, Cancel): the filter, and the tree with it,
  // may go before the event loop frees the dialog, so the extractor
  // forgets the dialog now.
  void DisposeLater() override;

  // The handlers, public so tests drive them as a user would.
  void AddSentence();
  void DeleteSentence();
  void AddField();
  void DeleteField();
  void AddRule(int level);
  void DeleteRule(int level);
  void RenameSentence();
  void RenameField();
  void NewSubRules();
  void EnterTestLine();
  void CopyRulesToClipboard();
  void TimerTick();

  QListWidget* SentenceList;
  QListWidget* FieldList;
  QWidget* FieldPanel;
  QLineEdit* TestEdit;
  QLabel* TestLineLabel;
  // Shown while part of the definition is not in the tree.
  QLabel* UnreadLabel;
  QStatusBar* StatusBar;
  QWidget* ResultPanel;
  QPushButton* ToggleButton;
  int LevelCount() const { return levelCount_; }
  QListWidget* RuleBox(int level) const { return levels_[static_cast<size_t>(level - 1)].Box; }
  QWidget* PropPanel(int level) const { return levels_[static_cast<size_t>(level - 1)].Props; }
  std::vector<std::string> ResultLog() const;

  // Runs "Select rule"; tests put their own in place.
  std::function<int(TLXRuleSelectForm&)> RunSelect = [](TLXRuleSelectForm& d) { return d.exec(); };
  // Asks for a new name; false when the user cancelled.
  std::function<bool(const QString& caption, const QString& prompt, QString& name)> AskName;

 protected:
  void FillControls() override { Reload(); }
  void CopyToObject() override;
  // Asks before OK drops the part of the definition that could not be read.
  bool ControlsValid() override;
  bool RefillOnEdit() const override { return true; }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TLevel {
    QWidget* Panel = nullptr;
    QListWidget* Box = nullptr;
    QWidget* Props = nullptr;
    TLXRule* Selected = nullptr;
  };

  // False (after listing the tree anew) when the tree changed under us.
  bool TreeIsCurrent();
  void ListSentences();
  void ListFields();
  void ShowFieldProperties();
  void SentenceClicked();
  void FieldClicked();
  void ListRules(int level);
  void SelectRule(int level);
  void ClearLevelsFrom(int level);
  bool CreateLevel();
  void BuildProperties(QWidget* panel, TLXRule* rule);
  void ShowRuleHelp();
  // Asks for a new name of the list's current object and renames it when
  // no sibling has the name.
  void RenameItem(QListWidget* list, const QString& caption, const QString& prompt);
  void Inform(const std::string& text);
  // False, after saying so, when the text holds characters the definition
  // cannot hold; field names the place it was typed into.
  bool Storable(const QString& text, std::string_view field);
  TLXRule* LevelParent(int level) const;
  // Removes the list's current item and selects its neighbour (the one
  // before when the last went).
  static void RemoveCurrentItem(QListWidget* list);
  static TLXRule* ItemRule(const QListWidgetItem* item);
  static void AddItem(QListWidget* list, TLXRule* rule);

  TLXComp& extractor_;
  bool letGo_ = false;  // DisposeLater ran: the extractor may be gone
  TMessageBoxService* messages_;
  uint64_t generation_ = 0;
  TLXSentence* currentSentence_ = nullptr;
  TLXField* currentField_ = nullptr;
  std::array<TLevel, kMaxLevels> levels_{};
  int levelCount_ = 0;
  QHBoxLayout* ruleArea_;
  QWidget* resultBox_;
  QTimer* timer_;
  std::unique_ptr<TStringPainter> painter_;

  mutable TMutex logLock_;
  std::string testLine_ GUARDED_BY(logLock_);
  std::vector<std::string> resultLog_ GUARDED_BY(logLock_);
};

// Puts the dialog into the Line Extractor filter's registry entry; messages
// (help texts, refused names) must outlive the dialogs.
bool PlugLXDialog(TFilterRegistry& registry, TMessageBoxService* messages, std::string& errorText);

}  // namespace quorin
