// A replacement in progress when the process is ended by a signal, or
// stopped by its file-size limit: no new file outlives a program that took
// its signals, a write over a file is finished before the signal ends it,
// and the limit is a failed write, not the end of the process. A library
// inside a host takes no signal at all. Every case runs in a forked child;
// this process never takes a signal itself, so each child starts as a
// program's main does.
#include "sys/sys.h"
#include "sys/sys_int.h"
#include "report_child.h"
#include "temp_dir.h"
#include "tree_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// How long a child may take for what it should do at once: far more than it
// needs, so only a wait that never ends runs past it.
const int kBoundSeconds = 20;

using tree_snapshot::Tree;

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

// Every signal that ends a program by its default, sent from outside or
// raised by the program's own fault.
struct Ending {
  const char* Name;
  int Sig;
};
const Ending kSentSignals[] = {
    {"SIGHUP", SIGHUP},       {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT},
    {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},     {"SIGPIPE", SIGPIPE},
    {"SIGALRM", SIGALRM},     {"SIGTERM", SIGTERM},     {"SIGSTKFLT", SIGSTKFLT},
    {"SIGXCPU", SIGXCPU},     {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
    {"SIGIO", SIGIO},         {"SIGPWR", SIGPWR},       {"SIGRTMIN", 0},
    {"SIGRTMAX", -1},
};
const Ending kFaultSignals[] = {
    {"SIGABRT", SIGABRT}, {"SIGSEGV", SIGSEGV}, {"SIGBUS", SIGBUS}, {"SIGFPE", SIGFPE},
    {"SIGILL", SIGILL},   {"SIGTRAP", SIGTRAP}, {"SIGSYS", SIGSYS},
};

int SignalOf(const Ending& e) {
  return e.Sig == 0 ? SIGRTMIN : e.Sig == -1 ? SIGRTMAX : e.Sig;
}

// A program's start in a child: its signals taken, and no core file left
// by those that would leave one.
void StartProgram() {
  prctl(PR_SET_DUMPABLE, 0);
  SYS_TakeTerminationSignals();
}

// A write over the target itself needs a folder that takes no new file from
// the user replacing it: where the tests run as root, the folder and its
// file go to an unprivileged user, whom the child becomes (BecomeTheOwner,
// after the program's start). False where the folder cannot be given away.
bool MakeFolderTakeNoNewFile(const std::string& Top, const std::string& Dir) {
  chmod(Top.c_str(), 0755);
  if (geteuid() == 0 && (chown(Dir.c_str(), 65534, 65534) != 0 ||
                         chown((Dir + "/a").c_str(), 65534, 65534) != 0)) {
    return false;
  }
  chmod(Dir.c_str(), 0555);
  return true;
}

bool BecomeTheOwner() {
  return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0);
}

// The child's first report, where it may have told that it could not
// become the folder's owner: true then, and the child is waited for.
bool CouldNotBecomeTheOwner(Child& Kid, std::string* pStep) {
  *pStep = Kid.Next();
  if (*pStep != "cannot drop") {
    return false;
  }
  Kid.Wait();
  return true;
}

TEST(SysFileReplaceSignals, EndingSignalsLeaveNoNewFileBehind) {
  struct Case {
    std::string Name;
    int Sig;
    Stance How;
    bool OnWorker; // the replacement runs on a thread of its own
  };
  std::vector<Case> Cases;
  for (const Ending& e : kSentSignals) {
    Cases.push_back({e.Name, SignalOf(e), kDefault, false});
  }
  for (const Ending& e : kFaultSignals) {
    // A sanitizer's own handler for a crash's signal stays the program's,
    // as any handler there before the start does.
    struct sigaction Now;
    if (sigaction(e.Sig, NULL, &Now) == 0 && !(Now.sa_flags & SA_SIGINFO) &&
        Now.sa_handler == SIG_DFL) {
      Cases.push_back({e.Name, e.Sig, kDefault, false});
    }
  }
  Cases.push_back({"SIGTERM, replacing on a worker", SIGTERM, kDefault, true});
  Cases.push_back({"SIGQUIT, replacing on a worker", SIGQUIT, kDefault, true});
  Cases.push_back({"SIGINT, a control handler that declines", SIGINT, kDecliningCtrlHandler, false});
  Cases.push_back({"SIGTERM, the control handler removed again", SIGTERM, kCtrlHandlerRemoved, false});
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TempDir Dir;
    TempDir::Write(Dir / "a", "old a");
    TempDir::Write(Dir / "b", "old b");
    Tree Before = tree_snapshot::Take(Dir.path());
    Child Kid;
    Kid.Start([&](int Report, int Go) {
      StartProgram();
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

// The new contents are written over the target itself (its folder takes no
// new file): a signal sent meanwhile, to the writing thread or to another
// one, ends the program only once the target holds all of them.
TEST(SysFileReplaceSignals, WriteOverIsFinishedBeforeTheSignalEndsTheProgram) {
  const std::string New(1024 * 1024, 'n'); // many blocks: the signal comes between them
  for (bool OnWorker : {false, true}) {
    for (const Ending& e : kSentSignals) {
      const int Sig = SignalOf(e);
      SCOPED_TRACE(std::string(e.Name) + (OnWorker ? ", writing on a worker" : ""));
      TempDir Top;
      const std::string Dir = Top / "d";
      mkdir(Dir.c_str(), 0755);
      TempDir::Write(Dir + "/a", std::string(3 * 1024 * 1024, 'o')); // longer than the new
      if (!MakeFolderTakeNoNewFile(Top.path(), Dir)) {
        GTEST_SKIP() << "cannot give the folder to an unprivileged user";
      }
      Child Kid;
      Kid.Start([&](int Report, int Go) {
        // Dropped only after the start, as a program whose main runs first.
        StartProgram();
        if (!BecomeTheOwner()) {
          Say(Report, "cannot drop");
          return;
        }
        static int _Report, _Go, _Sig;
        static bool _OnWorker;
        _Report = Report;
        _Go = Go;
        _Sig = Sig;
        _OnWorker = OnWorker;
        _SYS_pfReplaceStep = [](const char* sStep) {
          if (strcmp(sStep, "writing over") == 0) {
            Say(_Report, sStep);
            Await(_Go); // the signal has been sent
            // On a worker, until the main thread's handler has left the
            // signal to it: one the main thread has taken off the pending
            // ones but not yet handled when the worker lets go would end
            // the program only after the worker went on.
            while (_OnWorker && !(_SYS_DeferredSignals() & (1ull << (_Sig - 1)))) {
              sched_yield();
            }
          }
        };
        auto Work = [&] {
          int r = SYS_FILE_ReplaceContents((Dir + "/a").c_str(), New.data(), (U32)New.size());
          // Not reached: the signal, sent again once the write is done,
          // ends the program inside the commit.
          Say(Report, r == 0 ? "committed" : "commit failed");
        };
        if (OnWorker) {
          std::thread(Work).join();
        } else {
          Work();
        }
      });
      std::string Step;
      if (CouldNotBecomeTheOwner(Kid, &Step)) {
        GTEST_SKIP() << "cannot run as a user without root's rights";
      }
      ASSERT_EQ(Step, "writing over");
      kill(Kid.Pid, Sig);
      ASSERT_EQ(write(Kid.Go, "g", 1), 1);
      EXPECT_EQ(Kid.Next(), "");
      int Status = Kid.Wait();
      EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Sig) << std::hex << Status;
      chmod(Dir.c_str(), 0755);
      Tree After = tree_snapshot::Take(Dir);
      EXPECT_EQ(After.size(), 1u);
      EXPECT_TRUE(After["a"].Contents == New) << "the target is left half written";
    }
  }
}

// Signals that reach the main thread while a worker makes a new file, before
// it is among the pending ones, wait until it is, and are then handled as
// they came: the file is removed all the same; by the main thread where the
// worker leaves them to it (its own mask holds them off for good); one after
// the other in the order they came, a first one handled by the control
// handler before a second ends the program.
TEST(SysFileReplaceSignals, SignalsWhileTheNewFileIsMadeAreHandledInTheirOrder) {
  struct Case {
    const char* Name;
    std::vector<int> Sent; // in this order, each held off before the next
    bool WorkerBlocks;     // the worker leaves these signals to the main thread
    bool Handled;          // a control handler takes the console events
    int EndsBy;
    // The main thread leaves them to a thread of its own, which ends before
    // the worker lets go.
    bool TakerLeaves = false;
  } Cases[] = {
      {"SIGTERM", {SIGTERM}, false, false, SIGTERM},
      {"SIGINT", {SIGINT}, false, false, SIGINT},
      {"SIGQUIT", {SIGQUIT}, false, false, SIGQUIT},
      {"SIGUSR1", {SIGUSR1}, false, false, SIGUSR1},
      {"SIGTERM left to the main thread", {SIGTERM}, true, false, SIGTERM},
      {"SIGTERM, then SIGINT, left to the main thread", {SIGTERM, SIGINT}, true, false, SIGTERM},
      {"SIGTERM, then SIGINT, on the worker", {SIGTERM, SIGINT}, false, false, SIGTERM},
      {"SIGTERM handled, then SIGQUIT, left to the main thread",
       {SIGTERM, SIGQUIT},
       true,
       true,
       SIGQUIT},
      {"SIGTERM taken by a thread that ended since", {SIGTERM}, false, false, SIGTERM, true},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TempDir Dir;
    TempDir::Write(Dir / "a", "old a");
    Tree Before = tree_snapshot::Take(Dir.path());
    Child Kid;
    Kid.Start([&](int Report, int Go) {
      StartProgram();
      static int _Report, _Go;
      static const Case* _pCase;
      static std::atomic<int> _TakerEnded;
      _Report = Report;
      _Go = Go;
      _pCase = &c;
      _TakerEnded = 0;
      if (c.Handled) {
        SYS_SetConsoleCtrlHandler([](U32) {
          ssize_t n = write(_Report, "event\n", 6);
          (void)n;
          return 1;
        });
      }
      _SYS_pfReplaceStep = [](const char* sStep) {
        if (strcmp(sStep, "created") != 0) {
          return;
        }
        Say(_Report, sStep);
        for (int Sig : _pCase->Sent) {
          Await(_Go); // the signal has been sent
          // Until the main thread's handler has run and left the signal to
          // this one (a signal taken off the pending ones is not yet
          // handled). Handled at once, as without the hold, it ends the
          // program here.
          while (!(_SYS_DeferredSignals() & (1ull << (Sig - 1)))) {
            sched_yield();
          }
          Say(_Report, "held");
        }
        while (_pCase->TakerLeaves && !_TakerEnded.load()) {
          sched_yield();
        }
      };
      std::thread Taker;
      if (c.TakerLeaves) {
        Taker = std::thread([&] {
          for (int Sig : c.Sent) {
            while (!(_SYS_DeferredSignals() & (1ull << (Sig - 1)))) {
              sched_yield();
            }
          }
        });
        sigset_t Left;
        sigemptyset(&Left);
        for (int Sig : c.Sent) {
          sigaddset(&Left, Sig);
        }
        pthread_sigmask(SIG_BLOCK, &Left, nullptr);
      }
      // The main thread only waits: the signals are handled there (or on
      // the thread it leaves them to).
      std::thread Worker([&] {
        if (c.WorkerBlocks) {
          sigset_t Left;
          sigemptyset(&Left);
          for (int Sig : c.Sent) {
            sigaddset(&Left, Sig);
          }
          pthread_sigmask(SIG_BLOCK, &Left, nullptr);
        }
        SYS_FILE_REPLACE p = SYS_FILE_ReplaceBegin((Dir / "a").c_str());
        Say(Report, p ? "begun" : "begin failed");
      });
      if (c.TakerLeaves) {
        Taker.join();
        _TakerEnded = 1;
      }
      Worker.join();
      Say(Report, "main goes on");
    });
    ASSERT_EQ(Kid.Next(), "created");
    for (int Sig : c.Sent) {
      kill(Kid.Pid, Sig);
      ASSERT_EQ(write(Kid.Go, "g", 1), 1);
      ASSERT_EQ(Kid.Next(), "held");
    }
    if (c.Handled) {
      EXPECT_EQ(Kid.Next(), "event"); // before the second ends the program
    }
    EXPECT_EQ(Kid.Next(), "");
    int Status = Kid.Wait();
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == c.EndsBy) << std::hex << Status;
    Tree After = tree_snapshot::Take(Dir.path());
    EXPECT_EQ(After, Before) << tree_snapshot::Diff(Before, After);
  }
}

// Waits until Done() holds, at most Seconds; whether it did.
bool AwaitState(const std::function<bool()>& Done, int Seconds = kBoundSeconds) {
  struct timespec Start, Now;
  clock_gettime(CLOCK_MONOTONIC, &Start);
  for (;;) {
    if (Done()) {
      return true;
    }
    clock_gettime(CLOCK_MONOTONIC, &Now);
    if (Now.tv_sec - Start.tv_sec > Seconds) {
      return false;
    }
    struct timespec Pause = {0, 1000 * 1000};
    nanosleep(&Pause, nullptr);
  }
}

bool IsDeferred(int Sig) {
  return (_SYS_DeferredSignals() & (1ull << (Sig - 1))) != 0;
}

// 1 when Sig is in the thread's mask of that field ("SigBlk": blocked,
// "SigPnd": waiting at it), as its status under /proc tells.
bool ThreadHas(pid_t Tid, const char* sField, int Sig) {
  std::string Path = "/proc/self/task/" + std::to_string(Tid) + "/status";
  FILE* f = fopen(Path.c_str(), "r");
  if (f == nullptr) {
    return false;
  }
  char Line[256];
  unsigned long long Mask = 0;
  while (fgets(Line, sizeof(Line), f)) {
    if (strncmp(Line, sField, strlen(sField)) == 0 && Line[strlen(sField)] == ':') {
      Mask = strtoull(Line + strlen(sField) + 1, nullptr, 16);
      break;
    }
  }
  fclose(f);
  return (Mask >> (Sig - 1)) & 1;
}

void BlockInThisThread(int Sig, bool Block = true) {
  sigset_t One;
  sigemptyset(&One);
  sigaddset(&One, Sig);
  pthread_sigmask(Block ? SIG_BLOCK : SIG_UNBLOCK, &One, nullptr);
}

// How the program takes the console events.
enum Taking { kEnds, kDeclines, kHandles };

void TakeConsoleEvents(Taking How, int Report) {
  static int _Report;
  _Report = Report;
  if (How == kDeclines) {
    SYS_SetConsoleCtrlHandler(Decline);
  } else if (How == kHandles) {
    SYS_SetConsoleCtrlHandler([](U32 Event) {
      char ac[32];
      int n = snprintf(ac, sizeof(ac), "event %u\n", (unsigned)Event);
      ssize_t w = write(_Report, ac, (size_t)n);
      (void)w;
      return 1;
    });
  }
}

// The thread whose handler took a signal during a hold cannot take it at
// the release: it holds it off since, or it ended and its id went to a new
// thread that holds it off. The release goes on within its bound, and the
// signal goes to the process, where another thread acts on it: the program
// ends by it, or its control handler handles it and the write is done; the
// file is old or new byte for byte.
TEST(SysFileReplaceSignals, ASignalItsTakerCannotTakeAtTheReleaseGoesToTheProcess) {
  struct Case {
    const char* Name;
    bool WriteOver;    // the hold of a write over the file, else of a new file's making
    bool WriterBlocks; // the writing thread leaves the signal to others
    Taking How;
  } Cases[] = {
      {"new file, ends the program", false, false, kEnds},
      {"new file, writer leaves it to others", false, true, kEnds},
      {"new file, a control handler that declines", false, false, kDeclines},
      {"new file, a control handler that handles it", false, true, kHandles},
      {"write over, ends the program", true, false, kEnds},
      {"write over, a control handler that handles it", true, false, kHandles},
  };
  const std::string New(8 * 1024 * 1024, 'n');
  const std::string Old(3 * 1024 * 1024, 'o');
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TempDir Top;
    const std::string Dir = Top / "d";
    mkdir(Dir.c_str(), 0755);
    TempDir::Write(Dir + "/a", Old);
    if (c.WriteOver && !MakeFolderTakeNoNewFile(Top.path(), Dir)) {
      GTEST_SKIP() << "cannot give the folder to an unprivileged user";
    }
    Child Kid;
    Kid.Start([&](int Report, int Go) {
      StartProgram();
      if (c.WriteOver && !BecomeTheOwner()) {
        Say(Report, "cannot drop");
        return;
      }
      static int _Report;
      static std::atomic<pid_t> _TakerTid;
      static std::atomic<int> _TakerBlocks, _Done;
      static bool _WriteOver;
      _Report = Report;
      _WriteOver = c.WriteOver;
      TakeConsoleEvents(c.How, Report);
      BlockInThisThread(SIGTERM); // the main thread leaves it to the others
      _SYS_pfReplaceStep = [](const char* sStep) {
        if (strcmp(sStep, _WriteOver ? "writing over" : "created") != 0) {
          return;
        }
        Say(_Report, "holding " + std::to_string(_TakerTid.load()));
        // The taker took it and holds it off since.
        bool Held = AwaitState([] { return IsDeferred(SIGTERM) && _TakerBlocks.load(); });
        Say(_Report, Held ? "held" : "not held");
      };
      std::thread Taker([&] {
        BlockInThisThread(SIGTERM, false); // not as the main thread
        _TakerTid = gettid();
        AwaitState([] { return IsDeferred(SIGTERM); });
        BlockInThisThread(SIGTERM);
        _TakerBlocks = 1;
        // Longer than the parent waits: a release that waits for this
        // thread is seen waiting.
        AwaitState([] { return _Done.load() != 0; }, 3 * kBoundSeconds);
      });
      AwaitState([] { return _TakerTid.load() != 0; });
      std::thread Writer([&] {
        BlockInThisThread(SIGTERM, c.WriterBlocks);
        int r = SYS_FILE_ReplaceContents((Dir + "/a").c_str(), New.data(), (U32)New.size());
        Say(Report, r == 0 ? "committed" : "commit failed");
      });
      Writer.join();
      _Done = 1;
      Taker.join();
    });
    std::string Step = Kid.NextWithin(kBoundSeconds);
    if (Step == "cannot drop") {
      Kid.Wait();
      GTEST_SKIP() << "cannot run as a user without root's rights";
    }
    ASSERT_EQ(Step.rfind("holding ", 0), 0u) << Step;
    pid_t TakerTid = (pid_t)atoi(Step.c_str() + 8);
    ASSERT_EQ(syscall(SYS_tgkill, Kid.Pid, TakerTid, SIGTERM), 0);
    EXPECT_EQ(Kid.NextWithin(kBoundSeconds), "held");
    bool Handled = c.How == kHandles;
    if (Handled) {
      EXPECT_EQ(Kid.NextWithin(kBoundSeconds), "event " + std::to_string(SYS_CTRL_SHUTDOWN_EVENT));
      EXPECT_EQ(Kid.NextWithin(kBoundSeconds), "committed");
    }
    EXPECT_EQ(Kid.NextWithin(kBoundSeconds), "");
    int Status = Kid.Wait();
    if (Handled) {
      EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << std::hex << Status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGTERM) << std::hex << Status;
    }
    chmod(Dir.c_str(), 0755);
    Tree After = tree_snapshot::Take(Dir);
    EXPECT_EQ(After.size(), 1u) << "a new file is left";
    bool IsNew = Handled || c.WriteOver; // a write over is finished first
    EXPECT_TRUE(After["a"].Contents == (IsNew ? New : Old)) << "the file is neither old nor new";
  }
}

// The same where the taker ended before the release and a new thread was
// given its id and holds the signal off: in a PID namespace of its own,
// where the next id is chosen, the program (not the namespace's first
// process, which takes no signal it has no handler for) ends by the signal.
TEST(SysFileReplaceSignals, ASignalWhoseTakersIdWentToAnotherThreadGoesToTheProcess) {
  TempDir Dir;
  TempDir::Write(Dir / "a", "old a");
  Tree Before = tree_snapshot::Take(Dir.path());
  Child Kid;
  Kid.Start([&](int Report, int) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
      Say(Report, "no namespace");
      return;
    }
    pid_t First = fork();
    if (First != 0) {
      int Status = 0;
      waitpid(First, &Status, 0);
      _exit(0);
    }
    // The namespace's first process, with a /proc of its own.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      Say(Report, "no namespace");
      _exit(0);
    }
    pid_t Program = fork();
    if (Program != 0) {
      int Status = 0;
      waitpid(Program, &Status, 0);
      Say(Report, WIFSIGNALED(Status) ? "ended by " + std::to_string(WTERMSIG(Status))
                                      : "exited " + std::to_string(WEXITSTATUS(Status)));
      _exit(0);
    }
    StartProgram();
    static int _Report;
    static std::atomic<pid_t> _TakerTid, _NewTid;
    static std::atomic<int> _Done;
    _Report = Report;
    BlockInThisThread(SIGTERM);
    _SYS_pfReplaceStep = [](const char* sStep) {
      if (strcmp(sStep, "created") != 0) {
        return;
      }
      std::thread([] {
        BlockInThisThread(SIGTERM, false); // not as the main thread
        _TakerTid = gettid();
        raise(SIGTERM); // deferred: taken here while the writer holds
      }).join();
      // A new thread with the ended taker's id, which holds it off. The id
      // is free only once the system let go of the ended thread, some time
      // after join: a thread that got another id ends and the next tries.
      bool Given = AwaitState([] {
        FILE* f = fopen("/proc/sys/kernel/ns_last_pid", "w");
        if (f == nullptr || fprintf(f, "%d", (int)_TakerTid.load() - 1) <= 0 || fclose(f) != 0) {
          return false;
        }
        _NewTid = 0;
        std::thread New([] {
          BlockInThisThread(SIGTERM);
          _NewTid = gettid();
          if (_NewTid.load() == _TakerTid.load()) {
            AwaitState([] { return _Done.load() != 0; }, 3 * kBoundSeconds);
          }
        });
        AwaitState([] { return _NewTid.load() != 0; });
        if (_NewTid.load() == _TakerTid.load()) {
          New.detach();
          return true;
        }
        New.join();
        return false;
      });
      Say(_Report, Given && IsDeferred(SIGTERM) && ThreadHas(_NewTid.load(), "SigBlk", SIGTERM)
                       ? "id given again"
                       : "id not given again");
    };
    int r = SYS_FILE_ReplaceContents((Dir / "a").c_str(), "new", 3);
    Say(Report, r == 0 ? "committed" : "commit failed");
    _Done = 1;
  });
  std::string Step = Kid.NextWithin(kBoundSeconds);
  if (Step == "no namespace") {
    Kid.Wait();
    GTEST_SKIP() << "no PID namespace of its own here";
  }
  EXPECT_EQ(Step, "id given again");
  EXPECT_EQ(Kid.NextWithin(kBoundSeconds), "ended by " + std::to_string(SIGTERM));
  EXPECT_EQ(Kid.NextWithin(kBoundSeconds), "");
  Kid.Wait();
  Tree After = tree_snapshot::Take(Dir.path());
  EXPECT_EQ(After, Before) << tree_snapshot::Diff(Before, After);
}

// A signal sent to the writing thread itself during the hold takes its
// place among those sent to other threads: each is handled in the order it
// came, by the thread it came to.
TEST(SysFileReplaceSignals, ASignalToTheWritingThreadKeepsItsPlace) {
  struct Sent {
    int Sig;
    bool ToWriter; // else to the main thread
  };
  struct Case {
    const char* Name;
    std::vector<Sent> Signals;
    std::vector<U32> Events;
    int EndsBy; // 0: the write is done and the program goes on
  } Cases[] = {
      {"SIGTERM to main, then SIGHUP to the writer",
       {{SIGTERM, false}, {SIGHUP, true}},
       {SYS_CTRL_SHUTDOWN_EVENT, SYS_CTRL_CLOSE_EVENT},
       0},
      {"SIGHUP to the writer, then SIGTERM to main",
       {{SIGHUP, true}, {SIGTERM, false}},
       {SYS_CTRL_CLOSE_EVENT, SYS_CTRL_SHUTDOWN_EVENT},
       0},
      {"SIGINT to main, then SIGQUIT to the writer",
       {{SIGINT, false}, {SIGQUIT, true}},
       {SYS_CTRL_C_EVENT},
       SIGQUIT},
      {"SIGQUIT to the writer, then SIGINT to main",
       {{SIGQUIT, true}, {SIGINT, false}},
       {},
       SIGQUIT},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TempDir Dir;
    TempDir::Write(Dir / "a", "old a");
    Child Kid;
    Kid.Start([&](int Report, int) {
      StartProgram();
      TakeConsoleEvents(kHandles, Report);
      static int _Report;
      static const Case* _pCase;
      _Report = Report;
      _pCase = &c;
      _SYS_pfReplaceStep = [](const char* sStep) {
        if (strcmp(sStep, "created") != 0) {
          return;
        }
        Say(_Report, "holding " + std::to_string(gettid()));
        // Until each came: deferred by a handler, or waiting at this thread.
        for (const Sent& s : _pCase->Signals) {
          bool Came =
              AwaitState([&] { return IsDeferred(s.Sig) || ThreadHas(gettid(), "SigPnd", s.Sig); });
          Say(_Report, Came ? "held" : "not held");
        }
      };
      std::thread([&] {
        int r = SYS_FILE_ReplaceContents((Dir / "a").c_str(), "new", 3);
        Say(Report, r == 0 ? "committed" : "commit failed");
      }).join();
    });
    std::string Step = Kid.NextWithin(kBoundSeconds);
    ASSERT_EQ(Step.rfind("holding ", 0), 0u) << Step;
    pid_t Writer = (pid_t)atoi(Step.c_str() + 8);
    for (const Sent& s : c.Signals) {
      ASSERT_EQ(syscall(SYS_tgkill, Kid.Pid, s.ToWriter ? Writer : Kid.Pid, s.Sig), 0);
      ASSERT_EQ(Kid.NextWithin(kBoundSeconds), "held");
    }
    for (U32 Event : c.Events) {
      EXPECT_EQ(Kid.NextWithin(kBoundSeconds), "event " + std::to_string(Event));
    }
    if (c.EndsBy == 0) {
      EXPECT_EQ(Kid.NextWithin(kBoundSeconds), "committed");
    }
    EXPECT_EQ(Kid.NextWithin(kBoundSeconds), "");
    int Status = Kid.Wait();
    if (c.EndsBy == 0) {
      EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << std::hex << Status;
      EXPECT_EQ(TempDir::Read(Dir / "a"), "new");
    } else {
      EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == c.EndsBy) << std::hex << Status;
      EXPECT_EQ(TempDir::Read(Dir / "a"), "old a");
    }
    EXPECT_EQ(tree_snapshot::Take(Dir.path()).size(), 1u);
  }
}

// A program's start in a child that reports its console events ("event
// N") and, inside the handler as it returns having left a signal to a
// holder (deferred, or merged with the same one waiting), "left": the parent
// sends the next one only then.
void StartTellingWhatIsLeft(int Report) {
  StartProgram();
  TakeConsoleEvents(kHandles, Report);
  static int _Report;
  _Report = Report;
  _SYS_pfReplaceStep = [](const char* sStep) {
    if (strcmp(sStep, "deferred") == 0 || strcmp(sStep, "merged") == 0) {
      ssize_t n = write(_Report, "left\n", 5);
      (void)n;
    }
  };
}

// The main thread of a child: it takes the signals in a wait (one that a
// sanitizer, which runs a handler only in a wait it knows, lets it run in)
// and counts the parent's words until the parent's end.
void CountWordsUntilTheEnd(int Go, std::atomic<int>* pWords) {
  for (;;) {
    struct pollfd P = {Go, POLLIN, 0};
    if (poll(&P, 1, -1) < 0) {
      continue;
    }
    char ch;
    ssize_t n = read(Go, &ch, 1);
    if (n == 1) {
      pWords->fetch_add(1);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
}

// Holds the signals off ("holding") until the parent's words counted pass
// Last, then lets go ("let go").
void HoldUntilWord(int Report, const std::atomic<int>& Words, int Last) {
  sigset_t Old;
  _SYS_HoldSignals(&Old);
  Say(Report, "holding");
  while (Words.load() <= Last) {
    sched_yield();
  }
  _SYS_ReleaseSignals(&Old);
  Say(Report, "let go");
}

// A signal that comes again while it waits for the release is the same
// signal, as the system merges one that is pending: it is handled once, at
// the place of its first coming. So on one holding thread, and with two
// holding at once (the first to let go sends them again, the second holds
// them anew, and one coming between the two releases keeps the place the
// first coming had).
TEST(SysFileReplaceSignals, ASignalThatComesAgainDuringAHoldKeepsItsFirstPlace) {
  const int kLetGo = 0; // a step of a case: the next holder lets go
  struct Case {
    const char* Name;
    int NumHolders;
    std::vector<int> Steps; // signals to the main thread, and kLetGo
    std::vector<U32> Events;
  };
  const U32 C = SYS_CTRL_C_EVENT, Close = SYS_CTRL_CLOSE_EVENT, Shut = SYS_CTRL_SHUTDOWN_EVENT;
  std::vector<Case> Cases;
  for (int NumHolders : {1, 2}) {
    std::vector<int> LetGo(NumHolders, kLetGo);
    auto Steps = [&](std::vector<int> v) {
      v.insert(v.end(), LetGo.begin(), LetGo.end());
      return v;
    };
    std::vector<Case> Table = {
        {"INT, HUP, INT", NumHolders, Steps({SIGINT, SIGHUP, SIGINT}), {C, Close}},
        {"INT, INT, HUP", NumHolders, Steps({SIGINT, SIGINT, SIGHUP}), {C, Close}},
        {"INT, INT", NumHolders, Steps({SIGINT, SIGINT}), {C}},
        {"HUP, INT, HUP, INT", NumHolders, Steps({SIGHUP, SIGINT, SIGHUP, SIGINT}), {Close, C}},
        {"TERM, INT, HUP, TERM, INT, HUP",
         NumHolders,
         Steps({SIGTERM, SIGINT, SIGHUP, SIGTERM, SIGINT, SIGHUP}),
         {Shut, C, Close}},
        {"HUP, TERM, TERM, TERM, INT",
         NumHolders,
         Steps({SIGHUP, SIGTERM, SIGTERM, SIGTERM, SIGINT}),
         {Close, Shut, C}},
    };
    Cases.insert(Cases.end(), Table.begin(), Table.end());
  }
  // Between the two releases: those the first sent again are held anew.
  Cases.push_back({"two holders: INT, HUP, one lets go, INT",
                   2,
                   {SIGINT, SIGHUP, kLetGo, SIGINT, kLetGo},
                   {C, Close}});
  Cases.push_back({"two holders: INT, HUP, one lets go, HUP, TERM",
                   2,
                   {SIGINT, SIGHUP, kLetGo, SIGHUP, SIGTERM, kLetGo},
                   {C, Close, Shut}});
  for (const Case& c : Cases) {
    SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(c.NumHolders) + " holding");
    Child Kid;
    Kid.Start([&](int Report, int Go) {
      StartTellingWhatIsLeft(Report);
      static std::atomic<int> _NumLetGo;
      _NumLetGo = 0;
      std::vector<std::thread> Holders;
      for (int h = 0; h < c.NumHolders; h++) {
        Holders.emplace_back([h, Report] { HoldUntilWord(Report, _NumLetGo, h); });
      }
      // The parent's word lets the next holder go, its end ends the program.
      CountWordsUntilTheEnd(Go, &_NumLetGo);
      for (std::thread& t : Holders) {
        t.join();
      }
    });
    for (int h = 0; h < c.NumHolders; h++) {
      ASSERT_EQ(Kid.NextWithin(kBoundSeconds), "holding");
    }
    std::vector<U32> Events;
    for (int Step : c.Steps) {
      if (Step != kLetGo) {
        ASSERT_EQ(syscall(SYS_tgkill, Kid.Pid, Kid.Pid, Step), 0);
        ASSERT_EQ(Kid.NextWithin(kBoundSeconds), "left");
        continue;
      }
      ASSERT_EQ(write(Kid.Go, "g", 1), 1);
      // Those it sent again, handled or left to the other holder.
      for (;;) {
        std::string Line = Kid.NextWithin(kBoundSeconds);
        if (Line == "let go") {
          break;
        }
        if (Line.rfind("event ", 0) == 0) {
          Events.push_back((U32)atoi(Line.c_str() + 6));
        } else {
          ASSERT_EQ(Line, "left");
        }
      }
    }
    close(Kid.Go);
    Kid.Go = -1;
    EXPECT_EQ(Kid.NextWithin(kBoundSeconds), "");
    int Status = Kid.Wait();
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << std::hex << Status;
    EXPECT_EQ(Events, c.Events);
  }
}

// Signals held while other threads write files too, their holds beginning
// and ending around the one that held first: one record of what waits,
// whose order no other thread's release changes, and whose last hold to end
// handles each kind once in the order it came first. Rounds of INT, HUP,
// TERM sent one by one (each waits until its handler left it to the holder)
// from outside, to the main thread and to a writing thread; and a burst of
// each kind many times over during one hold.
TEST(SysFileReplaceSignals, SignalsHeldWhileOtherThreadsWriteKeepTheirOrder) {
  const int kWriters = 3;
  enum Target { kProcess, kMain, kWriter };
  const std::vector<int> kIntHupTerm = {SIGINT, SIGHUP, SIGTERM};
  const std::vector<U32> kHandled = {SYS_CTRL_C_EVENT, SYS_CTRL_CLOSE_EVENT,
                                     SYS_CTRL_SHUTDOWN_EVENT};
  struct Case {
    const char* Name;
    Target To;
    int Rounds;
    int Repeats; // each signal sent this many times in a row
    std::vector<int> Sent;
    std::vector<U32> Events; // of each round
    int EndsBy = 0;          // after the last round; 0: the program goes on
  } Cases[] = {
      {"to the process", kProcess, 50, 1, kIntHupTerm, kHandled},
      {"to the main thread", kMain, 50, 1, kIntHupTerm, kHandled},
      {"to a writing thread", kWriter, 50, 1, kIntHupTerm, kHandled},
      {"a burst to the process", kProcess, 1, 1000, kIntHupTerm, kHandled},
      // Handled up to the first that ends the program, which ends it with
      // no new file left.
      {"INT, HUP, USR1, TERM to the process",
       kProcess,
       1,
       1,
       {SIGINT, SIGHUP, SIGUSR1, SIGTERM},
       {SYS_CTRL_C_EVENT, SYS_CTRL_CLOSE_EVENT},
       SIGUSR1},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TempDir Dir;
    Child Kid;
    // A case that fails half way does not leave its child waiting.
    struct EndsChild {
      Child& Kid;
      ~EndsChild() {
        if (Kid.Go >= 0) {
          kill(Kid.Pid, SIGKILL);
          Kid.Wait();
        }
      }
    } Ends{Kid};
    Kid.Start([&](int Report, int Go) {
      StartTellingWhatIsLeft(Report);
      static std::atomic<int> _NumWords, _Stop, _NumWriting;
      _NumWords = 0;
      _Stop = 0;
      _NumWriting = 0;
      std::vector<std::thread> Writers;
      for (int w = 0; w < kWriters; w++) {
        Writers.emplace_back([&, w] {
          if (w == 0) {
            Say(Report, "writer " + std::to_string(gettid()));
          }
          std::string Path = Dir / ("w" + std::to_string(w));
          for (int i = 0; !_Stop.load(); i++) {
            std::string Text = std::to_string(i);
            SYS_FILE_ReplaceContents(Path.c_str(), Text.data(), (U32)Text.size());
            if (i == 0) {
              _NumWriting.fetch_add(1);
            }
          }
        });
      }
      std::thread Holder([&] {
        while (_NumWriting.load() < kWriters) {
          sched_yield();
        }
        // Each round begins and ends at the parent's word: the next hold
        // only once the last round's signals were handled.
        for (int r = 0; r < c.Rounds; r++) {
          while (_NumWords.load() <= 2 * r) {
            sched_yield();
          }
          HoldUntilWord(Report, _NumWords, 2 * r + 1);
        }
      });
      // The parent's words begin and end the holds, its end ends the
      // program.
      CountWordsUntilTheEnd(Go, &_NumWords);
      Holder.join();
      _Stop = 1;
      for (std::thread& t : Writers) {
        t.join();
      }
    });
    std::string Line = Kid.NextWithin(kBoundSeconds);
    ASSERT_EQ(Line.rfind("writer ", 0), 0u) << Line;
    pid_t Writer = (pid_t)atoi(Line.c_str() + 7);
    pid_t To = c.To == kProcess ? 0 : c.To == kMain ? Kid.Pid : Writer;
    // The events of each round; one that comes late counts for the round
    // before.
    std::vector<std::vector<U32>> Rounds;
    auto Take = [&](const std::string& s) {
      if (s.rfind("event ", 0) == 0 && !Rounds.empty()) {
        Rounds.back().push_back((U32)atoi(s.c_str() + 6));
        return true;
      }
      return s == "left";
    };
    for (int r = 0; r < c.Rounds; r++) {
      ASSERT_EQ(write(Kid.Go, "h", 1), 1);
      while ((Line = Kid.NextWithin(kBoundSeconds)) != "holding") {
        ASSERT_TRUE(Take(Line)) << Line;
      }
      Rounds.emplace_back();
      for (int Sig : c.Sent) {
        for (int i = 0; i < c.Repeats; i++) {
          ASSERT_EQ(To == 0 ? kill(Kid.Pid, Sig) : (int)syscall(SYS_tgkill, Kid.Pid, To, Sig), 0);
          ASSERT_EQ(Kid.NextWithin(kBoundSeconds), "left");
        }
      }
      ASSERT_EQ(write(Kid.Go, "g", 1), 1);
      bool LetGo = c.EndsBy != 0; // the end may come first
      while (!LetGo || Rounds.back().size() < c.Events.size()) {
        Line = Kid.NextWithin(kBoundSeconds);
        if (Line == "let go") {
          LetGo = true;
        } else if (Line.empty() && c.EndsBy != 0) {
          break;
        } else {
          ASSERT_TRUE(Take(Line)) << Line;
        }
      }
    }
    close(Kid.Go);
    Kid.Go = -1;
    while (!(Line = Kid.NextWithin(kBoundSeconds)).empty()) {
      ASSERT_TRUE(Take(Line) || Line == "let go") << Line;
    }
    int Status = Kid.Wait();
    if (c.EndsBy == 0) {
      EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << std::hex << Status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == c.EndsBy) << std::hex << Status;
    }
    int InOrder = 0;
    for (size_t r = 0; r < Rounds.size(); r++) {
      EXPECT_EQ(Rounds[r], c.Events) << "round " << r;
      InOrder += Rounds[r] == c.Events;
    }
    EXPECT_EQ(InOrder, c.Rounds);
    EXPECT_EQ(tree_snapshot::Take(Dir.path()).size(), (size_t)kWriters); // no new file left
  }
}

// A handler ending the program on one thread while another begins a step
// of a replacement: the step waits, so no new file comes after the handler
// looked for them, and no write over a file starts only to be cut short.
TEST(SysFileReplaceSignals, NoStepBeginsWhileAHandlerEndsTheProgram) {
  for (bool WriteOver : {false, true}) {
    for (int Sig : {SIGTERM, SIGQUIT}) {
      SCOPED_TRACE(std::string(WriteOver ? "write over, " : "new file beside, ") +
                   std::to_string(Sig));
      TempDir Top;
      const std::string Dir = Top / "d";
      mkdir(Dir.c_str(), 0755);
      TempDir::Write(Dir + "/a", "old a");
      if (WriteOver && !MakeFolderTakeNoNewFile(Top.path(), Dir)) {
        GTEST_SKIP() << "cannot give the folder to an unprivileged user";
      }
      Tree Before = tree_snapshot::Take(Dir);
      Child Kid;
      Kid.Start([&](int Report, int Go) {
        StartProgram();
        if (WriteOver && !BecomeTheOwner()) {
          Say(Report, "cannot drop");
          return;
        }
        static int _Report, _Go;
        static std::atomic<int> _Parked;
        _Report = Report;
        _Go = Go;
        _SYS_pfReplaceStep = [](const char* sStep) {
          if (strcmp(sStep, "ending") == 0) {
            // Inside the main thread's handler: only calls a handler may make.
            _Parked.store(1);
            ssize_t n = write(_Report, "ending\n", 7);
            (void)n;
            Await(_Go);
          } else if (strcmp(sStep, "held back") == 0) {
            static int _Said;
            if (!_Said) {
              _Said = 1;
              Say(_Report, sStep);
            }
          } else if (strcmp(sStep, "created") == 0 || strcmp(sStep, "writing over") == 0) {
            Say(_Report, sStep); // the step began
          }
        };
        // The main thread only waits: the signal is handled there.
        std::thread([&] {
          sigset_t All;
          sigfillset(&All);
          pthread_sigmask(SIG_BLOCK, &All, nullptr);
          Say(Report, "ready");
          while (_Parked.load() == 0) {
            sched_yield();
          }
          int r = SYS_FILE_ReplaceContents((Dir + "/a").c_str(), "new", 3);
          Say(Report, r == 0 ? "committed" : "commit failed");
        }).join();
      });
      std::string Step;
      if (CouldNotBecomeTheOwner(Kid, &Step)) {
        GTEST_SKIP() << "cannot run as a user without root's rights";
      }
      ASSERT_EQ(Step, "ready");
      kill(Kid.Pid, Sig);
      ASSERT_EQ(Kid.Next(), "ending");
      EXPECT_EQ(Kid.Next(), "held back"); // not begun
      void (*pfOld)(int) = signal(SIGPIPE, SIG_IGN); // a child already ended reads nothing
      ssize_t n = write(Kid.Go, "g", 1);
      (void)n;
      signal(SIGPIPE, pfOld);
      EXPECT_EQ(Kid.Next(), "");
      int Status = Kid.Wait();
      EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Sig) << std::hex << Status;
      chmod(Dir.c_str(), 0755);
      Tree After = tree_snapshot::Take(Dir);
      EXPECT_EQ(After, Before) << tree_snapshot::Diff(Before, After);
    }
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
      {"SIGQUIT ignored", SIGQUIT, false},
      {"SIGPIPE ignored", SIGPIPE, false},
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
        StartProgram();
        SYS_SetConsoleCtrlHandler([](U32) {
          _Events = _Events + 1;
          return 1;
        });
      } else {
        signal(c.Sig, SIG_IGN); // as nohup leaves it to the program it starts
        StartProgram();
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
// the replacement is not the process's first, and also where nothing took
// the limit's signal (a library inside a host, which left it to end the
// process).
TEST(SysFileReplaceSignals, FileSizeLimitIsAFailedWriteNotTheEnd) {
  for (int Taken : {1, 0})
  for (int First : {1, 0}) {
    SCOPED_TRACE(std::string(First ? "first replacement" : "after another") +
                 (Taken ? ", a program" : ", signals left to the default"));
    TempDir Dir;
    TempDir::Write(Dir / "a", "old");
    TempDir::Write(Dir / "b", "old");
    Tree Before = tree_snapshot::Take(Dir.path());
    Child Kid;
    Kid.Start([&](int Report, int) {
      prctl(PR_SET_DUMPABLE, 0);
      if (Taken) {
        SYS_TakeTerminationSignals();
      }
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

// A library a host loads takes no signal, while loaded or after: the host's
// own handlers stay its own, those it left to their default stay so (and end
// it as they would have), and nothing leads into the library once it is
// gone.
TEST(SysFileReplaceSignals, LibraryInsideAHostTakesNoSignal) {
  static const int kAll[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                             SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                             SIGABRT, SIGSEGV, SIGBUS};
  for (int Sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGXFSZ}) {
    SCOPED_TRACE(Sig);
    TempDir Dir;
    Child Kid;
    Kid.Start([&](int Report, int) {
      prctl(PR_SET_DUMPABLE, 0);
      // The host's own handler for one signal, set before the library comes.
      static volatile sig_atomic_t _HostSaw;
      signal(SIGUSR2, [](int) { _HostSaw = 1; });
      auto Dispositions = [] {
        std::string s;
        for (int Each : kAll) {
          struct sigaction Now;
          sigaction(Each, NULL, &Now);
          s += Now.sa_handler == SIG_DFL ? "d" : "h";
        }
        return s;
      };
      const std::string Before = Dispositions();
      void* pLib = dlopen(REPLACE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
      auto pfReplace = pLib ? (int (*)(const char*))dlsym(pLib, "PluginReplace") : nullptr;
      if (pfReplace == nullptr || pfReplace((Dir / "f").c_str()) != 0) {
        Say(Report, "not loaded");
        return;
      }
      const std::string Loaded = Dispositions();
      dlclose(pLib);
      raise(SIGUSR2);
      Say(Report, std::string(Loaded == Before ? "untouched" : "taken while loaded") +
                      (Dispositions() == Before ? " untouched" : " taken after") +
                      (_HostSaw ? " host's" : " lost"));
      raise(Sig);
    });
    EXPECT_EQ(Kid.Next(), "untouched untouched host's");
    int Status = Kid.Wait();
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Sig) << std::hex << Status;
    EXPECT_EQ(TempDir::Read(Dir / "f"), "plugin\n");
  }
}

} // namespace
