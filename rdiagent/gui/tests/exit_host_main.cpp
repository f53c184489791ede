// A host that loads the agent, opens and closes it against the stand-in
// probe library and ends through exit(), as a quick RDI debugger does.
// What Qt prints on the way out is looked at by exit_warnings_test.py.
// Two ways out, by the second argument:
//  - "up": the library stays loaded; the agent is opened, the status window
//    waited for until its timer has polled the open probe twice (so its
//    event loop has run and it has drawn itself), closed, opened and closed
//    again, and the host exits with the window up. The window's thread
//    stops where it is, and Qt's exit handlers, on the exiting thread, meet
//    whatever of that thread's Qt is left: a timer still running there
//    would be stopped from the wrong thread.
//  - "unload": the library is loaded, the agent opened and closed and the
//    library let go, twice, as soon as each call returns; whether the
//    window is still up when exit comes is up to how fast it came up.
//  - "worker": the library is loaded on a thread of the host's own, the
//    agent opened and closed twice, and the thread ends; the first thread
//    exits at once, the library loaded, as the window has just come up
//    (the first call waits for that) and is drawn for the first time.
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "agent.h"

// Calls of the stand-in's call log that start with sPrefix.
static int _CountCalls(const std::string& sLog, const char* sPrefix) {
  std::ifstream f(sLog);
  std::string Line;
  int n = 0;
  while (std::getline(f, Line))
    if (Line.rfind(sPrefix, 0) == 0)
      n++;
  return n;
}

// Until the status window has asked the open probe twice whether it is
// open (once a tick of the window's timer, and the host makes no such
// call): two ticks are two turns of the window's event loop, and the first
// turn drew the window. Waits for good without a window; the caller's
// guard ends the run.
static bool _WaitForWindowPolls(void) {
  const char* sDir = getenv("TROVIK_SIM_DIR");
  if (sDir == nullptr)
    return false;
  std::string Log = std::string(sDir) + "/calls.log";
  int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, Log.c_str(), IN_MODIFY) < 0)
    return false;
  int Want = _CountCalls(Log, "TROVIKARM_IsOpen(") + 2;
  char ab[4096];
  while (_CountCalls(Log, "TROVIKARM_IsOpen(") < Want)
    if (read(fd, ab, sizeof(ab)) < 0 && errno != EINTR) {
      close(fd);
      return false;
    }
  close(fd);
  return true;
}

// The host's rounds; 0 when they went as they should.
static int _Run(const char* sLib, bool Keep, bool WaitForPolls) {
  void* h = nullptr;
  for (int i = 0; i < 2; i++) {
    if (h == nullptr && (h = dlopen(sLib, RTLD_NOW)) == nullptr) {
      fprintf(stderr, "%s\n", dlerror());
      return 2;
    }
    auto pfGet = (const AGENT_PROC_VECTOR* (*)(void))dlsym(h, "WinRDI_GetRDIProcVec");
    if (pfGet == nullptr)
      return 2;
    const AGENT_PROC_VECTOR* v = pfGet();
    RDI_ModuleHandle hAgent = 0;
    if (v->pfOpenAgent(&hAgent, 0, nullptr, nullptr, nullptr) != 0)
      return 3;
    if (WaitForPolls && i == 0 && !_WaitForWindowPolls()) {
      fprintf(stderr, "the stand-in's call log cannot be watched\n");
      return 4;
    }
    v->pfCloseAgent(hAgent);
    if (!Keep) {
      dlclose(h);
      h = nullptr;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  const char* sWay = argc == 3 ? argv[2] : "";
  bool Worker = strcmp(sWay, "worker") == 0;
  bool Up = strcmp(sWay, "up") == 0;
  if (!Up && !Worker && strcmp(sWay, "unload") != 0) {
    fprintf(stderr, "usage: %s agent-library up|unload|worker\n", argv[0]);
    return 2;
  }
  int Result;
  if (Worker) {
    std::thread t([&] { Result = _Run(argv[1], true, false); });
    t.join();
  } else {
    Result = _Run(argv[1], Up, Up);
  }
  if (Result != 0)
    return Result;
  exit(0);
}
