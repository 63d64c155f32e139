// The writer's assembly point for the parts without windows: it fills the
// filter class registry's plug list and the port type table, builds every
// part once with what it uses handed to its constructor, puts them behind
// the core's seams and owns them. The program (ui/writerprogram.h) adds the
// windows on top; tests and benchmarks use it alone.
//
// Thread: user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "writer/actions/sound.h"
#include "writer/actions/spool/spooljobs.h"
#include "writer/filters/filterarr.h"
#include "writer/jobservices.h"
#include "writer/ports/config.h"
#include "writer/writercore.h"
#include "writer/writerparts.h"

namespace quorin {

class ProgramStarter;
class TMessageBoxService;
class TitleRegistry;

class TWriterAssembly {
 public:
  // dataDir: the channel directory with a trailing "/". titles: where the
  // windows of other programs are found (none: only a print server this
  // writer started counts); programs: none, the system's starter.
  TWriterAssembly(std::string dataDir, TMessageBoxService& messages,
                  const Clock& clock = SystemClock(), TitleRegistry* titles = nullptr,
                  ProgramStarter* programs = nullptr);
  TWriterAssembly(const TWriterAssembly&) = delete;
  TWriterAssembly& operator=(const TWriterAssembly&) = delete;

  // The catalogue of filter and job classes; filled at start-up from the
  // plug list of Filters.
  TFilterRegistry FilterClasses;
  // The port types this program builds.
  std::vector<TPortType> PortTypes;
  TWriterCore Core;
  // The parts behind Core's seams, as what they are.
  TWriterPortsImpl& Ports;
  TWriterFiltersImpl& Filters;
  TWriterJobsImpl& Jobs;
  // The mail and SMS spools of the jobs "Send email" and "Send SMS".
  TSpoolJobs Spools;
  // What the action filter and the jobs reach of the writer, and the sound
  // cache of their Play sound jobs (the program gives it its sink).
  TWriterJobServices JobServices;
  TSoundCache Sound;
};

}  // namespace quorin
