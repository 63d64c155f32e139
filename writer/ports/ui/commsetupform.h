// TCommSetupForm: "Communication setup". The ports as a row of icons, the
// port dialog docked beside them as the details of the selected port, and
// Add, Delete, OK and Cancel. Changes take effect port by port while the
// window is open; Cancel rebuilds the ports as they were when it opened, OK
// keeps them, moves the filter groups with their ports and saves.
//
// Around every change of ports the pump is held between two cycles; the
// ports not changed stay open and go on receiving. Until OK each port keeps
// the number (and so the filter group) it had when the window opened. A port is rebuilt only
// when its details differ from its list, and only from details that pass
// the check of port configurations (a clash with another port included):
// otherwise the error is shown and the selection stays on that port. A port
// the window found and the user left as it was is never refused. A port
// added as a copy that the check refuses (it takes its original's device,
// say) is held back, never opened, until its details pass.
// Message boxes wait with the pump running.
//
// Thread: user-interface thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "writer/ports/serimanager.h"

class QListWidget;
class QPushButton;

namespace quorin {

class TMessageBoxService;
class TSerIDialogForm;

// What the window reaches of the writer; the assembly point fills it in.
struct TCommSetupServices {
  TSerIManager* Manager = nullptr;
  // The one port dialog of the writer; docked into the window.
  TSerIDialogForm* Details = nullptr;
  TMessageBoxService* Messages = nullptr;
  // Hold the pump between two cycles, and let it run again.
  std::function<void()> PauseDataIO;
  std::function<void()> ResumeDataIO;
  // Handles the lines already queued, which carry the ports' old indexes,
  // then runs change while port lines wait to be queued; the pump is paused.
  std::function<void(const std::function<void()>& change)> RenumberPorts;
  // The intake's events on every port that has none.
  std::function<void()> ConnectChannels;
  // After OK: origins[i] is the number (from 1) the port now at index i
  // had when the window opened, 0 for a port added; oldCount ports were
  // there then.
  std::function<void(const std::vector<int>& origins, int oldCount)> AdjustFilterGroups;
  std::function<void()> SaveConfig;
  std::function<void()> RefreshPortOverview;
  // The writer is ending: selections change nothing.
  std::function<bool()> ExitRequested;
};

class TCommSetupForm : public QDialog {
  Q_OBJECT

 public:
  explicit TCommSetupForm(TCommSetupServices services, QWidget* parent = nullptr);
  ~TCommSetupForm() override;

  // Opens the window modally; true when closed with OK.
  bool Execute();
  // Execute in two halves, for a window shown without a modal loop: Begin
  // backs up the ports and fills the window; the buttons (or Finish) end it.
  void Begin();
  // The end of the window's work: OK keeps the ports, Cancel restores them.
  void Finish(bool ok);
  bool IsActive() const { return active_; }

  // The index of the port whose details are shown (kept between openings).
  int SelectedPort = 0;

  QListWidget* ListView;
  QWidget* DockPanel;
  QPushButton* AddButton;
  QPushButton* DeleteButton;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void AddButtonClick();
  void DeleteButtonClick();
  void OkButtonClick();
  void CaptionItemsByNumber();
  void SelectionMoved(int current);
  void InterfaceChanged();
  // Applies the details to port n; false (after the message) when they
  // cannot be used, and the port is left as it was.
  bool ApplyPort(int n);
  void ShowPort(int n);
  void FillList();
  void RefreshItem(int n);
  void SelectRow(int n);
  // Holds the pump for a change of ports and afterwards numbers and
  // connects the ports and lets the pump run again.
  void ChangePorts(const std::function<void()>& change);
  void NumberPorts();
  void ShowError(const std::string& text);

  TCommSetupServices services_;
  bool busy_ = false;
  bool active_ = false;
  bool finished_ = false;
  std::vector<int> origins_;
  // Per port: added but held back, not built to run (see above).
  std::vector<bool> held_;
  int oldCount_ = 0;
};

}  // namespace quorin
