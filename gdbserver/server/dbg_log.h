// DbgLog: the server's one logger.
//
// Every message carries a level and the bare name of the operation that logs
// it. The message text alone may be echoed to standard output; the log file
// gets "[%5.3f] %s():  " (seconds since creation, operation name) in front.
// The logger adds no line end: every format carries its own "\n".
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

// Message levels, one bit each. The log-level setting is a mask of them.
enum DbgLogLevel : int {
  DBG_LOG_ERROR = 1, // always echoed, whatever the mask
  DBG_LOG_WARNING = 2,
  DBG_LOG_WIRE = 4, // bytes on the TCP connections; file only
  DBG_LOG_INFO = 8,
  DBG_LOG_DEBUG = 16,
  DBG_LOG_TRACE = 32,
};

class DbgLog {
public:
  // Opens the file (emptying it) only when mask > 0 and the path is given.
  DbgLog(const std::string& path, int mask, bool verbose, bool verify, unsigned refreshDelay);
  ~DbgLog();
  DbgLog(const DbgLog&) = delete;
  DbgLog& operator=(const DbgLog&) = delete;

  // Echo (level 1, or the level's bit in the mask) and file (level <= mask).
  void log(int level, const char* name, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void vlog(int level, const char* name, const char* format, va_list args);
  // The file line alone, never an echo.
  void logToFile(int level, const char* name, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void vlogToFile(int level, const char* name, const char* format, va_list args);
  // Echoes only level 8 with verbose and verify both on; "[%5.3f]  %s():  ".
  void logVerbose(int level, const char* name, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // A status line, written when the text changed or the refresh delay passed.
  void logStatus(int level, const char* name, const char* text);
  int flush();

  bool hasFile() const;
  double refreshDelay() const { return refreshDelay_; }

private:
  void writeFileLine(const char* prefix, const char* name, const char* format, va_list args);
  double elapsed() const;

  FILE* file_ = nullptr;
  mutable std::recursive_mutex mutex_;
  int mask_;
  int64_t startMicros_;
  char lastStatus_[512] = {};
  double refreshDelay_ = 5.0;
  int verbose_;
  int verify_;
  double lastStatusTime_ = -5.0;
};

// Creates the process-wide logger (releasing an earlier one). Returns 0.
int createDbgLog(const std::string& logFile, int logLevel, bool verbose, bool verify,
                 unsigned refreshDelay);
// A copy of the process-wide handle; empty until createDbgLog has run.
std::shared_ptr<DbgLog> getDbgLog();

// Shorthands used across the server: log through the process-wide logger,
// doing nothing while none exists (unit tests of single layers).
void dbgLog(int level, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void dbgLogToFile(int level, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void dbgLogFlush();

// Bytes as loggable text: printable characters as themselves, "\" doubled,
// every other byte as "\x%02x".
std::string toPrintable(const void* bytes, size_t length);
// Two lower-case hex digits per byte, no separators.
std::string toHexString(const void* bytes, size_t length);
