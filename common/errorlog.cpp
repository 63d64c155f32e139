/*
 * Builds the error log's timestamped lines, appends them to a file, and names exception classes
 * for messages. A failed append gives a text naming the file and, when errno was set, the system
 * error.
 */
#include "common/errorlog.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdlib>
#include <typeinfo>

#include "common/fileio.h"
#include "common/files.h"

namespace quorin {

std::string LogLineText(std::string_view what, std::string_view where, std::string_view reason,
                        const Clock& clock) {
  std::string line = DateTimeText(NowDateTime(clock));
  line += ':';
  line += what;
  line += " in:";
  line += where;
  line += " due to:";
  line += reason;
  return line;
}

bool AppendLogLine(const std::string& fileName, std::string_view what, std::string_view where,
                   std::string_view reason, std::string& errorText, const Clock& clock) {
  // errno is cleared so that a nonzero value after a failed append comes from that append. The
  // caller's errno is put back before returning false.
  const int saved = errno;
  errno = 0;
  if (AppendLineToFile(fileName, LogLineText(what, where, reason, clock))) return true;
  errorText = "Unable to append to " + fileName;
  if (errno != 0) errorText += ": " + SystemErrorText(errno);
  errno = saved;
  return false;
}

std::string ExceptionClassName(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  // If demangling fails, the raw typeid name is used. free runs in either case, and free of null
  // does nothing.
  std::string result = status == 0 && name ? name : typeid(e).name();
  std::free(name);
  return result;
}

}  // namespace quorin
