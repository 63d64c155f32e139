/*
 * Routes any exception escaping an event dispatch to OnException; the event then counts as
 * unhandled, since false is returned.
 */
#include "common/ui/quorinapp.h"

#include <stdexcept>

namespace quorin {

bool TQuorinApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    if (OnException) OnException(e);
  } catch (...) {
    if (OnException) OnException(std::runtime_error("unknown exception"));
  }
  return false;
}

}  // namespace quorin
