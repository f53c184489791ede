// The operating-system half of the file utilities, for POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "flash/file_utils.h"
#include "flash/file_utils_platform.h"

const char kFileUtilsPathSeparator = '/';

bool file_utils_is_separator(char c) {
  return c == '/';
}

namespace file_utils_platform {

const char kDefaultTempDir[] = "/tmp";

bool isRoot(const std::string& path) {
  return !path.empty() && path.find_first_not_of('/') == std::string::npos;
}

int pathKind(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    return FILE_UTILS_PATH_NONE;
  }
  if (S_ISDIR(info.st_mode)) {
    return FILE_UTILS_PATH_DIR;
  }
  if (S_ISREG(info.st_mode)) {
    return FILE_UTILS_PATH_FILE;
  }
  return FILE_UTILS_PATH_NONE;
}

bool getEnv(const std::string& name, std::string& value) {
  const char* text = std::getenv(name.c_str());
  if (text == nullptr) {
    return false;
  }
  value = text;
  return true;
}

bool listDirectory(const std::string& directory, std::vector<std::string>& names, int& error) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    error = errno;
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  // readdir's order depends on the file system; a sorted listing makes the
  // loader list and its tests the same everywhere.
  std::sort(names.begin(), names.end());
  return true;
}

} // namespace file_utils_platform

std::FILE* file_utils_open_read(const std::string& path, std::string& kind, int& error) {
  kind.clear();
  error = 0;
  // Opened without blocking and judged by what the descriptor is: a check
  // of the path before a blocking open leaves a window for a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    kind = "a directory";
  } else if (S_ISFIFO(info.st_mode)) {
    kind = "a FIFO";
  } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    kind = "a device";
  } else if (S_ISSOCK(info.st_mode)) {
    kind = "a socket";
  } else if (!S_ISREG(info.st_mode)) {
    kind = "a special file";
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = errno;
  } else if (std::FILE* file = ::fdopen(fd, "rb")) {
    return file;
  } else {
    error = errno;
  }
  ::close(fd);
  return nullptr;
}

bool file_utils_file_size(std::FILE* file, uint64_t& size) {
  struct stat info;
  if (file == nullptr || ::fstat(::fileno(file), &info) != 0 || info.st_size < 0) {
    return false;
  }
  size = static_cast<uint64_t>(info.st_size);
  return true;
}
