// The filter setup window: the filter groups as a diagram (Internal,
// PreFilters, one panel per port group, PostFilters) and, for the group
// clicked, its filters as a check list with move, enable, disable and setup
// buttons. Every change acts on the live groups at once; "&Close" has the
// whole settings document saved, closing through the frame does not.
//
// Thread: user-interface thread only.
#pragma once

#include <QColor>
#include <QFrame>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QScrollArea;

namespace quorin {

class TFilters;
class TFiltersGrp;
class TMessageBoxService;

// One group's box in the diagram.
class TGroupPanel : public QFrame {
  Q_OBJECT

 public:
  TGroupPanel(const QString& name, const QString& caption, QWidget* parent);
  void Attach(TFilters* group);
  TFilters* Group() const { return group_; }
  void SetSelected(bool selected);
  // Black caption when the group is enabled, grey when not.
  void ColourCaption();
  QString Caption() const;
  QColor CaptionColour() const;

 signals:
  void Clicked(TGroupPanel* panel);
  void MenuRequested(TGroupPanel* panel, const QPoint& globalPos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QLabel* caption_;
  TFilters* group_ = nullptr;
};

class TFilterSetupForm : public QWidget {
  Q_OBJECT

 public:
  struct Services {
    // Saves the whole settings document (the "&Close" button).
    std::function<void()> SaveConfig;
    // Where the help box goes; without one its text goes to standard error.
    TMessageBoxService* Messages = nullptr;
  };

  TFilterSetupForm(TFiltersGrp& groups, Services services, QWidget* parent = nullptr);

  // Builds the panels for the current groups and shows the window.
  void ShowSetup();
  bool IsOpen() const { return isOpen_; }
  // Repaints the filter list after a filter's settings were committed.
  void RefreshFilterList();

  TFilters* SelectedGroup() const { return selected_; }
  TGroupPanel* PanelOf(const TFilters* group) const;
  std::vector<TGroupPanel*> Panels() const;

 public slots:
  void GroupPanelClick(TGroupPanel* panel);
  // The group pop-up menu's "Enable" and "Disable".
  void GroupEnableClick(TGroupPanel* panel, bool enable);
  void MoveUpButtonClick();
  void MoveDownButtonClick();
  void EnableButtonClick();
  void DisableButtonClick();
  void SetupButtonClick();
  void HelpButtonClick();
  void CloseButtonClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class Diagram;

  void BuildPortPanels();
  void FillFilterList(int selectRow);
  void FilterListItemChanged(QListWidgetItem* item);
  void ShowGroupMenu(TGroupPanel* panel, const QPoint& globalPos);
  void SetSelectedEnabled(bool enable);
  void MoveSelected(int delta);

  TFiltersGrp& groups_;
  Services services_;
  bool isOpen_ = false;
  bool filling_ = false;
  TFilters* selected_ = nullptr;

  QScrollArea* scroll_;
  Diagram* diagram_;
  TGroupPanel* internalPanel_;
  TGroupPanel* prePanel_;
  TGroupPanel* postPanel_;
  std::vector<TGroupPanel*> portPanels_;
  QLabel* groupLabel_;
  QListWidget* filterList_;
};

}  // namespace quorin
