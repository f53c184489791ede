/*
 * Keeps one process-wide logger behind a mutex-guarded shared pointer. Each message may be echoed
 * as bare text to standard output and written to the file with an elapsed-seconds stamp and
 * operation name. Every writing method takes the logger's recursive mutex, so vlog can call
 * vlogToFile while holding it. A failed file write closes the file for the rest of the logger's
 * life.
 */
#include "server/dbg_log.h"

#include "server/echo_text.h"

#include <chrono>
#include <cstring>

namespace {

// Guards only the swap and copy of g_log; each logger's own writes are serialized by its member
// mutex.
std::mutex g_logSlotMutex;
std::shared_ptr<DbgLog> g_log;

int64_t _nowMicros() {
  // A monotonic clock: stamps stay ordered when the system time is changed.
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Function entry and exit messages are never echoed, whatever their level; they can still reach
// the file.
bool _isFuncTrace(const char* format) {
  return std::strstr(format, "FuncEntry") != nullptr || std::strstr(format, "FuncExit") != nullptr;
}

} // namespace

DbgLog::DbgLog(const std::string& path, int mask, bool verbose, bool verify, unsigned refreshDelay)
    : mask_(mask), startMicros_(_nowMicros()), verbose_(verbose ? 1 : 0), verify_(verify ? 1 : 0) {
  // A mask of 0 or below, or an empty path, leaves file_ null, so every file write is skipped.
  if (mask > 0 && !path.empty()) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
      std::printf("\t Error in opening Log File %s\n", echoText(path).c_str());
      std::printf("\t Logging is disabled\n");
      std::fflush(stdout);
    }
  }
  double delay = static_cast<double>(refreshDelay);
  // Delays below five seconds are raised: a setting of 2 yields 5.0, while one of 30 stays 30.0.
  if (delay < 5.0) {
    std::printf("Using Min status refresh delay: %f\n", 5.0);
    delay = 5.0;
  }
  refreshDelay_ = delay;
}

DbgLog::~DbgLog() {
  if (file_ != nullptr) {
    std::fflush(file_);
    std::fclose(file_);
  }
}

bool DbgLog::hasFile() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return file_ != nullptr;
}

double DbgLog::elapsed() const {
  return static_cast<double>(_nowMicros() - startMicros_) / 1000000.0;
}

void DbgLog::writeFileLine(const char* prefix, const char* name, const char* format, va_list args) {
  int r1 = std::fprintf(file_, prefix, elapsed(), name);
  int r2 = std::vfprintf(file_, format, args);
  // Either write failing ends file logging for good: the file is closed and file_ cleared, so
  // later calls see no file.
  if (r1 < 0 || r2 < 0) {
    std::printf("\t Error in Writing Log File\n");
    std::printf("\t Logging is disabled\n");
    std::fclose(file_);
    file_ = nullptr;
    return;
  }
  std::fflush(file_);
}

void DbgLog::vlog(int level, const char* name, const char* format, va_list args) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const uint32_t ulevel = static_cast<uint32_t>(level);
  const uint32_t umask = static_cast<uint32_t>(mask_);
  if ((level == DBG_LOG_ERROR || (ulevel & umask) != 0) && !_isFuncTrace(format)) {
    va_list echo;
    // The echo reads a copy so that args is still unread when vlogToFile uses it.
    va_copy(echo, args);
    std::vprintf(format, echo);
    va_end(echo);
  }
  vlogToFile(level, name, format, args);
  // The echo is flushed even when the file takes nothing.
  std::fflush(stdout);
}

void DbgLog::log(int level, const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlog(level, name, format, args);
  va_end(args);
}

void DbgLog::vlogToFile(int level, const char* name, const char* format, va_list args) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The level is compared numerically with the mask: mask 8 lets levels 1, 2, 4 and 8 into the
  // file but not 16 or 32.
  if (static_cast<uint32_t>(level) > static_cast<uint32_t>(mask_) || file_ == nullptr) {
    return;
  }
  va_list fileArgs;
  va_copy(fileArgs, args);
  writeFileLine("[%5.3f] %s():  ", name, format, fileArgs);
  va_end(fileArgs);
  std::fflush(stdout);
}

void DbgLog::logToFile(int level, const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlogToFile(level, name, format, args);
  va_end(args);
}

void DbgLog::logVerbose(int level, const char* name, const char* format, ...) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  va_list args;
  va_start(args, format);
  if (verbose_ != 0 && verify_ != 0 && level == DBG_LOG_INFO) {
    va_list echo;
    va_copy(echo, args);
    std::vprintf(format, echo);
    va_end(echo);
  }
  if (static_cast<uint32_t>(level) <= static_cast<uint32_t>(mask_) && file_ != nullptr) {
    // args is read directly here because the echo above read its own copy.
    writeFileLine("[%5.3f]  %s():  ", name, format, args);
  }
  va_end(args);
  std::fflush(stdout);
}

void DbgLog::logStatus(int level, const char* name, const char* text) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const double now = elapsed();
  // Only the first 511 bytes are compared, the most lastStatus_ holds. With a 5 s delay, the same
  // text at 3.0 s after one at 1.0 s is dropped, since 2.0 < 5.
  if (std::strncmp(text, lastStatus_, sizeof lastStatus_ - 1) == 0 &&
      now - lastStatusTime_ < refreshDelay_) {
    return;
  }
  if (file_ != nullptr) {
    std::fprintf(file_, "[%5.3f]  %s():  %s", now, name, text);
    std::fflush(file_);
  }
  std::snprintf(lastStatus_, sizeof lastStatus_, "%s", text);
  lastStatusTime_ = now;
  if (verbose_ != 0) {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
}

int DbgLog::flush() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return file_ != nullptr ? std::fflush(file_) : 0;
}

int createDbgLog(const std::string& logFile, int logLevel, bool verbose, bool verify,
                 unsigned refreshDelay) {
  // The logger is built before the slot lock is taken, so opening its file never blocks getDbgLog
  // callers. The replaced logger is destroyed once its last copy is released.
  auto log = std::make_shared<DbgLog>(logFile, logLevel, verbose, verify, refreshDelay);
  std::lock_guard<std::mutex> lock(g_logSlotMutex);
  g_log = std::move(log);
  return 0;
}

// Returning a copy keeps the logger alive for a caller's whole call even if createDbgLog replaces
// it meanwhile.
std::shared_ptr<DbgLog> getDbgLog() {
  std::lock_guard<std::mutex> lock(g_logSlotMutex);
  return g_log;
}

void dbgLog(int level, const char* name, const char* format, ...) {
  std::shared_ptr<DbgLog> log = getDbgLog();
  if (!log) {
    return;
  }
  va_list args;
  va_start(args, format);
  log->vlog(level, name, format, args);
  va_end(args);
}

void dbgLogToFile(int level, const char* name, const char* format, ...) {
  std::shared_ptr<DbgLog> log = getDbgLog();
  if (!log) {
    return;
  }
  va_list args;
  va_start(args, format);
  log->vlogToFile(level, name, format, args);
  va_end(args);
}

void dbgLogFlush() {
  if (std::shared_ptr<DbgLog> log = getDbgLog()) {
    log->flush();
  }
}

std::string toPrintable(const void* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = p[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

std::string toHexString(const void* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0xF];
  }
  return out;
}
