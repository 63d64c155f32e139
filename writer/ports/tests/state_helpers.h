// Helpers for the tests of ports that keep a state file (portstate.h): the
// damages of a saved state's text that a table of cases applies, and the
// check that a damaged state was set aside and said.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "common/testsupport/test_support.h"
#include "writer/ports/portstate.h"

namespace quorin::testing {

// A state file's text as saved, made into another.
using TStateDamage = std::function<std::string(std::string text)>;

inline TStateDamage Unchanged() {
  return [](std::string text) { return text; };
}
// The value of key (not the first line's) becomes value.
inline TStateDamage ValueReplaced(std::string key, std::string value) {
  return [key = "\n" + key + "=", value](std::string text) {
    const std::size_t at = text.find(key) + key.size();
    return text.replace(at, text.find('\n', at) - at, value);
  };
}
// The line of key is gone.
inline TStateDamage KeyRemoved(std::string key) {
  return [key = "\n" + key + "="](std::string text) {
    const std::size_t at = text.find(key) + 1;
    return text.erase(at, text.find('\n', at) + 1 - at);
  };
}
// The last bytes are gone: the file ends inside its last value.
inline TStateDamage CutBy(std::size_t bytes) {
  return [bytes](std::string text) {
    text.resize(text.size() - bytes);
    return text;
  };
}

// True when a status says that the state was found damaged and set aside.
inline bool SaysSetAside(const std::string& status, const TPortState& state) {
  const std::size_t said = status.find("The port state " + state.Path());
  return said != std::string::npos &&
         status.find("; set aside as " + state.SetAsidePath(), said) != std::string::npos;
}

// With setAside, the damaged state file is set aside as it was and
// errorLog names it; without, nothing is set aside. What was set aside is
// removed for the next case.
inline ::testing::AssertionResult SetAsideAsExpected(bool setAside, const TPortState& state,
                                                     const std::string& damaged,
                                                     const std::string& errorLog) {
  const std::string aside = state.SetAsidePath();
  const bool there = std::filesystem::exists(aside);
  const std::string kept = there ? ReadFile(aside) : std::string();
  std::filesystem::remove(aside);
  if (!setAside)
    return there ? ::testing::AssertionFailure() << "set aside: " << aside
                 : ::testing::AssertionSuccess();
  if (!there || kept != damaged)
    return ::testing::AssertionFailure() << "not set aside as it was: " << aside;
  const std::string logged = ReadFile(errorLog);
  if (logged.find("The port state " + state.Path()) == std::string::npos)
    return ::testing::AssertionFailure() << "not in the error log: " << logged;
  return ::testing::AssertionSuccess();
}

}  // namespace quorin::testing
