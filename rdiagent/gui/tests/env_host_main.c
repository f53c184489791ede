/*
 * A host in C that shares its environment with the agent it loads: threads
 * of its own read it and write variables of their own all the while, as a
 * real host's C library does (time zones, locale, name lookup). The host's
 * setenv, putenv, unsetenv and clearenv are the process's (the program
 * exports them), so they see every write to the environment, also the
 * agent's and its libraries': only the host's own may come.
 *
 * argv: the library to load, the rounds of load and unload, and "readers"
 * or "none" for the threads, or "pause": no threads, and each round waits
 * for a line on standard input between the first call and the unload
 * ("up" on standard output says it waits; in the first round once the
 * agent's window process, a child of the host's, is up on the display,
 * which may be gone by the next, and no Qt library is mapped into the
 * host). Prints the writes it saw, its
 * own and the others', and ends with 0 when no one else wrote and the
 * locale is still the one the host never changed. "box": no
 * threads, and each round asks for the capability words, for which the
 * agent looks for its probe library and, where there is none, says so in
 * a box ("answered" on standard output once the call is back). "xlib":
 * no threads, and after each unload the handler Xlib calls for a broken
 * connection, one for the process, must be the one it had before the load
 * (the agent sets none: its window is in a process of its own); "xlib-own": as
 * "xlib", and the host sets a handler of its own while the window is up,
 * which must still be the one after the unload. "sigpipe": no threads,
 * and with the window up every thread but the host's own gets SIGPIPE,
 * as the kernel sends it to a thread that writes to a peer gone away;
 * the host leaves the signal at its default, so a thread of the agent's
 * that does not hold it off ends the host.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static _Thread_local int _InHost; // the host's own call
static atomic_int _HostWrites, _OtherWrites;
static atomic_int _Stop;

static void _Note(const char* sWhat, const char* sName) {
  if (_InHost) {
    atomic_fetch_add(&_HostWrites, 1);
    return;
  }
  atomic_fetch_add(&_OtherWrites, 1);
  fprintf(stderr, "env_host: %s(%s) from outside the host\n", sWhat, sName ? sName : "");
}

#define NEXT(type, name) ((type)dlsym(RTLD_NEXT, name))

int setenv(const char* sName, const char* sValue, int Overwrite) {
  _Note("setenv", sName);
  return NEXT(int (*)(const char*, const char*, int), "setenv")(sName, sValue, Overwrite);
}

int unsetenv(const char* sName) {
  _Note("unsetenv", sName);
  return NEXT(int (*)(const char*), "unsetenv")(sName);
}

int putenv(char* sAssignment) {
  _Note("putenv", sAssignment);
  return NEXT(int (*)(char*), "putenv")(sAssignment);
}

int clearenv(void) {
  _Note("clearenv", NULL);
  return NEXT(int (*)(void), "clearenv")();
}

typedef int (*XIO_HANDLER)(void* pDisplay);
typedef XIO_HANDLER (*XIO_SET)(XIO_HANDLER);

static int _HostXlibBreak(void* pDisplay) {
  (void)pDisplay;
  return 0;
}

// The process's handler now, which stays as it was. 0 where Xlib is not
// there.
static XIO_SET _XlibSetHandler(void) {
  void* h = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
  return h ? (XIO_SET)dlsym(h, "XSetIOErrorHandler") : NULL;
}

static XIO_HANDLER _pfXlibBefore; // before the first load

// Whether the process's handler for a broken X connection, after the
// agent's unload, is what it must be: the host's own where it set one, else
// the one it had before the agent came (Xlib's own).
static int _XlibHandlerSound(XIO_SET pfSet, int HostSetOne) {
  XIO_HANDLER pfNow = pfSet(NULL);
  pfSet(pfNow);
  if (pfNow != (HostSetOne ? _HostXlibBreak : _pfXlibBefore)) {
    fprintf(stderr, "env_host: the process's handler for a broken X connection is %p, not %s\n",
            (void*)pfNow, HostSetOne ? "the host's" : "the one it had");
    return 0;
  }
  return 1;
}

// Whether a Qt library is mapped into this process.
static int _QtMapped(void) {
  FILE* pf = fopen("/proc/self/maps", "re");
  if (pf == NULL)
    return 0;
  char acLine[1024];
  int Found = 0;
  while (!Found && fgets(acLine, sizeof(acLine), pf) != NULL)
    Found = strstr(acLine, "/libQt6") != NULL;
  fclose(pf);
  return Found;
}

// Whether thread Tid of this process has SIGPIPE pending (held off).
static int _PipePending(const char* sTid) {
  char acPath[64], acLine[256];
  snprintf(acPath, sizeof(acPath), "/proc/self/task/%s/status", sTid);
  FILE* pf = fopen(acPath, "re");
  if (pf == NULL)
    return 1; // ended meanwhile
  unsigned long long Pending = 0;
  while (fgets(acLine, sizeof(acLine), pf) != NULL)
    sscanf(acLine, "SigPnd: %llx", &Pending);
  fclose(pf);
  return (Pending & (1ull << (SIGPIPE - 1))) != 0;
}

// Sends SIGPIPE to every other thread and waits until each holds it
// pending: a thread that takes it instead ends the process by its default.
static void _PipeEveryOtherThread(void) {
  DIR* pDir = opendir("/proc/self/task");
  if (pDir == NULL)
    return;
  struct dirent* pEnt;
  while ((pEnt = readdir(pDir)) != NULL) {
    pid_t Tid = (pid_t)atoi(pEnt->d_name);
    if (Tid <= 0 || Tid == (pid_t)syscall(SYS_gettid))
      continue;
    if (syscall(SYS_tgkill, getpid(), Tid, SIGPIPE) != 0)
      continue; // ended meanwhile
    while (!_PipePending(pEnt->d_name))
      sched_yield();
  }
  closedir(pDir);
}

// Whether the agent's window process (a child of this process running
// TrovikRDIWindow) is up on the display: Qt's thread for the connection,
// QXcbEventQueue, runs in it.
static int _WindowProcessUp(void) {
  DIR* pProc = opendir("/proc");
  if (pProc == NULL)
    return 0;
  int Up = 0;
  struct dirent* pEnt;
  while (!Up && (pEnt = readdir(pProc)) != NULL) {
    char acPath[300], acStat[512];
    snprintf(acPath, sizeof(acPath), "/proc/%s/stat", pEnt->d_name);
    FILE* pf = fopen(acPath, "re");
    if (pf == NULL)
      continue;
    char acComm[64] = "", State = 0;
    int Parent = 0;
    int n = fgets(acStat, sizeof(acStat), pf) ? sscanf(acStat, "%*d (%63[^)]) %c %d", acComm,
                                                       &State, &Parent)
                                              : 0;
    fclose(pf);
    if (n != 3 || Parent != getpid() || strcmp(acComm, "TrovikRDIWindow") != 0 || State == 'Z')
      continue;
    snprintf(acPath, sizeof(acPath), "/proc/%s/task", pEnt->d_name);
    DIR* pTasks = opendir(acPath);
    struct dirent* pTask;
    while (pTasks && !Up && (pTask = readdir(pTasks)) != NULL) {
      char acTask[600], acName[64] = "";
      snprintf(acTask, sizeof(acTask), "%s/%s/comm", acPath, pTask->d_name);
      FILE* pc = fopen(acTask, "re");
      if (pc == NULL)
        continue;
      Up = fgets(acName, sizeof(acName), pc) && strcmp(acName, "QXcbEventQueue\n") == 0;
      fclose(pc);
    }
    if (pTasks)
      closedir(pTasks);
  }
  closedir(pProc);
  return Up;
}

// Reads the environment without end, as the C library does for the host.
static void* _Reader(void* p) {
  (void)p;
  unsigned long n = 0;
  while (!atomic_load(&_Stop)) {
    const char* s = getenv("PATH");
    if (s)
      n += strlen(s);
    n += getenv("HOME") != NULL;
  }
  return (void*)n;
}

// Writes a variable of its own without end. The variable is there before
// the thread starts: a new one could grow the array under a reader, which
// the host does only before its threads run.
static void* _Writer(void* p) {
  char acName[32];
  snprintf(acName, sizeof(acName), "ENV_HOST_%d", (int)(long)p);
  _InHost = 1;
  for (unsigned i = 0; !atomic_load(&_Stop); i++) {
    char acValue[16];
    snprintf(acValue, sizeof(acValue), "%u", i);
    setenv(acName, acValue, 1);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 4)
    return 2;
  int Rounds = atoi(argv[2]);
  int WithThreads = strcmp(argv[3], "readers") == 0;
  int Pause = strcmp(argv[3], "pause") == 0;
  int Box = strcmp(argv[3], "box") == 0;
  int Pipe = strcmp(argv[3], "sigpipe") == 0;
  int XlibOwn = strcmp(argv[3], "xlib-own") == 0;
  int Xlib = XlibOwn || strcmp(argv[3], "xlib") == 0;
  XIO_SET pfXlibSet = Xlib ? _XlibSetHandler() : NULL;
  if (Xlib && pfXlibSet == NULL)
    return 7;
  if (Xlib) {
    _pfXlibBefore = pfXlibSet(NULL);
    pfXlibSet(_pfXlibBefore);
  }
  _InHost = 1;
  setenv("ENV_HOST_MAIN", "1", 1); // the host's own, seen as such
  setenv("ENV_HOST_0", "", 1);
  setenv("ENV_HOST_1", "", 1);
  _InHost = 0;
  pthread_t aThread[4];
  int nThread = 0;
  if (WithThreads) {
    for (long i = 0; i < 2; i++)
      pthread_create(&aThread[nThread++], NULL, _Reader, NULL);
    for (long i = 0; i < 2; i++)
      pthread_create(&aThread[nThread++], NULL, _Writer, (void*)i);
  }
  for (int i = 0; i < Rounds; i++) {
    void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (h == NULL) {
      fprintf(stderr, "env_host: %s\n", dlerror());
      return 3;
    }
    int (*pfValid)(void) = (int (*)(void))dlsym(h, "WinRDI_Valid_RDI_DLL");
    if (pfValid == NULL || pfValid() != 1)
      return 4;
    if (Box) {
      typedef int (*INFO)(void*, unsigned, unsigned*, unsigned*);
      INFO pfInfo = (INFO)dlsym(h, "WinRDI_Info");
      unsigned a = 0, b = 0;
      if (pfInfo == NULL)
        return 6;
      pfInfo(NULL, 0x1001, &a, &b);
      printf("answered\n");
      fflush(stdout);
    }
    if (Pause) {
      while (i == 0 && !_WindowProcessUp())
        usleep(5000);
      // The window is the child's: no Qt in the host.
      if (_QtMapped()) {
        fprintf(stderr, "env_host: a Qt library is mapped into the host\n");
        return 9;
      }
      printf("up\n");
      fflush(stdout);
      char acLine[16];
      if (fgets(acLine, sizeof(acLine), stdin) == NULL)
        return 5;
    }
    if (Pipe)
      _PipeEveryOtherThread();
    if (XlibOwn)
      pfXlibSet(_HostXlibBreak);
    dlclose(h);
    if (Xlib && !_XlibHandlerSound(pfXlibSet, XlibOwn))
      return 8;
  }
  atomic_store(&_Stop, 1);
  for (int i = 0; i < nThread; i++)
    pthread_join(aThread[i], NULL);
  printf("host writes %d, other writes %d\n", atomic_load(&_HostWrites),
         atomic_load(&_OtherWrites));
  // The host never chose a locale: it is still the C library's own, what
  // ever the environment names.
  const char* sLocale = setlocale(LC_ALL, NULL);
  printf("locale %s\n", sLocale ? sLocale : "(none)");
  if (sLocale == NULL || strcmp(sLocale, "C") != 0)
    return 1;
  return atomic_load(&_HostWrites) > 0 && atomic_load(&_OtherWrites) == 0 ? 0 : 1;
}
