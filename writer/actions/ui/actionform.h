// "Action setup", the rule grid of an action filter (all 255 rules: use
// flag, search texts, operand, the group's colours, blink, a colour sample
// and the jobs), and "Action details", the job list of one rule. Line
// processing goes on while they are open and takes every change at once;
// a typed search text that cannot be used is refused and the rule keeps
// what it had.
//
// Thread: user-interface thread only.
#pragma once

#include <QDialog>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <string>

#include "writer/actions/ruleedit.h"
#include "writer/filters/filterarr.h"
#include "writer/filters/ui/settingsform.h"

class QButtonGroup;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QRadioButton;
class QTableWidget;
class QTableWidgetItem;

namespace quorin {

class TActionColor;
class TActionFilter;
class TMessageBoxService;
struct TColorTables;

// What the action windows reach beyond their filter; each must outlive them.
struct TActionWindowServices {
  TColorTables* Colors = nullptr;  // none: the colour columns show defaults and do not change
  std::function<void()> RepaintMainWindow;
};

class TActionForm : public TFilterSettingsForm {
  Q_OBJECT

 public:
  TActionForm(TActionFilter& filter, TActionWindowServices services);
  ~TActionForm() override;

  // Repaints the grids of every open "Action setup" window (colours changed).
  static void RefreshActionForms();

  QTableWidget* Grid() const { return grid_; }
  // The cell text of a rule's column (row = rule number).
  QString CellText(int ruleNo, int column) const;
  // What a double click on the cell does; the grid's signal comes here once
  // its event has returned.
  void CellDoubleClick(int ruleNo, int column);
  // The grid's context menu; its items act on the current cell.
  QMenu* PopupMenu() const { return popup_; }

  // Runs a modal window; tests put their own in place.
  std::function<int(QDialog&)> RunModal = [](QDialog& d) { return d.exec(); };
  // Asks for a colour; false when the user cancelled.
  std::function<bool(QColor& color, bool solidOnly)> ChooseColor;

 protected:
  void FillControls() override;
  void CopyToObject() override;
  bool ControlsValid() override;

 private:
  void ItemChanged(QTableWidgetItem* item);
  void ShowPopup(const QPoint& pos);
  // The current cell when it is a search text (the only cells the menu edits).
  bool CurrentSearchCell(int& ruleNo, int& column) const;
  void SetCell(int ruleNo, int column, const QString& text);
  void MakeWordFile(uint8_t kind);
  void BrowseWordFile(uint8_t kind);
  void ChangeWordFile(uint8_t kind);
  void EditWordFile();
  void ChangeColor(int ruleNo, bool font);
  void Cancel();
  void ShowError(const std::string& text);
  QMenu* BuildPopup();

  TActionFilter& filter_;
  TActionWindowServices services_;
  QPlainTextEdit* memo_;
  QButtonGroup* enabledGroup_;
  QTableWidget* grid_;
  QMenu* popup_ = nullptr;
  QAction *cut_, *copy_, *paste_, *delete_;
  QMenu *createNew_, *browseFor_, *changeTo_;
  QAction* editFile_;
  bool filling_ = false;
  std::string lastBrowseDir_;
};

// Paints the cells of the rule grid as the rules and colour tables say.
class TActionGridDelegate : public QStyledItemDelegate {
 public:
  TActionGridDelegate(TActionFilter& filter, const TColorTables* colors, QObject* parent)
      : QStyledItemDelegate(parent), filter_(filter), colors_(colors) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  TActionFilter& filter_;
  const TColorTables* colors_;
};

class TActionJobForm : public QDialog {
  Q_OBJECT

 public:
  TActionJobForm(TActionColor& rule, TMessageBoxService* messages, QWidget* parent = nullptr);

  QListWidget* AvailableBox;
  QListWidget* SelectedBox;

 public slots:
  void AddButtonClick();
  void ConfigureButtonClick();
  void DeleteButtonClick();
  void DeleteAllButtonClick();
  void MoveUpButtonClick();
  void MoveDownButtonClick();
  void reject() override;  // Cancel and the frame: the job list as it was

 private:
  void RefillSelected();

  TJobListEdit edit_;
  TMessageBoxService* messages_;
};

// Puts "Action setup" into the action filter's registry entry.
bool PlugActionWindow(TFilterRegistry& registry, TActionWindowServices services,
                      std::string& errorText);

}  // namespace quorin
