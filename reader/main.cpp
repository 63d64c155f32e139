// quorread, the reader: shows one channel's store, live or paged.
#include <cstdio>
#include <cstdlib>

#include "common/files.h"
#include "common/ui/quorinapp.h"
#include "reader/export.h"
#include "reader/ui/readerprogram.h"

// fontconfig keeps its caches until the process ends; a sanitizer build
// must not report them as leaks at every exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libdbus-1\n";
}

int main(int argc, char** argv) {
  quorin::SetProgramPath(argv[0]);
  int rc = 0;
  {
    quorin::TQuorinApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QUORREAD"));
    QApplication::setQuitOnLastWindowClosed(false);
    quorin::TReaderProgramOptions options;
    options.Args.assign(argv + 1, argv + argc);
    options.ProgramDir = quorin::ExeDirectory(false);
    quorin::TReaderProgram program(app, options);
    rc = program.Run();
  }
  // A workbook whose export was stopped may still be written on a thread of
  // its own, into a file nobody will see: the process ends without the C
  // library's end-of-program work running beside it.
  if (quorin::WorkbookWritesLeftBehind() > 0) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
  }
  return rc;
}
