// File utilities of the GDB server: joining paths, telling files from
// directories, the temporary directory, listing a directory, and starting
// the programming tool as a child process.
//
// Paths are texts in the platform's notation; the separator these functions
// insert is kFileUtilsPathSeparator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Kinds answered by file_utils_path_type.
enum FileUtilsPathType : int {
  FILE_UTILS_PATH_NONE = 0, // missing, unreadable, or neither file nor directory
  FILE_UTILS_PATH_FILE = 1, // regular file
  FILE_UTILS_PATH_DIR = 2,  // directory
};

// The separator that joins a directory and a name.
extern const char kFileUtilsPathSeparator;

// True for the characters that end a directory text on this platform.
bool file_utils_is_separator(char c);

// Directory + separator + name. A directory quoted in single quotes loses
// them; a directory that already ends with a separator gets no second one.
std::string file_utils_path_join(const std::string& directory, const std::string& name);

// FILE_UTILS_PATH_NONE, _FILE or _DIR. One trailing separator is ignored
// (the root itself is examined as it is).
int file_utils_path_type(const std::string& path);

// Opens a file a user named, to read it ("rb"): only a regular file, and
// without waiting on a named pipe or a device, whose open blocks until a
// writer or a carrier comes. nullptr otherwise, with `kind` set for a file
// that is no regular file ("a directory", "a FIFO", "a device", "a
// socket"), else `kind` empty and `error` the C runtime's error number.
std::FILE* file_utils_open_read(const std::string& path, std::string& kind, int& error);

// The size in bytes of a file opened by file_utils_open_read, so that a
// reader with a bound refuses a larger file before reading any of it; false
// when the system cannot tell.
bool file_utils_file_size(std::FILE* file, uint64_t& size);

// Directory for temporary files: TEMP, else TMP, else TMPDIR, else the
// platform's default ("/tmp"). Empty values count as unset, so the answer
// is never empty.
std::string file_utils_temp_dir();

// The variable's value, or "" when it is unset.
std::string file_utils_getenv(const std::string& name);

// Full paths (file_utils_path_join) of every entry but "." and "..", files
// and sub-directories alike, sorted by name. An unreadable directory is
// logged and gives an empty list.
std::vector<std::string> file_utils_read_directory(const std::string& directory);

// The text without any double-quote character.
std::string file_utils_strip_quotes(const std::string& text);

// The text in double quotes (its own quotes removed) when it holds a space;
// otherwise unchanged. Only for display: file_utils_spawn never quotes.
std::string file_utils_quote(const std::string& text);

// Runs `executable` with `arguments` (each passed as one argument, exactly
// as given, no command interpreter) and waits for it. The child shares the
// console, the working directory and the environment, and inherits no other
// descriptor. Answers the exit code; -1 when it could not be started;
// 128 + the signal number when a signal ended it.
int32_t file_utils_spawn(const std::string& executable, const std::vector<std::string>& arguments);

// How long a tool asked to end by file_utils_stop_spawns has before it is
// killed.
constexpr int kFileUtilsSpawnStopGraceMs = 5000;

// The process is ending: every tool that file_utils_spawn waits for now is
// asked to end (SIGTERM, then SIGKILL when it has not ended within
// kFileUtilsSpawnStopGraceMs), so that the waiting caller gets a failure
// back and cleans up, and every later file_utils_spawn fails (-1) without
// starting anything. Returns at once; callable from any thread.
void file_utils_stop_spawns();
// Lets file_utils_spawn start tools again after file_utils_stop_spawns (for
// a process that goes on after a stop, such as a test program).
void file_utils_allow_spawns();
