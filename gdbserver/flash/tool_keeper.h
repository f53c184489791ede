// The programming tool's keeper (tool_keeper_posix.cpp): each run of the
// tool gets a process of its own that starts the tool in a session of its
// own and ends whatever is left of the tool's process tree when the tool
// ends. Only file_utils.cpp includes this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool_keeper {

// Starts the executable and waits for it; see file_utils_spawn. `how` is
// set to a short text for the log when the status does not come from a
// normal exit.
int32_t runAndWait(const std::string& executable, const std::vector<std::string>& arguments,
                   std::string& how);

// See file_utils_stop_spawns and file_utils_allow_spawns.
void stopChildren();
void allowChildren();

} // namespace tool_keeper
