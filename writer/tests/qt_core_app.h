// One QCoreApplication for the tests of the writer's logic, made on first
// use, and a bounded wait that runs the event loop meanwhile.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace quorin::testing {

inline QCoreApplication& CoreApp() {
  static int argc = 1;
  static char name[] = "writer_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  return *QCoreApplication::instance();
}

// Runs the event loop until the condition holds or the deadline passes.
inline bool ProcessEventsUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > timeoutMs) return condition();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace quorin::testing
