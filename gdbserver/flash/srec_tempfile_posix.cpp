// The temporary files of a flash download, for POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "flash/file_utils.h"
#include "flash/srec.h"

namespace {

// mkstemps wants exactly this many X before the suffix.
constexpr char kRandomPart[] = "XXXXXX";

// Creates the file and leaves it open: -1 with `error` on failure.
int _OpenTemp(const std::string& directory, const std::string& prefix, const std::string& suffix,
              std::string& path, int& error) {
  std::string pattern = file_utils_path_join(directory, prefix + kRandomPart + suffix);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemps opens with O_CREAT | O_EXCL and mode 0600: an existing name,
  // a planted link included, is never reused.
  int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  path.assign(name.data());
  if (fd < 0) {
    error = errno;
    path = pattern;
    return -1;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC); // the programming tool must not inherit it
  return fd;
}

int _WriteAll(int fd, const std::string& text, int& error) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = errno;
      return -1;
    }
    if (n == 0) { // no progress without an error: treat as a full device
      error = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

} // namespace

int srec_create_temp_file(const std::string& directory, const std::string& prefix,
                          const std::string& suffix, std::string& path, int& error) {
  int fd = _OpenTemp(directory, prefix, suffix, path, error);
  if (fd < 0) {
    return -1;
  }
  if (::close(fd) != 0) {
    error = errno;
    ::unlink(path.c_str());
    return -1;
  }
  return 0;
}

int srec_write_temp_file(srec& image, const std::string& directory, const std::string& prefix,
                         const std::string& suffix, std::string& path, int& error) {
  std::ostringstream text;
  image.write(text);
  if (!text) {
    error = ENOMEM;
    return -1;
  }
  int fd = _OpenTemp(directory, prefix, suffix, path, error);
  if (fd < 0) {
    return -1;
  }
  int result = _WriteAll(fd, text.str(), error);
  // A delayed write error (a full disk over NFS, a quota) only shows here.
  if (::close(fd) != 0 && result == 0) {
    error = errno;
    result = -1;
  }
  if (result != 0) {
    ::unlink(path.c_str());
  }
  return result;
}
