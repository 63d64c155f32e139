/*
 * Implements the three parts behind the core's seams. The ports part hooks the Serial settings
 * element to the port manager, sends each port's received lines into the intake, and owns the pump
 * thread that it starts, pauses and stops. The filters part wires the extraction database and the
 * line-filter services before the groups use them, fills the filter registry and runs the
 * assembly's plugs. The jobs part routes the HTTP poster's debug lines into its trace and the
 * scheduler into the settings hooks. BindSettings must run before the settings are read, and each
 * destructor stops its thread.
 */
#include "writer/writerparts.h"

#include "common/errorlog.h"
#include "writer/filters/filterarr.h"
#include "writer/intake.h"
#include "writer/ports/portrows.h"

namespace quorin {

TWriterPortsImpl::TWriterPortsImpl(TPortContext context, TProblemReporter reportProblem)
    : Manager(std::move(context)), reportProblem_(std::move(reportProblem)) {}

TWriterPortsImpl::~TWriterPortsImpl() {
  // Stops the pump so its thread no longer drives the manager's ports once this part goes.
  StopDataIO();
}

void TWriterPortsImpl::BindSettings(TSettingsHooks& hooks) {
  hooks.Serial.LoadFromXml = [this](pugi::xml_node node, std::string& errorText) {
    // A port that does not load is kept; its notes are shown like the other
    // settings notes.
    const bool ok = Manager.LoadFromXml(node, errorText);
    // A failed load with no notes shows nothing, but the failure is still returned.
    if (!ok && !errorText.empty() && reportProblem_)
      reportProblem_("Quorin port setup", "TMainForm.ReadConfig", errorText);
    return ok;
  };
  hooks.Serial.SaveToXml = [this](pugi::xml_node node) { Manager.SaveToXml(node); };
}

void TWriterPortsImpl::ConnectChannels(TIOForm& io) {
  io.SetReceipts(Manager.Context().Receipts);
  // The lines of one received block go into the intake together. Ports
  // connected before keep their events: they are the same, and their
  // threads may be calling them (the pump only pauses around a change).
  Manager.ConnectUnconnected(
      [&io](TSerI* sender, int32_t port, bool, const std::string& line, int32_t) {
        // A sender without a cell is passed on as nullptr.
        io.PostPortLine(sender ? sender->SerINoCell() : nullptr, port, line);
      },
      [&io](TSerI* sender, int32_t port, bool, TLineBatch& lines) {
        io.PostPortLines(sender ? sender->SerINoCell() : nullptr, port, lines);
      });
}

void TWriterPortsImpl::StartDataIO() {
  // A second call keeps the running pump, so there is only one thread.
  if (!DataIOThread) DataIOThread = TDataIOThread::Start(Manager);
}

void TWriterPortsImpl::PauseDataIO() {
  if (DataIOThread) DataIOThread->Pause();
}

void TWriterPortsImpl::ResumeDataIO() {
  if (DataIOThread) DataIOThread->Resume();
}

void TWriterPortsImpl::StopDataIO() {
  // Returns at once after an earlier stop, so the destructor after an explicit StopDataIO does
  // nothing.
  if (!DataIOThread) return;
  DataIOThread->Stop();
  DataIOThread.reset();
}

bool TWriterPortsImpl::HasPrintClientPort() const {
  return HasPrintClient(PortRows(Manager));
}

TWriterFiltersImpl::TWriterFiltersImpl(TFilterRegistry& registry, const Clock& clock,
                                       std::string errorLogFile, ProblemReporter reportProblem)
    : Groups(clock, &registry),
      registry_(registry),
      errorLogFile_(std::move(errorLogFile)),
      reportProblem_(std::move(reportProblem)) {
  LXDatabase.OnFull = [this](const std::string& message) {
    // If the log line cannot be written, the reason is dropped.
    std::string ignored;
    AppendLogLine(errorLogFile_, message, "TLXFilter.StoreValue", "database full", ignored);
  };
  Services.Now = &clock;
  Services.ClockSetter = &systemClockSetter_;
  Services.LXValues = &LXDatabase;
  Services.LogError = [this, &clock](const std::string& what, const std::string& where,
                                     const std::string& reason) {
    std::string ignored;
    AppendLogLine(errorLogFile_, what, where, reason, ignored, clock);
  };
}

void TWriterFiltersImpl::BindSettings(TSettingsHooks& hooks) {
  BindFilterGroups(hooks.Filters2, Groups, [this](const std::string& notes) {
    reportProblem_("Quorin filter setup", "TMainForm.ReadConfig", notes);
  });
}

void TWriterFiltersImpl::RegisterAllFilters() {
  // The registry is filled only while empty, but the plugs run on every call.
  if (registry_.Count() == 0) registry_.RegisterAllFilters();
  std::string errorText;
  bool ok = true;
  // The plug is called before the && test, so every plug runs even after one fails, all writing
  // into the same errorText.
  for (const auto& plug : ClassPlugs) ok = plug(registry_, errorText) && ok;
  if (!ok) reportProblem_("Quorin filter setup", "TMainForm.RegisterAllFilters", errorText);
}

TWriterJobsImpl::TWriterJobsImpl(const TFilterRegistry& registry, const Clock& clock)
    : Schedules(registry, clock) {
  HttpPoster.OnDebug = [this](const std::string& line) { HttpTrace.AddLine(line); };
}

TWriterJobsImpl::~TWriterJobsImpl() {
  // Stops the poster thread before the trace it writes to is destroyed.
  HttpPoster.Stop();
}

void TWriterJobsImpl::BindSettings(TSettingsHooks& hooks) {
  hooks.Scheduler.LoadFromXml = [this](pugi::xml_node node, std::string&) {
    Schedules.LoadFromXml(node);
    // A scheduler element never fails to load, and errorText stays untouched.
    return true;
  };
  hooks.Scheduler.SaveToXml = [this](pugi::xml_node node) { Schedules.SaveToXml(node); };
}

void TWriterJobsImpl::ScheduleTick() {
  Schedules.Tick();
  // The hook runs after Tick, so the window shows the state after this tick.
  if (OnScheduleTick) OnScheduleTick();
}

std::function<bool(TChannelIndex channel, TPortNumber port, TQuorLine& line)>
TWriterFiltersImpl::LineFilter() {
  return [this](TChannelIndex channel, TPortNumber port, TQuorLine& line) {
    // Passes the line by reference to the groups and returns their result for it.
    return Groups.ProcessLine(channel, port, line);
  };
}

}  // namespace quorin
