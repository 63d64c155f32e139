#include "relay/ui/relayapp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <memory>

#include "common/datetime.h"
#include "common/files.h"
#include "common/mailspool.h"
#include "platform/messagebox.h"
#include "platform/sessionend.h"
#include "platform/titleregistry.h"
#include "platform/ui/qtmessagebox.h"
#include "relay/dialer.h"
#include "relay/mailconnection.h"
#include "relay/relaycore.h"
#include "relay/ui/sendmailform.h"

namespace quorin {

namespace {

// Message numbers another program may send to the relay's window.
constexpr uint32_t kHideWindowMessage = 2258;
constexpr uint32_t kShowWindowMessage = 2259;

std::string BaseDirectory(int argc, char** argv) {
  std::string dir;
  if (argc > 1 && argv[1][0] != '\0') {
    std::error_code ec;
    dir = std::filesystem::absolute(argv[1], ec).lexically_normal().string();
    if (ec) dir = argv[1];
  } else {
    dir = ExeDirectory(false);
  }
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

int RunRelay(int argc, char** argv) {
  SetProgramPath(argv[0]);
  const std::string baseDir = BaseDirectory(argc, argv);
  const std::string title = mailspool::RelayTitleFor(baseDir);
  std::unique_ptr<TitleRegistry> titles = MakeTitleRegistry();
  // Another relay serves this directory already.
  if (titles->FindWindowByTitle(title) != 0) return 0;
  // Two relays started at once both find no window: a lock on the base
  // directory, held for the program's life, lets only one of them on, so no
  // spool file is ever sent by two.
  const int dirLock = ::open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirLock >= 0 && ::flock(dirLock, LOCK_EX | LOCK_NB) != 0) return 0;

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  std::unique_ptr<TMessageBoxService> messages;
  if (TUnattendedMessageBoxService* unattended = TUnattendedMessageBoxService::FromEnvironment())
    messages.reset(unattended);
  else
    messages = std::make_unique<TQtMessageBoxService>();

  std::unique_ptr<Dialer> dialer = MakeNmcliDialer();
  TRelayCore core(SystemClock(), MakeSocketMailConnection(), dialer.get());
  core.Start(baseDir);
  TSendMailForm form(core, *messages);
  form.OnTerminate = [] { QApplication::quit(); };

  std::string errorText;
  const WindowHandle handle = titles->RegisterWindow(
      title,
      [&form](uint32_t message, const std::string&) {
        if (message == kHideWindowMessage) form.hide();
        if (message == kShowWindowMessage) form.ShowFromTray();
      },
      errorText);
  if (handle == 0) core.DebugLog.Add("Window title not registered: " + errorText);

  TSessionEndSignals sessionEnd;
  if (!sessionEnd.Install([](int) { QApplication::quit(); }, errorText))
    core.DebugLog.Add(errorText);

  form.StartHidden();
  const int rc = QApplication::exec();
  if (handle != 0) titles->UnregisterWindow(handle);
  if (dirLock >= 0) ::close(dirLock);
  return rc;
}

}  // namespace quorin
