#pragma once
// The environment a test hands a program it starts: its own, less what the test sets itself.

#include <unistd.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tessavox::testing {

// This process's environment without the entries that begin with any of `prefixes`.
inline std::vector<std::string> environmentWithout(std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> kept;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    bool dropped = false;
    for (const std::string_view prefix : prefixes) dropped = dropped || entry.starts_with(prefix);
    if (!dropped) kept.emplace_back(entry);
  }
  return kept;
}

}  // namespace tessavox::testing
