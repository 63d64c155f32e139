// The writer program's assembly point: the platform services (message boxes,
// title registry, session-end signals), the parts (TWriterAssembly), the
// main window and the windows of the parts, built once, wired here and
// owned here. main() only makes the application object and runs this.
//
// Thread: user-interface thread only.
#pragma once

#include <memory>

#include "platform/sessionend.h"
#include "writer/actions/audio/qtsoundsink.h"
#include "writer/ports/ui/commsetupform.h"
#include "writer/ui/mainform.h"
#include "writer/writerassembly.h"

namespace quorin {

class TMessageBoxService;
class TOptForm;
class TQtMessageBoxService;
class TWriterApplication;
class TitleRegistry;

class TFilterSetupForm;
class TSerIDialogForm;

// What the communication setup window reaches of the writer's parts, with
// details as its port dialog; the overview's refresh is left to the caller.
TCommSetupServices CommSetupServices(TWriterAssembly& parts, TSerIDialogForm* details);
// The writer ending while the communication setup window is open closes it
// as Cancel does, before the settings are saved: ports the user did not
// confirm are never saved beside filter groups that did not follow them.
void CancelCommSetupWhenTheWriterEnds(TWriterCore& core, TCommSetupForm* setup);

class TWriterProgram {
 public:
  explicit TWriterProgram(TWriterApplication& app);
  ~TWriterProgram();
  TWriterProgram(const TWriterProgram&) = delete;
  TWriterProgram& operator=(const TWriterProgram&) = delete;

  // Start-up, the event loop and the shutdown; the program's exit code.
  // showWindow: the command line's "/s".
  int Run(bool showWindow);

  // The main window and the parts, for a test that runs the whole program
  // in its own process.
  TMainForm& MainForm() { return form_; }
  TWriterAssembly& Parts() { return parts_; }

 private:
  // The windows of the parts and the filter classes' window factories.
  void BuildWindows();
  // The data-file dialog: create mode at a first start, resize mode from
  // its menu item.
  void BuildDataFileWindow();
  // The options window behind its menu item.
  TOptForm* BuildOptionsWindow();
  // The port overview and the debug settings window.
  void BuildPortWindows();
  // The port dialog and the communication setup window.
  void BuildCommSetup();

  TWriterApplication& app_;
  std::unique_ptr<TMessageBoxService> unattended_;
  std::unique_ptr<TQtMessageBoxService> boxes_;
  std::unique_ptr<TitleRegistry> titles_;
  // Before the parts, which play through it until they go.
  TQtSoundSink soundSink_;
  TWriterAssembly parts_;
  TMainForm form_;
  TFilterSetupForm* filterSetup_ = nullptr;  // owned by form_
  TSessionEndSignals sessionEnd_;
};

}  // namespace quorin
