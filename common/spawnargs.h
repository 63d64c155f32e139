// The argument and environment vectors and the standard streams of a
// program started with posix_spawn. Header only, so the benchmarks' launcher, which links no
// library of ours, shares it with the test kit.
//
// Thread: any.
#pragma once

#include <fcntl.h>
#include <spawn.h>

#include <string>
#include <vector>

extern char** environ;

namespace quorin {

// Pointers to the strings, ended by a null pointer; the strings must
// outlive them.
inline std::vector<char*> SpawnPointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  p.reserve(strings.size() + 1);
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// This process's environment without the entries named in set ("NAME=value")
// or in unset, then the entries of set.
inline std::vector<std::string> SpawnEnvironment(const std::vector<std::string>& set,
                                                 const std::vector<std::string>& unset = {}) {
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  const auto dropped = [&](const std::string& entry) {
    const std::string name = nameOf(entry);
    for (const std::string& u : unset)
      if (u == name) return true;
    for (const std::string& s : set)
      if (nameOf(s) == name) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!dropped(*e)) env.emplace_back(*e);
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// A standard stream of the program: the descriptor from when it is 0 or
// more, else the file (created, opened with the extra flags, O_TRUNC or
// O_APPEND), else /dev/null.
inline void SpawnStream(posix_spawn_file_actions_t* actions, int stream, int from,
                        const std::string& file, int flags) {
  if (from >= 0)
    posix_spawn_file_actions_adddup2(actions, from, stream);
  else
    posix_spawn_file_actions_addopen(actions, stream, file.empty() ? "/dev/null" : file.c_str(),
                                     O_WRONLY | O_CREAT | flags, 0644);
}

}  // namespace quorin
