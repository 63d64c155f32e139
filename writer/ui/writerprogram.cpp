/*
 * Builds the writer program. The constructor picks a message box service, the unattended one when
 * the environment asks for it and Qt boxes otherwise, then builds the parts and the main window
 * and adds every other window. Each window is a child of form_, which owns it, and is reached from
 * a menu handler or from a hook the parts call. Steps for the writer's end are chained onto the
 * core's OnEnding, and window factories are queued on the filter class plug list. Run starts the
 * main window, runs the event loop and shuts down unless an exception was raised.
 */
#include "writer/ui/writerprogram.h"

#include <QPointer>
#include <string>

#include "common/errorlog.h"
#include "common/files.h"
#include "platform/cups/cups_spooler.h"
#include "platform/messagebox.h"
#include "platform/titleregistry.h"
#include "platform/ui/qtmessagebox.h"
#include "writer/actions/http/ui/httpforms.h"
#include "writer/actions/scheduler/ui/schedform.h"
#include "writer/actions/spool/ui/spooljobforms.h"
#include "writer/actions/ui/actionform.h"
#include "writer/actions/ui/jobforms.h"
#include "writer/autostart.h"
#include "writer/filters/ui/filtersetupform.h"
#include "writer/linefilters/ui/linefilterforms.h"
#include "writer/lx/ui/lxdialog.h"
#include "writer/lx/ui/lxform.h"
#include "writer/ports/portrows.h"
#include "writer/ports/ui/commsetupform.h"
#include "writer/ports/ui/seridialog.h"
#include "writer/ui/datform.h"
#include "writer/ui/debugform.h"
#include "writer/ui/optform.h"
#include "writer/ui/seridebform.h"
#include "writer/ui/writerapp.h"

namespace quorin {
namespace {

// One more thing to do when the writer ends, after those added before.
void AddEndingStep(TWriterCore& core, std::function<void()> step) {
  // Chains rather than replaces: each call wraps the OnEnding set before, so steps run in the
  // order they were added, and an empty earlier one is skipped.
  core.OnEnding = [before = std::move(core.OnEnding), step = std::move(step)] {
    if (before) before();
    step();
  };
}

// Runs without a user when QUORIN_MESSAGE_ANSWER is set.
std::unique_ptr<TQtMessageBoxService> BoxesUnlessUnattended(
    const std::unique_ptr<TMessageBoxService>& unattended) {
  // Only one of the two services exists: with an unattended service there are no Qt boxes, so
  // boxes_ stays null and each use of it must check.
  return unattended ? nullptr : std::make_unique<TQtMessageBoxService>();
}

}  // namespace

// Members are built in declaration order: unattended_ before boxes_, which reads it; parts_ gets
// whichever service exists; form_ comes after parts_ because it is built from parts_.Core.
TWriterProgram::TWriterProgram(TWriterApplication& app)
    : app_(app),
      unattended_(TUnattendedMessageBoxService::FromEnvironment()),
      boxes_(BoxesUnlessUnattended(unattended_)),
      titles_(MakeTitleRegistry()),
      parts_(ExeDirectory(false), unattended_ ? *unattended_ : *boxes_, SystemClock(),
             titles_.get()),
      form_(parts_.Core) {
  // The boxes get the main window as parent only once it exists; unattended, there is nothing to
  // parent.
  if (boxes_) boxes_->SetParent(&form_);
  BuildWindows();
  // Set only after the windows are built; the handler captures this, so the destructor clears it.
  app_.OnException = [this](const std::exception& e) { form_.HandleException(e); };
  std::string errorText;
  // A session-end handler that cannot be installed is not fatal: the text goes to stderr and the
  // program runs on without it.
  if (!sessionEnd_.Install([this](int) { form_.EndSession(); }, errorText))
    WriteMessageToStderr("Quorin", errorText);
}

TWriterProgram::~TWriterProgram() {
  app_.OnException = nullptr;
}

void TWriterProgram::BuildWindows() {
  TWriterCore& core = parts_.Core;
  TFilterSetupForm::Services services;
  services.SaveConfig = [&core] { core.SaveConfig(); };
  services.Messages = &core.Messages();
  // A child of form_, which owns and deletes it; filterSetup_ keeps a plain pointer that the hook
  // from BuildCommSetup reads.
  auto* setup = new TFilterSetupForm(parts_.Filters.Groups, services, &form_);
  filterSetup_ = setup;
  // Qt::Window makes the child a top-level window of its own while form_ still owns it.
  setup->setWindowFlag(Qt::Window);
  form_.SetMenuHandler(form_.MenuFileOrder, [setup] { setup->ShowSetup(); });
  // A plug is only stored here; it runs later against the registry, so the core and windows it
  // captures must still exist then.
  parts_.Filters.ClassPlugs.push_back([&core](TFilterRegistry& registry, std::string& errorText) {
    return PlugLineFilterWindows(registry, core.Messages(), &core.Colors, errorText);
  });
  // Built before the spool plug so the spool job windows can open the options window through the
  // captured pointer.
  auto* options = BuildOptionsWindow();
  parts_.Filters.ClassPlugs.push_back(
      [&core, options](TFilterRegistry& registry, std::string& errorText) {
        return PlugSpoolJobWindows(
            registry, {&core.Messages(), [options] { options->ShowOptions(); }}, errorText);
      });
  parts_.Filters.ClassPlugs.push_back(&PlugJobWindows);
  parts_.Filters.ClassPlugs.push_back(
      [this, &core](TFilterRegistry& registry, std::string& errorText) {
        TActionWindowServices services;
        services.Colors = &core.Colors;
        // update() asks Qt for a later repaint of the main screen widget rather than painting at
        // once.
        services.RepaintMainWindow = [this] { form_.Screen()->update(); };
        return PlugActionWindow(registry, std::move(services), errorText);
      });
  // The jobs' sounds, and the status bar they change.
  parts_.Sound.SetSink(&soundSink_);
  parts_.JobServices.StatusBarChanged = [this] { form_.UpdateStatusBar(); };
  // After a committed filter edit the groups are saved, but only once settings exist (Config is
  // made by CreateGlobals), and the setup list is redrawn.
  parts_.FilterClasses.OnCommitEdit = [&core, setup](TFilter&) {
    if (core.Config) core.Config->SaveFilterGroups();
    setup->RefreshFilterList();
  };
  auto* lx = new TLxForm(parts_.Filters.LXDatabase, &form_);
  form_.SetMenuHandler(form_.MenuStatusLX, [lx] {
    // show() alone leaves an already open window behind others; raise() brings it to the front.
    lx->show();
    lx->raise();
  });
  auto* log = new THttpDebugForm(parts_.Jobs.HttpTrace, &form_);
  form_.SetMenuHandler(form_.Httpposterlog1, [log] {
    log->show();
    log->raise();
  });
  auto* sched = new TSchedForm(parts_.Jobs.Schedules, &form_);
  form_.SetMenuHandler(form_.Scheduler1, [sched] {
    // Refreshed before showing, so a reopened window does not show stale schedules.
    sched->RefreshGrid();
    sched->show();
    sched->raise();
  });
  // These core hooks call the window through a plain pointer, valid while form_ owns it.
  parts_.Jobs.OnPrepareScheduler = [sched] { sched->Prepare(); };
  parts_.Jobs.OnScheduleTick = [sched] { sched->RefreshClock(); };
  parts_.Filters.ClassPlugs.push_back([&core](TFilterRegistry& registry, std::string& errorText) {
    // && stops at the first plug that fails, so errorText holds that plug's text.
    return PlugReplaceLXWindow(registry, errorText) && PlugHttpPostWindow(registry, errorText) &&
           PlugLXDialog(registry, &core.Messages(), errorText);
  });
  // The port windows come after the filter setup window, since the hook set in BuildCommSetup
  // reads filterSetup_.
  BuildPortWindows();
  BuildDataFileWindow();
}

void TWriterProgram::BuildDataFileWindow() {
  TWriterCore& core = parts_.Core;
  TDatFormServices s;
  // Read at each call rather than now, because core.Store is only made by CreateGlobals.
  s.Store = [&core] { return core.Store.get(); };
  s.Messages = &core.Messages();
  s.SaveConfig = [&core] {
    // The channel name from the store is copied into the settings so the saved file carries it.
    if (core.Config) core.Config->ChannelName = core.Store->ChannelName();
    core.SaveConfig();
  };
  s.FreeSpace = [](const std::string& dir, int64_t& freeBytes) {
    return FreeSpaceOfPath(dir, freeBytes);
  };
  s.LogError = [&core](const std::string& text) {
    // A failure to write the log line itself is dropped.
    std::string ignored;
    AppendLogLine(core.ErrorLogFile, "Resizing could not be done.", "TDatForm.OKButtonClick", text,
                  ignored, core.TimeSource());
  };
  auto* dat = new TDatForm(std::move(s), &form_);
  form_.SetMenuHandler(form_.MenuInfoFileInfo, [dat] { dat->Execute(false); });
  // A resize that runs when the writer ends is finished first, so the lines
  // that waited for it are stored and saved with the rest.
  AddEndingStep(core, [window = QPointer<TDatForm>(dat)] {
    // QPointer turns null when the window was deleted first, so the step is then skipped instead
    // of touching a freed object.
    if (window) window->EndResizeNow();
  });
  // Starts without a user (QUORIN_MESSAGE_ANSWER) create the default store.
  if (!unattended_) core.NewStoreDialog = [dat](TQuorin&) { return dat->Execute(true); };
}

TOptForm* TWriterProgram::BuildOptionsWindow() {
  TWriterCore& core = parts_.Core;
  TOptFormServices s;
  // General and Email give null while no settings are loaded, so the options window must check
  // them.
  s.General = [&core] { return core.Config ? &core.Config->General : nullptr; };
  s.Email = [&core] { return core.Config ? &core.Config->Email : nullptr; };
  s.Messages = &core.Messages();
  s.SaveConfig = [&core] { return core.SaveConfig(); };
  s.ReopenPrinter = [&core] {
    // Closed first so the printer opens again under the name now in the settings;
    // OpenHardcopyPrinter opens nothing when that name is empty.
    if (core.HardCopy->IsOpen()) core.HardCopy->Close();
    core.OpenHardcopyPrinter();
  };
  s.DisabledGroupsChanged = [&core](const TColourGroupSet& groups) {
    // Before IO exists the changed set is not passed on.
    if (core.IO) core.IO->HardCopyDisabledSet = groups;
  };
  s.CheckExitPassword = [&core] { return core.CheckExitPassword(); };
  // Each call makes a spooler, so the printer list is read anew each time.
  s.Printers = [] { return NewCupsSpooler()->PrinterNames(); };
  s.SmsEnabled = [&core] { return core.SmsEnabled; };
  s.SetSmsEnabled = [&core](bool on) { core.SmsEnabled = on; };
  s.StatusChanged = [this] { form_.UpdateStatusBar(); };
  s.AutostartDir = DefaultAutostartDir();
  // DataDir ends with "/", so this names the file quorin inside the data directory.
  s.ProgramPath = core.DataDir + "quorin";
  auto* options = new TOptForm(std::move(s), &form_);
  options->setWindowFlag(Qt::Window);
  form_.SetMenuHandler(form_.MenuFileOptions, [options] { options->ShowOptions(); });
  return options;
}

void TWriterProgram::BuildPortWindows() {
  TSerIManager& manager = parts_.Ports.Manager;
  // The rows are read from the manager at each refresh; the manager lives in parts_, which is
  // declared before form_ and so outlives this window.
  auto* overview = new TSeriDebForm([&manager] { return PortRows(manager); }, &form_);
  overview->setWindowFlag(Qt::Window);
  form_.SetMenuHandler(form_.Sources1, [overview] {
    overview->RefreshGrid();
    overview->show();
    overview->raise();
  });
  // A hidden overview is brought up to date when it is shown.
  form_.RefreshPortOverview = [overview] {
    if (overview->isVisible()) overview->RefreshGrid();
  };
  // Settings from the debug window are applied to the manager at once.
  auto* debug = new TDebugForm(
      [&manager](const TPortDebugSettings& settings) { ApplyDebugSettings(manager, settings); },
      &form_);
  debug->setWindowFlag(Qt::Window);
  form_.SetMenuHandler(form_.Debug1, [debug] {
    debug->show();
    debug->raise();
  });
  BuildCommSetup();
}

void TWriterProgram::BuildCommSetup() {
  // The port dialog is parented to form_, which owns it; the services hold only the pointer.
  TCommSetupServices s = CommSetupServices(parts_, new TSerIDialogForm(&form_));
  // The filter setup window shows the groups: an open one is built anew
  // once they followed their ports.
  s.AdjustFilterGroups = [this, adjust = std::move(s.AdjustFilterGroups)](
                             const std::vector<int>& origins, int oldCount) {
    adjust(origins, oldCount);
    if (filterSetup_ && filterSetup_->isVisible()) filterSetup_->ShowSetup();
  };
  // Looks up form_.RefreshPortOverview at call time, so it sees the hook BuildPortWindows set and
  // does nothing while none is set.
  s.RefreshPortOverview = [this] {
    if (form_.RefreshPortOverview) form_.RefreshPortOverview();
  };
  auto* setup = new TCommSetupForm(std::move(s), &form_);
  form_.SetMenuHandler(form_.MenuFileCommSetup, [setup] { setup->Execute(); });
  CancelCommSetupWhenTheWriterEnds(parts_.Core, setup);
}

void CancelCommSetupWhenTheWriterEnds(TWriterCore& core, TCommSetupForm* setup) {
  // Only a window for which IsActive is true is finished; a deleted one is skipped through
  // QPointer.
  AddEndingStep(core, [window = QPointer<TCommSetupForm>(setup)] {
    if (window && window->IsActive()) window->Finish(false);
  });
}

TCommSetupServices CommSetupServices(TWriterAssembly& parts, TSerIDialogForm* details) {
  TWriterCore& core = parts.Core;
  TCommSetupServices s;
  s.Manager = &parts.Ports.Manager;
  s.Details = details;
  s.Messages = &core.Messages();
  s.PauseDataIO = [&core] { core.Ports->PauseDataIO(); };
  s.ResumeDataIO = [&core] { core.Ports->ResumeDataIO(); };
  s.RenumberPorts = [&core](const std::function<void()>& change) {
    // With IO the change runs inside IO's renumbering; before IO exists the change runs alone.
    if (core.IO)
      core.IO->RenumberPorts(change);
    else
      change();
  };
  s.ConnectChannels = [&core] {
    // Channels are connected only once IO exists.
    if (core.IO) core.Ports->ConnectChannels(*core.IO);
  };
  s.AdjustFilterGroups = [&parts](const std::vector<int>& origins, int oldCount) {
    TFiltersGrp& groups = parts.Filters.Groups;
    const int count = parts.Ports.Count();
    // Order matters: groups move with their ports, those past the new port count go, defaults fill
    // in for ports without groups, and only then are the groups rebuilt.
    groups.MovePortGroups(origins, oldCount);
    groups.RemovePortsBeyond(count);
    groups.EnsureDefaults(count);
    groups.Rebuild();
  };
  s.SaveConfig = [&core] { core.SaveConfig(); };
  // False while IO does not exist yet.
  s.ExitRequested = [&core] { return core.IO && core.IO->ExitRequested; };
  return s;
}

int TWriterProgram::Run(bool showWindow) {
  // When Start fails the event loop never runs: the exit code is 0 only if the session ended and
  // the save did not fail, otherwise 1.
  if (!form_.Start(showWindow)) return form_.SessionEnded() && !form_.SaveFailed() ? 0 : 1;
  const int rc = app_.exec();
  // After an unhandled exception nothing more is saved; the core still stops
  // the pump and the poster when it goes.
  if (!form_.ExceptionRaised()) form_.ShutDown();
  return rc;
}

}  // namespace quorin
