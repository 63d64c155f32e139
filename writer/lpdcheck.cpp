/*
 * Each Check asks the injected services whether a print-client port needs the server and whether
 * it runs; if needed and not running it tries to start it, and logs a start failure once.
 */
#include "writer/lpdcheck.h"

namespace quorin {

void TLpdServerCheck::Check() {
  const bool needed = s_.PrintClientPortExists && s_.PrintClientPortExists();
  const bool running = needed && ((s_.StartedServerRunning && s_.StartedServerRunning()) ||
                                  (s_.WindowTitleExists && s_.WindowTitleExists(kLpdServerTitle)));
  if (!needed || running) {
    failing_ = false;
    return;
  }
  if (s_.StartServer && s_.StartServer()) {
    failing_ = false;
    return;
  }
  // failing_ stays true from the first failed tick until the server is found running, is started
  // or is no longer needed, so only that first failure is logged.
  if (failing_) return;
  failing_ = true;
  if (s_.LogMessage)
    s_.LogMessage(std::string(kLpdProgramName) + " not found in Quorin directory " +
                  (s_.NowText ? s_.NowText() : std::string()));
}

}  // namespace quorin
