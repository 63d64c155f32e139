// A program for the program-start tests: writes one line per descriptor it
// holds, "<number> <what it points at>", to the file argv[1] (through a
// temporary name, so the test sees the list whole).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FILE\n", argv[0]);
    return 2;
  }
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 1;
  std::string list;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(dir)) continue;
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    list += std::string(e->d_name) + " " + std::string(target, n > 0 ? n : 0) + "\n";
  }
  ::closedir(dir);
  const std::string output = argv[1];
  const std::string temp = output + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) return 1;
  std::fputs(list.c_str(), f);
  if (std::fclose(f) != 0) return 1;
  return std::rename(temp.c_str(), output.c_str()) == 0 ? 0 : 1;
}
