// Any bytes as an .XLS and as an .XLSX workbook: the readers report what
// they cannot read and never crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "writer/linefilters/workbook.h"

namespace {

// This program does not lie beside the reader program.
[[maybe_unused]] const bool kReaderProgramSet =
    (quorin::SetXlsReaderProgram(QUORIN_XLS_READER), true);

std::string TempPath(const char* extension) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/quorin-workbook-fuzz-" +
         std::to_string(::getpid()) + extension;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const char* ext : {".xls", ".xlsx"}) {
    const std::string path = TempPath(ext);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::vector<quorin::TWorkbookSheet> sheets;
    std::string errorText;
    if (!quorin::ReadWorkbook(path, sheets, errorText) && errorText.empty()) std::abort();
    std::remove(path.c_str());
  }
  return 0;
}
