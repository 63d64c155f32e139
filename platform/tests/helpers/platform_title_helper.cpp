// A second program for the title registry tests: registers the title given
// as argv[1] in the default registry directory, then writes "ready <handle>"
// and every message it receives as "<message> <text>" to the file argv[2].
// Message 2 ends it.
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "common/files.h"
#include "platform/titleregistry.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TITLE OUTPUT-FILE\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const std::string output = argv[2];
  auto registry = quorin::MakeTitleRegistry();
  std::string errorText;
  const quorin::WindowHandle window = registry->RegisterWindow(
      argv[1],
      [&](uint32_t message, const std::string& text) {
        quorin::AppendLineToFile(output, std::to_string(message) + " " + text);
        if (message == 2) app.quit();
      },
      errorText);
  if (window == 0) {
    std::fprintf(stderr, "%s\n", errorText.c_str());
    return 1;
  }
  quorin::AppendLineToFile(output, "ready " + std::to_string(window));
  return app.exec();
}
