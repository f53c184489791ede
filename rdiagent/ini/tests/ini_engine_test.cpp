// The settings-file engine over real files in a scratch folder. The engine
// is one per process: every test binds a file of its own.
#include <climits>
#include "ini.h"

#include "../../../base/tests/as_nobody.h"
#include "../../../base/tests/reader_kinds.h"
#include "../../../base/tests/replace_cases.h"
#include "../../../base/tests/wide_text.h"
#include "held_save.h"
#include "../../../base/tests/tree_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string.h>
#include <string>
#include <functional>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_errors;

void RecordError(const char* text) {
  g_errors.push_back(text);
}

class IniEngine : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvini-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    g_errors.clear();
  }
  void TearDown() override {
    chmod(dir_.c_str(), 0700);
    fs::remove_all(dir_);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  static void Write(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Binds a fresh file holding text (or no file when text is NULL).
  std::string Bind(const char* name, const char* text) {
    std::string file = Path(name);
    if (text) {
      Write(file, text);
    }
    INI_SetFile(file.c_str(), RecordError);
    return file;
  }
  std::string dir_;
};

TEST_F(IniEngine, MissingSectionReadsAsMissingAndIsAddedToTheImage) {
  std::string f = Bind("a.ini", "[GENERAL]\r\nConnectIP = 7\r\n");
  int v = 5;
  EXPECT_EQ(INI_GetInt("JTAG", "Speed", &v), 1);
  EXPECT_EQ(v, 5);
  EXPECT_NE(std::string(INI_GetState()->acImage).find("[JTAG]\r\n"), std::string::npos);
  EXPECT_EQ(Read(f), "[GENERAL]\r\nConnectIP = 7\r\n"); // the file changes at the next write
  EXPECT_EQ(INI_SetInt("CPU", "ResetType", 0), 0);
  EXPECT_EQ(Read(f), "[GENERAL]\r\nConnectIP = 7\r\n[JTAG]\r\n[CPU]\r\nResetType = 0\r\n");
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(IniEngine, KeysWrittenLandAsFirstLinesOfTheirSection) {
  std::string f = Bind("b.ini", NULL);
  EXPECT_EQ(INI_SetInt("JTAG", "A", 1), 0);
  EXPECT_EQ(INI_SetInt("JTAG", "B", 2), 0);
  EXPECT_EQ(INI_SetInt("JTAG", "C", 3), 0);
  EXPECT_EQ(INI_SetString("LOG", "TrovikRDI_LogFile", "/tmp/x.log"), 0);
  EXPECT_EQ(INI_SetInt("JTAG", "a", -4), 0); // replaces A's line
  EXPECT_EQ(Read(f), "[JTAG]\r\na = -4\r\nC = 3\r\nB = 2\r\n[LOG]\r\n"
                     "TrovikRDI_LogFile=\"/tmp/x.log\"\r\n");
  int v = 0;
  EXPECT_EQ(INI_GetInt("JTAG", "A", &v), 0);
  EXPECT_EQ(v, -4);
  char buf[64];
  EXPECT_EQ(INI_GetString("LOG", "trovikrdi_logfile", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "/tmp/x.log");
}

TEST_F(IniEngine, KeyMatchIgnoresCaseAndBlanksButNotLongerNames) {
  Bind("c.ini", "[JTAG]\nSpeedX = 1\n  speed\t=\t4000\n[CPU]\nSpeed=9\n");
  int v = 0;
  INI_GetInt("JTAG", "Speed", &v);
  EXPECT_EQ(v, 4000);
  EXPECT_EQ(INI_GetInt("CPU", "SPEED", &v), 0);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(INI_GetInt("jtag", "Speed", &v), 1); // section names keep their case
  Bind("c2.ini", "[JTAG]\r\nSpeed=4000\r\n");
  v = 0;
  INI_GetInt("JTAG", "Speed", &v);
  EXPECT_EQ(v, 4000);
}

TEST_F(IniEngine, IndentedBracketIsNoSectionHeaderButEndsTheBody) {
  Bind("d.ini", "[A]\r\nX = 1\r\n  [JTAG]\r\nSpeed = 2\r\n");
  int v = 0;
  EXPECT_EQ(INI_GetInt("JTAG", "Speed", &v), 1);
  EXPECT_EQ(INI_GetInt("A", "Speed", &v), 1);
  EXPECT_EQ(INI_GetInt("A", "X", &v), 0);
  EXPECT_EQ(v, 1);
}

TEST_F(IniEngine, IntegerSyntaxErrorsAreReportedAndKeepTheValue) {
  struct Case {
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {"Speed = abc", "Expecting a number"},
      {"Speed = -", "Expecting a number"},
      {"Speed = +", "Expecting a number"},
      {"Speed 4000", "Expected '=', got '4'"},
      {"Speed = -3000000000", "Expected a value >= -2147483648"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "e" + std::to_string(n++) + ".ini";
    Bind(name.c_str(), (std::string("[JTAG]\r\n") + c.line + "\r\n").c_str());
    g_errors.clear();
    int v = 1000;
    EXPECT_EQ(INI_GetInt("JTAG", "Speed", &v), 0) << c.line;
    EXPECT_EQ(v, 1000) << c.line;
    ASSERT_EQ(g_errors.size(), 1u) << c.line;
    EXPECT_EQ(g_errors[0], c.error);
  }
}

// Every value INI_SetInt writes reads back as itself, the ends of the
// range included; a larger magnitude is cut to the largest value.
TEST_F(IniEngine, WrittenIntegersReadBack) {
  Bind("r.ini", "");
  for (int Value : {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX}) {
    ASSERT_EQ(INI_SetInt("CPU", "ResetDelay", Value), 0) << Value;
    int v = 12345;
    EXPECT_EQ(INI_GetInt("CPU", "ResetDelay", &v), 0) << Value;
    EXPECT_EQ(v, Value);
  }
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(IniEngine, StringSyntaxErrorsNameTheKey) {
  Bind("s.ini", "[INIT]\r\nSetupFile=\"/x/y.setup\r\nConfigFile \"a\"\r\nHostName=\"toolong\"\r\n");
  char buf[6] = "xxxxx";
  EXPECT_EQ(INI_GetString("INIT", "SetupFile", buf, sizeof(buf)), -1);
  EXPECT_EQ(INI_GetString("INIT", "ConfigFile", buf, sizeof(buf)), -1);
  EXPECT_EQ(INI_GetString("INIT", "HostName", buf, sizeof(buf)), -1); // does not fit
  EXPECT_EQ(INI_GetString("INIT", "Missing", buf, sizeof(buf)), -1);
  EXPECT_STREQ(buf, "");
  ASSERT_EQ(g_errors.size(), 3u);
  EXPECT_EQ(g_errors[0],
            "Error while parsing subkey \"SetupFile\" in settings file. Syntax error.");
  EXPECT_EQ(g_errors[1],
            "Error while parsing subkey \"ConfigFile\" in settings file. Syntax error.");
}

// The reads that tell whether the value was taken whole: a text longer
// than the buffer, a lost closing quote (the parser would read on into the
// next lines) and a NUL byte are not, and are reported; the buffer is then
// empty and an integer keeps its value.
TEST_F(IniEngine, ReadsTellWhetherTheValueWasTakenWhole) {
  using namespace std::string_literals;
  struct Case {
    std::string line; // of section S, followed by "Next=\"n\""
    int result;
    const char* value; // the string read, or nullptr for the integer read
    const char* error;
  } cases[] = {
      {"K=\"abcdefg\"", INI_KEY_READ, "abcdefg", nullptr},
      {"K=\"abcdefgh\"", INI_KEY_NOT_WHOLE, "",
       "Error while parsing subkey \"K\" in settings file. The value is longer than the 7 "
       "characters it can have."},
      {"K=\"" + std::string(3000, 'x') + "\"", INI_KEY_NOT_WHOLE, "",
       "Error while parsing subkey \"K\" in settings file. The value is longer than the 7 "
       "characters it can have."},
      {"K=\"ab", INI_KEY_NOT_WHOLE, "",
       "Error while parsing subkey \"K\" in settings file. Syntax error."},
      {"K=\"abcdefghij", INI_KEY_NOT_WHOLE, "",
       "Error while parsing subkey \"K\" in settings file. Syntax error."},
      {"K=\"ab\0c\""s, INI_KEY_NOT_WHOLE, "",
       "Error while parsing subkey \"K\" in settings file. Syntax error."},
      {"K=\"abcdefgh\0\""s, INI_KEY_NOT_WHOLE, "",
       "Error while parsing subkey \"K\" in settings file. Syntax error."},
      {"Other=\"a\"", INI_KEY_MISSING, "", nullptr},
      {"K = 12", INI_KEY_READ, nullptr, nullptr},
      {"K = 12\0 34"s, INI_KEY_NOT_WHOLE, nullptr,
       "Error while parsing subkey \"K\" in settings file. Syntax error."},
      {"K = twelve", INI_KEY_NOT_WHOLE, nullptr, "Expecting a number"},
      {"Other = 1", INI_KEY_MISSING, nullptr, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    std::string name = "w" + std::to_string(n++) + ".ini";
    Write(Path(name.c_str()), "[S]\r\n" + c.line + "\r\nNext=\"n\"\r\n");
    INI_SetFile(Path(name.c_str()).c_str(), RecordError);
    g_errors.clear();
    if (c.value) {
      char buf[8] = "zzzzzzz";
      EXPECT_EQ(INI_ReadString("S", "K", buf, sizeof(buf)), c.result);
      EXPECT_STREQ(buf, c.value);
      EXPECT_EQ(INI_GetString("S", "K", buf, sizeof(buf)), c.result == INI_KEY_READ ? 0 : -1);
    } else {
      int v = 7;
      EXPECT_EQ(INI_ReadInt("S", "K", &v), c.result);
      EXPECT_EQ(v, c.result == INI_KEY_READ ? 12 : 7);
      EXPECT_EQ(INI_GetInt("S", "K", &v), c.result == INI_KEY_MISSING ? 1 : 0);
    }
    if (c.error) {
      ASSERT_EQ(g_errors.size(), 2u);
      EXPECT_EQ(g_errors[0], c.error);
    } else {
      EXPECT_TRUE(g_errors.empty());
    }
    // The key behind it is read as it stands.
    char next[8];
    EXPECT_EQ(INI_ReadString("S", "Next", next, sizeof(next)), INI_KEY_READ);
    EXPECT_STREQ(next, "n");
  }
}

TEST_F(IniEngine, TextsThatWouldBreakTheFormatAreRefused) {
  std::string f = Bind("q.ini", "[GENERAL]\r\nHostName=\"ok\"\r\n");
  EXPECT_EQ(INI_SetString("GENERAL", "HostName", "a\"b"), 1);
  EXPECT_EQ(INI_SetString("GENERAL", "HostName", "x\r\n[JTAG]\r\nSpeed = 1"), 1);
  EXPECT_EQ(g_errors.size(), 2u);
  EXPECT_EQ(Read(f), "[GENERAL]\r\nHostName=\"ok\"\r\n");
}

TEST_F(IniEngine, HeldFileIsRetriedThenReportedAndReadOnceFree) {
  std::string f = Bind("held.ini", "[JTAG]\r\nSpeed = 12\r\n");
  SYS_FILE_HANDLE holder = SYS_FILE_Open(f.c_str(), SYS_FILE_READ | SYS_FILE_WRITE);
  ASSERT_NE(holder, SYS_FILE_INVALID_HANDLE);
  int v = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(INI_GetInt("JTAG", "Speed", &v), 1);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  EXPECT_GE(ms, 50); // five retries, 10 ms apart
  EXPECT_LT(ms, 3000);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "Could not open file [" + f + "]\nSharing violation!");
  // Nothing is written over a file that could not be read.
  EXPECT_EQ(INI_SetInt("JTAG", "Speed", 99), -1);
  SYS_FILE_Close(holder);
  EXPECT_EQ(Read(f), "[JTAG]\r\nSpeed = 12\r\n");
  INI_GetInt("JTAG", "Speed", &v);
  EXPECT_EQ(v, 12);
}

TEST_F(IniEngine, FileLargerThanTheImageIsRefusedAndNeverRewritten) {
  std::string big = "[JTAG]\r\nSpeed = 1\r\n;" + std::string(30000, 'x') + "\r\n";
  std::string f = Bind("big.ini", big.c_str());
  int v = 0;
  EXPECT_EQ(INI_GetInt("JTAG", "Speed", &v), 1);
  EXPECT_EQ(INI_SetInt("JTAG", "Speed", 2), -1);
  EXPECT_EQ(Read(f), big);
  ASSERT_FALSE(g_errors.empty());
  EXPECT_EQ(g_errors[0], "Could not open file [" + f +
                             "]\nFile too large - maximum file size (30000 bytes) exceeded!");
}

// The file's path is named as every input is echoed: its controls (C1 too)
// as \xNN, a long one cut with the mark of its length.
TEST_F(IniEngine, MessagesShowThePathEscaped) {
  const std::string big = "[JTAG]\r\n;" + std::string(30000, 'x') + "\r\n";
  const std::string f = Bind("big\x1b]0;T\x07\x1b[2J\xc2\x9b\x9b.ini", big.c_str());
  int v = 0;
  INI_GetInt("JTAG", "Speed", &v);
  ASSERT_FALSE(g_errors.empty());
  EXPECT_EQ(g_errors[0], "Could not open file [" + dir_ +
                             "/big\\x1B]0;T\\x07\\x1B[2J\\xC2\\x9B\\x9B.ini]\nFile too large - "
                             "maximum file size (30000 bytes) exceeded!");
  g_errors.clear();
  const std::string longPath = dir_ + "/\x1b[2J" + std::string(5000, 'p');
  INI_SetFile(longPath.c_str(), RecordError);
  ASSERT_FALSE(g_errors.empty());
  EXPECT_EQ(g_errors[0], "Could not open file [" + dir_ + "/\\x1B[2J" +
                             std::string(300 - dir_.size() - 5, 'p') + "... (" +
                             std::to_string(longPath.size()) + " bytes in all)]\nPath too long!");
}

TEST_F(IniEngine, InsertThatDoesNotFitLeavesFileAndImageAlone) {
  // 29990 characters: room for ten more.
  std::string text = "[JTAG]\r\nSpeed = 1\r\n;" + std::string(29990 - 20 - 2, 'x') + "\r\n";
  ASSERT_EQ(text.size(), 29990u);
  std::string f = Bind("full.ini", text.c_str());
  EXPECT_EQ(INI_SetString("JTAG", "Speed", "a much longer value"), 1);
  EXPECT_EQ(INI_SetInt("NEWSECTION", "Key", 1), 1);
  EXPECT_EQ(Read(f), text);
  EXPECT_EQ(INI_GetState()->Length, 29990);
  int v = 0;
  INI_GetInt("JTAG", "Speed", &v); // the old line is still there
  EXPECT_EQ(v, 1);
  EXPECT_EQ(INI_SetInt("JTAG", "Speed", 1234), 0); // three more characters fit
  EXPECT_EQ(Read(f).size(), 29993u);
  EXPECT_EQ(g_errors.size(), 2u);
}

TEST_F(IniEngine, WritesReplaceTheFileInOneStep) {
  std::string f = Bind("atomic.ini", "[JTAG]\r\nSpeed = 1\r\n");
  struct stat before, after;
  ASSERT_EQ(stat(f.c_str(), &before), 0);
  EXPECT_EQ(INI_SetInt("JTAG", "Speed", 2), 0);
  ASSERT_EQ(stat(f.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino); // a new file took the old one's place
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    files++;
  }
  EXPECT_EQ(files, 1); // no temporary file left behind

  // A write that fails part-way (here past the process's file-size limit)
  // leaves the old file whole and nothing beside it.
  struct rlimit oldLimit, small;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
  small = oldLimit;
  small.rlim_cur = 4;
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int r = INI_SetInt("JTAG", "Speed", 3);
  setrlimit(RLIMIT_FSIZE, &oldLimit);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(Read(f), "[JTAG]\r\nSpeed = 2\r\n");
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "Could not save file [" + f + "]\nFailed to write data!");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_EQ(INI_SetInt("JTAG", "Speed", 3), 0);
  EXPECT_EQ(Read(f), "[JTAG]\r\nSpeed = 3\r\n");
}

// Anything found at a temporary file's name (a link planted in a shared
// folder, a folder, a file left by another writer) is passed over and never
// written through.
TEST_F(IniEngine, EntriesPlantedAtTemporaryNamesAreLeftAlone) {
  std::string f = Bind("shared.ini", "[JTAG]\r\nSpeed = 1\r\n");
  std::string victim = Path("victim");
  Write(victim, "precious");
  std::string tid = std::to_string(SYS_THREAD_GetCurrentId());
  std::vector<std::string> planted;
  for (const std::string& name : {f + ".tmp" + tid, f + ".tmp" + tid + "_0",
                                  f + ".tmp" + tid + "_1", f + ".tmp" + tid + "_2"}) {
    planted.push_back(name);
  }
  fs::create_symlink(victim, planted[0]);
  fs::create_symlink(victim, planted[1]);
  fs::create_symlink(Path("nowhere"), planted[2]); // a dangling link would be created through
  fs::create_directory(planted[3]);
  EXPECT_EQ(INI_SetInt("JTAG", "Speed", 2), 0);
  EXPECT_TRUE(g_errors.empty());
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_FALSE(fs::exists(Path("nowhere")));
  EXPECT_FALSE(fs::is_symlink(f));
  EXPECT_EQ(Read(f), "[JTAG]\r\nSpeed = 2\r\n");
  for (const std::string& name : planted) {
    EXPECT_TRUE(fs::is_symlink(name) || fs::is_directory(name)) << name;
  }
}

TEST_F(IniEngine, SavedFileKeepsItsAccessRights) {
  for (mode_t mode : {0600, 0640, 0604, 0660}) {
    std::string f = Bind(("mode" + std::to_string(mode) + ".ini").c_str(), "[A]\r\n");
    ASSERT_EQ(chmod(f.c_str(), mode), 0);
    EXPECT_EQ(INI_SetInt("A", "K", 1), 0);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(Read(f), "[A]\r\nK = 1\r\n");
  }
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(IniEngine, ReadOnlyFileIsReportedAsSuch) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root writes read-only files";
  }
  std::string f = Bind("ro.ini", "[A]\r\n");
  chmod(f.c_str(), 0444);
  EXPECT_EQ(INI_SetInt("A", "K", 1), 1);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "Could not save file [" + f + "]\nFile has read only attribute!");
  EXPECT_EQ(Read(f), "[A]\r\n");
}

// Run as a user the modes hold for: a file that may be read but not written
// is read only where it is to be written; a file that may not be read is
// refused for the denied access, read or written.
TEST_F(IniEngine, ReasonsFollowWhatTheUserMayDo) {
  struct Case {
    const char* name;
    mode_t modeAtLoad, modeAtSave;
    int setResult;
    const char* error; // "%s" for the path, "" for none
  } cases[] = {
      {"rw", 0644, 0644, 0, ""},
      {"read only", 0644, 0444, 1, "Could not save file [%s]\nFile has read only attribute!"},
      // A save reads the file again first, so that it keeps what another
      // wrote since: a file that cannot be read then is not written over.
      {"no rights at save", 0644, 0000, -1, "Could not open file [%s]\nAccess is denied!"},
      {"write only at save", 0644, 0200, -1, "Could not open file [%s]\nAccess is denied!"},
      {"no rights", 0000, 0000, -1, "Could not open file [%s]\nAccess is denied!"},
      {"write only", 0200, 0200, -1, "Could not open file [%s]\nAccess is denied!"},
  };
  for (const Case& c : cases) {
    std::string f = Path(c.name);
    Write(f, "[A]\r\n");
    ASSERT_EQ(chmod(f.c_str(), c.modeAtLoad), 0);
  }
  as_nobody::GiveTree(dir_);
  std::string answer;
  AS_NOBODY_RUN(&answer, [&] {
    std::string s;
    for (const Case& c : cases) {
      std::string f = Path(c.name);
      INI_SetFile(f.c_str(), RecordError);
      int v = 0;
      INI_GetInt("A", "K", &v); // loads while the load's mode stands
      chmod(f.c_str(), c.modeAtSave);
      g_errors.clear();
      s += std::to_string(INI_SetInt("A", "K", 1)) + "|";
      for (const std::string& e : g_errors) {
        s += e;
      }
      s += "\n--\n";
    }
    return s;
  });
  std::string expected;
  for (const Case& c : cases) {
    char error[600];
    snprintf(error, sizeof(error), c.error, Path(c.name).c_str());
    expected += std::to_string(c.setResult) + "|" + error + "\n--\n";
  }
  EXPECT_EQ(answer, expected);
}

// Saves as a user without root's rights, over a file as the shared table of
// cases has it: the file's mode and a link to it are kept, a folder that
// takes no new file (or renames none over another owner's file) is no reason
// to refuse a file the user may write, the user's own files beside it stay,
// and a refused save leaves the engine holding what the file holds.
TEST_F(IniEngine, SavesAsTheUserKeepWhatTheFileWas) {
  replace_cases::RunAll(
      dir_, dir_ + "/w", "s.ini", "[A]\r\nK = 0\r\n",
      [](const std::string& file) {
        INI_SetFile(file.c_str(), RecordError);
        g_errors.clear();
        int r = INI_SetInt("A", "K", 1);
        int v = -1;
        INI_GetInt("A", "K", &v);
        std::string s = std::to_string(r) + " K=" + std::to_string(v);
        for (const std::string& e : g_errors) {
          s += "|" + e;
        }
        return s;
      },
      [&](const replace_cases::Case& c, const std::string& answer, const std::string& contents) {
        if (c.Expect == replace_cases::kWritten) {
          EXPECT_EQ(answer, "0 K=1");
          EXPECT_EQ(contents, "[A]\r\nK = 1\r\n");
        } else {
          EXPECT_EQ(answer, "1 K=0|Could not save file [" + dir_ +
                                "/w/s.ini]\nFile has read only attribute!");
        }
      });
}

// Changes gathered between INI_BeginChanges and INI_EndChanges reach the
// file together or not at all; the image follows the file.
TEST_F(IniEngine, GatheredChangesAreWrittenTogetherOrNotAtAll) {
  const std::string start = "[A]\r\nK = 0\r\n";
  // Room for ten more characters: the first two keys fit, the third not.
  std::string big = start + ";" + std::string(INI_IMAGE_SIZE - 10 - start.size() - 3, 'x') + "\r\n";
  struct {
    const char* what;
    const std::string& text;
    bool keep;
    int result;
  } cases[] = {
      {"kept", start, true, 0},
      {"dropped", start, false, 1},
      {"the last change does not fit", big, true, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = Bind((std::string(c.what) + ".ini").c_str(), c.text.c_str());
    int v = -1;
    ASSERT_EQ(INI_GetInt("A", "K", &v), 0);
    std::string image(INI_GetState()->acImage, (size_t)INI_GetState()->Length);
    ASSERT_EQ(INI_BeginChanges(), 0);
    EXPECT_EQ(INI_SetInt("A", "K", 1), 0);
    EXPECT_EQ(INI_SetInt("A", "L", 2), 0);
    EXPECT_EQ(Read(f), c.text); // nothing written before the end
    bool fits = c.text.size() < INI_IMAGE_SIZE - 100;
    EXPECT_EQ(INI_SetInt("B", "M", 3), fits ? 0 : 1);
    EXPECT_EQ(INI_EndChanges(c.keep), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Read(f), "[A]\r\nL = 2\r\nK = 1\r\n[B]\r\nM = 3\r\n");
    } else {
      EXPECT_EQ(Read(f), c.text);
      EXPECT_EQ(std::string(INI_GetState()->acImage, (size_t)INI_GetState()->Length), image);
      EXPECT_EQ(INI_GetInt("A", "K", &v), 0);
      EXPECT_EQ(v, 0);
    }
  }
}

// Another thread's change while changes are gathered waits for their end:
// it is never written with the group's half, and it is not lost.
TEST_F(IniEngine, AnotherThreadsChangeWaitsForTheGatheredOnes) {
  std::string f = Bind("threads.ini", "[A]\r\nK = 100\r\n");
  int v = -1;
  ASSERT_EQ(INI_GetInt("A", "K", &v), 0);
  for (int round = 0; round < 20; round++) {
    ASSERT_EQ(INI_BeginChanges(), 0);
    std::atomic<int> started{0};
    std::thread other([&] {
      started = 1;
      EXPECT_EQ(INI_SetInt("B", "N", round), 0);
    });
    while (!started) {
      std::this_thread::yield();
    }
    EXPECT_EQ(INI_SetInt("A", "K", round), 0);
    EXPECT_EQ(Read(f).find("K = " + std::to_string(round) + "\r"), std::string::npos);
    EXPECT_EQ(INI_SetInt("A", "L", round), 0);
    EXPECT_EQ(INI_EndChanges(1), 0);
    other.join();
    const std::string text = Read(f);
    for (const char* key : {"K", "L", "N"}) {
      EXPECT_NE(text.find(std::string(key) + " = " + std::to_string(round) + "\r"),
                std::string::npos)
          << key << " in " << text;
    }
  }
}

// A file of CR LF, LF-only or CR-only lines reads key by key, and a write
// keeps every other line as the file has it and ends the lines it puts in
// with the file's own line end: CR alone ended no line, so the whole file
// was one line and every key read as missing, without a word.
TEST_F(IniEngine, EveryLineEndEndsALineAndIsKeptOnWrite) {
  auto With = [](const std::string& text, const std::string& eol) {
    std::string out;
    for (char c : text) {
      out += c == '\n' ? eol : std::string(1, c);
    }
    return out;
  };
  const std::string text =
      "[GENERAL]\nHostName=\"h\"\n[JTAG]\nSpeed = 4000\nIRLen = 4\n[CPU]\n\nResetType = 1\n";
  const std::string saved = "[GENERAL]\nHostName=\"h\"\n[JTAG]\nSpeed = 12\nIRLen = 4\n[CPU]\n\n"
                            "ResetDelay = 7\nResetType = 1\n[LOG]\nX = 1\n";
  int n = 0;
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(eol)));
    std::string f = Bind(("eol" + std::to_string(n++) + ".ini").c_str(), With(text, eol).c_str());
    int speed = 0, irLen = 0, resetType = 0, missing = 99;
    char host[16] = "";
    EXPECT_EQ(INI_GetInt("JTAG", "Speed", &speed), 0);
    EXPECT_EQ(INI_GetInt("JTAG", "IRLen", &irLen), 0);
    EXPECT_EQ(INI_GetInt("CPU", "ResetType", &resetType), 0);
    EXPECT_EQ(INI_GetInt("JTAG", "UseAdaptive", &missing), 1);
    EXPECT_EQ(INI_GetString("GENERAL", "HostName", host, sizeof(host)), 0);
    EXPECT_EQ(speed, 4000);
    EXPECT_EQ(irLen, 4);
    EXPECT_EQ(resetType, 1);
    EXPECT_EQ(missing, 99);
    EXPECT_STREQ(host, "h");
    EXPECT_STREQ(INI_GetLineEnd(), eol);
    EXPECT_EQ(INI_SetInt("JTAG", "Speed", 12), 0);
    EXPECT_EQ(INI_SetInt("CPU", "ResetDelay", 7), 0);
    EXPECT_EQ(INI_SetInt("LOG", "X", 1), 0);
    EXPECT_EQ(Read(f), With(saved, eol));
    EXPECT_TRUE(g_errors.empty()) << g_errors[0];
  }
}

TEST_F(IniEngine, FileWithoutFinalLineEndGetsNoGluedLines) {
  std::string f = Bind("noeol.ini", "[A]\r\nx = 1");
  EXPECT_EQ(INI_SetInt("B", "y", 2), 0);
  EXPECT_EQ(Read(f), "[A]\r\nx = 1\r\n[B]\r\ny = 2\r\n");
  f = Bind("noeol2.ini", "[A]");
  EXPECT_EQ(INI_SetInt("A", "x", 1), 0);
  EXPECT_EQ(Read(f), "[A]\r\nx = 1\r\n");
  int v = 0;
  EXPECT_EQ(INI_GetInt("A", "x", &v), 0);
  EXPECT_EQ(v, 1);
}

// A header is only seen in the first column: a last line of blanks without
// a line end gets its line end before the new section, or the value
// written into that section reads back as missing.
TEST_F(IniEngine, NewSectionAfterABlankLastLineStartsALineOfItsOwn) {
  struct Case {
    const char* text;
    const char* saved;
  } cases[] = {
      {" ", " \r\n[S]\r\nK = 7\r\n"},
      {"\t \t", "\t \t\r\n[S]\r\nK = 7\r\n"},
      {"[A]\r\nx = 1\r\n  ", "[A]\r\nx = 1\r\n  \r\n[S]\r\nK = 7\r\n"},
      {"[A]\r\n", "[A]\r\n[S]\r\nK = 7\r\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string f = Bind(("blank" + std::to_string(n++) + ".ini").c_str(), c.text);
    EXPECT_EQ(INI_SetInt("S", "K", 7), 0);
    int v = 0;
    EXPECT_EQ(INI_GetInt("S", "K", &v), 0) << c.text;
    EXPECT_EQ(v, 7);
    EXPECT_EQ(Read(f), c.saved);
  }
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(IniEngine, NewMissingFileDoesNotInheritTheOldSettings) {
  Bind("old.ini", "[GENERAL]\r\nHostName=\"secret-host\"\r\n");
  char buf[64];
  EXPECT_EQ(INI_GetString("GENERAL", "HostName", buf, sizeof(buf)), 0);
  std::string f = Bind("new.ini", NULL);
  EXPECT_EQ(INI_GetString("GENERAL", "HostName", buf, sizeof(buf)), -1);
  EXPECT_EQ(INI_SetInt("JTAG", "Speed", 1), 0);
  // Only the header the read added, none of the old file's keys.
  EXPECT_EQ(Read(f), "[GENERAL]\r\n[JTAG]\r\nSpeed = 1\r\n");
}

TEST_F(IniEngine, PathsAreKeptWholeOrRefused) {
  std::string f = Bind("name.ini", NULL);
  char buf[INI_PATH_SIZE];
  INI_GetFileName(buf, sizeof(buf));
  EXPECT_EQ(std::string(buf), f);
  std::string tooLong = dir_ + "/" + std::string(300, 'n') + ".ini";
  INI_SetFile(tooLong.c_str(), RecordError);
  ASSERT_EQ(g_errors.size(), 1u);
  int v = 0;
  EXPECT_EQ(INI_GetInt("A", "B", &v), 1);
  EXPECT_EQ(INI_SetInt("A", "B", 1), -1);
  Bind("back.ini", NULL);
  EXPECT_EQ(INI_SetInt("A", "B", 1), 0);
  EXPECT_EQ(INI_SetInt("A", "", 1), 1);
}

// A NUL byte is a syntax error of its line, not the end of the file: every
// line behind it still reads, and a write puts it all back, the bad line as
// it stands.
TEST_F(IniEngine, NulByteSpoilsItsLineAndNothingBehindIt) {
  using namespace std::string_literals;
  const std::string tail = "[GENERAL]\r\nHostName=\"h\"\r\n[CPU]\r\nResetType = 1\r\n";
  const std::string tailSaved =
      "[GENERAL]\r\nHostName=\"h\"\r\n[CPU]\r\nResetDelay = 7\r\nResetType = 1\r\n";
  struct Case {
    const char* name;
    std::string text;
    int speedResult, speed; // -1: left as it was
    int irlenResult, irlen;
    int hostResult;
    const char* host;
    const char* badKey; // named in the one error, or nullptr
    std::string saved;
  } cases[] = {
      {"in a number", "[JTAG]\r\nSpeed = 4000\0\r\nIRLen = 4\r\n"s + tail, 0, -1, 0, 4, 0, "h",
       "Speed", "[JTAG]\r\nSpeed = 4000\0\r\nIRLen = 4\r\n"s + tailSaved},
      {"in a text",
       "[JTAG]\r\nSpeed = 4000\r\nIRLen = 4\r\n[GENERAL]\r\nHostName=\"h\0x\"\r\n[CPU]\r\n"
       "ResetType = 1\r\n"s,
       0, 4000, 0, 4, -1, "", "HostName",
       "[JTAG]\r\nSpeed = 4000\r\nIRLen = 4\r\n[GENERAL]\r\nHostName=\"h\0x\"\r\n[CPU]\r\n"
       "ResetDelay = 7\r\nResetType = 1\r\n"s},
      {"in a key", "[JTAG]\r\nSp\0eed = 4000\r\nIRLen = 4\r\n"s + tail, 1, -1, 0, 4, 0, "h",
       nullptr, "[JTAG]\r\nSp\0eed = 4000\r\nIRLen = 4\r\n"s + tailSaved},
      {"in a section name", "[JT\0AG]\r\nSpeed = 4000\r\nIRLen = 4\r\n"s + tail, 1, -1, 1, -1, 0,
       "h", nullptr, "[JT\0AG]\r\nSpeed = 4000\r\nIRLen = 4\r\n"s + tailSaved + "[JTAG]\r\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_errors.clear();
    std::string f = Path(("nul" + std::to_string(n++) + ".ini").c_str());
    Write(f, c.text);
    INI_SetFile(f.c_str(), RecordError);
    int speed = -1, irlen = -1;
    char host[32] = "?";
    EXPECT_EQ(INI_GetInt("JTAG", "Speed", &speed), c.speedResult);
    EXPECT_EQ(speed, c.speed);
    EXPECT_EQ(INI_GetInt("JTAG", "IRLen", &irlen), c.irlenResult);
    EXPECT_EQ(irlen, c.irlen);
    EXPECT_EQ(INI_GetString("GENERAL", "HostName", host, sizeof(host)), c.hostResult);
    EXPECT_STREQ(host, c.host);
    if (c.badKey) {
      ASSERT_EQ(g_errors.size(), 1u);
      EXPECT_EQ(g_errors[0],
                "Error while parsing subkey \""s + c.badKey + "\" in settings file. Syntax error.");
    } else {
      EXPECT_TRUE(g_errors.empty());
    }
    EXPECT_EQ(INI_SetInt("CPU", "ResetDelay", 7), 0);
    EXPECT_EQ(Read(f), c.saved);
    EXPECT_EQ(INI_GetState()->Length, (int)c.saved.size());
  }
}

TEST_F(IniEngine, LockAndAddSectionServeAReaderOfItsOwn) {
  Bind("own.ini", NULL);
  int v;
  INI_GetInt("X", "Y", &v); // loads
  INI_Lock();
  INI_STATE* s = INI_GetState();
  int before = s->Length;
  char* body = INI_AddSection("PATH");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body, s->acImage + s->Length);
  EXPECT_EQ(std::string(s->acImage + before), "[PATH]\r\n");
  INI_Unlock();
}

} // namespace

namespace {

// Damaged files of every kind: nothing crashes, the image stays terminated
// and within its size, and what is read back is what was written.
TEST_F(IniEngine, DamagedFilesNeverBreakTheImage) {
  std::mt19937 rng(4711);
  const char alphabet[] = "[]=\"\r\n\t -+0123456789abcJTAGSpeed\x01\xff";
  for (int i = 0; i < 150; i++) {
    std::string text;
    size_t len = rng() % 400;
    for (size_t k = 0; k < len; k++) {
      text += alphabet[rng() % (sizeof(alphabet) - 1)];
    }
    std::string name = "fuzz" + std::to_string(i) + ".ini";
    Bind(name.c_str(), text.c_str());
    int v = 0;
    char buf[16];
    INI_GetInt("JTAG", "Speed", &v);
    INI_GetString("JTAG", "a", buf, sizeof(buf));
    INI_GetInt(NULL, "b", &v);
    if (i % 5 == 0) {
      ASSERT_EQ(INI_SetInt("JTAG", "Speed", i), 0) << text;
      v = -1;
      EXPECT_EQ(INI_GetInt("JTAG", "Speed", &v), 0) << text;
      EXPECT_EQ(v, i) << text;
    }
    const INI_STATE* s = INI_GetState();
    ASSERT_LE(s->Length, INI_IMAGE_SIZE);
    ASSERT_EQ((size_t)s->Length, strlen(s->acImage));
  }
}

// A settings file that is no regular file is passed over with its kind
// named: the read ends at once (a named pipe held the host's load for
// ever), the key reads as missing, and nothing is written over it.
TEST_F(IniEngine, SettingsFileThatIsNoRegularFileIsToldByItsKind) {
  for (const auto& k : reader_kinds::Make(dir_ + "/kinds", "a.ini", "[JTAG]\r\nSpeed = 7\r\n")) {
    SCOPED_TRACE(k.name);
    g_errors.clear();
    INI_SetFile(k.path.c_str(), RecordError);
    int v = 5;
    int r = 0;
    reader_kinds::RunBounded(dir_ + "/kinds/fifo", [&] { r = INI_ReadInt("JTAG", "Speed", &v); });
    if (k.told == nullptr) {
      EXPECT_EQ(r, INI_KEY_READ);
      EXPECT_EQ(v, 7);
      EXPECT_TRUE(g_errors.empty());
      continue;
    }
    EXPECT_EQ(r, INI_KEY_MISSING);
    EXPECT_EQ(v, 5);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0],
              "Could not open file [" + k.path + "]\nNot a regular file but " + k.told + "!");
  }
}

// One change through the engine keeps every other line of the file as it
// was: a line goes in at the start of its section's first line (before the
// blanks that indent it), in the file's own line end, and a key found in a
// later section of the same name is read and replaced there instead of
// being hidden behind a new line in the first.
TEST_F(IniEngine, AChangeKeepsEveryOtherLineAsTheFileHasIt) {
  struct Case {
    const char* what;
    const char* before;
    const char* section;
    const char* key;
    int value;
    const char* after;
  } cases[] = {
      {"indented first key", "[GENERAL]\r\n  ConnectIP = 0\r\n  USBPort = 0\r\n", "GENERAL",
       "USBPort", 3, "[GENERAL]\r\nUSBPort = 3\r\n  ConnectIP = 0\r\n"},
      {"indented first key, tab", "[GENERAL]\r\n\tConnectIP = 0\r\n", "GENERAL", "ConnectMode",
       2, "[GENERAL]\r\nConnectMode = 2\r\n\tConnectIP = 0\r\n"},
      {"blank lines behind the header", "[GENERAL]\r\n\r\n  \r\n  ConnectIP = 0\r\n", "GENERAL",
       "ConnectMode", 2, "[GENERAL]\r\n\r\n  \r\nConnectMode = 2\r\n  ConnectIP = 0\r\n"},
      {"LF only", "[JTAG]\nSpeed = 4000\nIRLen = 4\n", "JTAG", "IRLen", 8,
       "[JTAG]\nIRLen = 8\nSpeed = 4000\n"},
      {"LF only, new section", "[JTAG]\nSpeed = 4000\n", "CPU", "ResetType", 2,
       "[JTAG]\nSpeed = 4000\n[CPU]\nResetType = 2\n"},
      {"LF only, no final line end", "[JTAG]\nSpeed = 4000", "CPU", "ResetType", 2,
       "[JTAG]\nSpeed = 4000\n[CPU]\nResetType = 2\n"},
      {"CR LF, new section", "[JTAG]\r\nSpeed = 4000\r\n", "CPU", "ResetType", 2,
       "[JTAG]\r\nSpeed = 4000\r\n[CPU]\r\nResetType = 2\r\n"},
      {"empty file", "", "CPU", "ResetType", 2, "[CPU]\r\nResetType = 2\r\n"},
      {"key in a repeated section", "[JTAG]\r\nSpeed = 4000\r\n[CPU]\r\n[JTAG]\r\n  IRLen = 8\r\n",
       "JTAG", "IRLen", 12, "[JTAG]\r\nIRLen = 12\r\nSpeed = 4000\r\n[CPU]\r\n[JTAG]\r\n"},
      {"empty section, then its repeat", "[JTAG]\r\n[JTAG]\r\nIRLen = 8\r\n", "JTAG", "Speed", 5,
       "[JTAG]\r\nSpeed = 5\r\n[JTAG]\r\nIRLen = 8\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = Bind((std::string(c.what) + ".ini").c_str(), c.before);
    ASSERT_EQ(INI_SetInt(c.section, c.key, c.value), 0);
    EXPECT_EQ(Read(f), c.after);
    int v = 0;
    EXPECT_EQ(INI_ReadInt(c.section, c.key, &v), INI_KEY_READ);
    EXPECT_EQ(v, c.value);
  }
  // A key only the repeated section has is read from it.
  Bind("repeat.ini", "[JTAG]\r\nSpeed = 4000\r\n[CPU]\r\n[JTAG]\r\n  IRLen = 8\r\n");
  int v = 0;
  EXPECT_EQ(INI_ReadInt("JTAG", "IRLen", &v), INI_KEY_READ);
  EXPECT_EQ(v, 8);
  EXPECT_TRUE(g_errors.empty());
}

// An editor that saves as UTF-8 puts a byte order mark first: the first
// line still opens its section, whose keys are read (a setup file named
// there is run), and a save keeps the mark first and adds no second header.
TEST_F(IniEngine, AByteOrderMarkIsNoPartOfTheFirstLine) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    std::string before;
    std::string after; // once ConnectMode and CPU's ResetType were set
  } cases[] = {
      {"CR LF",
       bom + "[GENERAL]\r\nConnectIP = 1\r\nHostName=\"h\"\r\n[INIT]\r\nUseSetupFile = 1\r\n",
       bom + "[GENERAL]\r\nConnectMode = 2\r\nConnectIP = 1\r\nHostName=\"h\"\r\n[INIT]\r\n"
             "UseSetupFile = 1\r\n[CPU]\r\nResetType = 3\r\n"},
      {"LF only", bom + "[GENERAL]\nConnectIP = 1\nHostName=\"h\"\n",
       bom + "[GENERAL]\nConnectMode = 2\nConnectIP = 1\nHostName=\"h\"\n[CPU]\nResetType = 3\n"},
      {"the mark alone", bom, bom + "[GENERAL]\r\nConnectMode = 2\r\n[CPU]\r\nResetType = 3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = Bind((std::string("bom ") + c.what + ".ini").c_str(), c.before.c_str());
    int ip = 0;
    char host[16] = "";
    if (c.before.size() > bom.size()) {
      EXPECT_EQ(INI_ReadInt("GENERAL", "ConnectIP", &ip), INI_KEY_READ);
      EXPECT_EQ(ip, 1);
      EXPECT_EQ(INI_ReadString("GENERAL", "HostName", host, sizeof(host)), INI_KEY_READ);
      EXPECT_STREQ(host, "h");
    }
    ASSERT_EQ(INI_SetInt("GENERAL", "ConnectMode", 2), 0);
    ASSERT_EQ(INI_SetInt("CPU", "ResetType", 3), 0);
    EXPECT_EQ(Read(f), c.after);
    int mode = 0;
    EXPECT_EQ(INI_ReadInt("GENERAL", "ConnectMode", &mode), INI_KEY_READ);
    EXPECT_EQ(mode, 2);
  }
  EXPECT_TRUE(g_errors.empty());
}

// A quoted value whose closing quote is not on its line is damage, at the
// file's end as before another line (as Ondara's reader takes it too): it
// is reported and not used, and the lines below it still read.
TEST_F(IniEngine, AValueWithoutItsClosingQuoteIsNotUsed) {
  struct {
    const char* text;
    int result;
    const char* value;
  } cases[] = {
      {"[PROJECT]\r\nCurrent=\"/p/motor.ondara", INI_KEY_NOT_WHOLE, ""},
      {"[PROJECT]\r\nCurrent=\"/p/motor.ondara\r\nNext=\"/n/\"\r\n", INI_KEY_NOT_WHOLE, ""},
      {"[PROJECT]\nCurrent=\"/p/motor.ondara\nNext=\"/n/\"\n", INI_KEY_NOT_WHOLE, ""},
      {"[PROJECT]\r\nCurrent=\"/p/motor.ondara\"\r\nNext=\"/n/\"\r\n", INI_KEY_READ,
       "/p/motor.ondara"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    g_errors.clear();
    Bind(("quote" + std::to_string(i++) + ".ini").c_str(), c.text);
    char buf[260] = "x";
    EXPECT_EQ(INI_ReadString("PROJECT", "Current", buf, sizeof(buf)), c.result);
    EXPECT_STREQ(buf, c.value);
    EXPECT_EQ(g_errors.size(), c.result == INI_KEY_READ ? 0u : 1u);
    if (strstr(c.text, "Next")) {
      EXPECT_EQ(INI_ReadString("PROJECT", "Next", buf, sizeof(buf)), INI_KEY_READ);
      EXPECT_STREQ(buf, "/n/");
    }
  }
}

// Two processes save different keys of one file at once, one of them slowed
// between its read of the file and the write of the new one (as a slow disk
// holds a save at its sync): the other waits for it, reads what it wrote, and
// the file ends with both keys. A single change and a group of changes alike;
// one step past, the slow one's group of two keys and a change of a key the
// other changed too (the later save's value holds).
TEST_F(IniEngine, TwoProcessesSavingAtOnceKeepBothChanges) {
  struct Case {
    const char* what;
    bool grouped; // the parent's save as a group, as the agent's Apply
  } cases[] = {{"single changes", false}, {"a group", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 5; round++) {
      std::string f = Bind((std::string(c.what) + std::to_string(round) + ".ini").c_str(),
                           "[GENERAL]\r\nConnectMode = 1\r\n");
      int v = 0;
      ASSERT_EQ(INI_GetInt("GENERAL", "ConnectMode", &v), 0);
      Child slow;
      StartHeldSave(slow, [] {
        if (INI_BeginChanges() != 0) {
          return -1;
        }
        int r = INI_SetString("GENERAL", "HostName", "hostA");
        r |= INI_SetInt("GENERAL", "ConnectIP", 1);
        r |= INI_SetInt("GENERAL", "ConnectMode", 2);
        return r | INI_EndChanges(1);
      });
      ASSERT_EQ(slow.NextWithin(60), "read");
      ReleaseAtNextSave(slow);
      if (c.grouped) {
        ASSERT_EQ(INI_BeginChanges(), 0);
        EXPECT_EQ(INI_SetInt("GENERAL", "UseSerialNo", 1), 0);
        EXPECT_EQ(INI_SetInt("GENERAL", "USBSerialNo", 123), 0);
        EXPECT_EQ(INI_SetInt("GENERAL", "ConnectMode", 0), 0);
        EXPECT_EQ(INI_EndChanges(1), 0);
      } else {
        EXPECT_EQ(INI_SetInt("GENERAL", "UseSerialNo", 1), 0);
        EXPECT_EQ(INI_SetInt("GENERAL", "USBSerialNo", 123), 0);
        EXPECT_EQ(INI_SetInt("GENERAL", "ConnectMode", 0), 0);
      }
      INI_SetSaveHook(nullptr, INI_SAVE_LOCK_MS);
      EXPECT_EQ(slow.NextWithin(60), "0");
      slow.Wait();
      const std::string text = Read(f);
      for (const char* line : {"HostName=\"hostA\"", "ConnectIP = 1", "UseSerialNo = 1",
                               "USBSerialNo = 123", "ConnectMode = 0"}) {
        EXPECT_NE(text.find(std::string(line) + "\r\n"), std::string::npos)
            << line << " in\n" << text;
      }
      EXPECT_EQ(text.find("ConnectMode", text.find("ConnectMode") + 1), std::string::npos) << text;
      EXPECT_TRUE(g_errors.empty()) << g_errors[0];
    }
  }
}

// A save that cannot take the lock within its bound (another process holds
// it, stuck in its save) is refused and told, and leaves the file and the
// image as they were; once the other is done, the next save goes through
// and keeps the other's change.
TEST_F(IniEngine, ASaveThatCannotTakeTheLockIsRefusedAndTold) {
  const std::string start = "[JTAG]\r\nSpeed = 4000\r\n";
  std::string f = Bind("held-lock.ini", start.c_str());
  int v = 0;
  ASSERT_EQ(INI_GetInt("JTAG", "Speed", &v), 0);
  Child stuck;
  StartHeldSave(stuck, [] { return INI_SetInt("CPU", "ResetType", 3); });
  ASSERT_EQ(stuck.NextWithin(60), "read");
  INI_SetSaveHook(nullptr, 100);
  const std::string image(INI_GetState()->acImage, (size_t)INI_GetState()->Length);
  struct {
    const char* what;
    std::function<int()> save;
  } saves[] = {
      {"a change", [] { return INI_SetInt("JTAG", "Speed", 1000); }},
      {"a group", [] { return INI_BeginChanges(); }},
  };
  for (auto& s : saves) {
    SCOPED_TRACE(s.what);
    g_errors.clear();
    EXPECT_EQ(s.save(), -1);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "Could not save file [" + f +
                               "]\nAnother program has been saving it for more than 0.1 s. "
                               "Nothing was saved: try again once it is done.");
    EXPECT_EQ(Read(f), start);
    EXPECT_EQ(std::string(INI_GetState()->acImage, (size_t)INI_GetState()->Length), image);
  }
  ASSERT_EQ(write(stuck.Go, "g", 1), 1);
  EXPECT_EQ(stuck.NextWithin(60), "0");
  stuck.Wait();
  INI_SetSaveHook(nullptr, INI_SAVE_LOCK_MS);
  EXPECT_EQ(INI_SetInt("JTAG", "Speed", 1000), 0);
  EXPECT_EQ(Read(f), "[JTAG]\r\nSpeed = 1000\r\n[CPU]\r\nResetType = 3\r\n");
  EXPECT_FALSE(fs::exists(f + ".lock"));
}

// A file in another encoding than ASCII or UTF-8 (UTF-16 or UTF-32, with its
// mark or without, or with the UTF-8 mark twice) is told with what it holds,
// no key is read from it, and no save writes to it: the file stays byte for
// byte as it was, never a file of two encodings. Once it is saved as UTF-8,
// it reads and saves again.
TEST_F(IniEngine, AFileOfAnotherEncodingIsToldAndNeverWritten) {
  const std::string text = "[JTAG]\r\nSpeed = 4000\r\n";
  int n = 0;
  for (const OtherEncoding& c : OtherEncodings(text)) {
    SCOPED_TRACE(c.What);
    g_errors.clear();
    std::string f = Path(("enc" + std::to_string(n++) + ".ini").c_str());
    Write(f, c.Bytes);
    INI_SetFile(f.c_str(), RecordError);
    int speed = -1;
    EXPECT_EQ(INI_ReadInt("JTAG", "Speed", &speed), INI_KEY_MISSING);
    EXPECT_EQ(speed, -1);
    ASSERT_FALSE(g_errors.empty());
    EXPECT_EQ(g_errors[0], "Could not read file [" + f + "]\nIt holds " + c.Holds +
                               "; settings files are read as ASCII or UTF-8 text only. Until it "
                               "is saved as such, nothing is written to it.");
    EXPECT_EQ(INI_Reload(), -1);
    EXPECT_EQ(INI_SetInt("JTAG", "Speed", 1000), -1);
    EXPECT_EQ(INI_SetString("GENERAL", "HostName", "h"), -1);
    EXPECT_EQ(INI_BeginChanges(), -1);
    EXPECT_EQ(Read(f), c.Bytes);
    // Saved as UTF-8, it reads, and a save goes into it.
    Write(f, "\xEF\xBB\xBF" + text);
    EXPECT_EQ(INI_Reload(), 0);
    EXPECT_EQ(INI_ReadInt("JTAG", "Speed", &speed), INI_KEY_READ);
    EXPECT_EQ(speed, 4000);
    EXPECT_EQ(INI_SetInt("JTAG", "IRLen", 4), 0);
    EXPECT_EQ(Read(f), "\xEF\xBB\xBF[JTAG]\r\nIRLen = 4\r\nSpeed = 4000\r\n");
  }
}

} // namespace
