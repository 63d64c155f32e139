// The application object of the programs: every exception that would reach
// the event loop goes to one handler instead, so no exception leaves an
// event handler unseen. User-interface thread only.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>

namespace quorin {

class TQuorinApplication : public QApplication {
 public:
  TQuorinApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  std::function<void(const std::exception& e)> OnException;

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quorin
