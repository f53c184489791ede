/*
 * Tests DbgLog and the log helpers through what they write. Each logger test gives DbgLog its own
 * file under gtest's temp directory and captures stdout while the logger lives. It lets the logger
 * leave its scope before the capture ends and the file is read, so the file is complete when
 * compared. The mask table pins the rule stated in its test name: the file keeps levels up to the
 * mask, and the console tests bits. The other tests cover the line prefix, the FuncEntry/FuncExit
 * filter, an unopenable file, the refresh-delay minimum, whole lines under two writer threads, and
 * the printable and hex helpers.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "server/dbg_log.h"

namespace {

// Per process: the plain and the sanitizer trees may run these at once.
std::string logPath(const char* name) {
  // The name also carries the test's own tag, so the tests never share a file; logPath("prefix")
  // gives TempDir + "dbglog_<pid>_prefix.log".
  return testing::TempDir() + "dbglog_" + std::to_string(getpid()) + "_" + name + ".log";
}

// A file that was never created opens as a failed stream and yields "", so an expected empty file
// text holds whether DbgLog made no file or an empty one.
std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Logs one message of each level and returns (console, file).
std::pair<std::string, std::string> logEveryLevel(const char* name, int mask) {
  const std::string path = logPath(name);
  // Masks 0 and -1 may leave no file at all; without this removal an earlier run's file would be
  // read and its levels counted.
  std::remove(path.c_str());
  testing::internal::CaptureStdout();
  {
    DbgLog log(path, mask, false, false, 15);
    for (int level : {1, 2, 4, 8, 16, 32}) {
      // Each message is "L" plus its level, so levelsIn can tell which levels reached each output.
      log.log(level, "op", "L%d\n", level);
    }
  }
  const std::string console = testing::internal::GetCapturedStdout();
  return {console, readFile(path)};
}

// Collects every number that follows an "L", each followed by a space; a file line "[ 0.001] op():
// L8" gives "8 ". The timestamp digits have no "L" before them and are skipped.
std::string levelsIn(const std::string& text) {
  std::string out;
  std::regex re("L(\\d+)");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    out += (*it)[1].str() + " ";
  }
  return out;
}

} // namespace

TEST(DbgLog, MaskIsAThresholdForTheFileAndABitTestForTheConsole) {
  const struct {
    int mask;
    const char* console;
    const char* file;
  } cases[] = {
      {0, "1 ", ""},
      {8, "1 8 ", "1 2 4 8 "},
      {31, "1 2 4 8 16 ", "1 2 4 8 16 "},
      {-1, "1 2 4 8 16 32 ", ""}, // negative: no file, every bit set
  };
  for (const auto& c : cases) {
    // The tag is the mask in decimal, so mask -1 logs to "..._mask-1.log".
    const auto [console, file] = logEveryLevel(("mask" + std::to_string(c.mask)).c_str(), c.mask);
    EXPECT_EQ(levelsIn(console), c.console) << "mask " << c.mask;
    EXPECT_EQ(levelsIn(file), c.file) << "mask " << c.mask;
  }
}

TEST(DbgLog, FileLinesCarryElapsedTimeAndOperationName) {
  const std::string path = logPath("prefix");
  testing::internal::CaptureStdout();
  {
    DbgLog log(path, 31, false, false, 15);
    log.log(DBG_LOG_INFO, "read", "hello %d\n", 7);
    log.logToFile(DBG_LOG_WIRE, "write", "wire\n");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello 7\n");
  const std::string file = readFile(path);
  // The line must start with the elapsed seconds to three decimals in brackets, with an optional
  // padding space, then the operation name with "():" and two spaces; for example "[ 0.002]
  // read():  hello 7".
  EXPECT_TRUE(std::regex_search(file, std::regex(R"(^\[ ?\d\.\d{3}\] read\(\):  hello 7\n)")))
      << file;
  // logToFile reaches only the file, so stdout above holds the INFO message alone.
  EXPECT_NE(file.find("] write():  wire\n"), std::string::npos);
}

TEST(DbgLog, FuncEntryAndExitAreNeverEchoedButFiled) {
  const std::string path = logPath("func");
  testing::internal::CaptureStdout();
  {
    DbgLog log(path, 31, false, false, 15);
    log.log(DBG_LOG_INFO, "f", "FuncEntry %s\n", "x");
    log.log(DBG_LOG_ERROR, "f", "FuncExit\n");
  }
  // Neither message is echoed, not even the ERROR one, though both are above the console's cut at
  // mask 31.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(readFile(path).find("FuncEntry x"), std::string::npos);
}

TEST(DbgLog, UnopenableFileDisablesFileLogging) {
  testing::internal::CaptureStdout();
  DbgLog log("/nonexistent-dir/x.log", 31, false, false, 15);
  EXPECT_FALSE(log.hasFile());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(
      out.find("\t Error in opening Log File /nonexistent-dir/x.log\n\t Logging is disabled\n"),
      std::string::npos);
}

// A log file that cannot be opened is named as every input is echoed: a
// path that would retitle and clear the terminal shows its controls as
// \xNN, and a 5,000-byte one is cut with the mark of its length.
TEST(DbgLog, UnopenableFileIsNamedAsInputIsEchoed) {
  const std::string head = "/nonexistent-dir/\x1b]0;TITLE\x07\x1b[2J\xc2\x9b";
  const std::string path = head + std::string(5000, 'L') + ".log";
  testing::internal::CaptureStdout();
  DbgLog log(path, 31, false, false, 15);
  EXPECT_FALSE(log.hasFile());
  const std::string out = testing::internal::GetCapturedStdout();
  // The 300-byte bound counts input bytes, not escaped output: head is 33 bytes, so 267 "L"s
  // follow it, and the whole path is 33 + 5000 + 4 = 5037 bytes, as the mark says.
  const std::string shown = "/nonexistent-dir/\\x1B]0;TITLE\\x07\\x1B[2J\\xC2\\x9B" +
                            std::string(300 - head.size(), 'L') + "... (" +
                            std::to_string(path.size()) + " bytes in all)";
  EXPECT_NE(out.find("\t Error in opening Log File " + shown + "\n\t Logging is disabled\n"),
            std::string::npos)
      << out;
}

TEST(DbgLog, RefreshDelayHasAMinimum) {
  testing::internal::CaptureStdout();
  // A delay of 3 is raised to the minimum of 5 and reported once; an empty path with mask 0 keeps
  // the file out of this test.
  DbgLog shortDelay("", 0, false, false, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Using Min status refresh delay: 5.000000\n");
  EXPECT_EQ(shortDelay.refreshDelay(), 5.0);
  testing::internal::CaptureStdout();
  DbgLog normal("", 0, false, false, 15);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(normal.refreshDelay(), 15.0);
}

TEST(DbgLog, LinesOfConcurrentThreadsNeverMix) {
  const std::string path = logPath("threads");
  {
    DbgLog log(path, 7, false, false, 15); // file only for level 4
    auto writer = [&log](char c) {
      const std::string text(200, c);
      // Two writers of 200 lines each, with 200 equal characters per line, make any interleaving
      // inside a line show up as a mixed or cut body.
      for (int i = 0; i < 200; ++i) {
        log.logToFile(DBG_LOG_WIRE, "w", "%s\n", text.c_str());
      }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
  }
  std::ifstream f(path);
  std::string line;
  int lines = 0;
  while (std::getline(f, line)) {
    ++lines;
    const size_t body = line.find("] w():  ");
    ASSERT_NE(body, std::string::npos) << line;
    // "] w():  " is 8 characters, so the body starts 8 past the match.
    const std::string text = line.substr(body + 8);
    EXPECT_TRUE(text == std::string(200, 'a') || text == std::string(200, 'b')) << line;
  }
  EXPECT_EQ(lines, 400);
}

TEST(LogHelpers, PrintableAndHexForms) {
  // toPrintable keeps printable bytes and doubles a backslash; the 0x5c in the next case becomes
  // "\\\\". Other bytes become lowercase \xNN, unlike echoText's uppercase.
  EXPECT_EQ(toPrintable("$m0,4#fd", 8), "$m0,4#fd");
  EXPECT_EQ(toPrintable("\x03\x5c\x80", 3), "\\x03\\\\\\x80");
  EXPECT_EQ(toPrintable("\n\xff", 2), "\\x0a\\xff");
  // The explicit length makes the leading NUL count: two bytes, four lowercase hex digits.
  EXPECT_EQ(toHexString("\x00\xa5", 2), "00a5");
}

TEST(LogHelpers, ProcessWideLoggerIsReplacedByTheNextCreate) {
  // Each createDbgLog makes a new process-wide logger, and getDbgLog returns the latest one, so
  // the two reads differ.
  createDbgLog("", 0, false, false, 15);
  auto first = getDbgLog();
  createDbgLog("", 0, false, false, 15);
  EXPECT_NE(first, getDbgLog());
}
