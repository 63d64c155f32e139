// TSerIDialogForm: "Serial Interface configuration", the details of one
// port. One page per port type, a row of settings every type has, and the
// group that picks the type. A configuration list goes in through
// LoadConfig and comes back through ReadConfig.
//
// Reading back what was loaded gives the list that was loaded: a value the
// user left alone keeps its text as stored, also where the page would write
// it otherwise (lower-case letters, letters or lines the page has no control
// for, "007"), so looking at a port never changes it. A value the user
// changed is written as the page writes it. Option letters are shown as the
// port reads them.
//
// The dialog lives docked in the communication setup window (its own OK
// and Cancel hidden) or floats as a modal dialog.
//
// Thread: user-interface thread only.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "writer/ports/config.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace quorin {

inline constexpr int kPortTypeCount = 11;

// The port types in page order, with their keywords and default names.
struct TPortPage {
  const char* Keyword;
  const char* DefaultName;
  const char* Caption;    // the page's tab
  const char* GroupItem;  // the entry of the type group
  const char* SheetName;
};
const std::array<TPortPage, kPortTypeCount>& PortPages();
// The page of a type keyword (compared upper-cased); -1 for none.
int PortPageOf(const std::string& keyword);

class TSerIDialogForm : public QDialog {
  Q_OBJECT

 public:
  explicit TSerIDialogForm(QWidget* parent = nullptr);
  ~TSerIDialogForm() override;

  // Fills the page of line 1's type (upper-cased) and shows it; a keyword
  // of no page fills no page.
  void LoadConfig(const TConfigList& config);
  // The list the dialog shows, at least 15 lines.
  void ReadConfig(TConfigList& config) const;
  // The message for a text typed into the shown page or the common row
  // that the list cannot hold (a character Windows-1252 lacks, which would
  // be kept as "?"); empty when every text fits.
  std::string UnstorableText() const;

  // Docks the dialog into panel (filling it) and hides OK and Cancel; from
  // then on it refuses to close.
  void DockInto(QWidget* panel);
  bool IsDocked() const { return docked_; }
  // Shows the dialog floating and modal; true on OK.
  bool ExecuteFloating();

  // The page shown (its type index) and the name its port will have.
  int ActivePage() const;
  std::string PageName(int page) const { return names_[static_cast<std::size_t>(page)]; }
  // Picks a type as the type group does: the page changes and
  // OnInterfaceSelect is raised.
  void SelectInterface(int page);
  // Takes dropped files: the first one only, on the text-file and the
  // store-follower page.
  void DropPaths(const QStringList& paths);

  // The user picked another type in the type group.
  std::function<void()> OnInterfaceSelect;

  QGroupBox* InterfaceGroup;
  QTabWidget* PageControl;
  QLineEdit* RXTimeoutEdit;
  QCheckBox* TraceBox;
  QLineEdit* CREdit;
  QLineEdit* LFEdit;
  QWidget* ButtonPanel;
  QPushButton* OkButton;
  QPushButton* CancelButton;
  QPushButton* QuorinBrowseButton;

  // One control of a page and the line (or, for a memo, the lines) it holds.
  struct Field;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildPages();
  void BuildCommonRow(QWidget* parent);
  // The lines of the page and the common row as the controls give them.
  TConfigList ReadRaw(int page) const;
  void LoadPage(int page, const TConfigList& config);
  void LoadCommon(const TConfigList& config);
  void ShowPage(int page);

  std::array<std::vector<std::unique_ptr<Field>>, kPortTypeCount> pages_;
  std::array<std::string, kPortTypeCount> names_;
  QButtonGroup* typeButtons_;
  bool docked_ = false;
  bool changingPage_ = false;
  bool typePicked_ = false;  // by the user since the last load
  // The list last loaded, its page, and what the controls gave right after
  // loading it.
  TConfigList loaded_;
  int loadedPage_ = -1;
  TConfigList shownAtLoad_;
};

}  // namespace quorin
