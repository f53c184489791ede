#include "sys/sys.h"
#include "as_nobody.h"
#include "reader_kinds.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SysFile : public ::testing::Test {
protected:
  TempDir dir_;
  std::string File(const char* name) { return dir_ / name; }
};

TEST_F(SysFile, CreationRules) {
  const std::string f = File("a.bin");
  SYS_FILE_HANDLE h = SYS_FILE_Open(f.c_str(), SYS_FILE_READ);
  EXPECT_EQ(h, SYS_FILE_INVALID_HANDLE); // missing, no CREATE
  EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_FILE_NOT_FOUND);

  h = SYS_FILE_Open(f.c_str(), SYS_FILE_WRITE | SYS_FILE_CREATE | SYS_FILE_EXCLUSIVE);
  ASSERT_NE(h, SYS_FILE_INVALID_HANDLE);
  EXPECT_EQ(SYS_FILE_Write(h, "hello", 5), 5);
  SYS_FILE_Close(h);

  h = SYS_FILE_Open(f.c_str(), SYS_FILE_READ | SYS_FILE_CREATE | SYS_FILE_EXCLUSIVE);
  EXPECT_EQ(h, SYS_FILE_INVALID_HANDLE);
  EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_FILE_EXISTS);

  // CREATE alone opens the existing file untouched.
  h = SYS_FILE_Open(f.c_str(), SYS_FILE_READ | SYS_FILE_CREATE);
  ASSERT_NE(h, SYS_FILE_INVALID_HANDLE);
  EXPECT_EQ(SYS_FILE_GetSize(h), 5u);
  char buf[16] = {};
  EXPECT_EQ(SYS_FILE_Read(h, buf, sizeof(buf)), 5);
  EXPECT_EQ(SYS_FILE_Read(h, buf, sizeof(buf)), 0);
  SYS_FILE_Close(h);

  // APPEND writes behind the old content.
  h = SYS_FILE_Open(f.c_str(), SYS_FILE_WRITE | SYS_FILE_APPEND);
  EXPECT_EQ(SYS_FILE_Write(h, " world", 6), 6);
  SYS_FILE_Close(h);
  EXPECT_EQ(TempDir::Read(f), "hello world");

  // TRUNCATE without CREATE empties an existing file.
  h = SYS_FILE_Open(f.c_str(), SYS_FILE_WRITE | SYS_FILE_TRUNCATE);
  ASSERT_NE(h, SYS_FILE_INVALID_HANDLE);
  EXPECT_EQ(SYS_FILE_GetSize(h), 0u);
  SYS_FILE_Close(h);
  EXPECT_EQ(SYS_FILE_Open(File("none").c_str(), SYS_FILE_WRITE | SYS_FILE_TRUNCATE),
            SYS_FILE_INVALID_HANDLE);

  // CREATE|TRUNCATE always starts a new, empty file.
  TempDir::Write(f, "old content");
  h = SYS_FILE_Open(f.c_str(), SYS_FILE_WRITE | SYS_FILE_CREATE | SYS_FILE_TRUNCATE);
  EXPECT_EQ(SYS_FILE_Write(h, "new", 3), 3);
  SYS_FILE_Close(h);
  EXPECT_EQ(TempDir::Read(f), "new");
}

TEST_F(SysFile, RetriesWaitTheirDelayBeforeGivingUp) {
  const std::string f = File("exists");
  TempDir::Write(f, "x");
  auto start = std::chrono::steady_clock::now();
  SYS_FILE_HANDLE h =
      SYS_FILE_OpenEx(f.c_str(), SYS_FILE_READ | SYS_FILE_CREATE | SYS_FILE_EXCLUSIVE, 3, 100);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  EXPECT_EQ(h, SYS_FILE_INVALID_HANDLE);
  EXPECT_GE(ms, 295);
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_FILE_EXISTS);
}

TEST_F(SysFile, ExclusiveHolderCausesSharingViolations) {
  const std::string f = File("held");
  TempDir::Write(f, "data");
  SYS_FILE_HANDLE holder = SYS_FILE_Open(f.c_str(), SYS_FILE_READ | SYS_FILE_WRITE);
  ASSERT_NE(holder, SYS_FILE_INVALID_HANDLE);
  SYS_FILE_HANDLE h = SYS_FILE_Open(f.c_str(), SYS_FILE_READ | SYS_FILE_SHARE_READ);
  EXPECT_EQ(h, SYS_FILE_INVALID_HANDLE);
  EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_SHARING_VIOLATION);
  // The sharing check comes before emptying: the holder's data survive.
  h = SYS_FILE_Open(f.c_str(),
                    SYS_FILE_WRITE | SYS_FILE_CREATE | SYS_FILE_TRUNCATE | SYS_FILE_SHARE_READ);
  EXPECT_EQ(h, SYS_FILE_INVALID_HANDLE);
  EXPECT_EQ(TempDir::Read(f), "data");
  SYS_FILE_Close(holder);

  // Readers that share reading coexist.
  SYS_FILE_HANDLE r1 = SYS_FILE_Open(f.c_str(), SYS_FILE_READ | SYS_FILE_SHARE_READ);
  SYS_FILE_HANDLE r2 = SYS_FILE_Open(f.c_str(), SYS_FILE_READ | SYS_FILE_SHARE_READ);
  EXPECT_NE(r1, SYS_FILE_INVALID_HANDLE);
  EXPECT_NE(r2, SYS_FILE_INVALID_HANDLE);
  SYS_FILE_Close(r1);
  SYS_FILE_Close(r2);
}

TEST_F(SysFile, ErrorsMapToTheSystemNumbers) {
  EXPECT_EQ(SYS_FILE_Open(File("missing").c_str(), SYS_FILE_READ), SYS_FILE_INVALID_HANDLE);
  EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SYS_FILE_Open(File("nodir/missing").c_str(), SYS_FILE_READ), SYS_FILE_INVALID_HANDLE);
  EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_PATH_NOT_FOUND);
  // A directory opens only with backup semantics.
  EXPECT_EQ(SYS_FILE_Open(dir_.path().c_str(), SYS_FILE_READ), SYS_FILE_INVALID_HANDLE);
  EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_ACCESS_DENIED);
  SYS_FILE_HANDLE h = SYS_FILE_Open(dir_.path().c_str(), SYS_FILE_READ | SYS_FILE_BACKUP_SEMANTICS);
  EXPECT_NE(h, SYS_FILE_INVALID_HANDLE);
  SYS_FILE_Close(h);
  if (geteuid() != 0) { // root writes read-only files anyway
    const std::string ro = File("ro");
    TempDir::Write(ro, "x");
    chmod(ro.c_str(), 0444);
    EXPECT_EQ(SYS_FILE_Open(ro.c_str(), SYS_FILE_WRITE), SYS_FILE_INVALID_HANDLE);
    EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(SYS_FILE_GetAttributes(ro.c_str()) & SYS_FILE_ATTRIBUTE_READONLY, 1u);
  }
  EXPECT_EQ(SYS_FILE_Read(SYS_FILE_INVALID_HANDLE, NULL, 1), -1);
  EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_INVALID_HANDLE);
  SYS_SetLastError(0);
  EXPECT_EQ(SYS_FILE_Write(SYS_FILE_INVALID_HANDLE, "x", 1), -1);
  EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_INVALID_HANDLE);
  EXPECT_EQ(SYS_FILE_GetSize(SYS_FILE_INVALID_HANDLE), 0xFFFFFFFFu);
}

// Read only is a file the user may read but not write; a file the user may
// not even read is not read only, whatever its owner's write right.
TEST_F(SysFile, ReadOnlyIsAFileTheUserMayReadButNotWrite) {
  struct Case {
    const char* name;
    mode_t mode;
    int readOnly;
  } cases[] = {
      {"r--", 0444, 1}, {"r-- owner only", 0400, 1}, {"---", 0000, 0}, {"-w-", 0200, 0},
      {"rw-", 0644, 0},
  };
  for (const Case& c : cases) {
    TempDir::Write(File(c.name), "x");
    ASSERT_EQ(chmod(File(c.name).c_str(), c.mode), 0);
  }
  ASSERT_EQ(mkdir(File("folder").c_str(), 0555), 0);
  as_nobody::GiveTree(dir_.path());
  std::string answer;
  AS_NOBODY_RUN(&answer, [&] {
    std::string s;
    for (const Case& c : cases) {
      s += std::to_string(SYS_FILE_IsReadOnly(File(c.name).c_str()));
    }
    s += std::to_string(SYS_FILE_IsReadOnly(File("folder").c_str()));
    s += std::to_string(SYS_FILE_IsReadOnly(File("missing").c_str()));
    return s;
  });
  std::string expected;
  for (const Case& c : cases) {
    expected += std::to_string(c.readOnly);
  }
  EXPECT_EQ(answer, expected + "00");
}

TEST_F(SysFile, ExistsAttributesDeleteRenameAndTimes) {
  const std::string f = File("f.txt");
  EXPECT_EQ(SYS_FILE_Exists(f.c_str()), 0);
  EXPECT_EQ(SYS_FILE_GetAttributes(f.c_str()), SYS_FILE_INVALID_ATTRIBUTES);
  TempDir::Write(f, "abc");
  EXPECT_EQ(SYS_FILE_Exists(f.c_str()), 1);
  EXPECT_EQ(SYS_FILE_Exists(dir_.path().c_str()), 0);
  EXPECT_NE(SYS_FILE_GetAttributes(dir_.path().c_str()) & SYS_FILE_ATTRIBUTE_DIRECTORY, 0u);
  // Backslashes separate too.
  std::string back = dir_.path() + "\\f.txt";
  EXPECT_EQ(SYS_FILE_Exists(back.c_str()), 1);

  SYS_DATE_TIME now, write, access;
  SYS_GetSystemTime(&now);
  SYS_FILE_HANDLE h = SYS_FILE_Open(f.c_str(), SYS_FILE_READ);
  ASSERT_EQ(SYS_FILE_GetTime(h, &access, &write), 0);
  EXPECT_EQ(SYS_FILE_GetTime(h, NULL, NULL), 0);
  SYS_FILE_Close(h);
  EXPECT_EQ(write.Year, now.Year);
  EXPECT_GE(write.Month, 1);
  EXPECT_LE(write.Month, 12);
  EXPECT_GE(now.Year, 2024);

  const std::string g = File("g.txt");
  TempDir::Write(g, "old");
  EXPECT_EQ(SYS_FILE_Rename(f.c_str(), g.c_str()), 0);
  EXPECT_EQ(TempDir::Read(g), "abc");
  EXPECT_EQ(SYS_FILE_Delete(g.c_str()), 0);
  EXPECT_EQ(SYS_FILE_Delete(g.c_str()), -1);
}

TEST_F(SysFile, TypeOfAnOpenHandle) {
  const std::string f = File("f.txt");
  TempDir::Write(f, "abc");
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  struct Case {
    SYS_FILE_HANDLE h;
    int Type;
  } Cases[] = {
      {SYS_FILE_Open(f.c_str(), SYS_FILE_READ), SYS_FILE_TYPE_DISK},
      {SYS_FILE_Open("/dev/null", SYS_FILE_READ), SYS_FILE_TYPE_CHAR},
      {(SYS_FILE_HANDLE)Pipe[0], SYS_FILE_TYPE_PIPE},
      {SYS_FILE_INVALID_HANDLE, SYS_FILE_TYPE_UNKNOWN},
  };
  for (const Case& c : Cases) {
    EXPECT_EQ(SYS_FILE_GetType(c.h), c.Type);
    if (c.h != SYS_FILE_INVALID_HANDLE) {
      SYS_FILE_Close(c.h);
    }
  }
  close(Pipe[1]);
}

TEST_F(SysFile, OpenCreatePathMakesTheFolderFirst) {
  const std::string f = File("x/y/z.srec");
  SYS_FILE_HANDLE h = SYS_FILE_OpenCreatePath(f.c_str(), SYS_FILE_WRITE | SYS_FILE_SHARE_READ |
                                                             SYS_FILE_CREATE | SYS_FILE_TRUNCATE);
  ASSERT_NE(h, SYS_FILE_INVALID_HANDLE);
  SYS_FILE_Close(h);
  EXPECT_TRUE(fs::is_regular_file(f));
  EXPECT_EQ(SYS_FILE_OpenCreatePath("", SYS_FILE_WRITE | SYS_FILE_CREATE), SYS_FILE_INVALID_HANDLE);
  // Without CREATE no folder is made.
  EXPECT_EQ(SYS_FILE_OpenCreatePath(File("q/r.txt").c_str(), SYS_FILE_WRITE),
            SYS_FILE_INVALID_HANDLE);
  EXPECT_FALSE(fs::exists(File("q")));
}

TEST_F(SysFile, CreateDirRecursiveMakesEveryMissingLevel) {
  const std::string deep = File("one/two/three");
  EXPECT_EQ(SYS_CreateDirRecursive(deep.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(SYS_CreateDirRecursive(deep.c_str()), 0);         // exists
  EXPECT_EQ(SYS_CreateDirRecursive((deep + "/").c_str()), 0); // trailing separator
  EXPECT_EQ(SYS_CreateDirRecursive((dir_.path() + "\\b1\\b2").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(File("b1/b2")));
  TempDir::Write(File("file"), "x");
  EXPECT_EQ(SYS_CreateDirRecursive(File("file").c_str()), -1);
  EXPECT_EQ(SYS_CreateDirRecursive(File("file/sub").c_str()), -1);
  EXPECT_EQ(SYS_CreateDirRecursive(""), -1);
  EXPECT_EQ(SYS_CreateDirRecursive(NULL), -1);

  // Relative paths: the first level is made too, and a bare name is made.
  std::string cwd = fs::current_path();
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_EQ(SYS_CreateDirRecursive("bare"), 0);
  EXPECT_EQ(SYS_CreateDirRecursive("rel1/rel2"), 0);
  EXPECT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(File("bare")));
  EXPECT_TRUE(fs::is_directory(File("rel1/rel2")));
}

TEST_F(SysFile, AppDataDirIsTheConfigFolderPlusKelvane) {
  const char* old = getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  const char* oldHome = getenv("HOME");
  std::string savedHome = oldHome ? oldHome : "";
  setenv("XDG_CONFIG_HOME", File("cfg").c_str(), 1);
  char buf[512];
  EXPECT_EQ(SYS_GetAppDataDir(buf, sizeof(buf)), 0);
  EXPECT_EQ(std::string(buf), File("cfg") + "/Kelvane");
  EXPECT_TRUE(fs::is_directory(buf));
  char small[8];
  EXPECT_EQ(SYS_GetAppDataDir(small, sizeof(small)), -1);
  EXPECT_EQ(SYS_GetAppDataDir(NULL, 10), -1);
  // A relative value is ignored in favour of ~/.config.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", File("home").c_str(), 1);
  EXPECT_EQ(SYS_GetAppDataDir(buf, sizeof(buf)), 0);
  EXPECT_EQ(std::string(buf), File("home") + "/.config/Kelvane");
  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  if (oldHome) {
    setenv("HOME", savedHome.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

TEST(SysModule, ExecutablePathAndFolder) {
  char exe[1024], dir[1024];
  SYS_GetModuleFileName(exe, sizeof(exe));
  SYS_GetModuleDir(dir, sizeof(dir));
  EXPECT_EQ(fs::path(exe).filename(), "base_sys_tests");
  EXPECT_EQ(std::string(dir), fs::path(exe).parent_path().string() + "/");
  char lib[1024];
  EXPECT_EQ(SYS_LIB_GetModuleOfAddress((void*)&SYS_GetModuleDir), nullptr); // linked statically
  EXPECT_EQ(SYS_LIB_GetFileName(NULL, lib, sizeof(lib)), 0);
  EXPECT_STREQ(lib, exe);
}

TEST(SysWorkDir, IsTheExecutablesFolderWhenWritableAndLeavesNothingThere) {
  char dir[1024], work[1024];
  SYS_GetModuleDir(dir, sizeof(dir));
  size_t before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  EXPECT_EQ(SYS_GetWorkDir(work, sizeof(work)), 0);
  EXPECT_STREQ(work, dir);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), (long)before);
  char small[4];
  EXPECT_EQ(SYS_GetWorkDir(small, sizeof(small)), -1);
}

// The children of this process that have not been reaped yet, zombies
// included, each as "pid (name) state": what a failed case shows.
static std::string Children() {
  std::string list;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string stat = TempDir::Read(e.path() / "stat");
    size_t close = stat.rfind(')');
    size_t space = close == std::string::npos ? close : stat.find(' ', close + 2);
    if (space != std::string::npos && atoi(stat.c_str() + space + 1) == (int)getpid()) {
      list += stat.substr(0, close + 3) + "; ";
    }
  }
  return list;
}

// Whether the process pid has been reaped: it is no child of this process any
// more (a zombie still is one). Asked of that one process only, so any other
// child the process may have does not count.
static bool IsReaped(pid_t pid) {
  siginfo_t Info;
  return waitid(P_PID, (id_t)pid, &Info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

TEST(SysShellOpen, StartsTheOpenerWithOneArgumentAndDoesNotWaitForIt) {
  TempDir dir;
  const std::string opener = dir / "open.sh";
  // Stands for a browser run in the foreground: it ends only once the
  // caller, which got control back, lets it.
  TempDir::Write(opener, "#!/bin/sh\necho $$ > \"$0.pid.new\" && mv \"$0.pid.new\" \"$0.pid\"\n"
                         "printf '%s' \"$1\" > \"$0.arg\"\n"
                         "i=0; while [ ! -e \"$0.release\" ] && [ $i -lt 600 ]; do "
                         "sleep 0.05; i=$((i+1)); done\n"
                         "[ -e \"$0.release\" ] && echo released > \"$0.end\" || "
                         "echo held > \"$0.end\"\n");
  chmod(opener.c_str(), 0755);
  setenv("KELVANE_SHELL_OPEN", opener.c_str(), 1);
  ASSERT_EQ(SYS_ShellOpen("http://127.0.0.1:19680/a b"), 0) << "error " << SYS_GetLastError();
  // 60 s: hang guards only.
  auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(opener + ".pid") && std::chrono::steady_clock::now() < guard) {
    usleep(10000);
  }
  const pid_t pid = (pid_t)atoi(TempDir::Read(opener + ".pid").c_str());
  ASSERT_GT(pid, 0) << "the opener did not start";
  EXPECT_FALSE(fs::exists(opener + ".end")) << "the opener was waited for";
  TempDir::Write(opener + ".release", "");
  guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((!fs::exists(opener + ".end") || !IsReaped(pid)) &&
         std::chrono::steady_clock::now() < guard) {
    usleep(10000);
  }
  EXPECT_EQ(TempDir::Read(opener + ".end"), "released\n");
  EXPECT_EQ(TempDir::Read(opener + ".arg"), "http://127.0.0.1:19680/a b");
  EXPECT_TRUE(IsReaped(pid)) << "the opener " << pid << " was not reaped; children: " << Children();

  // Its exit status is not looked at; an opener that cannot start is a failure.
  setenv("KELVANE_SHELL_OPEN", "false", 1);
  EXPECT_EQ(SYS_ShellOpen("x"), 0);
  setenv("KELVANE_SHELL_OPEN", "/nonexistent/opener", 1);
  EXPECT_EQ(SYS_ShellOpen("x"), -1);
  EXPECT_EQ(SYS_ShellOpen(""), -1);
  unsetenv("KELVANE_SHELL_OPEN");
}

// The end of an opener, as the reaping thread tells it.
struct OpenerEnd {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> statuses;
  static void Tell(void* context, int status) {
    auto* self = static_cast<OpenerEnd*>(context);
    std::lock_guard<std::mutex> g(self->m);
    self->statuses.push_back(status);
    self->cv.notify_all();
  }
};

TEST(SysShellOpen, TellsHowTheOpenerEnded) {
  TempDir dir;
  // Outlives every reaper the test starts.
  static OpenerEnd end;
  const struct {
    const char* what;
    const char* script;
    int status;
  } cases[] = {
      {"handed over", "exit 0", 0},
      {"no browser (xdg-open's status)", "exit 3", 3},
      {"ended by a signal", "kill -9 $$", -9},
  };
  for (const auto& c : cases) {
    const std::string opener = dir / "open.sh";
    TempDir::Write(opener, std::string("#!/bin/sh\n") + c.script + "\n");
    chmod(opener.c_str(), 0755);
    setenv("KELVANE_SHELL_OPEN", opener.c_str(), 1);
    {
      std::lock_guard<std::mutex> g(end.m);
      end.statuses.clear();
    }
    ASSERT_EQ(SYS_ShellOpenEx("x", OpenerEnd::Tell, &end), 0) << c.what;
    std::unique_lock<std::mutex> g(end.m);
    // 60 s: a hang guard only.
    EXPECT_TRUE(end.cv.wait_for(g, std::chrono::seconds(60), [] { return !end.statuses.empty(); }))
        << c.what;
    EXPECT_EQ(end.statuses, std::vector<int>{c.status}) << c.what;
  }
  unsetenv("KELVANE_SHELL_OPEN");
}

// A file a user names for reading is opened only when it is a regular file:
// a named pipe without a writer, a directory and a device are refused at
// once with their kind named, and the control reads.
TEST(SysFileOpenToRead, RefusesWhatIsNoRegularFileByItsKind) {
  TempDir Dir;
  for (const auto& k : reader_kinds::Make(Dir.path() + "/kinds", "plain.txt", "abc")) {
    SCOPED_TRACE(k.name);
    SYS_FILE_HANDLE h = SYS_FILE_INVALID_HANDLE;
    U32 Error = 0;
    reader_kinds::RunBounded(Dir.path() + "/kinds/fifo", [&] {
      h = SYS_FILE_OpenToRead(k.path.c_str(), SYS_FILE_READ | SYS_FILE_SHARE_READ, 2, 1);
      Error = SYS_GetLastError();
    });
    if (k.told == nullptr) {
      ASSERT_NE(h, SYS_FILE_INVALID_HANDLE);
      char ac[8] = "";
      // Read as any file is: blocking, whole.
      EXPECT_EQ(SYS_FILE_Read(h, ac, 3), 3);
      EXPECT_STREQ(ac, "abc");
      SYS_FILE_Close(h);
      continue;
    }
    EXPECT_EQ(h, SYS_FILE_INVALID_HANDLE);
    EXPECT_EQ(Error, SYS_ERROR_NOT_A_FILE);
    const char* sReason = SYS_FILE_GetReadReason(k.path.c_str(), Error);
    ASSERT_NE(sReason, nullptr);
    EXPECT_EQ(std::string(sReason), std::string("Not a regular file but ") + k.told);
  }
  // Other failures keep their own error and are no kind.
  const std::string Missing = Dir.path() + "/none";
  EXPECT_EQ(SYS_FILE_OpenToRead(Missing.c_str(), SYS_FILE_READ, 0, 0), SYS_FILE_INVALID_HANDLE);
  EXPECT_EQ(SYS_GetLastError(), SYS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SYS_FILE_GetReadReason(Missing.c_str(), SYS_ERROR_FILE_NOT_FOUND), nullptr);
}

// Why a file a user named could not be opened, for every failure: the kind
// of what is no regular file, and the reason of each other failure, a name
// that is there but leads nowhere and a file this user may not read
// included (the user here is never root, who reads every file).
TEST_F(SysFile, EveryFailedOpenHasItsReason) {
  fs::create_directories(File("folder"));
  std::ofstream(File("locked.txt")) << "x";
  std::ofstream(File("plain.txt")) << "x";
  chmod(File("locked.txt").c_str(), 0);
  fs::create_symlink(File("gone.txt"), File("dangling.txt"));
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {File("none.txt"), "File not found"},
      {File("dangling.txt"), "Link to a missing file"},
      {File("none/x.txt"), "Path not found"},
      {File("plain.txt") + "/x.txt", "Path not found"},
      {File("locked.txt"), "Access is denied"},
      {File("folder"), "Not a regular file but a directory"},
      {File(std::string(300, 'n').c_str()), "File name too long"},
  };
  as_nobody::GiveTree(dir_.path());
  std::string answer;
  AS_NOBODY_RUN(&answer, [&] {
    std::string s;
    for (const auto& c : cases) {
      SYS_FILE_HANDLE h = SYS_FILE_OpenToRead(c.path.c_str(), SYS_FILE_READ, 0, 0);
      if (h != SYS_FILE_INVALID_HANDLE) {
        SYS_FILE_Close(h);
        s += "opened\n";
        continue;
      }
      s += std::string(SYS_FILE_GetOpenReason(c.path.c_str(), SYS_GetLastError())) + "\n";
    }
    return s;
  });
  std::string expected;
  for (const auto& c : cases) {
    expected += std::string(c.reason) + "\n";
  }
  EXPECT_EQ(answer, expected);
}

} // namespace
