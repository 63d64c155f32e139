// Any bytes as a text file, read in blocks of 1 to 64 bytes with or without
// the CR LF at its end, its lines taken one by one or a block's at once: every byte but NUL, CR and
// LF reaches a line, in order, no line is empty or longer than the line capacity, and the file's
// last line is ended with it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "writer/ports/textfile/textfileport.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int fd = ::memfd_create("textfile", MFD_CLOEXEC);
  if (fd < 0) return 0;
  const std::string content(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    ::close(fd);
    return 0;
  }
  TSerITextFile port(PortContextFor("/tmp/"));
  port.BlockSize = data[0] % 64 + 1;
  port.AddCrLf = (data[1] & 1) != 0;
  std::string joined;
  const auto take = [&joined](std::string_view line) {
    if (line.empty() || line.size() > kLineCapacity) std::abort();
    joined += line;
  };
  // Line by line, or a block's lines at once.
  if (data[1] & 2)
    port.OnLines = [&take](TSerI*, int32_t, bool, TLineBatch& lines) {
      for (std::size_t i = 0; i < lines.Count(); ++i) take(lines.Line(i));
    };
  else
    port.OnLineStr = [&take](TSerI*, int32_t, bool, const std::string& line, int32_t len) {
      if (len != static_cast<int32_t>(line.size())) std::abort();
      take(line);
    };
  if (!port.ReadFileNow("/proc/self/fd/" + std::to_string(fd))) std::abort();
  ::close(fd);
  std::string expected;
  for (char c : content)
    if (c != '\0' && c != '\r' && c != '\n') expected += c;
  if (joined != expected) std::abort();
  return 0;
}
