// A replacement in progress when the process is ended by a signal, or
// stopped by its file-size limit: no new file outlives the process, and the
// limit is a failed write, not the end of the process. Every case runs in a
// forked child; this process never replaces a file itself, so each child
// meets the signals as a program that has not replaced anything yet does.
#include "sys/sys.h"
#include "temp_dir.h"
#include "tree_snapshot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using tree_snapshot::Tree;

// A child that reports on Report and waits on Go: each byte it reads from Go
// is one step of the parent's. Its exit status is what the parent checks.
struct Child {
  pid_t Pid = -1;
  int Report = -1; // the parent reads here
  int Go = -1;     // the parent writes here

  void Start(const std::function<void(int Report, int Go)>& Body) {
    int ReportFds[2], GoFds[2];
    ASSERT_EQ(pipe(ReportFds), 0);
    ASSERT_EQ(pipe(GoFds), 0);
    Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      close(ReportFds[0]);
      close(GoFds[1]);
      Body(ReportFds[1], GoFds[0]);
      _exit(0);
    }
    close(ReportFds[1]);
    close(GoFds[0]);
    Report = ReportFds[0];
    Go = GoFds[1];
  }
  // The child's next report, "" once it closed its end.
  std::string Next() {
    std::string s;
    char c;
    while (read(Report, &c, 1) == 1 && c != '\n') {
      s += c;
    }
    return s;
  }
  int Wait() {
    int Status = 0;
    close(Go);
    close(Report);
    waitpid(Pid, &Status, 0);
    return Status;
  }
};

void Say(int Fd, const std::string& s) {
  std::string Line = s + "\n";
  ssize_t n = write(Fd, Line.data(), Line.size());
  (void)n;
}

// Waits for the parent's next step (or for good, when it never comes).
void Await(int Go) {
  char c;
  ssize_t n = read(Go, &c, 1);
  (void)n;
}

// Begins replacing Path and writes a good part of the new contents to the
// disk: a new file beside the target that holds data.
SYS_FILE_REPLACE BeginWithData(const std::string& Path) {
  SYS_FILE_REPLACE p = SYS_FILE_ReplaceBegin(Path.c_str());
  std::string Block(256 * 1024, 'n');
  if (p != NULL) {
    SYS_FILE_ReplaceWrite(p, Block.data(), (U32)Block.size());
    SYS_FILE_ReplaceFlush(p);
  }
  return p;
}

// How the process stands towards the signal before it replaces anything.
enum Stance { kDefault, kDecliningCtrlHandler, kCtrlHandlerRemoved };

int Decline(U32) {
  return 0;
}

TEST(SysFileReplaceSignals, EndingSignalsLeaveNoNewFileBehind) {
  struct Case {
    const char* Name;
    int Sig;
    Stance How;
    bool OnWorker; // the replacement runs on a thread of its own
  } Cases[] = {
      {"SIGINT", SIGINT, kDefault, false},
      {"SIGTERM", SIGTERM, kDefault, false},
      {"SIGHUP", SIGHUP, kDefault, false},
      {"SIGTERM, replacing on a worker", SIGTERM, kDefault, true},
      {"SIGINT, a control handler that declines", SIGINT, kDecliningCtrlHandler, false},
      {"SIGTERM, the control handler removed again", SIGTERM, kCtrlHandlerRemoved, false},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TempDir Dir;
    TempDir::Write(Dir / "a", "old a");
    TempDir::Write(Dir / "b", "old b");
    Tree Before = tree_snapshot::Take(Dir.path());
    Child Kid;
    Kid.Start([&](int Report, int Go) {
      if (c.How != kDefault) {
        SYS_SetConsoleCtrlHandler(Decline);
      }
      if (c.How == kCtrlHandlerRemoved) {
        SYS_SetConsoleCtrlHandler(NULL);
      }
      auto Work = [&] {
        // Two at once, a new file for each.
        SYS_FILE_REPLACE pA = BeginWithData(Dir / "a");
        SYS_FILE_REPLACE pB = BeginWithData(Dir / "b");
        Say(Report, pA && pB ? "writing" : "begin failed");
        Await(Go);
      };
      if (c.OnWorker) {
        std::thread(Work).join();
      } else {
        Work();
      }
    });
    ASSERT_EQ(Kid.Next(), "writing");
    EXPECT_EQ(tree_snapshot::Take(Dir.path()).size(), 4u) << "the new files are there";
    kill(Kid.Pid, c.Sig);
    int Status = Kid.Wait();
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == c.Sig) << std::hex << Status;
    Tree After = tree_snapshot::Take(Dir.path());
    EXPECT_EQ(After, Before) << tree_snapshot::Diff(Before, After);
  }
}

// A signal the program ignores stays ignored, and one it handles itself
// stays its own: the replacement goes on and is committed.
TEST(SysFileReplaceSignals, SignalsTheProgramTookOnAreLeftToIt) {
  struct Case {
    const char* Name;
    int Sig;
    bool Handled; // by a control handler that takes it, else ignored
  } Cases[] = {
      {"SIGHUP ignored", SIGHUP, false},
      {"SIGINT ignored", SIGINT, false},
      {"SIGTERM handled", SIGTERM, true},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TempDir Dir;
    TempDir::Write(Dir / "a", "old");
    Child Kid;
    Kid.Start([&](int Report, int Go) {
      static volatile sig_atomic_t _Events;
      if (c.Handled) {
        SYS_SetConsoleCtrlHandler([](U32) {
          _Events = _Events + 1;
          return 1;
        });
      } else {
        signal(c.Sig, SIG_IGN);
      }
      SYS_FILE_REPLACE p = BeginWithData(Dir / "a");
      Say(Report, p ? "writing" : "begin failed");
      Await(Go); // the signal has been sent
      // Raised at this thread too: it has been dealt with once raise returns.
      raise(c.Sig);
      Say(Report, (SYS_FILE_ReplaceCommit(p) == 0 ? "committed" : "commit failed") +
                      std::string(c.Handled && _Events == 0 ? ", no event" : ""));
    });
    ASSERT_EQ(Kid.Next(), "writing");
    kill(Kid.Pid, c.Sig);
    ASSERT_EQ(write(Kid.Go, "g", 1), 1);
    EXPECT_EQ(Kid.Next(), "committed");
    int Status = Kid.Wait();
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << std::hex << Status;
    Tree After = tree_snapshot::Take(Dir.path());
    EXPECT_EQ(After.size(), 1u);
    EXPECT_EQ(After["a"].Contents, std::string(256 * 1024, 'n'));
  }
}

// Past the process's file-size limit a write fails and says so; the process
// goes on, the old file is kept, and nothing is left beside it, also where
// the replacement is not the process's first.
TEST(SysFileReplaceSignals, FileSizeLimitIsAFailedWriteNotTheEnd) {
  for (int First : {1, 0}) {
    SCOPED_TRACE(First ? "first replacement" : "after another");
    TempDir Dir;
    TempDir::Write(Dir / "a", "old");
    TempDir::Write(Dir / "b", "old");
    Tree Before = tree_snapshot::Take(Dir.path());
    Child Kid;
    Kid.Start([&](int Report, int) {
      if (!First) {
        SYS_FILE_ReplaceContents((Dir / "b").c_str(), "old", 3);
      }
      struct rlimit Small = {64 * 1024, 64 * 1024};
      setrlimit(RLIMIT_FSIZE, &Small);
      std::string Big(1024 * 1024, 'x');
      int r = SYS_FILE_ReplaceContents((Dir / "a").c_str(), Big.data(), (U32)Big.size());
      const char* sReason = SYS_FILE_GetWriteReason((Dir / "a").c_str(), SYS_GetLastError());
      Say(Report, std::to_string(r) + " " + (sReason ? sReason : "-"));
    });
    EXPECT_EQ(Kid.Next(), "-1 File too large");
    int Status = Kid.Wait();
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << std::hex << Status;
    Tree After = tree_snapshot::Take(Dir.path());
    EXPECT_EQ(After, Before) << tree_snapshot::Diff(Before, After);
  }
}

// A library that replaced a file while a host had it loaded leaves no signal
// leading into it once the host lets it go: the signals end the host as
// they would have before, instead of jumping into code that is gone.
TEST(SysFileReplaceSignals, UnloadedLibraryLeavesTheSignalsAsTheyWere) {
  for (int Sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    SCOPED_TRACE(Sig);
    TempDir Dir;
    Child Kid;
    Kid.Start([&](int Report, int) {
      void* pLib = dlopen(REPLACE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
      auto pfReplace = pLib ? (int (*)(const char*))dlsym(pLib, "PluginReplace") : nullptr;
      if (pfReplace == nullptr || pfReplace((Dir / "f").c_str()) != 0) {
        Say(Report, "not loaded");
        return;
      }
      dlclose(pLib);
      struct rlimit NoCore = {0, 0}; // the file-size limit's signal would leave one
      setrlimit(RLIMIT_CORE, &NoCore);
      struct sigaction Now;
      sigaction(Sig, NULL, &Now);
      Say(Report, Now.sa_handler == SIG_DFL ? "default" : "handled");
      raise(Sig);
    });
    EXPECT_EQ(Kid.Next(), "default");
    int Status = Kid.Wait();
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Sig) << std::hex << Status;
    EXPECT_EQ(TempDir::Read(Dir / "f"), "plugin\n");
  }
}

} // namespace
