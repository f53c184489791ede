/*
 * Builds the paths of the programming tool's executable and loader files and loads the loaders
 * through LoaderFile. Internal loaders are found under "FlashLoader" by a name made from the
 * device id. External ones are looked for under "ExternalLoader" first and then as the name given;
 * findExternalLoader, whyNoExternalLoader and loadExternalLoader share that two-step search.
 * forEachExternalLoader walks the external folder, loading each entry into a fresh LoaderFile.
 */
#include "loaders/loader_locators.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "flash/file_utils.h"
#include "loaders/loader_file.h"

// The tool's Linux build carries no ".exe" suffix.
const char kProgrammerExecutableName[] = "Quorra_Programmer_CLI";

namespace {

const char kFlashLoaderDir[] = "FlashLoader";
const char kExternalLoaderDir[] = "ExternalLoader";

} // namespace

// Ends in a separator so that names can be appended directly; with '/' it starts "../" and ends
// "bin/".
std::string getDefaultProgrammerDir() {
  const std::string sep(1, kFileUtilsPathSeparator);
  return ".." + sep + "QuorraTessaroProgrammer" + sep + "bin" + sep;
}

bool checkProgrammerDir(std::string& programmerDir, const std::string& candidate) {
  // Only an existing directory is taken; a file, a missing path or anything else leaves
  // programmerDir as it was.
  if (file_utils_path_type(candidate) != FILE_UTILS_PATH_DIR) {
    return false;
  }
  programmerDir = candidate;
  return true;
}

std::string getProgrammerExecutable(const std::string& directory) {
  return file_utils_path_join(directory, kProgrammerExecutableName);
}

std::string flashLoaderFileName(uint32_t deviceId) {
  // 32 bytes hold the longest name, "0xffffffff.kovlo" and its NUL; id 0x450 gives "0x450.kovlo".
  char name[32];
  std::snprintf(name, sizeof name, "0x%x.kovlo", deviceId);
  return name;
}

bool loadFlashLoader(const std::string& directory, uint32_t deviceId, LoaderFile& loader) {
  const std::string path = file_utils_path_join(file_utils_path_join(directory, kFlashLoaderDir),
                                                flashLoaderFileName(deviceId));
  return loader.load(path);
}

std::string findExternalLoader(const std::string& directory, const std::string& name) {
  const std::string own =
      file_utils_path_join(file_utils_path_join(directory, kExternalLoaderDir), name);
  // A file in the tool's folder wins over one of the same name relative to the working directory.
  if (file_utils_path_type(own) == FILE_UTILS_PATH_FILE) {
    return own;
  }
  // The name as given: a relative path resolves against the working directory, an absolute one
  // stands as it is.
  if (file_utils_path_type(name) == FILE_UTILS_PATH_FILE) {
    return name;
  }
  return "";
}

namespace {

std::string _whyNoRegularFile(const std::string& path) {
  std::error_code error;
  // status follows links, so a link is judged by what it points to; the error_code overload
  // reports failure in error instead of throwing.
  switch (std::filesystem::status(path, error).type()) {
  case std::filesystem::file_type::not_found:
    // A missing target whose own entry is a link means the link dangles.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))
               ? "a link to a missing file"
               : "no such file";
  case std::filesystem::file_type::directory:
    return "a directory";
  case std::filesystem::file_type::fifo:
    return "a FIFO";
  case std::filesystem::file_type::character:
  case std::filesystem::file_type::block:
    return "a device";
  case std::filesystem::file_type::socket:
    return "a socket";
  default:
    // Every other type lands here, including a status that failed, which gives the system's
    // message.
    return error ? error.message() : "not a regular file";
  }
}

} // namespace

std::string whyNoExternalLoader(const std::string& directory, const std::string& name) {
  // The tool's own folder first, as findExternalLoader looks, when there is
  // anything of that name there.
  const std::string own =
      file_utils_path_join(file_utils_path_join(directory, kExternalLoaderDir), name);
  std::error_code error;
  // symlink_status does not follow links, so a dangling link in the tool's folder counts as
  // present and is explained, rather than falling through to the name as given.
  if (std::filesystem::exists(std::filesystem::symlink_status(own, error))) {
    return _whyNoRegularFile(own);
  }
  return _whyNoRegularFile(name);
}

bool loadExternalLoader(const std::string& directory, const std::string& name, LoaderFile& loader) {
  const std::string path = findExternalLoader(directory, name);
  // An empty path means no regular file was found; load is then not called and loader keeps what
  // it held.
  return !path.empty() && loader.load(path);
}

bool forEachExternalLoader(
    const std::string& directory, const std::function<bool(LoaderFile&)>& visit,
    const std::function<void(const std::string& path, const std::string& reason)>& leftOut) {
  const std::string loaders = file_utils_path_join(directory, kExternalLoaderDir);
  if (file_utils_path_type(loaders) != FILE_UTILS_PATH_DIR) {
    return false;
  }
  for (const std::string& path : file_utils_read_directory(loaders)) {
    // A fresh LoaderFile for each entry, so a failing one carries nothing over from the one
    // before.
    LoaderFile loader;
    // Anything that is not a regular file is reported with its reason and never loaded.
    if (file_utils_path_type(path) != FILE_UTILS_PATH_FILE) {
      if (leftOut) {
        leftOut(path, _whyNoRegularFile(path));
      }
      continue;
    }
    if (!loader.load(path)) {
      if (leftOut) {
        leftOut(path, loader.getLoadError());
      }
      continue;
    }
    // The LoaderFile lives only for this iteration, so visit must copy what it needs to keep.
    if (!visit(loader)) {
      return false;
    }
  }
  // True after a full walk, also when the folder was empty or every entry was left out.
  return true;
}
