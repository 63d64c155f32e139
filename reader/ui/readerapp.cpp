/*
 * Builds the reader's services and main window and owns them. Message boxes come from the
 * environment when it yields a service; otherwise a Qt one is made.
 */
#include "reader/ui/readerapp.h"

#include "platform/ui/qtmessagebox.h"

namespace quorin {

TReaderApp::TReaderApp(const TReaderAppOptions& options) {
  messages_.reset(TUnattendedMessageBoxService::FromEnvironment());
  auto* qtMessages = messages_ ? nullptr : new TQtMessageBoxService();
  if (qtMessages) messages_.reset(qtMessages);
  titles_ = MakeTitleRegistry(options.TitleRegistryDir);
  settings_ = std::make_unique<TReaderSettingsStore>(options.SettingsPath);
  form_ =
      std::make_unique<TMainForm>(TReaderServices{*messages_, *titles_, *settings_, SystemClock()},
                                  TReaderStartup{options.Args, options.ProgramDir});
  // The Qt boxes can take the window as parent only once it exists.
  if (qtMessages) qtMessages->SetParent(form_.get());
}

TReaderApp::~TReaderApp() {
  // The window goes before the services it uses.
  form_.reset();
}

}  // namespace quorin
