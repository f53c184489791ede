// The portable half of the file utilities.
#include "flash/file_utils.h"

#include "flash/file_utils_platform.h"
#include "flash/tool_keeper.h"
#include "server/dbg_log.h"
#include "server/echo_text.h"

std::string file_utils_path_join(const std::string& directory, const std::string& name) {
  std::string path = directory;
  // A directory given on the command line as 'C:\my tool' arrives with the
  // shell's single quotes still on it.
  if (path.size() >= 2 && path.front() == '\'' && path.back() == '\'') {
    path = path.substr(1, path.size() - 2);
  }
  if (path.empty() || !file_utils_is_separator(path.back())) {
    path += kFileUtilsPathSeparator;
  }
  path += name;
  return path;
}

int file_utils_path_type(const std::string& path) {
  std::string examined = path;
  // The default programming-tool directory is written with a trailing
  // separator; a file name followed by one would otherwise not be found.
  if (examined.size() > 1 && file_utils_is_separator(examined.back()) &&
      !file_utils_platform::isRoot(examined)) {
    examined.pop_back();
  }
  return file_utils_platform::pathKind(examined);
}

std::string file_utils_getenv(const std::string& name) {
  std::string value;
  file_utils_platform::getEnv(name, value);
  return value;
}

std::string file_utils_temp_dir() {
  // An empty directory would put the temporary files in the root ("/" +
  // name), so an empty variable counts as unset.
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    std::string value = file_utils_getenv(name);
    if (!value.empty()) {
      return value;
    }
  }
  return file_utils_platform::kDefaultTempDir;
}

std::vector<std::string> file_utils_read_directory(const std::string& directory) {
  std::vector<std::string> names;
  int error = 0;
  if (!file_utils_platform::listDirectory(directory, names, error)) {
    dbgLog(DBG_LOG_ERROR, "file_utils_read_directory", "Error opening: %s err: %d\n",
           echoText(directory).c_str(), error);
    return {};
  }
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) {
    paths.push_back(file_utils_path_join(directory, name));
  }
  return paths;
}

std::string file_utils_strip_quotes(const std::string& text) {
  std::string stripped;
  stripped.reserve(text.size());
  for (char c : text) {
    if (c != '"') {
      stripped += c;
    }
  }
  return stripped;
}

std::string file_utils_quote(const std::string& text) {
  if (text.find(' ') == std::string::npos) {
    return text;
  }
  return "\"" + file_utils_strip_quotes(text) + "\"";
}

int32_t file_utils_spawn(const std::string& executable, const std::vector<std::string>& arguments) {
  std::string line = "\"" + file_utils_quote(executable);
  for (const std::string& argument : arguments) {
    line += ' ';
    line += file_utils_quote(argument);
  }
  line += '"';
  dbgLogToFile(DBG_LOG_INFO, "file_utils_spawn", "Spawning %s\n", line.c_str());

  std::string how;
  const int32_t status = tool_keeper::runAndWait(executable, arguments, how);
  if (!how.empty()) {
    dbgLogToFile(DBG_LOG_ERROR, "file_utils_spawn", "%s\n", how.c_str());
  }
  dbgLogToFile(DBG_LOG_INFO, "file_utils_spawn", "Return code %d\n", status);
  return status;
}

void file_utils_stop_spawns() {
  tool_keeper::stopChildren();
}

void file_utils_allow_spawns() {
  tool_keeper::allowChildren();
}
