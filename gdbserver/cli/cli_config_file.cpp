#include "cli_config_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "arg_exception.h"
#include "flash/file_utils.h"

namespace {

constexpr const char* kTrimmed = " \t\n\r";

// Far beyond any real configuration; keeps a wrong path (a device that never
// ends, a huge file) from filling the memory.
constexpr long kConfigFileMaxBytes = 1024 * 1024;

std::string _trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kTrimmed);
  if (first == std::string::npos) {
    return "";
  }
  const std::size_t last = text.find_last_not_of(kTrimmed);
  return text.substr(first, last - first + 1);
}

std::string _tooLarge() {
  return "Error in reading config file: larger than " + std::to_string(kConfigFileMaxBytes) +
         " bytes";
}

struct _FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

std::vector<std::string> cliSplitConfigLine(const std::string& line) {
  const std::string trimmed = _trim(line);
  if (trimmed.empty() || trimmed[0] == '#') {
    return {};
  }
  const std::size_t blank = trimmed.find(' ');
  if (blank == std::string::npos) {
    return {trimmed};
  }
  // The trimmed line ends in a non-blank, so the value is never empty.
  return {trimmed.substr(0, blank), _trim(trimmed.substr(blank + 1))};
}

std::vector<std::string> readConfigFile(const std::string& path) {
  // Only a regular file: a directory opens for reading on this platform
  // but cannot be read, a FIFO blocks the open until a writer comes, a
  // device may never end.
  std::string kind;
  int error = 0;
  std::unique_ptr<std::FILE, _FileCloser> file(file_utils_open_read(path, kind, error));
  if (!file) {
    throw ArgException(kind.empty()
                           ? std::string("Error in opening config file: ") + std::strerror(error)
                           : "Error in opening config file: not a regular file but " + kind,
                       path, "Failed to open file");
  }
  // By its size first, before any of it is read; the count below still
  // holds for a file that grows meanwhile.
  uint64_t size = 0;
  if (file_utils_file_size(file.get(), size) &&
      size > static_cast<uint64_t>(kConfigFileMaxBytes)) {
    throw ArgException(_tooLarge(), path, "Failed to read file");
  }
  std::vector<std::string> tokens{path};
  std::string line;
  long total = 0;
  bool done = false;
  bool firstLine = true;
  while (!done) {
    const int c = std::fgetc(file.get());
    if (c != EOF && ++total > kConfigFileMaxBytes) {
      throw ArgException(_tooLarge(), path, "Failed to read file");
    }
    if (c == EOF || c == '\n') {
      // A UTF-8 byte order mark an editor put first is no part of the
      // first line: its option was refused as unknown, its comment too.
      if (firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        line.erase(0, 3);
      }
      firstLine = false;
      for (std::string& token : cliSplitConfigLine(line)) {
        tokens.push_back(std::move(token));
      }
      line.clear();
      done = c == EOF;
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (std::ferror(file.get())) {
    throw ArgException("Error in reading config file", path, "Failed to read file");
  }
  return tokens;
}
