// The operating-system half of the file utilities (file_utils_posix.cpp);
// the programming tool's keeper has its own (tool_keeper.h).
// Only file_utils.cpp includes this.
#pragma once

#include <string>
#include <vector>

namespace file_utils_platform {

// Used when none of the temporary-directory variables is set.
extern const char kDefaultTempDir[];

// A path that names a root ("/"), which keeps its trailing separator.
bool isRoot(const std::string& path);

// 0 (missing or other), 1 (regular file), 2 (directory); follows links.
int pathKind(const std::string& path);

// Value of an environment variable; false when it is unset.
bool getEnv(const std::string& name, std::string& value);

// Entry names of a directory, "." and ".." left out, sorted by name. False
// with the C runtime's error number when it cannot be opened.
bool listDirectory(const std::string& directory, std::vector<std::string>& names, int& error);

} // namespace file_utils_platform
