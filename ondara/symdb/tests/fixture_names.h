// The names of the compiled DWARF fixtures, as the build hands them to the
// tests in SYMDB_FIXTURE_NAMES (comma-separated).
#pragma once

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> FixtureNames() {
  std::vector<std::string> v;
  std::stringstream ss(SYMDB_FIXTURE_NAMES);
  std::string s;
  while (std::getline(ss, s, ',')) {
    if (!s.empty())
      v.push_back(s);
  }
  return v;
}
