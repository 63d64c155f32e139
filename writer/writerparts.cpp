#include "writer/writerparts.h"

#include "common/errorlog.h"
#include "platform/cups/cups_spooler.h"
#include "writer/actions/http/httppostjob.h"
#include "writer/filters/filterarr.h"
#include "writer/hardcopy.h"
#include "writer/linefilters/linefilters.h"
#include "writer/lx/filter/lxfilter.h"
#include "writer/ports/ping/pingport.h"
#include "writer/ports/portrows.h"
#include "writer/ports/status/statusport.h"
#include "writer/ports/tcp/tcpclient.h"
#include "writer/ports/tcp/tcpserver.h"
#include "writer/ports/udp/udpport.h"
#include "writer/writercore.h"

namespace quorin {

namespace {

// The port types of the libraries the writer links.
const std::vector<TPortType>& WriterPortTypes() {
  static const std::vector<TPortType> types =
      PortTypesWith({TcpServerPortType(), TcpClientPortType(), LpdClientPortType(), UdpPortType(),
                     PingPortType(), StatusPortType()});
  return types;
}

}  // namespace

TWriterPortsImpl::TWriterPortsImpl(const std::string& dataDir)
    : Manager(TPortContext{dataDir, {}, &WriterPortTypes()}) {}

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
  return HasPrintClient(PortRows(Manager));
}

TWriterFiltersImpl::TWriterFiltersImpl(TWriterCore& core) : Groups(core.TimeSource()), core_(core) {
  LXDatabase.OnFull = [this](const std::string& message) {
    std::string ignored;
    AppendLogLine(core_.ErrorLogFile, message, "TLXFilter.StoreValue", "database full", ignored);
  };
  Services.Now = &core.TimeSource();
  Services.PortCount = [&core] { return core.Ports ? core.Ports->Count() : 0; };
  Services.TextLength = [&core] {
    return core.Store ? core.Store->TextLength() : kDefaultTextLength;
  };
  Services.ClockSetter = &systemClockSetter_;
  Services.LXValues = &LXDatabase;
  Services.InjectLine = [&core](const std::string& text) {
    if (core.IO) core.IO->PostLine(kInjectedLineChannel, 0, text);
  };
  Services.LogError = [&core](const std::string& what, const std::string& where,
                              const std::string& reason) {
    std::string ignored;
    AppendLogLine(core.ErrorLogFile, what, where, reason, ignored, core.TimeSource());
  };
}

TWriterFiltersImpl::~TWriterFiltersImpl() {
  UnplugLineFilters(FilterRegistry());
}

void TWriterFiltersImpl::BindSettings(TSettingsHooks& hooks) {
  BindFilterGroups(hooks.Filters2, Groups, [this](const std::string& notes) {
    core_.ReportProblem("Quorin filter setup", "TMainForm.ReadConfig", notes);
  });
}

void TWriterFiltersImpl::RegisterAllFilters() {
  if (FilterRegistry().Count() == 0) FilterRegistry().RegisterAllFilters();
  std::string errorText;
  bool ok = PlugLXFilterClasses(FilterRegistry(), LXDatabase, errorText);
  for (const auto& plug : ClassPlugs) ok = ok && plug(FilterRegistry(), errorText);
  ok = PlugLineFilters(FilterRegistry(), Services, errorText) && ok;
  if (!ok) core_.ReportProblem("Quorin filter setup", "TMainForm.RegisterAllFilters", errorText);
}

TWriterJobsImpl::TWriterJobsImpl(TWriterCore& core)
    : Schedules(FilterRegistry(), core.TimeSource()) {
  HttpPoster.OnDebug = [this](const std::string& line) { HttpTrace.AddLine(line); };
}

TWriterJobsImpl::~TWriterJobsImpl() {
  HttpPoster.Stop();
}

void TWriterJobsImpl::BindSettings(TSettingsHooks& hooks) {
  hooks.Scheduler.LoadFromXml = [this](pugi::xml_node node, std::string&) {
    Schedules.LoadFromXml(node);
    return true;
  };
  hooks.Scheduler.SaveToXml = [this](pugi::xml_node node) { Schedules.SaveToXml(node); };
}

void TWriterJobsImpl::ScheduleTick() {
  Schedules.Tick();
  if (OnScheduleTick) OnScheduleTick();
}

std::function<bool(int channel, int port, TQuorLine& line)> TWriterFiltersImpl::LineFilter() {
  return [this](int channel, int port, TQuorLine& line) {
    return Groups.ProcessLine(channel, port, line);
  };
}

void InstallWriterParts(TWriterCore& core) {
  core.Ports = std::make_unique<TWriterPortsImpl>(core.DataDir);
  auto filters = std::make_unique<TWriterFiltersImpl>(core);
  auto jobs = std::make_unique<TWriterJobsImpl>(core);
  filters->ClassPlugs.push_back([poster = &jobs->HttpPoster, database = &filters->LXDatabase](
                                    TFilterRegistry& registry, std::string& errorText) {
    return PlugHttpPostClass(registry, *poster, *database, errorText);
  });
  core.Filters = std::move(filters);
  core.Jobs = std::move(jobs);
  core.HardCopy = std::make_unique<TRawHardCopyPrinter>(
      NewCupsSpooler(), [logFile = core.ErrorLogFile](const std::string& reason) {
        std::string ignored;
        AppendLogLine(logFile, "Hard copy printing failed", "PrintLine", reason, ignored);
      });
}

}  // namespace quorin
