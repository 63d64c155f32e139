/*
 * Logs errors only when a log file is named, and returns a shared do-nothing TJobServices when
 * Jobs is null, so callers never check.
 */
#include "writer/actions/actioncontext.h"

#include "common/errorlog.h"

namespace quorin {

void TActionContext::LogError(std::string_view what, std::string_view where,
                              std::string_view reason) const {
  if (ErrorLogFile.empty()) return;
  std::string ignored;
  AppendLogLine(ErrorLogFile, what, where, reason, ignored);
}

TJobServices& TActionContext::JobServices() const {
  static TJobServices none;
  return Jobs ? *Jobs : none;
}

}  // namespace quorin
