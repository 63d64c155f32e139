// quorread, the reader: shows one channel's store, live or paged.
#include <QApplication>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/files.h"
#include "platform/messagebox.h"
#include "platform/sessionend.h"
#include "reader/ui/readerapp.h"

// fontconfig keeps its caches until the process ends; a sanitizer build
// must not report them as leaks at every exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libdbus-1\n";
}

namespace {

// Every exception that would reach the event loop goes to the main window.
class TReaderApplication : public QApplication {
 public:
  TReaderApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  quorin::TMainForm* Form = nullptr;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      if (Form) Form->AppEventsException(e);
    } catch (...) {
      if (Form) Form->AppEventsException(std::runtime_error("unknown exception"));
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  quorin::SetProgramPath(argv[0]);
  TReaderApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QUORREAD"));
  QApplication::setQuitOnLastWindowClosed(false);

  quorin::TReaderAppOptions options;
  options.Args.assign(argv + 1, argv + argc);
  options.ProgramDir = quorin::ExeDirectory(false);
  quorin::TReaderApp reader(options);
  app.Form = &reader.Form();
  // The end of the user's session takes the normal way out.
  quorin::TSessionEndSignals sessionEnd;
  std::string errorText;
  if (!sessionEnd.Install(
          [&reader](int) {
            reader.Form().ShutDown();
            QApplication::exit(0);
          },
          errorText))
    quorin::WriteMessageToStderr("Quorin reader", errorText);
  const int early = reader.Start();
  if (early >= 0) return early;
  return app.exec();
}
