// One QApplication for every widget test of the program, made on first use.
#pragma once

#include <QApplication>

namespace quorin::testing {

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "quorin_ui_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  return *qobject_cast<QApplication*>(QApplication::instance());
}

}  // namespace quorin::testing
