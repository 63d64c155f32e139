// The writer's application object: every exception that would reach the
// event loop goes to one handler instead. User-interface thread only.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>

namespace quorin {

class TWriterApplication : public QApplication {
 public:
  TWriterApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  std::function<void(const std::exception& e)> OnException;

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quorin
