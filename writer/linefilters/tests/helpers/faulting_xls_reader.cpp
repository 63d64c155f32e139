// Stands in for the .XLS reader program in tests: it takes the workbook it is
// handed, as the reader does, and then faults as a library might. The fault
// is a real one in every build: a page mapped without access is read, and
// SIGSEGV takes its default action (a sanitizer's handler would end the
// program otherwise).
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

int main() {
  char buffer[4096];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  std::signal(SIGSEGV, SIG_DFL);
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 4;
  return *static_cast<const volatile char*>(page);
}
