#include "writer/writerparts.h"

#include "writer/filters/filterarr.h"
#include "writer/writercore.h"

namespace quorin {

TWriterPortsImpl::TWriterPortsImpl(const std::string& dataDir)
    : Manager(TPortContext{dataDir, {}, nullptr}) {}

TWriterPortsImpl::~TWriterPortsImpl() {
  StopDataIO();
}

void TWriterPortsImpl::BindSettings(TSettingsHooks& hooks) {
  hooks.Serial.LoadFromXml = [this](pugi::xml_node node, std::string& errorText) {
    return Manager.LoadFromXml(node, errorText);
  };
  hooks.Serial.SaveToXml = [this](pugi::xml_node node) { Manager.SaveToXml(node); };
}

void TWriterPortsImpl::ConnectChannels(TIOForm& io) {
  Manager.SetLineHandler(
      [&io](TSerI* sender, int32_t port, bool calledFromThread, const std::string& line, int32_t) {
        io.ChannelLine(sender ? sender->SerINo() : 0, port, calledFromThread, line);
      });
}

void TWriterPortsImpl::StartDataIO() {
  if (!DataIOThread) DataIOThread = TDataIOThread::Start(Manager);
}

void TWriterPortsImpl::StopDataIO() {
  if (!DataIOThread) return;
  DataIOThread->Stop();
  DataIOThread.reset();
}

bool TWriterPortsImpl::HasPrintClientPort() const {
  for (int32_t i = 0; i < Manager.Count(); ++i)
    if (Manager.Channels(i).ClassName() == "TSerILpdClient") return true;
  return false;
}

TWriterFiltersImpl::TWriterFiltersImpl(TWriterCore& core) : core_(core) {}

void TWriterFiltersImpl::BindSettings(TSettingsHooks& hooks) {
  BindFilterGroups(hooks.Filters2, Groups, [this](const std::string& notes) {
    core_.ReportProblem("Quorin filter setup", "TMainForm.ReadConfig", notes);
  });
}

void TWriterFiltersImpl::RegisterAllFilters() {
  if (FilterRegistry().Count() == 0) FilterRegistry().RegisterAllFilters();
}

std::function<bool(int channel, int port, TQuorLine& line)> TWriterFiltersImpl::LineFilter() {
  return [this](int channel, int port, TQuorLine& line) {
    return Groups.ProcessLine(channel, port, line);
  };
}

void InstallWriterParts(TWriterCore& core) {
  core.Ports = std::make_unique<TWriterPortsImpl>(core.DataDir);
  core.Filters = std::make_unique<TWriterFiltersImpl>(core);
}

}  // namespace quorin
