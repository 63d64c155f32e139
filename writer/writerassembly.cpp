/*
 * Builds the writer's windowless parts in member order and hands each to the core. PortTypes comes
 * first because the port context keeps a pointer to it; Core is built next, and Install moves each
 * concrete part into its seam on Core while keeping a reference as its own type. The constructor
 * body replaces the hard-copy printer, pushes the filter and job class plugs, which run later when
 * the registry is filled, and gives the line filter services functions that read the core at call
 * time.
 */
#include "writer/writerassembly.h"

#include "common/errorlog.h"
#include "platform/cups/cups_spooler.h"
#include "platform/programs.h"
#include "store/quorin.h"
#include "writer/actions/http/httppostjob.h"
#include "writer/actions/registration.h"
#include "writer/hardcopy.h"
#include "writer/intake.h"
#include "writer/linefilters/linefilters.h"
#include "writer/lx/filter/lxfilter.h"
#include "writer/ports/follower/followerport.h"
#include "writer/ports/ftp/ftpport.h"
#include "writer/ports/mail/mailport.h"
#include "writer/ports/ping/pingport.h"
#include "writer/ports/serial/sericomport.h"
#include "writer/ports/status/statusport.h"
#include "writer/ports/tcp/tcpclient.h"
#include "writer/ports/tcp/tcpserver.h"
#include "writer/ports/textfile/textfileport.h"
#include "writer/ports/udp/udpport.h"

namespace quorin {
namespace {

// Puts part behind the seam and hands it back as what it is.
template <class Part, class Seam>
Part& Install(std::unique_ptr<Seam>& seam, std::unique_ptr<Part> part) {
  // The reference is taken before the move; the object does not move, only its owner changes to
  // seam, so built stays valid while seam holds it.
  Part& built = *part;
  seam = std::move(part);
  return built;
}

// The port types of the libraries the writer links.
std::vector<TPortType> WriterPortTypes() {
  return PortTypesWith({SerialPortType(), TcpServerPortType(), TcpClientPortType(),
                        LpdClientPortType(), UdpPortType(), PingPortType(), StatusPortType(),
                        TextFilePortType(), FollowerPortType(), MailPortType(),
                        FtpClientPortType()});
}

TPortContext WriterPortContext(TWriterCore& core, const std::vector<TPortType>& types) {
  TPortContext context;
  context.DataDir = core.DataDir;
  // A pointer, not a copy: the types must outlive the context, which is why PortTypes is declared
  // and built before the ports.
  context.Types = &types;
  context.ErrorLogFile = core.ErrorLogFile;
  context.LinesStoredWhole = kIntakeBatch;
  context.AfterLinesStored = [&core](std::function<void(bool)> done) {
    // Without IO, done is called at once with false, so the caller's callback still runs.
    if (core.IO)
      core.IO->AfterQueued(std::move(done));
    else
      done(false);
  };
  return context;
}

// The spools' view of the writer, read when a job runs.
TSpoolServices SpoolServicesOf(TWriterCore& core, TitleRegistry* titles) {
  TSpoolServices s;
  s.DataDir = core.DataDir;
  s.ErrorLogFile = core.ErrorLogFile;
  s.SettingsPath = [&core] {
    // Before a store exists, falls back to QUORIN.XML in the data directory.
    return core.Store ? core.Store->XmlFileName() : core.DataDir + "QUORIN.XML";
  };
  // Default e-mail settings while no settings are loaded.
  s.Email = [&core] { return core.Config ? core.Config->Email : TEmailSettings{}; };
  s.SmsEnabled = [&core] { return core.SmsEnabled; };
  s.LogMessage = [&core](const std::string& text) {
    if (core.IO) core.IO->LogMessage(text);
  };
  s.Titles = titles;
  s.Programs = &core.Programs();
  s.WallClock = &core.TimeSource();
  return s;
}

}  // namespace

// Initialisation follows declaration order: FilterClasses and PortTypes before Core, Core before
// the parts placed behind its seams, and Filters before JobServices, which reads
// Filters.LXDatabase.
TWriterAssembly::TWriterAssembly(std::string dataDir, TMessageBoxService& messages,
                                 const Clock& clock, TitleRegistry* titles,
                                 ProgramStarter* programs)
    : PortTypes(WriterPortTypes()),
      Core(std::move(dataDir), messages, clock, programs),
      Ports(Install(Core.Ports, std::make_unique<TWriterPortsImpl>(
                                    WriterPortContext(Core, PortTypes),
                                    [this](const std::string& caption, const std::string& where,
                                           const std::string& text) {
                                      // Problems the ports report go to Core.ReportProblem, which
                                      // logs them and then shows, holds or prints them as the core
                                      // is set.
                                      Core.ReportProblem(caption, where, text);
                                    }))),
      Filters(Install(Core.Filters, std::make_unique<TWriterFiltersImpl>(
                                        FilterClasses, clock, Core.ErrorLogFile,
                                        [this](const std::string& caption, const std::string& where,
                                               const std::string& text) {
                                          Core.ReportProblem(caption, where, text);
                                        }))),
      Jobs(Install(Core.Jobs, std::make_unique<TWriterJobsImpl>(FilterClasses, clock))),
      Spools(SpoolServicesOf(Core, titles)),
      JobServices(Core, Filters.LXDatabase),
      Sound(nullptr, [logFile = Core.ErrorLogFile](const std::string& text) {
        std::string ignored;
        AppendLogLine(logFile, text, "TPJPlayWav.Process", "not a playable sound file", ignored);
      }) {
  Core.Titles = titles;
  // Replaces the core's default printer; a line that cannot be printed is logged under PrintLine.
  Core.HardCopy = std::make_unique<TRawHardCopyPrinter>(
      NewCupsSpooler(),
      [logFile = Core.ErrorLogFile](const std::string& what, const std::string& reason) {
        std::string ignored;
        AppendLogLine(logFile, what, "PrintLine", reason, ignored);
      });
  // Each plug captures this and runs later against the registry, reading Filters, Jobs and Spools,
  // which are all built by then.
  Filters.ClassPlugs.push_back([this](TFilterRegistry& registry, std::string& errorText) {
    return PlugLXFilterClasses(registry, Filters.LXDatabase, errorText);
  });
  Filters.ClassPlugs.push_back([this](TFilterRegistry& registry, std::string& errorText) {
    return PlugHttpPostClass(registry, Jobs.HttpPoster, Filters.LXDatabase, errorText);
  });
  Filters.ClassPlugs.push_back([this](TFilterRegistry& registry, std::string& errorText) {
    return PlugLineFilters(registry, Filters.Services, errorText);
  });
  Filters.ClassPlugs.push_back([this](TFilterRegistry& registry, std::string& errorText) {
    return PlugSpoolJobClasses(registry, Spools, errorText);
  });
  // context.Programs is the pointer as passed and may be null, unlike the core's starter, which
  // falls back to the system one.
  Filters.ClassPlugs.push_back([this, programs](TFilterRegistry& registry, std::string& errorText) {
    TActionContext context;
    context.Programs = programs;
    context.DataDir = Core.DataDir;
    context.ErrorLogFile = Core.ErrorLogFile;
    context.Messages = &Core.Messages();
    context.Jobs = &JobServices;
    context.Sound = &Sound;
    context.Registry = &registry;
    return PlugActionClasses(registry, context, errorText);
  });
  TLineFilterServices& services = Filters.Services;
  // Each service reads the core at the call and gives a fallback, 0 ports or kDefaultTextLength,
  // while that part does not exist yet.
  services.PortCount = [this] { return Core.Ports ? Core.Ports->Count() : 0; };
  services.TextLength = [this] {
    return Core.Store ? Core.Store->TextLength() : kDefaultTextLength;
  };
  services.InjectLine = [this](const std::string& text) {
    // Without IO an injected line is dropped.
    if (Core.IO) Core.IO->PostLine(kInjectedLineChannel, 0, text);
  };
}

}  // namespace quorin
