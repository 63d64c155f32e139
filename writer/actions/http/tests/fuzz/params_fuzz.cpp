// Builds a query, a form body and trace lines from arbitrary bytes: a value
// never adds a parameter or a line, and every trace piece fits its row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "writer/actions/http/httpposter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string query = quorin::BuildQuery({"n=" + text});
  if (query.find('&') != std::string::npos || query.find('=') != 1 ||
      query.find_first_of("\r\n# ") != std::string::npos)
    std::abort();
  const std::string body = quorin::BuildFormBody({text, "v=" + text});
  if (body.find_first_of("\r\n") != std::string::npos) std::abort();
  for (const std::string& line : quorin::TraceLines(text))
    if (line.size() > 130 || line.find_first_of("\r\n") != std::string::npos) std::abort();
  return 0;
}
