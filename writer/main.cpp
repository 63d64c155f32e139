// quorin, the writer: one program per channel directory (its own directory).
#include <memory>
#include <string>

#include "common/files.h"
#include "platform/messagebox.h"
#include "platform/sessionend.h"
#include "platform/titleregistry.h"
#include "platform/ui/qtmessagebox.h"
#include "writer/ui/mainform.h"
#include "writer/ui/writerapp.h"
#include "writer/ui/writerwindows.h"
#include "writer/writerparts.h"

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

  std::unique_ptr<quorin::TMessageBoxService> messages(
      quorin::TUnattendedMessageBoxService::FromEnvironment());
  if (!messages) messages = std::make_unique<quorin::TQtMessageBoxService>();

  const std::unique_ptr<quorin::TitleRegistry> titles = quorin::MakeTitleRegistry();
  quorin::TWriterCore core(quorin::ExeDirectory(false), *messages);
  core.Titles = titles.get();
  quorin::InstallWriterParts(core);
  quorin::TMainForm form(core);
  quorin::InstallWriterWindows(form);
  if (auto* qt = dynamic_cast<quorin::TQtMessageBoxService*>(messages.get())) qt->SetParent(&form);
  app.OnException = [&form](const std::exception& e) { form.HandleException(e); };

  quorin::TSessionEndSignals sessionEnd;
  std::string errorText;
  if (!sessionEnd.Install([&form](int) { form.EndSession(); }, errorText))
    quorin::WriteMessageToStderr("Quorin", errorText);

  const bool showWindow = argc > 1 && std::string(argv[1]) == "/s";
  if (!form.Start(showWindow)) return form.SessionEnded() ? 0 : 1;
  const int rc = app.exec();
  // After an unhandled exception nothing more is saved; the core still stops
  // the pump and the poster when it goes.
  if (!form.ExceptionRaised()) form.ShutDown();
  return rc;
}
