// quorin, the writer: one program per channel directory (its own directory).
#include <string>

#include "common/files.h"
#include "writer/ui/writerapp.h"
#include "writer/ui/writerprogram.h"

// fontconfig keeps its caches, and libdbus (the X11 notification area) a
// buffer, until the process ends; a sanitizer build must not report them as
// leaks at every exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libdbus-1\n";
}

int main(int argc, char** argv) {
  quorin::SetProgramPath(argv[0]);
  quorin::TWriterApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  quorin::TWriterProgram program(app);
  return program.Run(argc > 1 && std::string(argv[1]) == "/s");
}
