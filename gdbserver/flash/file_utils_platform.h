// The operating-system half of the file utilities (file_utils_posix.cpp).
// Only file_utils.cpp includes this.
#pragma once

#include <cstdint>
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

// Starts the executable and waits for it; see file_utils_spawn. `how` is
// set to a short text for the log when the status does not come from a
// normal exit.
int32_t runAndWait(const std::string& executable, const std::vector<std::string>& arguments,
                   std::string& how);

// See file_utils_stop_spawns and file_utils_allow_spawns.
void stopChildren();
void allowChildren();

} // namespace file_utils_platform
