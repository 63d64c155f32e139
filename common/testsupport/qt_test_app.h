// The one Qt application object of a test program, made on first use
// (TestApp<QApplication>() for widget tests, TestApp() for the others), and
// the bounded wait that keeps its event loop running meanwhile.
//
// Thread: the test's main thread only.
#pragma once

#include <QCoreApplication>
#include <chrono>
#include <functional>

#include "common/testsupport/test_support.h"

namespace quorin::testing {

template <class App = QCoreApplication>
App& TestApp() {
  static int argc = 1;
  static char name[] = "quorin_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new App(argc, argv);
  return *static_cast<App*>(QCoreApplication::instance());
}

// Runs the event loop, posted events first, until the condition holds or
// the deadline passes; true when it held.
inline bool ProcessEventsUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return WaitUntil(condition, timeout, std::chrono::milliseconds(20), [] {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  });
}

}  // namespace quorin::testing
