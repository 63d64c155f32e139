#include "common/errorlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/fileio.h"
#include "common/text.h"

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
  std::string line = LogLineText(what, where, reason, clock);
  line += CRLF;
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    errorText = "Unable to open " + fileName + ": " + SystemErrorText(errno);
    return false;
  }
  // One write call, so lines of programs appending at the same time never interleave.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      errorText = "Unable to write " + fileName + ": " + SystemErrorText(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace quorin
