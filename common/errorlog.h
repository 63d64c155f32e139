// The program error log (WRIERROR.TXT for the writer): one line per event,
// opened, appended and closed on every call so several programs can share a
// directory without holding their logs open. Any thread.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "common/datetime.h"

namespace quorin {

// The line "<date time>:<what> in:<where> due to:<reason>" without its line end.
std::string LogLineText(std::string_view what, std::string_view where, std::string_view reason,
                        const Clock& clock = SystemClock());

// Appends that line with CRLF to fileName.
bool AppendLogLine(const std::string& fileName, std::string_view what, std::string_view where,
                   std::string_view reason, std::string& errorText,
                   const Clock& clock = SystemClock());

// The demangled class name of an exception, for "<class>: <message>" texts.
std::string ExceptionClassName(const std::exception& e);

}  // namespace quorin
