// Settings file and recent list, project file and session, command line,
// Y resolution steps, and the job queue.
#include "app_test_support.h"

#include "ini.h"

#include "../../../base/tests/as_nobody.h"
#include "../../../base/tests/reader_kinds.h"
#include "../../../base/tests/replace_cases.h"
#include "../../../base/tests/wide_text.h"
#include "../../../rdiagent/ini/tests/held_save.h"
#include "../../../base/tests/tree_snapshot.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <string.h>

namespace {

class OndaraSettings : public AppTest {};

TEST_F(OndaraSettings, defaults_then_first_write_creates_the_file) {
  ASSERT_EQ(SETTINGS_Init(), 0);
  char buf[260] = "x";
  EXPECT_EQ(SETTINGS_GetCurrentProject(buf, sizeof(buf)), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(SETTINGS_GetLogLevel(), 3);
  ASSERT_EQ(SETTINGS_SetCurrentProject("/p/motor.ondara"), 0);
  std::string text = TempDir::Read(dir / "config/Kelvane/OndaraSettings.ini");
  EXPECT_NE(text.find("[PROJECT]\r\nCurrent=\"/p/motor.ondara\"\r\n"), std::string::npos) << text;
  EXPECT_EQ(SETTINGS_GetCurrentProject(buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "/p/motor.ondara");
}

TEST_F(OndaraSettings, names_ignore_case_and_log_level_is_clamped) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  struct { const char* line; int level; } cases[] = {
      {"[log]\r\n  loglevel = 0\r\n", 1}, {"[LOG]\r\nLogLevel=12\r\n", 9},
      {"[Log]\r\nLOGLEVEL =\t5\r\n", 5}};
  for (auto& c : cases) {
    TempDir::Write(dir / "config/Kelvane/OndaraSettings.ini", c.line);
    ASSERT_EQ(SETTINGS_Init(), 0);
    EXPECT_EQ(SETTINGS_GetLogLevel(), c.level) << c.line;
  }
}

TEST_F(OndaraSettings, values_with_quote_or_line_break_are_refused) {
  ASSERT_EQ(SETTINGS_Init(), 0);
  ASSERT_EQ(_SETTINGS_SetString("PATH", "DataFiles", "/ok/"), 0);
  for (const char* bad : {"/a\"b/", "/a\r\nEvil=\"1\"/", "/a\nb/"}) {
    EXPECT_EQ(_SETTINGS_SetString("PATH", "DataFiles", bad), -1);
  }
  char buf[260];
  SETTINGS_GetDataFolder(buf, sizeof(buf));
  EXPECT_STREQ(buf, "/ok/");
  EXPECT_EQ(TempDir::Read(dir / "config/Kelvane/OndaraSettings.ini").find("Evil"),
            std::string::npos);
  EXPECT_TRUE(SawBox("double quote or a line break"));
}

TEST_F(OndaraSettings, too_large_file_is_refused_at_start_up) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  TempDir::Write(dir / "config/Kelvane/OndaraSettings.ini", std::string(30001, ' '));
  EXPECT_EQ(SETTINGS_Init(), -1);
  EXPECT_TRUE(SawBox("File too large - maximum file size (30000 bytes) exceeded!"));
}

// Files as earlier versions or a hand edit left them load and take a new
// value in the place the format has for it.
TEST_F(OndaraSettings, existing_files_take_a_new_value_in_their_section) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  struct { const char* before; const char* after; } cases[] = {
      {"[PATH]\r\nDataFiles=\"/old/\"\r\nELFFiles=\"/elf/\"\r\n",
       "[PATH]\r\nDataFiles=\"/d/\"\r\nELFFiles=\"/elf/\"\r\n"},
      {"[path]\r\n  datafiles = \"/old/\"\r\n[LOG]\r\nLogLevel = 4\r\n",
       "[path]\r\nDataFiles=\"/d/\"\r\n[LOG]\r\nLogLevel = 4\r\n"},
      // No line end behind the header: the key goes on a line of its own.
      {"[PATH]", "[PATH]\r\nDataFiles=\"/d/\"\r\n"},
      {"[LOG]\r\nLogLevel=2", "[LOG]\r\nLogLevel=2\r\n[PATH]\r\nDataFiles=\"/d/\"\r\n"},
      {"", "[PATH]\r\nDataFiles=\"/d/\"\r\n"},
      // Lines added take the file's own line end.
      {"[PATH]\nDataFiles=\"/old/\"\nELFFiles=\"/elf/\"\n",
       "[PATH]\nDataFiles=\"/d/\"\nELFFiles=\"/elf/\"\n"},
      {"[LOG]\nLogLevel=2\n", "[LOG]\nLogLevel=2\n[PATH]\nDataFiles=\"/d/\"\n"},
      {"[LOG]\nLogLevel=2", "[LOG]\nLogLevel=2\n[PATH]\nDataFiles=\"/d/\"\n"},
      {"[PATH]\n", "[PATH]\nDataFiles=\"/d/\"\n"},
      // CR alone ends a line as well, and is the line end of lines added.
      {"[PATH]\rDataFiles=\"/old/\"\rELFFiles=\"/elf/\"\r",
       "[PATH]\rDataFiles=\"/d/\"\rELFFiles=\"/elf/\"\r"},
      {"[LOG]\rLogLevel=2\r", "[LOG]\rLogLevel=2\r[PATH]\rDataFiles=\"/d/\"\r"},
      {"[LOG]\rLogLevel=2", "[LOG]\rLogLevel=2\r[PATH]\rDataFiles=\"/d/\"\r"},
      // A key in a repeated section is replaced, not hidden behind a new
      // line in the first.
      {"[PATH]\r\nELFFiles=\"/elf/\"\r\n[LOG]\r\n[PATH]\r\n  DataFiles=\"/old/\"\r\n",
       "[PATH]\r\nDataFiles=\"/d/\"\r\nELFFiles=\"/elf/\"\r\n[LOG]\r\n[PATH]\r\n"},
  };
  for (auto& c : cases) {
    TempDir::Write(file, c.before);
    ASSERT_EQ(SETTINGS_Init(), 0) << c.before;
    ASSERT_EQ(SETTINGS_SetDataFolder("/d/run.oraw"), 0) << c.before;
    EXPECT_EQ(TempDir::Read(file), c.after) << c.before;
    char buf[260];
    EXPECT_EQ(SETTINGS_GetDataFolder(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/d/");
  }
}

// Every line end ends a line: a file of CR-only lines read as one line,
// every key missing without a word.
TEST_F(OndaraSettings, every_line_end_ends_a_line) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(eol)));
    const std::string e = eol;
    TempDir::Write(file, "[PATH]" + e + "ELFFiles=\"/e/\"" + e + "DataFiles=\"/d/\"" + e + "[LOG]" +
                             e + e + "LogLevel=7" + e);
    ASSERT_EQ(SETTINGS_Init(), 0);
    char buf[260];
    EXPECT_EQ(SETTINGS_GetDataFolder(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/d/");
    EXPECT_EQ(SETTINGS_GetELFFolder(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/e/");
    EXPECT_EQ(SETTINGS_GetLogLevel(), 7);
    EXPECT_TRUE(boxes.empty());
  }
}

// A file an editor saved as UTF-8 begins with a byte order mark: the first
// section's keys are read, and a save keeps the mark first, adds no second
// header and leaves every other line as it was.
TEST_F(OndaraSettings, a_byte_order_mark_is_no_part_of_the_first_line) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  const std::string bom = "\xEF\xBB\xBF";
  for (const char* eol : {"\r\n", "\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(eol)));
    const std::string e = eol;
    TempDir::Write(file, bom + "[PROJECT]" + e + "Current=\"/p/motor.ondara\"" + e + "[LOG]" + e +
                             "LogLevel=7" + e);
    ASSERT_EQ(SETTINGS_Init(), 0);
    char buf[260];
    EXPECT_EQ(SETTINGS_GetCurrentProject(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/p/motor.ondara");
    EXPECT_EQ(SETTINGS_GetLogLevel(), 7);
    ASSERT_EQ(SETTINGS_SetCurrentProject("/p/pump.ondara"), 0);
    SETTINGS_SetELFFolder("/e/fw.elf");
    EXPECT_EQ(TempDir::Read(file), bom + "[PROJECT]" + e + "Current=\"/p/pump.ondara\"" + e +
                                       "[LOG]" + e + "LogLevel=7" + e + "[PATH]" + e +
                                       "ELFFiles=\"/e/\"" + e);
    EXPECT_TRUE(boxes.empty());
  }
}

// A key in a repeated section is read from there, as TrovikRDI's engine
// reads it; the first section's own line comes first.
TEST_F(OndaraSettings, a_key_in_a_repeated_section_is_read) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  TempDir::Write(file, "[PATH]\r\nELFFiles=\"/e1/\"\r\n[LOG]\r\nLogLevel=4\r\n[PATH]\r\n"
                       "ELFFiles=\"/e2/\"\r\nDataFiles=\"/d/\"\r\n[LOG]\r\nLogLevel=7\r\n");
  ASSERT_EQ(SETTINGS_Init(), 0);
  char buf[260];
  EXPECT_EQ(SETTINGS_GetDataFolder(buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "/d/");
  EXPECT_EQ(SETTINGS_GetELFFolder(buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "/e1/");
  EXPECT_EQ(SETTINGS_GetLogLevel(), 4);
  EXPECT_TRUE(boxes.empty());
}

// A section read before it exists is added to the text and written with
// the next change.
TEST_F(OndaraSettings, a_section_read_while_missing_is_saved_with_the_next_change) {
  ASSERT_EQ(SETTINGS_Init(), 0);
  EXPECT_EQ(SETTINGS_GetLogLevel(), 3);
  EXPECT_FALSE(std::filesystem::exists(dir / "config/Kelvane/OndaraSettings.ini"));
  ASSERT_EQ(SETTINGS_SetCurrentProject("/p/a.ondara"), 0);
  EXPECT_EQ(TempDir::Read(dir / "config/Kelvane/OndaraSettings.ini"),
            "[LOG]\r\n[PROJECT]\r\nCurrent=\"/p/a.ondara\"\r\n");
}

TEST_F(OndaraSettings, a_failed_save_names_the_file_and_keeps_the_old_value) {
  ASSERT_EQ(SETTINGS_Init(), 0);
  ASSERT_EQ(SETTINGS_SetProjectFolder("/p/a.ondara"), 0);
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  const std::string before = TempDir::Read(file);
  // A file that carries the read-only attribute is not written over.
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(SETTINGS_SetProjectFolder("/q/b.ondara"), -1);
  chmod(file.c_str(), 0644);
  EXPECT_TRUE(SawBox("Could not save file [" + file + "]!\nFile has read only attribute!"));
  char buf[260];
  EXPECT_EQ(SETTINGS_GetProjectFolder(buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "/p/");
  EXPECT_EQ(TempDir::Read(file), before);
}

// The settings writer refuses a line it cannot hold whole rather than cut
// it: a cut line lost its closing quote and line end, and the key behind it
// was read as part of its value. The longest value that fits is written.
TEST_F(OndaraSettings, a_value_too_long_for_its_line_is_refused_and_the_file_kept) {
  ASSERT_EQ(SETTINGS_Init(), 0);
  ASSERT_EQ(_SETTINGS_SetString("PATH", "DataFiles", "/d/"), 0);
  ASSERT_EQ(_SETTINGS_SetString("PATH", "ELFFiles", "/e/"), 0);
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  // "Key=\"value\"\r\n" and its end in a line of 600 bytes.
  const size_t fits = 600 - strlen("DataFiles") - 6;
  struct { size_t len; bool ok; } cases[] = {{700, false}, {fits + 1, false}, {fits, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.len);
    const std::string before = TempDir::Read(file);
    boxes.clear();
    std::string value(c.len, 'v');
    EXPECT_EQ(_SETTINGS_SetString("PATH", "DataFiles", value.c_str()), c.ok ? 0 : -1);
    char buf[1024];
    EXPECT_EQ(_SETTINGS_GetString("PATH", "ELFFiles", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/e/");
    EXPECT_EQ(_SETTINGS_GetString("PATH", "DataFiles", buf, sizeof(buf)), 0);
    if (c.ok) {
      EXPECT_EQ(std::string(buf), value);
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_STREQ(buf, "/d/");
      EXPECT_EQ(TempDir::Read(file), before);
      EXPECT_TRUE(SawBox("the value is too long"));
    }
  }
}

// A quote left open is damage: the value is told and not used (a cut path
// would be taken for another), its line ends there so the lines below stay
// keys and sections for every reader, and a writer keeps the line as it is.
TEST_F(OndaraSettings, a_value_without_its_closing_quote_is_told_and_not_used) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  struct { const char* text; const char* project; const char* data; bool told; } cases[] = {
      {"[PROJECT]\r\nCurrent=\"/p/motor.ondara", "", "", true},
      {"[PROJECT]\r\nCurrent=\"/p/motor.ondara\r\n[PATH]\r\nDataFiles=\"/d/\"\r\n", "", "/d/",
       true},
      {"[PROJECT]\nCurrent=\"/p/motor.ondara\n[PATH]\nDataFiles=\"/d/\"\n", "", "/d/", true},
      {"[PROJECT]\r\nCurrent=\"/p/motor.ondara\"\r\n", "/p/motor.ondara", "", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    boxes.clear();
    TempDir::Write(file, c.text);
    ASSERT_EQ(SETTINGS_Init(), 0);
    char buf[260] = "x";
    EXPECT_EQ(SETTINGS_GetCurrentProject(buf, sizeof(buf)), c.told ? -1 : 0);
    EXPECT_STREQ(buf, c.project);
    EXPECT_EQ(SawBox("The value of \"Current\" in the settings file has no closing quote on its "
                     "line, so it may have lost its end. It is not used."),
              c.told);
    EXPECT_EQ(_SETTINGS_GetString("PATH", "DataFiles", buf, sizeof(buf)), c.data[0] ? 0 : -1);
    EXPECT_STREQ(buf, c.data);
    // A writer adds another key; the damaged line stays as it is, and the
    // reader after it agrees.
    ASSERT_EQ(SETTINGS_SetELFFolder("/e/a.elf"), 0);
    std::string saved = TempDir::Read(file);
    std::string line = std::string(c.text).substr(std::string(c.text).find("Current"));
    line = line.substr(0, line.find_first_of("\r\n"));
    EXPECT_NE(saved.find(line), std::string::npos) << saved;
    ASSERT_EQ(SETTINGS_Init(), 0);
    EXPECT_EQ(SETTINGS_GetCurrentProject(buf, sizeof(buf)), c.told ? -1 : 0);
    EXPECT_STREQ(buf, c.project);
    EXPECT_EQ(SETTINGS_GetELFFolder(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/e/");
  }
  EXPECT_FALSE(SawBox("Syntax error"));
}

// A settings file that is no regular file is refused at start-up with its
// kind named, at once (a named pipe held the worker for ever); nothing is
// written over it in that run.
TEST_F(OndaraSettings, a_settings_file_that_is_no_regular_file_is_told_by_its_kind) {
  const std::string kinds = dir / "kinds";
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  for (const auto& k : reader_kinds::Make(kinds, "plain.ini", "[LOG]\r\nLogLevel = 5\r\n")) {
    SCOPED_TRACE(k.name);
    boxes.clear();
    std::filesystem::remove_all(dir / "config");
    std::filesystem::create_directories(dir / "config/Kelvane");
    ASSERT_EQ(symlink(k.path.c_str(), file.c_str()), 0);
    int r = 0;
    reader_kinds::RunBounded(kinds + "/fifo", [&] { r = SETTINGS_Init(); });
    if (k.told == nullptr) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(SETTINGS_GetLogLevel(), 5);
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(SawBox("Could not open file [" + file + "]!\nNot a regular file but " + k.told +
                       "!"));
    EXPECT_EQ(SETTINGS_SetCurrentProject("/p/a.ondara"), -1);
  }
  std::filesystem::remove_all(dir / "config");
}

// A NUL byte is a syntax error of its line, not the end of the file: every
// line behind it still reads, and a save writes it all back, the bad line as
// it stands (unless it is the key written).
TEST_F(OndaraSettings, a_nul_byte_spoils_its_line_and_nothing_behind_it) {
  using namespace std::string_literals;
  std::filesystem::create_directories(dir / "config/Kelvane");
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  const std::string added = "[PROJECT]\r\nCurrent=\"/p/new.ondara\"\r\n";
  struct Case {
    const char* name;
    std::string text;
    const char* project; // "" when it reads as missing or bad
    const char* data;
    int level;
    const char* syntaxBox; // the key named in the syntax error, or nullptr
    std::string saved;
  } cases[] = {
      {"in a number", "[LOG]\r\nLogLevel = 4\0\r\n[PATH]\r\nDataFiles=\"/d/\"\r\n"s, "", "/d/", 3,
       "LogLevel", "[LOG]\r\nLogLevel = 4\0\r\n[PATH]\r\nDataFiles=\"/d/\"\r\n"s + added},
      {"in a text", "[PROJECT]\r\nCurrent=\"/p/a\0b\"\r\n[PATH]\r\nDataFiles=\"/d/\"\r\n"s, "",
       "/d/", 3, "Current", added + "[PATH]\r\nDataFiles=\"/d/\"\r\n[LOG]\r\n"},
      {"in a key", "[PATH]\r\nData\0Files=\"/x/\"\r\n[LOG]\r\nLogLevel=5\r\n"s, "", "", 5, nullptr,
       "[PATH]\r\nData\0Files=\"/x/\"\r\n[LOG]\r\nLogLevel=5\r\n"s + added},
      {"in a section name", "[PA\0TH]\r\nDataFiles=\"/x/\"\r\n[LOG]\r\nLogLevel=5\r\n"s, "", "", 5,
       nullptr,
       "[PA\0TH]\r\nDataFiles=\"/x/\"\r\n[LOG]\r\nLogLevel=5\r\n"s +
           "[PROJECT]\r\nCurrent=\"/p/new.ondara\"\r\n[PATH]\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    TempDir::Write(file, c.text);
    ASSERT_EQ(SETTINGS_Init(), 0);
    char buf[260];
    EXPECT_EQ(SETTINGS_GetCurrentProject(buf, sizeof(buf)), c.project[0] ? 0 : -1);
    EXPECT_STREQ(buf, c.project);
    EXPECT_EQ(_SETTINGS_GetString("PATH", "DataFiles", buf, sizeof(buf)), c.data[0] ? 0 : -1);
    EXPECT_STREQ(buf, c.data);
    EXPECT_EQ(SETTINGS_GetLogLevel(), c.level);
    EXPECT_EQ(SawBox("Syntax error"), c.syntaxBox != nullptr);
    if (c.syntaxBox) {
      EXPECT_TRUE(SawBox("Error while parsing subkey \""s + c.syntaxBox + "\""));
    }
    // Opening a project records it.
    ASSERT_EQ(SETTINGS_SetCurrentProject("/p/new.ondara"), 0);
    EXPECT_EQ(TempDir::Read(file), c.saved);
    ASSERT_EQ(SETTINGS_Init(), 0);
    EXPECT_EQ(_SETTINGS_GetString("PATH", "DataFiles", buf, sizeof(buf)), c.data[0] ? 0 : -1);
    EXPECT_STREQ(buf, c.data);
    EXPECT_EQ(SETTINGS_GetLogLevel(), c.level);
  }
}

// The writes fail part-way, as on a full disk, while the limit is set.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit small = saved_;
    small.rlim_cur = bytes;
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
private:
  struct rlimit saved_;
  void (*handler_)(int);
};

TEST_F(OndaraSettings, a_short_write_says_so_and_keeps_the_old_file) {
  ASSERT_EQ(SETTINGS_Init(), 0);
  ASSERT_EQ(SETTINGS_SetProjectFolder("/p/a.ondara"), 0);
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  const std::string before = TempDir::Read(file);
  {
    FileSizeLimit limit(16);
    EXPECT_EQ(SETTINGS_SetProjectFolder("/q/b.ondara"), -1);
  }
  EXPECT_TRUE(SawBox("Could not save file [" + file + "]\nFailed to write data!"));
  EXPECT_EQ(TempDir::Read(file), before);
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

// A box waits for the GUI thread, whose dialogs take the settings lock: no
// box of the settings file is shown while that lock is held.
class OndaraSettingsBoxes : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    SYS_MessageBoxSetHook(&OndaraSettingsBoxes::LockHook, this);
  }
  static int LockHook(void* ctx, const char* text, const char* caption, U32 style) {
    OndaraSettingsBoxes* self = (OndaraSettingsBoxes*)ctx;
    // Tried from another thread, as the GUI thread would take it.
    int taken = -1;
    std::thread gui([&] {
      taken = SYS_MUTEX_Lock(INI_GetState()->pLock, 0);
      if (taken == 0) SYS_MUTEX_Unlock(INI_GetState()->pLock);
    });
    gui.join();
    if (taken != 0) self->heldAt.push_back(text);
    return Hook(ctx, text, caption, style);
  }
  std::vector<std::string> heldAt;
};

TEST_F(OndaraSettingsBoxes, are_shown_after_the_lock_is_released) {
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  std::filesystem::create_directories(dir / "config/Kelvane");
  struct { const char* name; std::function<void()> provoke; const char* text; } cases[] = {
      {"load", [&] {
         TempDir::Write(file, std::string(30001, ' '));
         EXPECT_EQ(SETTINGS_Init(), -1);
       }, "File too large"},
      {"save", [&] {
         std::filesystem::remove(file);
         ASSERT_EQ(SETTINGS_Init(), 0);
         ASSERT_EQ(SETTINGS_SetDataFolder("/d/y.csv"), 0);
         ASSERT_EQ(chmod(file.c_str(), 0444), 0);
         EXPECT_EQ(SETTINGS_SetDataFolder("/d/x.csv"), -1);
         chmod(file.c_str(), 0644);
       }, "Could not save file"},
      {"short write", [&] {
         ASSERT_EQ(SETTINGS_Init(), 0);
         FileSizeLimit limit(8);
         EXPECT_EQ(SETTINGS_SetDataFolder("/d/x.csv"), -1);
       }, "Failed to write data!"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    heldAt.clear();
    c.provoke();
    EXPECT_TRUE(SawBox(c.text));
    EXPECT_TRUE(heldAt.empty()) << heldAt[0];
  }
}

TEST_F(OndaraSettings, recent_list_drops_the_oldest_and_moves_a_repeat_to_the_front) {
  ASSERT_EQ(RECENT_Load(1, nullptr, 10), 0 - 2);
  for (int i = 1; i <= 11; i++) RECENT_Add(1, ("/p/" + std::to_string(i) + ".ondara").c_str());
  EXPECT_EQ(RECENT_GetCount(1), 10);
  EXPECT_STREQ(RECENT_GetEntry(1, 0), "/p/11.ondara");
  EXPECT_STREQ(RECENT_GetEntry(1, 9), "/p/2.ondara");
  RECENT_Add(1, "/P/5.ONDARA");
  EXPECT_STREQ(RECENT_GetEntry(1, 0), "/P/5.ONDARA");
  EXPECT_EQ(RECENT_GetCount(1), 10);
  ASSERT_EQ(RECENT_Load(1, nullptr, 10), 0);
  EXPECT_STREQ(RECENT_GetEntry(1, 0), "/P/5.ONDARA");
  EXPECT_EQ(APP_GetStartOption(), 0);
  EXPECT_EQ(APP_SetStartOption(2), 0);
  EXPECT_EQ(APP_GetStartOption(), 2);
}

// Each writer of the settings file with the file filled so far that its
// new line takes it one byte past the bound: the change is refused in a box
// that names the file, the key and the bound, the file stays byte for byte
// and the old value is read on. With that byte to spare the change is saved.
TEST_F(OndaraSettings, a_change_past_the_bound_is_told_and_the_file_kept) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  const std::string head =
      "[PROJECT]\r\nCurrent=\"/p/a.ondara\"\r\n[PATH]\r\nProjectFiles=\"/p/\"\r\n"
      "DataFiles=\"/p/\"\r\nELFFiles=\"/p/\"\r\n[LOG]\r\nLogLevel = 4\r\n[PAD]\r\n";
  auto folder = [](int (*get)(char*, unsigned)) {
    char buf[260];
    get(buf, sizeof(buf));
    return std::string(buf);
  };
  struct {
    const char* key;
    const char* old;
    std::function<int()> write;
    std::function<std::string()> read;
    const char* value;
  } cases[] = {
      {"Current", "/p/a.ondara",
       [] { return SETTINGS_SetCurrentProject("/p/a-longer-name.ondara"); },
       [&] { return folder(SETTINGS_GetCurrentProject); }, "/p/a-longer-name.ondara"},
      {"ProjectFiles", "/p/", [] { return SETTINGS_SetProjectFolder("/projects/b.ondara"); },
       [&] { return folder(SETTINGS_GetProjectFolder); }, "/projects/"},
      {"DataFiles", "/p/", [] { return SETTINGS_SetDataFolder("/data/run.oraw"); },
       [&] { return folder(SETTINGS_GetDataFolder); }, "/data/"},
      {"ELFFiles", "/p/", [] { return SETTINGS_SetELFFolder("/firmware/fw.elf"); },
       [&] { return folder(SETTINGS_GetELFFolder); }, "/firmware/"},
  };
  for (auto& c : cases) {
    for (size_t over : {1, 0}) {
      SCOPED_TRACE(std::string(c.key) + (over ? " one byte past" : " at the bound"));
      // The old line goes and the new one comes: the text grows by the difference.
      size_t grows = strlen(c.value) - strlen(c.old);
      std::string text = head + std::string(30000 + over - grows - head.size(), 'x');
      ASSERT_LE(text.size(), 30000u);
      TempDir::Write(file, text);
      ASSERT_EQ(SETTINGS_Init(), 0);
      boxes.clear();
      EXPECT_EQ(c.write(), over ? -1 : 0);
      if (over) {
        EXPECT_TRUE(SawBox("Could not save file [" + file + "]!\nThe new value of \"" + c.key +
                           "\" would make it larger than its maximum size (30000 bytes). The "
                           "file is left as it was."))
            << (Boxes().empty() ? "no box" : Boxes()[0].text);
        EXPECT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(TempDir::Read(file), text);
        EXPECT_EQ(c.read(), c.old);
      } else {
        EXPECT_TRUE(Boxes().empty()) << Boxes()[0].text;
        EXPECT_EQ(TempDir::Read(file).size(), 30000u);
        EXPECT_EQ(c.read(), c.value);
      }
      EXPECT_EQ(SETTINGS_GetLogLevel(), 4);
    }
  }
}

// Save Project As under a longer name with the settings file at its bound:
// the project is written, and the settings that could not take its name say
// so (the next start opened the old project without a word).
TEST_F(OndaraSettings, save_as_that_the_settings_cannot_record_is_told) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  const std::string old = dir / "a.ondara", longer = dir / "a-much-longer-name.ondara";
  std::string text = "[PROJECT]\r\nCurrent=\"" + old + "\"\r\n[PAD]\r\n";
  text += std::string(29990 - text.size(), 'x');
  TempDir::Write(file, text);
  ASSERT_EQ(SETTINGS_Init(), 0);
  ASSERT_EQ(PRJ_Create(old.c_str()), 0);
  EXPECT_EQ(TempDir::Read(file), text) << "the same name fits as it was";
  boxes.clear();
  GUI_HEADLESS_PushFileAnswer(longer.c_str());
  EXPECT_EQ(PRJ_SaveAs(), 0);
  EXPECT_TRUE(std::filesystem::exists(longer));
  EXPECT_STREQ(PRJ_GetPath(), longer.c_str());
  EXPECT_TRUE(SawBox("The new value of \"Current\" would make it larger than its maximum size"))
      << (Boxes().empty() ? "no box" : Boxes()[0].text);
  EXPECT_EQ(TempDir::Read(file), text);
}

// A settings file that could not be read at start-up takes no change for
// the whole run: the first change refused says so once, naming the file.
TEST_F(OndaraSettings, changes_to_a_file_that_could_not_be_read_are_told_once) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  const std::string text(30001, ' ');
  TempDir::Write(file, text);
  EXPECT_EQ(SETTINGS_Init(), -1);
  boxes.clear();
  EXPECT_EQ(SETTINGS_SetCurrentProject("/p/a.ondara"), -1);
  EXPECT_EQ(SETTINGS_SetDataFolder("/d/run.oraw"), -1);
  std::vector<Box> said = Boxes();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, "Could not save the value of \"Current\" in the settings file [" + file +
                              "]:\nthe file could not be read at start-up, so no setting is "
                              "saved until Ondara starts again.");
  EXPECT_EQ(TempDir::Read(file), text);
}

// A settings file in another encoding than ASCII or UTF-8 (UTF-16 or UTF-32
// with its mark or without, the UTF-8 mark twice) is told with what it
// holds, no key is read from it, and no change is written to it: the file
// stays byte for byte as it was, never a file of two encodings. Saved as
// UTF-8, it reads and takes changes at the next start.
TEST_F(OndaraSettings, a_file_of_another_encoding_is_told_and_never_written) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  const std::string text = "[LOG]\r\nLogLevel = 5\r\n";
  for (const OtherEncoding& c : OtherEncodings(text)) {
    SCOPED_TRACE(c.What);
    boxes.clear();
    TempDir::Write(file, c.Bytes);
    EXPECT_EQ(SETTINGS_Init(), -1);
    EXPECT_TRUE(SawBox("Could not read file [" + file + "]\nIt holds " + c.Holds))
        << (boxes.empty() ? "" : boxes[0].text);
    EXPECT_TRUE(SawBox("; settings files are read as ASCII or UTF-8 text only. Until it is "
                       "saved as such, nothing is written to it."));
    EXPECT_EQ(SETTINGS_GetLogLevel(), 3);
    EXPECT_EQ(SETTINGS_SetCurrentProject("/p/a.ondara"), -1);
    EXPECT_EQ(SETTINGS_SetDataFolder("/d/run.oraw"), -1);
    EXPECT_EQ(TempDir::Read(file), c.Bytes);
    TempDir::Write(file, "\xEF\xBB\xBF" + text);
    ASSERT_EQ(SETTINGS_Init(), 0);
    EXPECT_EQ(SETTINGS_GetLogLevel(), 5);
    EXPECT_EQ(SETTINGS_SetDataFolder("/d/run.oraw"), 0);
    EXPECT_EQ(TempDir::Read(file), "\xEF\xBB\xBF" + text + "[PATH]\r\nDataFiles=\"/d/\"\r\n");
  }
}

// A change reads the file again first: a file that cannot be read then
// (made a folder, or of another encoding) is not written over, the change
// is told as not saved, and the settings read last still hold; once the
// file is back, the next change reads it and goes into it as it is then.
TEST_F(OndaraSettings, a_file_that_cannot_be_read_at_a_change_keeps_the_settings_read_last) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  TempDir::Write(file, "[LOG]\r\nLogLevel = 5\r\n");
  ASSERT_EQ(SETTINGS_Init(), 0);
  struct {
    const char* what;
    std::function<void()> spoil;
    const char* told;
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directories(file + "/inside"); },
       "Not a regular file but a directory!"},
      {"UTF-16", [&] { TempDir::Write(file, std::string("\xFF\xFE[\0]\0", 6)); },
       "It holds UTF-16 LE text"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    std::filesystem::remove_all(file);
    c.spoil();
    const std::string before = std::filesystem::is_regular_file(file) ? TempDir::Read(file) : "";
    EXPECT_EQ(SETTINGS_SetCurrentProject("/p/a.ondara"), -1);
    EXPECT_TRUE(SawBox(c.told)) << (boxes.empty() ? "" : boxes[0].text);
    EXPECT_EQ(SETTINGS_GetLogLevel(), 5);
    if (before.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(file + "/inside"));
    } else {
      EXPECT_EQ(TempDir::Read(file), before);
    }
    std::filesystem::remove_all(file);
    TempDir::Write(file, "[LOG]\r\nLogLevel = 6\r\n");
    ASSERT_EQ(SETTINGS_SetDataFolder("/d/run.oraw"), 0);
    EXPECT_EQ(SETTINGS_GetLogLevel(), 6);
    EXPECT_EQ(TempDir::Read(file), "[LOG]\r\nLogLevel = 6\r\n[PATH]\r\nDataFiles=\"/d/\"\r\n");
    TempDir::Write(file, "[LOG]\r\nLogLevel = 5\r\n");
    ASSERT_EQ(SETTINGS_SetDataFolder("/d/run.oraw"), 0);
  }
}

// Two Ondaras save different keys of one file at once, one slowed between
// its read of the file and its write: the other waits for it, and the file
// ends with both keys. One step past: a third save that cannot take the
// lock within its bound is refused and told, and changes nothing.
TEST_F(OndaraSettings, two_processes_saving_at_once_keep_both_changes) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  TempDir::Write(file, "[LOG]\r\nLogLevel = 5\r\n");
  ASSERT_EQ(SETTINGS_Init(), 0);
  Child slow;
  StartHeldSave(slow, [] { return _SETTINGS_SetString("PATH", "DataFiles", "/a/"); });
  ASSERT_EQ(slow.NextWithin(60), "read");
  // The bound passes while the slow one holds the lock.
  INI_SetSaveHook(nullptr, 100);
  boxes.clear();
  EXPECT_EQ(_SETTINGS_SetString("PATH", "ProjectFiles", "/c/"), -1);
  EXPECT_TRUE(SawBox("Could not save file [" + file + "]\nAnother program has been saving it "
                     "for more than 0.1 s. Nothing was saved: try again once it is done."))
      << (boxes.empty() ? "" : boxes[0].text);
  EXPECT_EQ(TempDir::Read(file), "[LOG]\r\nLogLevel = 5\r\n");
  ReleaseAtNextSave(slow);
  EXPECT_EQ(_SETTINGS_SetString("PATH", "ELFFiles", "/b/"), 0);
  INI_SetSaveHook(nullptr, INI_SAVE_LOCK_MS);
  EXPECT_EQ(slow.NextWithin(60), "0");
  slow.Wait();
  const std::string text = TempDir::Read(file);
  EXPECT_NE(text.find("DataFiles=\"/a/\"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ELFFiles=\"/b/\"\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("ProjectFiles"), std::string::npos) << text;
  char buf[260];
  EXPECT_EQ(_SETTINGS_GetString("PATH", "DataFiles", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "/a/");
}

// Two Ondaras add their projects to the recent list at once, one held
// between its read of the list and its write: the other waits for it and
// puts its project in front of the list as that one saved it. (Each saved
// the list it had read at its start over the other's, and the first one's
// project was missing from the list.)
TEST_F(OndaraSettings, two_processes_adding_recent_projects_keep_both) {
  ASSERT_EQ(SETTINGS_Init(), 0);
  ASSERT_NE(RECENT_Load(1, nullptr, 10), -1);
  RECENT_Add(1, "/p/old.ondara");
  Child other;
  StartHeldSave(other, [] {
    RECENT_Add(1, "/p/b.ondara");
    return RECENT_GetCount(1);
  });
  ASSERT_EQ(other.NextWithin(60), "read");
  ReleaseAtNextSave(other);
  RECENT_Add(1, "/p/a.ondara");
  INI_SetSaveHook(nullptr, INI_SAVE_LOCK_MS);
  EXPECT_EQ(other.NextWithin(60), "2");
  other.Wait();
  EXPECT_TRUE(Boxes().empty()) << Boxes()[0].text;
  const char* want[] = {"/p/a.ondara", "/p/b.ondara", "/p/old.ondara"};
  for (const char* when : {"as added", "as loaded"}) {
    SCOPED_TRACE(when);
    if (strcmp(when, "as loaded") == 0) {
      RECENT_Load(1, nullptr, 10);
    }
    ASSERT_EQ(RECENT_GetCount(1), 3);
    for (int i = 0; i < 3; i++) {
      EXPECT_STREQ(RECENT_GetEntry(1, i), want[i]) << i;
    }
  }
}

// A value longer than Ondara takes is said to be so when it is read, and
// its line is kept as it stands when another key is written.
TEST_F(OndaraSettings, a_value_too_long_to_take_is_told_and_its_line_kept) {
  std::filesystem::create_directories(dir / "config/Kelvane");
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  const std::string line = "Current=\"/" + std::string(300, 'p') + "\"\r\n";
  TempDir::Write(file, "[PROJECT]\r\n" + line + "[PATH]\r\nDataFiles=\"/d/\"\r\n");
  ASSERT_EQ(SETTINGS_Init(), 0);
  char buf[260] = "x";
  EXPECT_EQ(SETTINGS_GetCurrentProject(buf, sizeof(buf)), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(SawBox("The value of \"Current\" in the settings file is longer than the 259 "
                     "characters Ondara can take. It is not used."))
      << (Boxes().empty() ? "no box" : Boxes()[0].text);
  ASSERT_EQ(SETTINGS_SetDataFolder("/e/run.oraw"), 0);
  EXPECT_EQ(TempDir::Read(file), "[PROJECT]\r\n" + line + "[PATH]\r\nDataFiles=\"/e/\"\r\n");
}

// The registry's writers (the recent projects, the start-up choice) say
// when the store cannot be written.
TEST_F(OndaraSettings, registry_writes_that_fail_are_told) {
  APP_InstallActions();
  RECENT_Load(1, nullptr, 10);
  // A store whose folder is a file: no key can be written there.
  TempDir::Write(dir / "blocker", "");
  SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, (dir / "blocker/HKCU.reg").c_str());
  struct {
    const char* name;
    std::function<void()> write;
    const char* told;
  } cases[] = {
      {"recent projects", [] { RECENT_Add(1, "/p/a.ondara"); },
       "Could not save the list of recent projects in the registry!"},
      {"start-up choice",
       [] {
         ASSERT_EQ(APP_SetAppStartAction(2), 0);
         GUI_HEADLESS_Sync();
       },
       "Could not save the choice of what Ondara does at start-up in the registry!"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    c.write();
    EXPECT_TRUE(SawBox(c.told)) << (Boxes().empty() ? "no box" : Boxes()[0].text);
  }
  SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, (dir / "HKCU.reg").c_str());
}

// The recent list is one change of the store: one the store refuses (it
// has no room for it, or it holds a line it cannot read) is told in a box
// with the reason, and leaves the store byte for byte as it was (the first
// entries were written and the rest cut off).
TEST_F(OndaraSettings, a_recent_list_the_store_refuses_leaves_it_as_it_was) {
  const std::string store = dir / "HKCU.reg";
  ASSERT_EQ(RECENT_Load(1, nullptr, 10), -2);
  for (int i = 1; i <= 10; i++) {
    RECENT_Add(1, ("/p/" + std::to_string(i) + ".ondara").c_str());
  }
  ASSERT_TRUE(Boxes().empty()) << Boxes()[0].text;
  // 100 bytes of room left ("Pad"=hex:.. takes 3 bytes a byte and 10 more).
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Pad");
  ASSERT_NE(k, nullptr);
  long long room = (1 << 20) - (long long)std::filesystem::file_size(store) - 100 - 10;
  std::string padName = "Pad" + std::string((size_t)(room % 3), 'x');
  std::string pad((size_t)(room / 3), '\x5a');
  ASSERT_EQ(SYS_REG_SetValue(k, padName.c_str(), SYS_REG_BINARY, pad.data(), (U32)pad.size()), 0);
  SYS_REG_CloseKey(k);
  const std::string full = TempDir::Read(store);
  const struct {
    const char* what;
    std::string store;
    std::string told;
  } cases[] = {
      {"at the bound", full,
       "The registry store has no room for it: [" + store + "] holds 1048576 bytes at most!"},
      {"a line it cannot read", full + "garbage\n",
       "The registry store holds lines it cannot read, and is not written over: [" + store +
           "] line " + std::to_string(std::count(full.begin(), full.end(), '\n') + 1) +
           " reads [garbage]. Mend or remove that line in a text editor, then try again!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir::Write(store, c.store);
    boxes.clear();
    // The new first entry takes more room than is left; the others, moved
    // down a place, would each fit alone.
    RECENT_Add(1, ("/p/" + std::string(150, 'q') + ".ondara").c_str());
    EXPECT_TRUE(SawBox(
        std::string("Could not save the list of recent projects in the registry!\n") + c.told))
        << (Boxes().empty() ? "no box" : Boxes()[0].text);
    EXPECT_TRUE(TempDir::Read(store) == c.store) << "the store changed";
  }
}

class OndaraProject : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_EQ(SETTINGS_Init(), 0);
  }
  SYMBOL_NODE* Var(const char* name, U32 size, U32 type, double max) {
    SYMBOL_NODE* n = APP_NewNode();
    APP_SetNodeName(n, name);
    APP_SetFullName(n, (std::string("g.") + name).c_str());
    APP_SetNodeTypeName(n, "unsigned int");
    APP_SetNodeFile(n, "main.c");
    n->Size = size; n->TypeId = type; n->pVar->MaxValue = max; n->Addr = 0x20000010;
    n->IsOwnedBySelection = 1;
    APP_SelectSymbol(n);
    return n;
  }
  void MakeProject() {
    ASSERT_EQ(PRJ_Create(nullptr), 0);
    PRJ_CORE c = {};
    UTIL_CopyString(c.acDevice, "KM4F-1024", sizeof(c.acDevice));
    UTIL_CopyString(c.acELFFile, "/nonexistent/fw.elf", sizeof(c.acELFFile));
    UTIL_CopyString(c.acRawFile, "/d/run.oraw", sizeof(c.acRawFile));
    c.Interface = PRJ_IF_SWD; c.Speed = 4000; c.SamplingPeriod = 1000;
    c.ConnectionKind = PRJ_CONN_USB; c.IsHXTWithTimestamp = 1;
    PRJ_SetCoreSettings(&c);
    PRJ_VIEW v = {1, 1, 1000000};
    PRJ_SetView(&v);
    SYMBOL_NODE* a = Var("a", 4, APP_TYPE_U32, 4294967295.0);
    a->pVar->YOffset = 0.5;
    Var("b", 8, APP_TYPE_U64, 18446744073709551615.0);
    Var("c", 8, APP_TYPE_I64, 9223372036854775807.0);
    PRJ_TRIGGER t = {};
    PRJ_SetTriggerSymbol(&t, a); t.Level = 12.5; t.On = 1; t.Rise = 1;
    PRJ_SetTrigger(&t);
  }
};

// Statistics a run left at their starting bounds (a start refused before
// any value) are saved as 0, as a file without them is read, not as the
// bounds (1.79769e+308 and -1.79769e+308); those of values are saved.
TEST_F(OndaraProject, statistics_of_no_value_are_saved_as_0) {
  MakeProject();
  GUI_Lock();
  APP_SEL_CELL* first = APP_GetSelection();
  ASSERT_NE(first, nullptr);
  for (APP_SEL_CELL* c = first; c; c = c->pNext) {
    _APP_ResetStatistics(c->pNode);
  }
  first->pNode->pVar->Min = -2;
  first->pNode->pVar->Max = 7;
  first->pNode->pVar->Avg = 1.5;
  GUI_Unlock();
  std::string p = dir / "stats.ondara";
  ASSERT_EQ(PRJFILE_Save(p.c_str()), 0);
  const std::string text = TempDir::Read(p);
  EXPECT_EQ(text.find("e+308"), std::string::npos) << text;
  EXPECT_NE(text.find("YMinSampled=\"-2\" YMaxSampled=\"7\" YAvgSampled=\"1.5\""),
            std::string::npos)
      << text;
  size_t at = text.find("Name=\"b\"");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.find("YMinSampled=\"0\" YMaxSampled=\"0\" YAvgSampled=\"0\"", at),
            text.find("YMinSampled", at))
      << text;
}

TEST_F(OndaraProject, save_load_save_is_byte_identical_and_the_schema_accepts_it) {
  MakeProject();
  std::string p1 = dir / "one.ondara", p2 = dir / "two.ondara";
  ASSERT_EQ(PRJFILE_Save(p1.c_str()), 0);
  ASSERT_EQ(PRJFILE_Load(p1.c_str()), 0);
  ASSERT_EQ(PRJFILE_Save(p2.c_str()), 0);
  std::string a = TempDir::Read(p1);
  EXPECT_EQ(a, TempDir::Read(p2));
  EXPECT_NE(a.find("Level=\"12.5\""), std::string::npos);
  EXPECT_NE(a.find("YOffset=\"0.5\""), std::string::npos);
  EXPECT_NE(a.find("MaxValue=\"4294967295\""), std::string::npos);
  EXPECT_NE(a.find("MaxValue=\"18446744073709551615\""), std::string::npos);
  EXPECT_NE(a.find("MaxValue=\"9223372036854775807\""), std::string::npos);
  EXPECT_NE(a.find("<RawFile Name=\"/d/run.oraw\""), std::string::npos);
  EXPECT_EQ(a.find("<DataFile"), std::string::npos);
  std::string cmd = "xmllint --noout --relaxng " + std::string(ONDARA_SCHEMA) + " " + p1 + " 2>&1";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  PRJ_TRIGGER t;
  PRJ_GetTrigger(&t);
  EXPECT_STREQ(t.acSymbol, "g.a");
  EXPECT_EQ(t.Level, 12.5);
}

// Variables of the same name (sample.value, samples[1].value) each keep a
// trigger set on them over a save and a load: the file names the trigger
// variable by its full name beside its name. A file of an earlier version,
// with the name alone, puts the trigger on the last variable of that name
// and says which one; a name that only one variable has says nothing.
TEST_F(OndaraProject, a_trigger_comes_back_on_the_variable_it_was_set_on) {
  struct {
    const char* trigger;       // full name the trigger is set on
    bool earlierFile;          // the file without the full name
    const char* loaded;        // full name the trigger comes back on
    const char* told;          // part of the box, or "" for none
  } cases[] = {
      {"sample.value", false, "sample.value", ""},
      {"samples[1].value", false, "samples[1].value", ""},
      {"sample.value", true, "samples[1].value", "is on 'samples[1].value'"},
      {"counter", false, "counter", ""},
      {"counter", true, "counter", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.trigger) + (c.earlierFile ? ", earlier file" : ""));
    APP_ResetCore();
    ASSERT_EQ(PRJ_Create(nullptr), 0);
    PRJ_CORE core = {};
    UTIL_CopyString(core.acDevice, "KM4F-1024", sizeof(core.acDevice));
    UTIL_CopyString(core.acELFFile, "/nonexistent/fw.elf", sizeof(core.acELFFile));
    core.Interface = PRJ_IF_SWD; core.Speed = 4000; core.SamplingPeriod = 1000;
    core.ConnectionKind = PRJ_CONN_USB; core.IsHXTWithTimestamp = 1;
    PRJ_SetCoreSettings(&core);
    SYMBOL_NODE* trig = nullptr;
    const char* vars[][2] = {{"counter", "counter"}, {"value", "sample.value"},
                             {"value", "samples[1].value"}};
    for (auto& v : vars) {
      SYMBOL_NODE* n = APP_NewNode();
      APP_SetNodeName(n, v[0]);
      APP_SetFullName(n, v[1]);
      APP_SetNodeTypeName(n, "int");
      APP_SetNodeFile(n, "sampling.c");
      n->Size = 4; n->TypeId = APP_TYPE_I32; n->Addr = 0x20000010;
      n->IsOwnedBySelection = 1;
      APP_SelectSymbol(n);
      if (strcmp(v[1], c.trigger) == 0) trig = n;
    }
    ASSERT_NE(trig, nullptr);
    PRJ_TRIGGER t = {};
    PRJ_SetTriggerSymbol(&t, trig); t.Level = 3; t.On = 1; t.Rise = 1;
    PRJ_SetTrigger(&t);
    std::string p = dir / "two_values.ondara";
    ASSERT_EQ(PRJFILE_Save(p.c_str()), 0);
    std::string text = TempDir::Read(p);
    EXPECT_NE(text.find("SymbolWithParents=\"" + std::string(c.trigger) + "\""), std::string::npos)
        << text;
    std::string cmd = "xmllint --noout --relaxng " + std::string(ONDARA_SCHEMA) + " " + p + " 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    if (c.earlierFile) {
      size_t at = text.find(" SymbolWithParents=");
      text.erase(at, text.find('"', text.find('"', at) + 1) + 1 - at);
      TempDir::Write(p, text);
    }
    APP_ResetCore();
    {
      std::lock_guard<std::mutex> g(mutex);
      boxes.clear();
    }
    ASSERT_EQ(PRJFILE_Load(p.c_str()), 0);
    PRJ_GetTrigger(&t);
    EXPECT_STREQ(t.acSymbol, c.loaded);
    EXPECT_TRUE(t.On && t.Rise);
    EXPECT_NE(APP_FindSelected(t.acSymbol), nullptr);
    if (c.told[0]) {
      EXPECT_TRUE(SawBox(c.told)) << (Boxes().empty() ? "no box" : Boxes()[0].text);
      EXPECT_TRUE(SawBox("only as 'value'"));
    } else {
      EXPECT_TRUE(Boxes().empty()) << Boxes()[0].text;
    }
  }
}

// The options dialog's record goes through a session reset, which frees the
// variables where the session becomes an HXT one: the VSR selection and its
// trigger are kept by name for the way back (a node pointer carried over the
// reset was read after it was freed), the HXT session has no trigger on a
// variable it lacks, and an HXT project's file holds what it keeps: saved,
// read and saved again byte for byte, as the schema has it. Back in VSR the
// trigger names a selected variable again.
TEST_F(OndaraProject, settings_stored_over_a_session_reset_keep_the_trigger_by_name) {
  MakeProject();
  PROJECT_SETTINGS s;
  PRJ_GetAllSettings(&s);
  s.Core.IsHXTSession = 1;
  PRJ_SetSettings(&s);
  EXPECT_EQ(APP_GetNumSelected(), 0u);
  PRJ_TRIGGER t;
  PRJ_GetTrigger(&t);
  EXPECT_STREQ(t.acSymbol, "");
  std::string p = dir / "reset.ondara", p2 = dir / "again.ondara";
  ASSERT_EQ(PRJFILE_Save(p.c_str()), 0);
  std::string text = TempDir::Read(p);
  size_t kept = text.find("<VSRSelection>");
  ASSERT_NE(kept, std::string::npos) << text;
  EXPECT_EQ(text.find("<Trigger>"), text.find("<Trigger>", kept)) << "a trigger in VSR only";
  EXPECT_NE(text.find("Symbol=\"a\"", kept), std::string::npos) << text;
  EXPECT_NE(text.find("NameWithParents=\"g.c\"", kept), std::string::npos) << text;
  std::string cmd = "xmllint --noout --relaxng " + std::string(ONDARA_SCHEMA) + " " + p + " 2>&1";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  ASSERT_EQ(PRJFILE_Load(p.c_str()), 0);
  ASSERT_EQ(PRJFILE_Save(p2.c_str()), 0);
  EXPECT_EQ(TempDir::Read(p2), text);
  PRJ_GetAllSettings(&s);
  s.Core.IsHXTSession = 0;
  PRJ_SetSettings(&s);
  PRJ_GetTrigger(&t);
  EXPECT_STREQ(t.acSymbol, "g.a");
  EXPECT_TRUE(t.On && t.Rise);
  EXPECT_EQ(t.Level, 12.5);
  SYMBOL_NODE* a = APP_FindSelected(t.acSymbol);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->pVar->YOffset, 0.5);
  EXPECT_EQ(APP_GetNumSelected(), 3u);
  ASSERT_EQ(PRJFILE_Save(p.c_str()), 0);
  text = TempDir::Read(p);
  EXPECT_NE(text.find("Symbol=\"a\""), std::string::npos)
      << "the file names a selected trigger variable by its name";
  EXPECT_EQ(text.find("<VSRSelection"), std::string::npos) << "nothing kept in VSR";
}

// A type id read from a file outside the ids a byte holds is an unknown one
// (it wrapped onto a known id once the node kept its type id in a byte).
TEST_F(OndaraProject, type_ids_beyond_a_byte_load_as_unknown) {
  MakeProject();
  std::string p = dir / "t.ondara";
  ASSERT_EQ(PRJFILE_Save(p.c_str()), 0);
  const std::string saved = TempDir::Read(p);
  const std::string id = "TypeID=\"8\"";
  ASSERT_NE(saved.find(id), std::string::npos);
  struct {
    const char* text;
    U32 typeId;
  } cases[] = {{"12", APP_TYPE_I32}, {"270", 255}, {"-1", 255}, {"255", 255}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = saved;
    text.replace(text.find(id), id.size(), std::string("TypeID=\"") + c.text + "\"");
    TempDir::Write(p, text);
    ASSERT_EQ(PRJFILE_Load(p.c_str()), 0);
    ASSERT_NE(APP_GetSelection(), nullptr);
    EXPECT_STREQ(APP_GetSelection()->pNode->acName, "a");
    EXPECT_EQ(APP_GetSelection()->pNode->TypeId, c.typeId);
  }
}

// The saved project with the first value of an attribute replaced (the
// attribute with its element's name where another comes first: "<Options Name").
static std::string WithValue(std::string text, const std::string& attr, const std::string& value) {
  std::string key = (attr[0] == '<' ? attr : " " + attr) + "=\"";
  size_t at = text.find(key);
  EXPECT_NE(at, std::string::npos) << attr;
  if (at == std::string::npos) return text;
  size_t from = at + key.size();
  return text.replace(from, text.find('"', from) - from, value);
}

// A value the file holds but its field cannot (a number outside the field,
// a non-finite number, a text that is not UTF-8) refuses the file, and the
// error names the attribute; the numbers wrapped and the texts were saved
// into files that never opened again.
TEST_F(OndaraProject, values_a_field_cannot_hold_refuse_the_file_naming_the_attribute) {
  MakeProject();
  std::string p = dir / "v.ondara";
  ASSERT_EQ(PRJFILE_Save(p.c_str()), 0);
  const std::string saved = TempDir::Read(p);
  struct { const char* attr; std::string value; const char* why; } cases[] = {
      {"SamplingPeriod", "99999999999999999999", "out of range"},
      {"SamplingPeriod", "-1", "out of range"},
      {"SamplingPeriod", "0", "out of range"},
      {"SerialNo", "4294967296", "out of range"},
      {"InterfaceSpeed", "2147483648", "out of range"},
      {"TimeResolutionUs", "-5", "out of range"},
      {"Level", "nan", "out of range"},
      {"Address", "0x100000000", "out of range"},
      {"Size", "-1", "out of range"},
      {"GraphColorRed", "256", "out of range"},
      {"YOffset", "inf", "out of range"},
      {"YMinSampled", "1e999", "out of range"},
      {"YResolution", "-2", "out of range"},
      {"MaxValue", "nan", "out of range"},
      {"MaxValue", "-1e300", "out of range"},
      {"File", "main\xE9", "not UTF-8"},
      {"<Options Name", "c\xE8\x03" "d", "not UTF-8"},
      {"TargetDevice", "K&#xD800;", "not UTF-8"},
      {"Type", "unsigned \xC0\xAF", "not UTF-8"},
      // Cut to fit, the path could name another file.
      {"File", std::string(260, 'f'), "longer than the 259 characters a path can have"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.attr) + "=" + c.value);
    TempDir::Write(p, WithValue(saved, c.attr, c.value));
    EXPECT_EQ(PRJFILE_Load(p.c_str()), -1);
    std::string why = PRJFILE_GetError();
    std::string attr = c.attr[0] == '<' ? std::string(c.attr).substr(9) : c.attr;
    EXPECT_NE(why.find("\"" + attr + "\""), std::string::npos) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  // The box that the open shows says why.
  TempDir::Write(p, WithValue(saved, "SamplingPeriod", "-1"));
  Answer(SYS_IDNO);
  EXPECT_EQ(PRJ_Open(p.c_str()), -1);
  EXPECT_TRUE(SawBox("The value of \"SamplingPeriod\" is out of range."));
}

// Every file that loads saves to a file that loads to the same texts and
// saves to the same bytes: the tab, markup characters, UTF-8 beyond ASCII
// and the full 32-bit range of the unsigned fields.
TEST_F(OndaraProject, texts_and_numbers_round_trip_through_save_and_load) {
  MakeProject();
  std::string p = dir / "r.ondara", p1 = dir / "r1.ondara", p2 = dir / "r2.ondara";
  ASSERT_EQ(PRJFILE_Save(p.c_str()), 0);
  std::string text = TempDir::Read(p);
  text = WithValue(text, "<Options Name", "cd&#x09;&lt;&amp;&quot;\xC3\xA9\xF0\x9F\x99\x82");
  text = WithValue(text, "SerialNo", "4294967295");
  text = WithValue(text, "SamplingPeriod", "3000000000");
  TempDir::Write(p, text);
  ASSERT_EQ(PRJFILE_Load(p.c_str()), 0) << PRJFILE_GetError();
  ASSERT_NE(APP_GetSelection(), nullptr);
  EXPECT_STREQ(APP_GetSelection()->pNode->acName, "cd\t<&\"\xC3\xA9\xF0\x9F\x99\x82");
  PRJ_CORE core;
  PRJ_GetSettings(&core);
  EXPECT_EQ(core.SerialNo, 4294967295u);
  EXPECT_EQ(core.SamplingPeriod, 3000000000u);
  ASSERT_EQ(PRJFILE_Save(p1.c_str()), 0);
  ASSERT_EQ(PRJFILE_Load(p1.c_str()), 0) << PRJFILE_GetError();
  EXPECT_STREQ(APP_GetSelection()->pNode->acName, "cd\t<&\"\xC3\xA9\xF0\x9F\x99\x82");
  ASSERT_EQ(PRJFILE_Save(p2.c_str()), 0);
  EXPECT_EQ(TempDir::Read(p1), TempDir::Read(p2));
}

TEST_F(OndaraProject, load_cases) {
  const char* head = "<?xml version=\"1.0\" ?><OndaraProject><FileVersion major=\"1\" minor=\"1\"/>"
                     "<Project><Configuration><Trovik><Options ";
  const char* tail = "/></Trovik><ElfFile Name=\"x.elf\"/><Scope><Options TimeResolutionUs=\"5\"/>"
                     "</Scope></Configuration><Windows/></Project></OndaraProject>";
  struct { const char* name; const char* options; int result; const char* why; } cases[] = {
      {"existing session", "Connection=\"4\"", 0, ""},
      {"lower-case interface", "Connection=\"1\" TargetDevice=\"d\" TargetInterface=\"swd\" "
                               "InterfaceSpeed=\"1\"", -1,
       "The value of \"TargetInterface\" is not JTAG, SWD or FINE."},
      {"complete", "Connection=\"1\" TargetDevice=\"d\" TargetInterface=\"SWD\" "
                   "InterfaceSpeed=\"1\"", 0, ""},
      {"ip without address", "Connection=\"2\" TargetDevice=\"d\" TargetInterface=\"SWD\" "
                             "InterfaceSpeed=\"1\"", -1, "The project has no \"IP\" value."},
      {"no connection", "TargetDevice=\"d\"", -1, "The project has no \"Connection\" value."},
      {"connection no number", "Connection=\"usb\"", -1,
       "The value of \"Connection\" is not a number."},
      {"no device", "Connection=\"1\" TargetInterface=\"SWD\" InterfaceSpeed=\"1\"", -1,
       "The project has no \"TargetDevice\" value."},
      {"no interface", "Connection=\"1\" TargetDevice=\"d\" InterfaceSpeed=\"1\"", -1,
       "The project has no \"TargetInterface\" value."},
      {"no speed", "Connection=\"1\" TargetDevice=\"d\" TargetInterface=\"SWD\"", -1,
       "The project has no \"InterfaceSpeed\" value."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = dir / "l.ondara";
    TempDir::Write(p, std::string(head) + c.options + tail);
    EXPECT_EQ(PRJFILE_Load(p.c_str()), c.result);
    EXPECT_STREQ(PRJFILE_GetError(), c.why);
    if (c.result == 0) {
      PRJ_CORE core;
      PRJ_GetSettings(&core);
      EXPECT_EQ(core.IsHXTWithTimestamp, 1) << "absent IsHXTWithTimeStamp reads as 1";
      EXPECT_EQ(core.SamplingPeriod, 1000u);
    }
  }
  // A file that is no project, or no longer a whole one, says why.
  const std::string whole = std::string(head) + cases[2].options + tail;
  auto without = [&](const std::string& from, const std::string& to) {
    size_t a = whole.find(from), b = whole.find(to, a) + to.size();
    return whole.substr(0, a) + whole.substr(b);
  };
  auto with = [&](const std::string& what, const std::string& by) {
    std::string text = whole;
    return text.replace(text.find(what), what.size(), by);
  };
  auto repeat = [](const char* s, int n) {
    std::string r;
    while (n-- > 0) r += s;
    return r;
  };
  // Where the element one level too deep begins ("<Windows>" is the third level).
  auto deep = [](const std::string& text, const std::string& before) {
    size_t at = text.find(before) + before.size() + 29 * 3;
    return "Reading stopped at line 1, column " + std::to_string(at + 1) +
           ": Elements nested more than 32 levels deep.";
  };
  const std::string deepWindows = "<Windows>" + repeat("<a>", 30) + repeat("</a>", 30) + "</Windows>";
  // A comment's start in a quoted value starts none: the levels behind it count.
  const std::string quotedComment =
      with("<Windows/>", "<Windows>" + repeat("<a>", 30) + "<!-- -->" + repeat("</a>", 30) +
                             "</Windows>")
          .replace(whole.find("x.elf"), 5, "x<!--.elf");
  struct { const char* name; std::string text; std::string why; } refused[] = {
      {"markup broken off", "<nope", "Reading stopped at line 1, column 2: "},
      {"cut short", "<OndaraProject>\n  <FileVersion major=\"1\" minor=\"1\"/>\n  <Project>",
       "Reading stopped at the end of the file (line 3, column 12): "},
      {"cut in an attribute", whole.substr(0, whole.find("TargetInterface") + 8),
       "Reading stopped at line 1, column 145: Error reading Attributes."},
      {"a text file", "motor 1200 rpm\n", "The file is not an Ondara project."},
      {"empty", "", "The file is not an Ondara project."},
      {"another document", "<?xml version=\"1.0\" ?><Motor/>", "The file is not an Ondara project."},
      // The reader recursed once per level: 40,000 took the program down.
      {"nested 40,000 deep", repeat("<a>", 40000),
       "Reading stopped at line 1, column 97: Elements nested more than 32 levels deep."},
      {"a project one level too deep", with("<Windows/>", deepWindows),
       deep(with("<Windows/>", deepWindows), "<Windows>")},
      {"a comment's start in a quote", quotedComment, deep(quotedComment, "<Windows>")},
      {"no Configuration", without("<Configuration>", "</Configuration>"),
       "The project has no \"Configuration\" element."},
      {"no Trovik", without("<Trovik>", "</Trovik>"), "The project has no \"Trovik\" element."},
      {"no Options in Trovik", without("<Options Connection", "/>"),
       "The project has no \"Options\" element in \"Trovik\"."},
      {"no Scope", without("<Scope>", "</Scope>"), "The project has no \"Scope\" element."},
      {"no TimeResolutionUs", without(" TimeResolutionUs", "\"5\""),
       "The project has no \"TimeResolutionUs\" value."},
      {"no Windows", with("<Windows/>", ""), "The project has no \"Windows\" element."},
      {"an ElfFile without its name", with("<ElfFile Name=\"x.elf\"/>", "<ElfFile/>"),
       "The project has no \"Name\" value in \"ElfFile\"."},
      // A path cut to the 259 characters it may have would name another file.
      {"an ElfFile path too long", with("x.elf", "/" + std::string(259, 'e')),
       "The value of \"ElfFile\" is longer than the 259 characters a path can have."},
      {"a ScriptFile path too long",
       with("<ElfFile", "<ScriptFile Name=\"" + std::string(260, 's') + "\"/><ElfFile"),
       "The value of \"ScriptFile\" is longer than the 259 characters a path can have."},
  };
  for (auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::string p = dir / "bad.ondara";
    TempDir::Write(p, c.text);
    EXPECT_EQ(PRJFILE_Load(p.c_str()), -1);
    EXPECT_EQ(std::string(PRJFILE_GetError()).find(c.why), 0u) << PRJFILE_GetError();
  }
  // Markup in comments, CDATA sections and quotes nests nothing, and a
  // project may go as deep as 32 levels.
  struct { const char* name; std::string text; } nestNothing[] = {
      {"comment", with("<Windows/>", "<Windows><!--" + repeat("<a>", 40) + "--></Windows>")},
      {"CDATA", with("<Windows/>", "<Windows><![CDATA[" + repeat("<a>", 40) + "]]></Windows>")},
      {"quoted value", with("x.elf", "x" + repeat("<a>", 40) + ".elf")},
      {"declaration", with("version=\"1.0\"", "version=\"1.0" + repeat("<a>", 40) + "\"")},
      {"32 levels", with("<Windows/>", "<Windows>" + repeat("<a>", 29) + repeat("</a>", 29) +
                                           "</Windows>")},
  };
  for (auto& c : nestNothing) {
    SCOPED_TRACE(c.name);
    std::string p = dir / "fine.ondara";
    TempDir::Write(p, c.text);
    EXPECT_EQ(PRJFILE_Load(p.c_str()), 0) << PRJFILE_GetError();
  }
}

// A file that cannot be read says why, as the settings box does; a path
// that does not fit is refused rather than cut to one that names another
// file (here a project that opens).
TEST_F(OndaraProject, files_that_cannot_be_read_say_why) {
  std::string big = dir / "big.ondara";
  TempDir::Write(big, "");
  std::filesystem::resize_file(big, 16u * 1024 * 1024 + 1);
  std::string fits = dir.path() + "/" + std::string(259 - dir.path().size() - 1, 'p');
  ASSERT_EQ(fits.size(), 259u);
  TempDir::Write(fits, "<OndaraProject><FileVersion major=\"1\" minor=\"1\"/><Project>"
                       "<Configuration><Trovik><Options Connection=\"4\"/></Trovik><Scope>"
                       "<Options TimeResolutionUs=\"5\"/></Scope></Configuration><Windows/>"
                       "</Project></OndaraProject>");
  ASSERT_EQ(PRJFILE_Load(fits.c_str()), 0) << PRJFILE_GetError();
  struct { const char* name; std::string path; const char* why; } cases[] = {
      {"missing", dir / "none.ondara", "File not found!"},
      {"missing folder", dir / "none/none.ondara", "Path not found!"},
      {"a folder", dir.path(), "Not a regular file but a directory!"},
      {"too large", big, "File too large - maximum file size (16777216 bytes) exceeded!"},
      {"path too long", fits + ".ondara",
       "The path is longer than the 259 characters a path can have."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PRJ_Open(c.path.c_str()), -1);
    EXPECT_FALSE(PRJ_IsOpen());
    EXPECT_TRUE(SawBox(std::string("Failed to open project file [") +
                       c.path.substr(0, 200)));
    EXPECT_TRUE(SawBox(std::string("].\n") + c.why));
  }
  // The command line's project goes the same way.
  std::string arg = "-openprj" + fits + ".ondara";
  const char* args[] = {"ondara", arg.c_str()};
  APP_ParseCmdLine(2, (char**)args, 1);
  EXPECT_FALSE(PRJ_IsOpen());
}

// A project its next open would refuse as too large is not written: the
// save says so and the file keeps what it had.
TEST_F(OndaraProject, a_project_past_what_an_open_reads_is_not_saved) {
  MakeProject();
  const std::string p = dir / "big.ondara";
  ASSERT_EQ(PRJFILE_Save(p.c_str()), 0);
  const std::string before = TempDir::Read(p);
  // Variables whose full names alone take the file past its bound.
  const std::string longName(200000, 'n');
  for (int i = 0; i < 90; i++) {
    SYMBOL_NODE* n = Var(("v" + std::to_string(i)).c_str(), 4, APP_TYPE_U32, 4294967295.0);
    APP_SetFullName(n, (longName + std::to_string(i)).c_str());
  }
  EXPECT_EQ(PRJFILE_Save(p.c_str()), PRJFILE_TOO_LARGE);
  EXPECT_EQ(TempDir::Read(p), before);
  ASSERT_EQ(PRJFILE_Load(p.c_str()), 0) << PRJFILE_GetError();
}

// Every file Ondara writes over, written as a user without root's rights
// over a file as the shared table of cases has it: the mode and a link to it
// are kept, a file that may not be written is refused as read only and left
// as it was, the user's "<file>.tmp" stays, and a folder that takes no new
// file (or renames none over another owner's file) is no reason to refuse a
// file the user may write.
TEST_F(OndaraProject, files_written_over_keep_their_mode_link_and_protection) {
  MakeProject();
  const std::string settingsDir = dir / "config/Kelvane";
  struct Kind {
    const char* name;
    std::string folder, file, old;
    std::function<int(const std::string& path)> write;
  } kinds[] = {
      {"settings", settingsDir, "OndaraSettings.ini", "[LOG]\r\nLogLevel=4\r\n",
       [](const std::string&) {
         SETTINGS_Init();
         return SETTINGS_SetDataFolder("/d/x.csv");
       }},
      {"project", dir / "prj", "p.ondara", "old",
       [](const std::string& path) {
         PRJ_SetPath(path.c_str());
         return PRJ_Save();
       }},
      {"CSV", dir / "csv", "x.csv", "old",
       [](const std::string& path) { return DATA_WriteCSV(path.c_str()); }},
      {"ORAW", dir / "raw", "x.oraw", "old",
       [](const std::string& path) { return DATA_WriteRaw(path.c_str()); }},
  };
  for (auto& k : kinds) {
    SCOPED_TRACE(k.name);
    replace_cases::RunAll(
        dir.path(), k.folder, k.file, k.old,
        [&](const std::string& path) {
          boxes.clear();
          std::string s = std::to_string(k.write(path)) + "\n";
          for (const Box& b : Boxes()) s += b.text + "\n";
          return s;
        },
        [&](const replace_cases::Case& c, const std::string& answer, const std::string&) {
          if (c.Expect == replace_cases::kWritten) {
            EXPECT_EQ(answer.substr(0, 2), "0\n") << answer;
          } else {
            EXPECT_EQ(answer.substr(0, 3), "-1\n") << answer;
            EXPECT_NE(answer.find("File has read only attribute!"), std::string::npos) << answer;
          }
        });
  }
}

// A pipe or a device named as the file to save or export to is refused for
// what it is, as every tool names it, and is left as it was.
TEST_F(OndaraProject, saves_and_exports_to_what_is_no_file_say_so) {
  MakeProject();
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  struct Kind {
    const char* name;
    std::function<int(const std::string& path)> write;
  } kinds[] = {
      {"project", [](const std::string& path) {
         PRJ_SetPath(path.c_str());
         return PRJ_Save();
       }},
      {"CSV", [](const std::string& path) { return DATA_WriteCSV(path.c_str()); }},
      {"ORAW", [](const std::string& path) { return DATA_WriteRaw(path.c_str()); }},
  };
  for (auto& k : kinds) {
    for (const std::string& path : {fifo, std::string("/dev/null"), std::string("/dev/full")}) {
      SCOPED_TRACE(std::string(k.name) + " to " + path);
      boxes.clear();
      EXPECT_EQ(k.write(path), -1);
      std::string said;
      for (const Box& b : Boxes()) said += b.text + "\n";
      EXPECT_NE(said.find("[" + path + "]"), std::string::npos) << said;
      EXPECT_NE(said.find("\nNot a regular file!"), std::string::npos) << said;
      EXPECT_EQ(said.find("Access is denied!"), std::string::npos) << said;
    }
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A save or an export that the process's file-size limit stops part-way is
// told as such (the limit's signal does not end Ondara), and the old file
// stays.
TEST_F(OndaraProject, saves_and_exports_past_the_file_size_limit_say_so) {
  MakeProject();
  struct Kind {
    const char* name;
    std::function<int(const std::string& path)> write;
    const char* said; // "%s" for the path
  } kinds[] = {
      {"project",
       [](const std::string& path) {
         PRJ_SetPath(path.c_str());
         return PRJ_Save();
       },
       "Failed to save project file [%s].\nFile too large!"},
      {"CSV", [](const std::string& path) { return DATA_WriteCSV(path.c_str()); },
       "Could not write file [%s]!\nFile too large!"},
  };
  for (auto& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string path = dir / (std::string("limit-") + k.name);
    TempDir::Write(path, "old");
    boxes.clear();
    struct rlimit saved, small;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    small = saved;
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int r = k.write(path);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(r, -1);
    char said[600];
    snprintf(said, sizeof(said), k.said, path.c_str());
    EXPECT_TRUE(SawBox(said)) << (Boxes().empty() ? "no box" : Boxes()[0].text);
    EXPECT_EQ(TempDir::Read(path), "old");
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_NE(e.path().filename().string().rfind(".limit-", 0), 0u) << e.path();
    }
  }
}

// Run as a user the modes hold for: a project or settings file the user may
// not read is refused because it cannot be read, never called read only.
TEST_F(OndaraProject, files_the_user_may_not_read_are_refused_for_the_denied_access) {
  const char* project =
      "<OndaraProject><FileVersion major=\"1\" minor=\"1\"/><Project><Configuration><Trovik>"
      "<Options Connection=\"4\"/></Trovik><Scope><Options TimeResolutionUs=\"5\"/></Scope>"
      "</Configuration><Windows/></Project></OndaraProject>";
  struct Case {
    const char* name;
    bool isSettings;
    mode_t mode;
    const char* why; // nullptr: it opens
  } cases[] = {
      {"project ---", false, 0000, "Access is denied!"},
      {"project -w-", false, 0200, "Access is denied!"},
      {"project r--", false, 0444, nullptr},
      {"settings ---", true, 0000, "Access is denied!"},
      {"settings -w-", true, 0200, "Access is denied!"},
      {"settings r--", true, 0444, nullptr},
  };
  const std::string settings = dir / "config/Kelvane/OndaraSettings.ini";
  std::filesystem::create_directories(dir / "config/Kelvane");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.isSettings ? settings : dir / "p.ondara";
    std::filesystem::remove(path);
    TempDir::Write(path, c.isSettings ? "[LOG]\r\nLogLevel=4\r\n" : project);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    as_nobody::GiveTree(dir.path());
    std::string answer;
    AS_NOBODY_RUN(&answer, [&] {
      if (PRJ_IsOpen()) { // one an earlier case of the program left open
        Answer(SYS_IDNO);
        PRJ_Close();
      }
      boxes.clear();
      int r = c.isSettings ? SETTINGS_Init() : PRJ_Open(path.c_str());
      std::string s = std::to_string(r) + "\n";
      for (const Box& b : Boxes())
        s += b.text + "\n";
      return s;
    });
    if (c.why == nullptr) {
      EXPECT_EQ(answer, "0\n");
      continue;
    }
    EXPECT_EQ(answer.substr(0, 3), "-1\n") << answer;
    std::string said = c.isSettings ? "Could not open file [" + path + "]!\n" + c.why
                                    : "Failed to open project file [" + path + "].\n" + c.why;
    EXPECT_NE(answer.find(said), std::string::npos) << answer;
    EXPECT_EQ(answer.find("read only"), std::string::npos) << answer;
  }
}

TEST_F(OndaraProject, a_project_that_fails_to_load_opens_nothing) {
  std::string p = dir / "broken.ondara";
  TempDir::Write(p, "<OndaraProject><FileVersion major=\"1\" minor=\"1\"/></OndaraProject>");
  EXPECT_EQ(PRJ_Open(p.c_str()), -1);
  EXPECT_FALSE(PRJ_IsOpen());
  EXPECT_TRUE(SawBox("Failed to open project file"));
  EXPECT_EQ(PRJ_Save(), 0) << "nothing open, nothing written";
  EXPECT_EQ(TempDir::Read(p).find("Trovik"), std::string::npos);
}

TEST_F(OndaraProject, save_without_path_asks_like_save_as_and_cancel_keeps_the_path) {
  MakeProject();
  GUI_HEADLESS_PushFileAnswer(nullptr);
  EXPECT_EQ(PRJ_Save(), -1);
  GUI_HEADLESS_COUNTS counts;
  GUI_HEADLESS_GetCounts(&counts);
  EXPECT_STREQ(counts.acLastFileCaption, "Save project as");
  std::string p = dir / "s.ondara";
  GUI_HEADLESS_PushFileAnswer(p.c_str());
  EXPECT_EQ(PRJ_SaveAs(), 0);
  EXPECT_STREQ(PRJ_GetPath(), p.c_str());
  EXPECT_EQ(PRJ_GetModifiedCount(), 0u);
  GUI_HEADLESS_PushFileAnswer(nullptr);
  EXPECT_EQ(PRJ_SaveAs(), -1);
  EXPECT_STREQ(PRJ_GetPath(), p.c_str()) << "a cancelled Save as keeps the path";
  GUI_HEADLESS_PushFileAnswer((dir / "no-such-dir/x.ondara").c_str());
  EXPECT_EQ(PRJ_SaveAs(), -1);
  EXPECT_TRUE(SawBox("no-such-dir/x.ondara"));
  EXPECT_STREQ(PRJ_GetPath(), p.c_str());
}

// Every file question refuses a path longer than its buffer: cut to fit,
// the start of the path named another file, which Save as and the exports
// wrote and the open and the import read. Such an answer is a cancel with
// the reason; one of 259 characters goes on as before.
TEST_F(OndaraProject, file_questions_refuse_a_path_that_does_not_fit) {
  std::string sub = dir.path() + "/" + std::string(150, 'd');
  std::filesystem::create_directory(sub);
  auto InSub = [&](char c, size_t len) { return sub + "/" + std::string(len - sub.size() - 1, c); };
  struct {
    const char* name;
    std::function<int()> ask;
    bool writes;
  } cases[] = {
      {"Save as", [] { return PRJ_SaveAs(); }, true},
      {"export CSV", [] { return DATA_ExportCSV(); }, true},
      {"export ORAW", [] { return DATA_ExportRaw(); }, true},
      {"import ORAW", [] { return DATA_ImportRawDialog(nullptr); }, false},
      {"open", [] { return PRJ_Open(nullptr); }, false},
  };
  char acFits = 'a';
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeProject();
    std::string saved = dir / "saved.ondara";
    GUI_HEADLESS_PushFileAnswer(saved.c_str());
    ASSERT_EQ(PRJ_SaveAs(), 0);
    PRJ_CORE before;
    PRJ_GetSettings(&before);
    std::string tooLong = InSub('f', 300), cut = tooLong.substr(0, 259);
    GUI_HEADLESS_PushFileAnswer(tooLong.c_str());
    EXPECT_EQ(c.ask(), -1);
    EXPECT_TRUE(SawBox("The path is longer than the 259 characters a path can have.\n"
                       "The chosen path has 300 characters."));
    EXPECT_FALSE(std::filesystem::exists(cut)) << "written under another name";
    EXPECT_TRUE(PRJ_IsOpen());
    EXPECT_STREQ(PRJ_GetPath(), saved.c_str());
    PRJ_CORE after;
    PRJ_GetSettings(&after);
    EXPECT_STREQ(after.acDataFile, before.acDataFile);
    EXPECT_STREQ(after.acRawFile, before.acRawFile);
    // One character less than the buffer goes on.
    std::string fits = InSub(acFits++, 259);
    if (!c.writes) {
      TempDir::Write(fits, TempDir::Read(saved));
    }
    GUI_HEADLESS_PushFileAnswer(fits.c_str());
    EXPECT_EQ(c.ask(), 0);
    // The import and the open go on on the worker (the import, the parse
    // the open posted): they read the selection the next case makes, and
    // their boxes would take the answer meant for the close.
    GUI_HEADLESS_Sync();
    EXPECT_TRUE(std::filesystem::exists(fits));
    PRJ_GetSettings(&after);
    EXPECT_TRUE(fits == PRJ_GetPath() || fits == after.acDataFile || fits == after.acRawFile ||
                !c.writes);
    Answer(SYS_IDNO);
    PRJ_Close();
  }
}

TEST_F(OndaraProject, close_prompt_answers) {
  struct { const char* name; int answer; std::string file; int result; } cases[] = {
      {"closed unanswered", SYS_IDCANCEL, "", -1},
      {"no", SYS_IDNO, "", 0},
      {"yes, save cancelled", SYS_IDYES, "", -1},
      {"yes, saved", SYS_IDYES, "c.ondara", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeProject();
    ASSERT_GT(PRJ_GetModifiedCount(), 0u);
    Answer(c.answer);
    if (c.answer == SYS_IDYES) {
      GUI_HEADLESS_PushFileAnswer(c.file.empty() ? nullptr : (dir / c.file).c_str());
    }
    EXPECT_EQ(PRJ_Close(), c.result);
    EXPECT_TRUE(SawBox("The Ondara project has been modified."));
    if (c.result != 0) {
      Answer(SYS_IDNO);
      ASSERT_EQ(PRJ_Close(), 0);
    }
  }
}

TEST_F(OndaraProject, identical_core_settings_change_nothing_and_new_project_is_modified) {
  ASSERT_EQ(PRJ_Create((dir / "n.ondara").c_str()), 0);
  GUI_HEADLESS_COUNTS counts;
  GUI_HEADLESS_GetCounts(&counts);
  EXPECT_NE(std::string(counts.acTitle).find(" *]"), std::string::npos) << counts.acTitle;
  U32 m = PRJ_GetModifiedCount();
  PRJ_CORE c;
  PRJ_GetSettings(&c);
  PRJ_SetCoreSettings(&c);
  EXPECT_EQ(PRJ_GetModifiedCount(), m);
}

TEST(OndaraYResolution, steps_and_values_off_the_series) {
  struct { U32 start; int up; U32 limit; U32 expect; } cases[] = {
      {5, 1, 6, 10}, {10, 0, 9, 5}, {1, 1, 3, 5}, {3, 1, 4, 5}, {3, 0, 1, 1},
      {0, 1, 2, 2}, {0, 0, 0, 1}, {7, 1, 8, 10}, {2000000000, 1, 0xFFFFFFFFu, 2000000000}};
  for (auto& c : cases) {
    SYMBOL_NODE n = {};
    APP_VAR v = {};
    n.pVar = &v;
    n.pVar->YResolution = c.start;
    if (c.up) APP_StepYResUp(&n, c.limit); else APP_StepYResDown(&n, c.limit);
    EXPECT_EQ(n.pVar->YResolution, c.expect) << c.start << (c.up ? " up " : " down ") << c.limit;
  }
}

class OndaraCmdLine : public AppTest {};

TEST_F(OndaraCmdLine, table) {
  struct { std::vector<const char*> args; U32 mask; int result; const char* range; } cases[] = {
      {{"ondara", "-foo"}, 2, 0, ""},
      {{"ondara", "motor.txt"}, 2, -1, ""},
      {{"ondara", "-HXTSearchRanges,0x20000000,0x1000"}, 1, 0, "SetHXTSearchRanges 0x20000000 0x1000"},
      {{"ondara", "/HXTSearchRanges,0x20000000,0x400"}, 1, 0, "SetHXTSearchRanges 0x20000000 0x400"},
      // The pre-scan passes over the execute pass's options in both forms.
      {{"ondara", "/HXTSearchRanges,0x20000000,0x400"}, 2, 0, ""},
      {{"ondara", "-HXTSearchRanges,0x20000000,0x400"}, 2, 0, ""},
      {{"ondara", "x.ONDARA"}, 2, 0, ""},
      {{"ondara", "-openprjx.ondara", "bad.txt", "-foo"}, 2, -1, ""},
      {{"ondara", "/work/motor.ondara"}, 2, 0, ""},
      {{"ondara", "/work/motor.txt"}, 2, -1, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(APP_ParseCmdLine((int)c.args.size(), (char**)c.args.data(), c.mask), c.result);
    if (c.range[0]) {
      EXPECT_STREQ(APP_GetSearchRangeCmd(), c.range);
    }
  }
}

// An argument shown on standard error, by the rule of every echo: printable
// text and whole UTF-8 characters from U+00A0 as they are, anything a
// terminal would act on escaped (C0 with the tab, DEL, C1 in UTF-8 and
// alone, broken UTF-8), a long one cut after 300 bytes, or sooner in a small
// buffer, with the mark of its whole length. The echoes of the server and of
// the console programs have the same table.
TEST_F(OndaraCmdLine, arguments_are_quoted_for_the_terminal) {
  const std::string a300(300, 'a');
  struct { std::string arg; size_t size; std::string shown; } cases[] = {
      {"firmware.elf", 64, "firmware.elf"},
      {"C:\\fw.elf", 64, "C:\\fw.elf"},
      {"\x1b]0;T\x07\r\n\ty\x01", 64, "\\x1B]0;T\\x07\\x0D\\x0A\\x09y\\x01"},
      {"\x1b[31mred\x07", 64, "\\x1B[31mred\\x07"},
      {"a\x7f", 64, "a\\x7F"},
      {"caf\xc3\xa9.elf \xe2\x82\xac \xf0\x9f\x98\x80", 64,
       "caf\xc3\xa9.elf \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2\x9b" "2J", 64, "\\xC2\\x9B2J"},           // a C1 control in UTF-8
      {"\xc2\x80\xc2\x9f\xc2\xa0", 64, "\\xC2\\x80\\xC2\\x9F\xc2\xa0"},
      {"\x80\x9b\x9f", 64, "\\x80\\x9B\\x9F"},         // C1 bytes alone
      {"\xff\xc3(", 64, "\\xFF\\xC3("},                // broken UTF-8
      {"\xc0\xaf", 64, "\\xC0\\xAF"},                  // an overlong '/'
      {"\xed\xa0\x80", 64, "\\xED\\xA0\\x80"},         // a lone surrogate
      {a300, 400, a300},
      {a300 + "b", 400, a300 + "... (301 bytes in all)"},
      {std::string(900000, '7'), 400, std::string(300, '7') + "... (900000 bytes in all)"},
      {std::string(299, 'a') + "\xe2\x82\xac", 400, std::string(299, 'a') + "... (302 bytes in all)"},
      {std::string(299, 'a') + "\xc2\x9b", 400, std::string(299, 'a') + "\\xC2... (301 bytes in all)"},
      {"abc", 4, "abc"},
      {"abcdefghijklmnopqrstuvwxyz0123", 26, "abcd... (30 bytes in all)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.arg.substr(0, 40));
    std::vector<char> buf(c.size, '#');
    APP_QuoteArgument(c.arg.c_str(), buf.data(), buf.size());
    EXPECT_EQ(std::string(buf.data()), c.shown);
  }
}

// The job queue; a test that ends the worker leaves a new one to the next
// start-up.
std::atomic<int> g_order[64];
std::atomic<int> g_next;
std::atomic<int> g_gate;

// Posts the table's last row, which ends the worker, and waits for the end.
void Terminate(U32 lastRow) {
  SYS_HANDLE ev = SYS_EVENT_Create(0, 0);
  APP_JOB job{nullptr, ev, nullptr, lastRow, 0};
  ASSERT_EQ(WORKER_PostJob(&job), 0);
  SYS_EVENT_Wait(ev, SYS_INFINITE);
  SYS_CloseHandle(ev);
}

int Handler(APP_JOB* job) {
  while (g_gate.load() == 0) SYS_Sleep(1);
  g_order[g_next++] = (int)(intptr_t)job->pParam;
  return 0;
}
void FreeJob(APP_JOB* job) { delete job; }

TEST(OndaraWorker, thirty_three_jobs_run_in_order_then_the_end) {
  static const APP_ACTION table[3] = {{Handler, "h"}, {Handler, "h2"}, {nullptr, nullptr}};
  WORKER_SetActionTable(table, 3);
  std::atomic<int> done{0};
  std::thread poster([&] {
    for (int i = 0; i < 33; i++) {
      APP_JOB* job = new APP_JOB{FreeJob, nullptr, (void*)(intptr_t)i, 0, 0};
      job->pContext = job;
      ASSERT_EQ(WORKER_PostJob(job), 0);
    }
    done = 1;
  });
  SYS_Sleep(50);
  EXPECT_EQ(done.load(), 0) << "the 33rd post waits for a free slot";
  g_gate = 1;
  poster.join();
  // An index outside the table runs only the completion.
  std::atomic<int> completed{0};
  struct J { APP_JOB job; std::atomic<int>* flag; };
  J j{{[](APP_JOB* p) { ((J*)p)->flag->store(1); }, nullptr, (void*)99, 7, 0}, &completed};
  ASSERT_EQ(WORKER_PostJob(&j.job), 0);
  Terminate(2);
  EXPECT_EQ(completed.load(), 1);
  ASSERT_EQ(g_next.load(), 33);
  for (int i = 0; i < 33; i++) EXPECT_EQ(g_order[i].load(), i);
  EXPECT_TRUE(WORKER_HasEnded());
  APP_JOB late{nullptr, nullptr, nullptr, 0, 0};
  EXPECT_EQ(WORKER_PostJob(&late), -1);
}

int Reposter(APP_JOB* job);
std::atomic<int> g_reposts;
static const APP_ACTION g_repost_table[2] = {{Reposter, "r"}, {nullptr, nullptr}};
int Reposter(APP_JOB* job) {
  // Posts from the worker while the ring is full must not wait on themselves.
  if (job->Result == 0) {
    for (int i = 0; i < 40; i++) {
      APP_JOB* j = new APP_JOB{FreeJob, nullptr, nullptr, 0, 1};
      j->pContext = j;
      if (WORKER_PostJob(j) != 0) delete j;
    }
  }
  g_reposts++;
  return 0;
}

TEST(OndaraWorker, posts_from_the_worker_into_a_full_ring_do_not_hang) {
  WORKER_SetActionTable(g_repost_table, 2);
  APP_JOB* first = new APP_JOB{FreeJob, nullptr, nullptr, 0, 0};
  first->pContext = first;
  ASSERT_EQ(WORKER_PostJob(first), 0);
  for (int i = 0; i < 30000 && g_reposts.load() < 41; i++) SYS_Sleep(1); // hang guard only
  EXPECT_EQ(g_reposts.load(), 41);
  Terminate(1);
}

// A job that asks the terminating thread something while the worker ends:
// only the wait hook answers it (as a window pumping its events does); the
// long wait is a hang guard.
std::atomic<int> g_asked;
std::atomic<int> g_answered;
SYS_HANDLE g_answer;
void AskWhileEnding(APP_JOB*) {
  g_asked = 1;
  g_answered = SYS_EVENT_Wait(g_answer, 60000) == 0;
}

TEST(OndaraWorker, the_wait_hook_answers_a_worker_asking_while_it_ends) {
  APP_InstallActions();
  g_answer = SYS_EVENT_Create(0, 0);
  // An index outside the table runs only the completion.
  APP_JOB job{AskWhileEnding, nullptr, nullptr, 0xFFFF, 0};
  ASSERT_EQ(WORKER_PostJob(&job), 0);
  int calls = 0;
  APP_TerminateWorker(
      nullptr,
      [](void* p) {
        ++*(int*)p;
        if (g_asked.load()) {
          SYS_EVENT_Set(g_answer);
        }
      },
      &calls);
  EXPECT_TRUE(WORKER_HasEnded());
  EXPECT_EQ(g_answered.load(), 1);
  EXPECT_GE(calls, 1);
  SYS_CloseHandle(g_answer);
}

// After the end no job is taken until a start-up (another window of the
// process) starts a new worker, which runs jobs and ends as the first did.
TEST(OndaraWorker, a_start_up_after_the_end_starts_a_new_worker) {
  APP_InstallActions();
  APP_TerminateWorker(nullptr);
  ASSERT_TRUE(WORKER_HasEnded());
  APP_JOB late{nullptr, nullptr, nullptr, 0xFFFF, 0};
  EXPECT_EQ(WORKER_PostJob(&late), -1);
  APP_InstallActions();
  EXPECT_FALSE(WORKER_HasEnded());
  struct J { APP_JOB job; SYS_HANDLE done; std::atomic<int> onWorker; };
  J j{{[](APP_JOB* p) {
         J* self = (J*)p;
         self->onWorker = WORKER_IsWorkerThread();
         SYS_EVENT_Set(self->done);
       },
       nullptr, nullptr, 0xFFFF, 0},
      SYS_EVENT_Create(0, 0), {0}};
  ASSERT_EQ(WORKER_PostJob(&j.job), 0);
  EXPECT_EQ(SYS_EVENT_Wait(j.done, SYS_INFINITE), 0);
  EXPECT_EQ(j.onWorker.load(), 1);
  SYS_CloseHandle(j.done);
  APP_TerminateWorker(nullptr);
  EXPECT_TRUE(WORKER_HasEnded());
}

} // namespace
