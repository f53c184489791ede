#include "sys/sys.h"
#include "sys/sys_int.h"
#include "bytes_read.h"
#include "reader_kinds.h"
#include "report_child.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <future>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class SysRegistry : public ::testing::Test {
protected:
  void SetUp() override {
    SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, (dir_ / "HKCU.reg").c_str());
    SYS_REG_SetRootFile(SYS_HKEY_LOCAL_MACHINE, (dir_ / "HKLM.reg").c_str());
  }
  void TearDown() override {
    SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, NULL);
    SYS_REG_SetRootFile(SYS_HKEY_LOCAL_MACHINE, NULL);
  }
  TempDir dir_;
};

TEST_F(SysRegistry, ValuesOfEachTypeSurviveANewHandle) {
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Ondara");
  ASSERT_NE(k, nullptr);
  const char* text = "C:\\Projects\\a \"quoted\"\nname.ondara";
  U32 dword = 0x12345678;
  const U8 blob[] = {0, 1, 0xFF, '\n'};
  EXPECT_EQ(SYS_REG_SetValue(k, "Recent0", SYS_REG_SZ, text, (U32)strlen(text) + 1), 0);
  EXPECT_EQ(SYS_REG_SetValue(k, "StartOption", SYS_REG_DWORD, &dword, 4), 0);
  EXPECT_EQ(SYS_REG_SetValue(k, "Blob", SYS_REG_BINARY, blob, sizeof(blob)), 0);
  EXPECT_EQ(SYS_REG_SetValue(k, "Blob", SYS_REG_BINARY, blob, 2), 0); // replaces
  SYS_REG_CloseKey(k);

  // Key paths ignore case and take either separator.
  k = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "software/KELVANE/ondara/");
  ASSERT_NE(k, nullptr);
  char buf[128];
  U32 type = 0, size = sizeof(buf);
  EXPECT_EQ(SYS_REG_QueryValue(k, "recent0", &type, buf, &size), 0);
  EXPECT_EQ(type, SYS_REG_SZ);
  EXPECT_EQ(size, strlen(text) + 1);
  EXPECT_STREQ(buf, text);
  U32 v = 0;
  size = 4;
  EXPECT_EQ(SYS_REG_QueryValue(k, "StartOption", &type, &v, &size), 0);
  EXPECT_EQ(type, SYS_REG_DWORD);
  EXPECT_EQ(v, dword);
  size = sizeof(buf);
  EXPECT_EQ(SYS_REG_QueryValue(k, "Blob", &type, buf, &size), 0);
  EXPECT_EQ(type, SYS_REG_BINARY);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(memcmp(buf, blob, 2), 0);
  SYS_REG_CloseKey(k);
  // Each root is its own file.
  EXPECT_EQ(SYS_REG_OpenKey(SYS_HKEY_LOCAL_MACHINE, "Software\\Kelvane\\Ondara"), nullptr);
}

// The store is replaced in one step as any file the tools write over: its
// mode and a link to it are kept, and the user's files at names a temporary
// file could have (a link to another file among them) are left alone.
TEST_F(SysRegistry, StoreKeepsItsModeItsLinkAndTheFilesBesideIt) {
  const std::string real = dir_ / "real.reg";
  const std::string store = dir_ / "HKCU.reg";
  TempDir::Write(real, "");
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  ASSERT_EQ(symlink("real.reg", store.c_str()), 0);
  TempDir::Write(dir_ / "victim", "precious");
  for (const std::string& name : {store + ".tmp", store + ".tmp" + std::to_string(getpid()),
                                  real + ".tmp" + std::to_string(getpid())}) {
    ASSERT_EQ(symlink("victim", name.c_str()), 0);
  }
  for (int i = 0; i < 10; i++) {
    SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane");
    ASSERT_NE(k, nullptr);
    U32 v = (U32)i;
    EXPECT_EQ(SYS_REG_SetValue(k, "N", SYS_REG_DWORD, &v, 4), 0);
    SYS_REG_CloseKey(k);
  }
  struct stat st;
  ASSERT_EQ(lstat(store.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(TempDir::Read(real).find("N"), std::string::npos);
  EXPECT_EQ(TempDir::Read(dir_ / "victim"), "precious");
}

TEST_F(SysRegistry, StatusesForMissingSmallAndNull) {
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
  ASSERT_NE(k, nullptr);
  const char path[] = "/opt/kelvane/trovik";
  ASSERT_EQ(SYS_REG_SetValue(k, "InstallPath", SYS_REG_SZ, path, sizeof(path)), 0);
  char small[8] = "";
  U32 type = 0, size = sizeof(small);
  EXPECT_EQ(SYS_REG_QueryValue(k, "InstallPath", &type, small, &size), SYS_ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof(path));
  size = 77;
  EXPECT_EQ(SYS_REG_QueryValue(k, "InstallPath", &type, NULL, &size), 0); // type only
  EXPECT_EQ(type, SYS_REG_SZ);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(SYS_REG_QueryValue(k, "Missing", &type, small, &size), SYS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SYS_REG_QueryValue(NULL, "InstallPath", &type, small, &size), 1);
  EXPECT_EQ(SYS_REG_SetValue(NULL, "x", SYS_REG_SZ, "", 1), 1);
  EXPECT_EQ(SYS_REG_DeleteValue(k, "InstallPath"), 0);
  EXPECT_EQ(SYS_REG_QueryValue(k, "InstallPath", &type, small, &size), SYS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SYS_REG_DeleteValue(k, "InstallPath"), SYS_ERROR_FILE_NOT_FOUND);
  // Values live in keys: the roots take none.
  EXPECT_EQ(SYS_REG_SetValue(SYS_HKEY_CURRENT_USER, "x", SYS_REG_SZ, "", 1),
            SYS_ERROR_ACCESS_DENIED);
  EXPECT_EQ(SYS_REG_DeleteValue(SYS_HKEY_LOCAL_MACHINE, "x"), SYS_ERROR_ACCESS_DENIED);
  SYS_REG_CloseKey(k);
  SYS_REG_CloseKey(NULL);
  // Opening does not create; creating makes every level.
  EXPECT_EQ(SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "Software\\Other"), nullptr);
  SYS_HKEY parent = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane");
  EXPECT_NE(parent, nullptr);
  SYS_HKEY child = SYS_REG_OpenKey(parent, "Trovik");
  EXPECT_NE(child, nullptr);
  SYS_REG_CloseKey(child);
  SYS_REG_CloseKey(parent);
}

TEST_F(SysRegistry, EnvironmentNamesTheRootFiles) {
  SYS_REG_SetRootFile(SYS_HKEY_LOCAL_MACHINE, NULL);
  setenv("KELVANE_REG_HKLM", (dir_ / "machine.reg").c_str(), 1);
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_LOCAL_MACHINE, "Software\\Kelvane\\Fendrik");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(SYS_REG_SetValue(k, "InstallPath", SYS_REG_SZ, "/x", 3), 0);
  SYS_REG_CloseKey(k);
  unsetenv("KELVANE_REG_HKLM");
  std::string text = TempDir::Read(dir_ / "machine.reg");
  EXPECT_NE(text.find("[Software\\Kelvane\\Fendrik]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"InstallPath\"=sz:\"/x\""), std::string::npos) << text;
}

TEST_F(SysRegistry, DamagedLinesAreSkippedNotFatal) {
  TempDir::Write(dir_ / "HKCU.reg", "[Software\\K]\n\"Good\"=dword:0000002a\n\"Bad\"=hex:zz\n"
                                    "garbage\r\n\"Str\"=sz:\"unterminated\n[]\n");
  SYS_HKEY k = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "Software\\K");
  ASSERT_NE(k, nullptr);
  U32 v = 0, size = 4, type;
  EXPECT_EQ(SYS_REG_QueryValue(k, "Good", &type, &v, &size), 0);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(SYS_REG_QueryValue(k, "Bad", &type, &v, &size), SYS_ERROR_FILE_NOT_FOUND);
  SYS_REG_CloseKey(k);
}

// A store with a line its reader does not keep is read for the rest, but no
// change writes over it: each is refused with SYS_ERROR_BADDB and the file
// stays byte for byte as it was (the line was lost at the next write, and a
// store of another form lost every key, other programs' InstallPath too).
// A store as it is written, with the other line ends, takes the change.
TEST_F(SysRegistry, AStoreNotReadWholeIsNotWrittenOver) {
  const std::string store = dir_ / "HKCU.reg";
  const std::string head = "; Kelvane settings store\n[Software]\n[Software\\Kelvane]\n"
                           "[Software\\Kelvane\\Trovik]\n\"InstallPath\"=sz:\"/opt/t\"\n";
  const struct {
    const char* what;
    std::string text;
    bool whole;
  } cases[] = {
      {"as written", head, true},
      {"CR LF line ends and blank lines",
       "[Software\\Kelvane\\Trovik]\r\n\r\n"
       "\"InstallPath\"=sz:\"/opt/t\"\r\n\n",
       true},
      {"every type", head + "\"D\"=dword:2a\n\"B\"=hex:01,ff\n\"E\"=hex(2):61,00\n\"\"=sz:\"\"\n",
       true},
      {"a value that does not parse", head + "\"Bad\"=hex:zz\n", false},
      {"a line of no kind", head + "garbage\n", false},
      {"an unterminated text", head + "\"Str\"=sz:\"open\n", false},
      {"text behind a value", head + "\"Str\"=sz:\"a\" b\n", false},
      {"a dword of nine digits", head + "\"D\"=dword:000000001\n", false},
      {"a dword with a sign", head + "\"D\"=dword:-1\n", false},
      {"a value before any key", "\"Early\"=dword:1\n" + head, false},
      {"a comment of a hand", head + "; my note\n", false},
      {"a lone CR", head + "\"Str\"=sz:\"a\rb\"\n", false},
      {"a NUL byte", head + std::string("\"Str\"=sz:\"a\0b\"\n", 15), false},
      {"a mark on a later line", head + "\xEF\xBB\xBF\"D\"=dword:2a\n", false},
      {"a mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF" + head, false},
      {"blanks inside a value line", head + "\"D\" = dword:2a\n", false},
      {"another form",
       "Windows Registry Editor Version 5.00\r\n\r\n"
       "[Software\\Kelvane\\Trovik]\r\n\"InstallPath\"=\"C:\\\\t\"\r\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir::Write(store, c.text);
    SYS_HKEY k = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
    ASSERT_NE(k, nullptr);
    U32 dword = 7;
    const U32 refused = c.whole ? 0u : (U32)SYS_ERROR_BADDB;
    EXPECT_EQ((U32)SYS_REG_SetValue(k, "Speed", SYS_REG_DWORD, &dword, 4), refused);
    SYS_REG_VALUE two[] = {{"A", SYS_REG_DWORD, &dword, 4}, {"B", SYS_REG_DWORD, &dword, 4}};
    EXPECT_EQ((U32)SYS_REG_SetValues(k, two, 2), refused);
    EXPECT_EQ((U32)SYS_REG_DeleteValue(k, "Speed"), c.whole ? 0u : refused);
    SYS_HKEY n = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Ondara");
    EXPECT_EQ(n != nullptr, c.whole);
    if (n == nullptr) {
      EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_BADDB);
    }
    SYS_REG_CloseKey(n);
    if (!c.whole) {
      EXPECT_EQ(TempDir::Read(store), c.text);
      EXPECT_NE(SYS_REG_GetErrorText(SYS_ERROR_BADDB), nullptr);
    } else {
      U32 type = 0, size = 4;
      EXPECT_EQ(SYS_REG_QueryValue(k, "A", &type, &dword, &size), 0);
    }
    // What was read is there to be read all the same.
    char buf[16] = "";
    U32 type = 0, size = sizeof(buf);
    if (c.text.find("/opt/t") != std::string::npos) {
      EXPECT_EQ(SYS_REG_QueryValue(k, "InstallPath", &type, buf, &size), 0);
      EXPECT_STREQ(buf, "/opt/t");
    }
    SYS_REG_CloseKey(k);
  }
}

// The store as an editor leaves it: blanks around a line (a key line with
// trailing spaces, a value indented with a tab) and a UTF-8 mark at the
// start of the file are read as the settings files are, as nothing (the
// key did not open, so InstallPath was lost, and an indented value was
// lost). Such a store is read whole: a change writes it in the store's own
// form, every value kept and the mark kept first.
TEST_F(SysRegistry, AStoreAsAnEditorLeavesItIsReadAndTakesAChange) {
  const std::string store = dir_ / "HKCU.reg";
  const std::string mark = "\xEF\xBB\xBF";
  const std::string key = "[Software\\Kelvane\\Trovik]";
  const std::string install = "\"InstallPath\"=sz:\"/opt/t \"";
  const struct {
    const char* what;
    std::string text;
    bool marked;
  } cases[] = {
      {"a key line with trailing spaces", key + "   \n" + install + "\n", false},
      {"a key line with trailing blanks before CR LF", key + " \t\r\n" + install + "\r\n", false},
      {"a UTF-8 mark first", mark + key + "\r\n" + install + "\r\n", true},
      {"a mark before the store's first line",
       mark + "; Kelvane settings store\n" + key + "\n" + install + "\n", true},
      {"a value indented with a tab", key + "\n\t" + install + "\n", false},
      {"blanks after a value and before a key", "  " + key + "\n" + install + " \t\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir::Write(store, c.text);
    SYS_HKEY k = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
    ASSERT_NE(k, nullptr);
    char buf[32] = "";
    U32 type = 0, size = sizeof(buf);
    EXPECT_EQ(SYS_REG_QueryValue(k, "InstallPath", &type, buf, &size), 0);
    EXPECT_STREQ(buf, "/opt/t "); // blanks inside the quotes are the value's
    U32 dword = 7;
    EXPECT_EQ(SYS_REG_SetValue(k, "Speed", SYS_REG_DWORD, &dword, 4), 0);
    SYS_REG_CloseKey(k);
    EXPECT_EQ(TempDir::Read(store), (c.marked ? mark : "") + "; Kelvane settings store\n" + key +
                                        "\n" + install + "\n\"Speed\"=dword:00000007\n");
  }
}

// A refused change says which store, which line and what to do; the store's
// file and the line are shown by the echo rule (a line of the file, as it
// stands, is outside text).
TEST_F(SysRegistry, ARefusalNamesTheStoreItsFirstBadLineAndWhatToDo) {
  const std::string head = "[Software\\Kelvane\\Trovik]\n\"InstallPath\"=sz:\"/opt/t\"\n";
  const struct {
    const char* what;
    std::string file; // in the test's folder
    std::string text;
    std::string shownFile, shownLine;
    unsigned line;
  } cases[] = {
      {"controls in the line", "HKCU.reg", head + "gar\x1b[2Jbage\t\r\n\"Bad\"=hex:zz\n",
       "HKCU.reg", "gar\\x1B[2Jbage\\x09", 3},
      {"a NUL in the line, a control in the file's name",
       "HK\x1b"
       "CU.reg",
       head + "\n\"S\"=sz:\"a" + std::string(1, '\0') + "b\"\n", "HK\\x1BCU.reg",
       "\"S\"=sz:\"a\\x00b\"", 4},
      {"a first line of another form", "HKCU.reg", "REGEDIT4\n" + head, "HKCU.reg", "REGEDIT4", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string store = dir_ / c.file;
    SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, store.c_str());
    TempDir::Write(store, c.text);
    const std::string told = "The registry store holds lines it cannot read, and is not written "
                             "over: [" +
                             dir_.path() + "/" + c.shownFile + "] line " + std::to_string(c.line) +
                             " reads [" + c.shownLine +
                             "]. Mend or remove that line in a text editor, then try again";
    SYS_HKEY k = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
    ASSERT_NE(k, nullptr);
    U32 dword = 7;
    int r = SYS_REG_SetValue(k, "Speed", SYS_REG_DWORD, &dword, 4);
    EXPECT_EQ(r, SYS_ERROR_BADDB);
    EXPECT_STREQ(SYS_REG_GetErrorText(r), told.c_str());
    SYS_REG_CloseKey(k);
    EXPECT_EQ(SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\New"), nullptr);
    EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_BADDB);
    EXPECT_STREQ(SYS_REG_GetErrorText((int)SYS_GetLastError()), told.c_str());
    EXPECT_TRUE(TempDir::Read(store) == c.text) << "the store changed";
  }
}

// A program that holds the store's lock for good (stopped, as by Ctrl-Z or
// in a debugger, in the middle of a change) holds up no reader: InstallPath
// is read at once (a read blocked for good, and every program that reads
// its install path with it). A change waits for it a bounded time and is
// then refused with a reason that names the store, the store as it was.
TEST_F(SysRegistry, AProgramHoldingTheStoreHoldsUpNoReaderAndAChangeOnlyAWhile) {
  const std::string store = dir_ / "HKCU.reg";
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(SYS_REG_SetValue(k, "InstallPath", SYS_REG_SZ, "/opt/t", 7), 0);
  const std::string before = TempDir::Read(store);
  Child holder;
  holder.Start([&](int report, int) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    SYS_FILE_SAVE_LOCK lock = SYS_FILE_LockSave(store.c_str(), 0);
    Say(report, lock ? "held" : "not held");
    raise(SIGSTOP);
  });
  // The holder ends with the test, however the test ends.
  struct Reap {
    Child& c;
    ~Reap() {
      if (c.Pid > 0) {
        kill(c.Pid, SIGKILL);
        c.Wait();
      }
    }
  } reap{holder};
  ASSERT_EQ(holder.NextWithin(60), "held");
  int status = 0;
  ASSERT_EQ(waitpid(holder.Pid, &status, WUNTRACED), holder.Pid);
  ASSERT_TRUE(WIFSTOPPED(status));

  // Read as the programs read: on a thread of its own, so that a read that
  // blocks fails the test (the holder's end lets it go) instead of hanging.
  std::packaged_task<std::string()> read([] {
    SYS_HKEY h = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
    SYS_HKEY c = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
    char buf[32] = "";
    U32 type = 0, size = sizeof(buf);
    int r = h ? SYS_REG_QueryValue(h, "InstallPath", &type, buf, &size) : -1;
    std::string got = c && r == 0 ? buf : "(not read)";
    SYS_REG_CloseKey(h);
    SYS_REG_CloseKey(c);
    return got;
  });
  std::future<std::string> got = read.get_future();
  std::thread reader(std::move(read));
  if (got.wait_for(std::chrono::seconds(12)) != std::future_status::ready) {
    ADD_FAILURE() << "the read was still blocked after 12 s";
    kill(holder.Pid, SIGKILL);
  }
  EXPECT_EQ(got.get(), "/opt/t");
  reader.join();

  // A change waits the bound (short here) and is refused, naming the store.
  const U32 wait = _SYS_REG_LockWaitMs;
  _SYS_REG_LockWaitMs = 300;
  U32 dword = 7;
  int r = SYS_REG_SetValue(k, "Speed", SYS_REG_DWORD, &dword, 4);
  EXPECT_EQ(r, SYS_ERROR_TIMEOUT);
  const char* told = SYS_REG_GetErrorText(r);
  EXPECT_STREQ(told ? told : "(none)",
               ("Another program has been changing the registry store [" + store +
                "] for more than 0.3 s. Nothing was saved: try again once it is done")
                   .c_str());
  EXPECT_EQ(SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\New"), nullptr);
  EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_TIMEOUT);
  _SYS_REG_LockWaitMs = wait;
  EXPECT_TRUE(TempDir::Read(store) == before) << "the store changed";

  // Once the holder is gone, the change is made.
  kill(holder.Pid, SIGKILL);
  holder.Wait();
  holder.Pid = -1;
  EXPECT_EQ(SYS_REG_SetValue(k, "Speed", SYS_REG_DWORD, &dword, 4), 0);
  SYS_REG_CloseKey(k);
}

// A key's path is a line of the store: one with a line break is refused
// (it made header lines of its own), the store unchanged. A value's name
// and text take any byte but NUL: the form escapes them, and they come back
// as they went.
TEST_F(SysRegistry, NamesTheFormCannotHoldAreRefused) {
  const std::string store = dir_ / "HKCU.reg";
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
  ASSERT_NE(k, nullptr);
  const std::string before = TempDir::Read(store);
  for (const char* name : {"Software\\a\nb", "Software\\a\rb", "a\n[Software]", "\n"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, name), nullptr);
    EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_INVALID_NAME);
    EXPECT_EQ(SYS_REG_CreateKey(k, name), nullptr);
    EXPECT_EQ(TempDir::Read(store), before);
  }
  const std::string odd = "a\nb\r\"c\"\\d]\n[x]";
  ASSERT_EQ(SYS_REG_SetValue(k, odd.c_str(), SYS_REG_SZ, odd.c_str(), (U32)odd.size() + 1), 0);
  SYS_REG_CloseKey(k);
  k = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
  char buf[64] = "";
  U32 type = 0, size = sizeof(buf);
  EXPECT_EQ(SYS_REG_QueryValue(k, odd.c_str(), &type, buf, &size), 0);
  EXPECT_EQ(std::string(buf), odd);
  EXPECT_EQ(SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "x"), nullptr) << "a key of a value's name";
  // The store as written is whole: it takes the next change.
  U32 dword = 1;
  EXPECT_EQ(SYS_REG_SetValue(k, "Next", SYS_REG_DWORD, &dword, 4), 0);
  SYS_REG_CloseKey(k);
}

// A store that is no regular file, or far larger than a store grows, is
// neither read nor written: every access fails at once with the reason and
// leaves it as it is (a named pipe there held every access for ever; a
// store of gigabytes was read whole at every access, and a change would
// have written it back). The large one is sparse, and the count of bytes
// read shows it was not read.
TEST_F(SysRegistry, StoreThatIsNoFileOrTooLargeIsRefusedUnread) {
  const std::string store = dir_ / "HKCU.reg";
  const struct {
    const char* what;
    U32 error;
    bool fifo;
    off_t size;
  } cases[] = {
      {"named pipe without a writer", SYS_ERROR_NOT_A_FILE, true, 0},
      {"one byte past 1 MiB", SYS_ERROR_INVALID_DATA, false, (1 << 20) + 1},
      {"4 GiB", SYS_ERROR_INVALID_DATA, false, off_t{1} << 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(store.c_str());
    if (c.fifo) {
      ASSERT_EQ(mkfifo(store.c_str(), 0600), 0);
    } else {
      TempDir::Write(store, "[Software\\K]\n\"Good\"=dword:0000002a\n");
      ASSERT_EQ(truncate(store.c_str(), c.size), 0);
    }
    SYS_HKEY opened = nullptr, created = nullptr;
    U32 openError = 0, createError = 0;
    long long readBefore = BytesReadSoFar();
    reader_kinds::RunBounded(store, [&] {
      opened = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "Software\\K");
      openError = SYS_GetLastError();
    });
    reader_kinds::RunBounded(store, [&] {
      created = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\New");
      createError = SYS_GetLastError();
    });
    long long read = BytesReadSoFar() - readBefore;
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(openError, c.error);
    EXPECT_EQ(createError, c.error);
    SYS_REG_CloseKey(opened);
    SYS_REG_CloseKey(created);
    struct stat st;
    ASSERT_EQ(lstat(store.c_str(), &st), 0);
    EXPECT_EQ(S_ISFIFO(st.st_mode), c.fifo);
    if (!c.fifo) {
      EXPECT_EQ(st.st_size, c.size);
      if (readBefore >= 0) {
        EXPECT_LT(read, 64 * 1024) << "bytes read";
      }
    }
  }
  // The control: a store back in its place is read and written again.
  unlink(store.c_str());
  TempDir::Write(store, "[Software\\K]\n\"Good\"=dword:0000002a\n");
  SYS_HKEY k = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "Software\\K");
  ASSERT_NE(k, nullptr);
  U32 v = 0, size = 4, type;
  EXPECT_EQ(SYS_REG_QueryValue(k, "Good", &type, &v, &size), 0);
  EXPECT_EQ(v, 42u);
  SYS_REG_CloseKey(k);
}

// A change that would take the store past the size it is read up to is
// refused with the reason, and the store keeps what it had: one such value
// stored as done made the whole root unreadable, InstallPath and every
// program's settings with it. Each value is stored and read back, or
// refused; the store stays readable throughout.
TEST_F(SysRegistry, ChangesPastWhatTheStoreIsReadUpToAreRefused) {
  const std::string store = dir_ / "HKCU.reg";
  const std::string install = "/opt/kelvane/trovik";
  auto StoreSize = [&] {
    struct stat st;
    return stat(store.c_str(), &st) == 0 ? (long long)st.st_size : -1;
  };
  auto InstallPathReads = [&] {
    SYS_HKEY k = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
    char buf[64] = "";
    U32 type = 0, size = sizeof(buf);
    int r = k ? SYS_REG_QueryValue(k, "InstallPath", &type, buf, &size) : -1;
    SYS_REG_CloseKey(k);
    return r == 0 && install == buf;
  };
  // Binary values of Size bytes named Name<i>, for i below Count: how many
  // were stored, each read back as it was given, before the first refused.
  auto Fill = [&](SYS_HKEY k, const char* name, size_t size, int count, U32* pRefused) {
    *pRefused = 0;
    int stored = 0;
    for (int i = 0; i < count; i++) {
      std::string data(size, (char)('a' + i % 26));
      std::string valueName = name + std::to_string(i);
      int r = SYS_REG_SetValue(k, valueName.c_str(), SYS_REG_BINARY, data.data(), (U32)size);
      if (r != 0) {
        *pRefused = (U32)r;
        break;
      }
      stored++;
    }
    for (int i = 0; i < stored; i++) {
      std::string back(size, 0);
      U32 type = 0, got = (U32)size;
      std::string valueName = name + std::to_string(i);
      EXPECT_EQ(SYS_REG_QueryValue(k, valueName.c_str(), &type, &back[0], &got), 0) << i;
      EXPECT_EQ(back, std::string(size, (char)('a' + i % 26))) << i;
    }
    return stored;
  };
  struct Case {
    const char* what;
    size_t size;
    int count;
    int stored; // -1: some, then the rest refused
  } cases[] = {
      {"a value of 400,000 bytes", 400000, 1, 0},
      {"a value of 1 MiB and one byte", (1u << 20) + 1, 1, 0},
      {"a value of 300,000 bytes", 300000, 1, 1},
      {"300 values of 4,000 bytes", 4000, 300, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(store.c_str());
    SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(
        SYS_REG_SetValue(k, "InstallPath", SYS_REG_SZ, install.c_str(), (U32)install.size() + 1),
        0);
    U32 refused = 0;
    int stored = Fill(k, "Big", c.size, c.count, &refused);
    if (c.stored >= 0) {
      EXPECT_EQ(stored, c.stored);
    } else {
      EXPECT_GT(stored, 0);
      EXPECT_LT(stored, c.count);
    }
    EXPECT_EQ(refused, stored == c.count ? 0u : (U32)SYS_ERROR_NO_SYSTEM_RESOURCES);
    SYS_REG_CloseKey(k);
    EXPECT_LE(StoreSize(), 1 << 20);
    EXPECT_TRUE(InstallPathReads());
  }

  // At the bound to the byte: stored and read; one DWORD more, or a new
  // key, is refused.
  unlink(store.c_str());
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(
      SYS_REG_SetValue(k, "InstallPath", SYS_REG_SZ, install.c_str(), (U32)install.size() + 1), 0);
  // "Pad<x...>"=hex:.. takes 3 bytes a byte and 10 more for name "Pad".
  long long room = (1 << 20) - StoreSize() - 10;
  std::string name = "Pad" + std::string((size_t)(room % 3), 'x');
  std::string pad((size_t)(room / 3), '\x5a');
  ASSERT_EQ(SYS_REG_SetValue(k, name.c_str(), SYS_REG_BINARY, pad.data(), (U32)pad.size()), 0);
  EXPECT_EQ(StoreSize(), 1 << 20);
  U32 dword = 7;
  EXPECT_EQ(SYS_REG_SetValue(k, "One", SYS_REG_DWORD, &dword, 4), SYS_ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_EQ(SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Ondara"), nullptr);
  EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_EQ(StoreSize(), 1 << 20);
  EXPECT_TRUE(InstallPathReads());
  std::string back(pad.size(), 0);
  U32 type = 0, got = (U32)back.size();
  EXPECT_EQ(SYS_REG_QueryValue(k, name.c_str(), &type, &back[0], &got), 0);
  EXPECT_EQ(back, pad);
  // Room made again takes the change.
  EXPECT_EQ(SYS_REG_DeleteValue(k, name.c_str()), 0);
  EXPECT_EQ(SYS_REG_SetValue(k, "One", SYS_REG_DWORD, &dword, 4), 0);
  SYS_REG_CloseKey(k);
}

// Values set together are one change: at the bound the whole of it is
// refused and the store stays byte for byte (values set one by one changed
// the first ones before the bound refused the rest); below it, all are set.
TEST_F(SysRegistry, ValuesSetTogetherAreAllSetOrNone) {
  const std::string store = dir_ / "HKCU.reg";
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Ondara\\Recent");
  ASSERT_NE(k, nullptr);
  std::string names[4], old[4], now[4];
  SYS_REG_VALUE values[4];
  for (int i = 0; i < 4; i++) {
    names[i] = "File" + std::to_string(i + 1);
    old[i] = "/p/" + std::to_string(i) + ".ondara";
    ASSERT_EQ(
        SYS_REG_SetValue(k, names[i].c_str(), SYS_REG_SZ, old[i].c_str(), (U32)old[i].size() + 1),
        0);
  }
  struct stat st;
  ASSERT_EQ(stat(store.c_str(), &st), 0);
  // Leaves 100 bytes of room ("Pad"=hex:.. takes 3 bytes a byte and 10 more).
  long long room = (1 << 20) - st.st_size - 100 - 10;
  std::string padName = "Pad" + std::string((size_t)(room % 3), 'x');
  std::string pad((size_t)(room / 3), '\x5a');
  ASSERT_EQ(SYS_REG_SetValue(k, padName.c_str(), SYS_REG_BINARY, pad.data(), (U32)pad.size()), 0);
  const std::string before = TempDir::Read(store);
  // Each value grows by Grow bytes: by 30, each alone fits and the four do
  // not; by 10, the four fit.
  for (size_t grow : {30u, 10u}) {
    SCOPED_TRACE(grow);
    for (int i = 0; i < 4; i++) {
      now[i] = old[i] + std::string(grow, 'n');
      values[i] = {names[i].c_str(), SYS_REG_SZ, now[i].c_str(), (U32)now[i].size() + 1};
    }
    bool fits = 4 * grow <= 100;
    int r = SYS_REG_SetValues(k, values, 4);
    for (int i = 0; i < 4; i++) {
      char buf[64] = "";
      U32 type = 0, size = sizeof(buf);
      EXPECT_EQ(SYS_REG_QueryValue(k, names[i].c_str(), &type, buf, &size), 0);
      EXPECT_EQ(std::string(buf), fits ? now[i] : old[i]) << i;
    }
    if (!fits) {
      EXPECT_EQ(r, SYS_ERROR_NO_SYSTEM_RESOURCES);
      EXPECT_TRUE(TempDir::Read(store) == before) << "the store changed";
    } else {
      EXPECT_EQ(r, 0);
    }
  }
  SYS_REG_CloseKey(k);
}

// Processes that change the store at once keep each other's values: each
// change reads the store again under the lock before it writes. Three
// processes set values of one key, one by one and two together.
TEST_F(SysRegistry, ProcessesWritingAtOnceKeepEachOthersValues) {
  const int kProcesses = 3, kValues = 40;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcesses; p++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Shared");
      failed |= k == nullptr;
      for (int i = 0; i < kValues && k; i += 2) {
        std::string a = "P" + std::to_string(p) + "V" + std::to_string(i);
        std::string b = "P" + std::to_string(p) + "V" + std::to_string(i + 1);
        U32 va = (U32)(p * 1000 + i), vb = va + 1;
        if (i % 4 == 0) {
          SYS_REG_VALUE two[] = {{a.c_str(), SYS_REG_DWORD, &va, 4},
                                 {b.c_str(), SYS_REG_DWORD, &vb, 4}};
          failed |= SYS_REG_SetValues(k, two, 2) != 0;
        } else {
          failed |= SYS_REG_SetValue(k, a.c_str(), SYS_REG_DWORD, &va, 4) != 0;
          failed |= SYS_REG_SetValue(k, b.c_str(), SYS_REG_DWORD, &vb, 4) != 0;
        }
      }
      SYS_REG_CloseKey(k);
      _exit(failed);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
  }
  SYS_HKEY k = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Shared");
  ASSERT_NE(k, nullptr);
  for (int p = 0; p < kProcesses; p++) {
    for (int i = 0; i < kValues; i++) {
      std::string name = "P" + std::to_string(p) + "V" + std::to_string(i);
      U32 v = 0, type = 0, size = 4;
      EXPECT_EQ(SYS_REG_QueryValue(k, name.c_str(), &type, &v, &size), 0) << name;
      EXPECT_EQ(v, (U32)(p * 1000 + i)) << name;
    }
  }
  SYS_REG_CloseKey(k);
}

TEST_F(SysRegistry, WindowsVersionFromTheMachineRoot) {
  EXPECT_EQ(SYS_GetWindowsVersion(), SYS_WINVER_UNKNOWN); // no such key here
  struct Case {
    const char* version;
    const char* build; // NULL: no value
    bool hasMajor;
    SYS_WINVER code;
  };
  const Case cases[] = {
      {"6.3", "22631", true, SYS_WINVER_11},    {"6.3", "19045", true, SYS_WINVER_10},
      {"6.3", NULL, true, SYS_WINVER_10},       {"6.3", "22631", false, SYS_WINVER_8_1},
      {"6.1", NULL, false, SYS_WINVER_7},       {"5.1", NULL, false, SYS_WINVER_XP},
      {"4.0", NULL, false, SYS_WINVER_UNKNOWN},
  };
  for (const Case& c : cases) {
    SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_LOCAL_MACHINE,
                                   "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    ASSERT_NE(k, nullptr);
    SYS_REG_SetValue(k, "CurrentVersion", SYS_REG_SZ, c.version, (U32)strlen(c.version) + 1);
    SYS_REG_DeleteValue(k, "CurrentBuildNumber");
    SYS_REG_DeleteValue(k, "CurrentMajorVersionNumber");
    if (c.build) {
      SYS_REG_SetValue(k, "CurrentBuildNumber", SYS_REG_SZ, c.build, (U32)strlen(c.build) + 1);
    }
    if (c.hasMajor) {
      U32 major = 10;
      SYS_REG_SetValue(k, "CurrentMajorVersionNumber", SYS_REG_DWORD, &major, 4);
    }
    SYS_REG_CloseKey(k);
    EXPECT_EQ(SYS_GetWindowsVersion(), c.code) << c.version << " " << (c.build ? c.build : "-");
  }
}

} // namespace
