/*
 * A host in C, without Qt, that loads the agent (or the fake agent) in
 * rounds, each round load, first call, what the options ask, unload. What
 * it owns (locale, Xlib's handlers, signal dispositions, descriptors,
 * children) it checks itself where it can; the rest a test script looks at
 * from outside while the host pauses.
 *
 * argv: the library, then options:
 *  --rounds N    rounds of load and unload (1)
 *  --pause       each round, once the first call is back: "up ROUND" on
 *                standard output, then a line on standard input before
 *                the rest
 *  --readers     threads that read the locale all the while (the host
 *                never chooses one: "C", and printf writes 1.5 as "1.5");
 *                "bad reads N" at the end, and 1 when N is not 0
 *  --xlib        Xlib's error and IO-error handlers set by the host before
 *                the first load; after the pause and after each unload
 *                they must still be the host's (else 8)
 *  --own-window  a window of the host's own on the display; after the
 *                first round's "up" the host reads its events until the
 *                display ends, its IO-error handler takes it back to
 *                main ("host's handler ran"), and it unloads and ends
 *                with 0 (with --xlib)
 *  --props       after the rounds: "ready WINDOW", then waits for the
 *                marker on WINDOW that follows the root's property changes
 *                (x_client props) and for its sockets to hold nothing
 *                unread, and prints "grew N kB" of its resident memory;
 *                1 when N is 1024 or more
 *  --reap        a SIGCHLD handler reaps every child (waitpid(-1))
 *  --ignore-chld SIGCHLD ignored, so children are never zombies
 *  --catch       SIGINT and SIGQUIT caught, as a debugger run from a
 *                terminal catches Ctrl-C and Ctrl-\: "caught SIGNAL" for each
 *  --spare       before the first load: descriptors without close-on-exec
 *                (a file, a pipe, a socket pair); "spare FD..." names them
 *  --fds         the host's descriptors after each unload: the count must
 *                be the first round's in every later round (else 9)
 *  --sheet       each round after the pause: "sheet", WinRDI_Config,
 *                "config R"; then again: "config again R"
 *  --once        with --sheet: the sheet once only
 *  --box         each round: the capability words, for which the agent
 *                alone in a folder says in a box that its probe library
 *                is missing: "answered A B"
 *  --hold      at the end: "done", then a line on standard input
 *  --reads N     each round after the pause: the agent opened against the
 *                stand-in (TROVIK_SIM_DIR), N reads of 256 bytes, "rss A B"
 *                (kB resident after a tenth of them and after all), then a
 *                line on standard input before the close
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* The RDI proc vector's start, as a host declares it. */
typedef uintptr_t RDI_HANDLE;
typedef int (*OPEN_AGENT)(RDI_HANDLE* ph, unsigned Type, void* pConfig, const void* pHostIF,
                          void* pDbgState);
typedef int (*CLOSE_AGENT)(RDI_HANDLE h);
typedef int (*OPEN)(RDI_HANDLE h, unsigned Type, void* pConfig, const void* pHostIF,
                    void* pDbgState);
typedef int (*CLOSE)(RDI_HANDLE h);
typedef int (*READ)(RDI_HANDLE h, uint32_t Source, void* pDest, unsigned* pNumBytes, int Access);
typedef struct {
  char acRDIType[12];
  OPEN_AGENT pfOpenAgent;
  CLOSE_AGENT pfCloseAgent;
  OPEN pfOpen;
  CLOSE pfClose;
  READ pfRead;
} PROC_VECTOR_START;
#define HANDLE_ARM 0xAAAAAAAAu
#define RAM 0x00200000u /* the ARM926 chip's RAM on the stand-in */

static struct {
  int Rounds, Hold, Once, Pause, Readers, Xlib, OwnWindow, Props, Reap, IgnoreChld, Spare, Fds, Sheet, Box,
      Catch;
  long Reads;
} _Opt = {.Rounds = 1};

static atomic_int _Stop;
static atomic_long _BadReads;

static void _Say(const char* sFormat, ...) __attribute__((format(printf, 1, 2)));
static void _Say(const char* sFormat, ...) {
  va_list Args;
  va_start(Args, sFormat);
  vprintf(sFormat, Args);
  va_end(Args);
  putchar('\n');
  fflush(stdout);
}

static int _WaitForLine(void) {
  char acLine[64];
  return fgets(acLine, sizeof(acLine), stdin) != NULL;
}

/* Reads the locale as the host's C library does for it, without end. */
static void* _Reader(void* p) {
  (void)p;
  while (!atomic_load(&_Stop)) {
    char ac[32];
    snprintf(ac, sizeof(ac), "%.1f", 1.5);
    const char* sName = setlocale(LC_ALL, NULL);
    int Bad = strcmp(ac, "1.5") != 0;
    if (sName == NULL || strcmp(sName, "C") != 0)
      Bad = 1;
    if (Bad && atomic_fetch_add(&_BadReads, 1) < 5)
      fprintf(stderr, "window_host: read \"%s\" and locale \"%.20s\"\n", ac,
              sName ? sName : "(none)");
  }
  return NULL;
}

/* Xlib's handlers of the host's own. */
static sigjmp_buf _DisplayGone;
static atomic_int _HandlerRan;
static int _HostError(Display* pDisplay, XErrorEvent* pError) {
  (void)pDisplay;
  (void)pError;
  return 0;
}
static int _HostIOError(Display* pDisplay) {
  (void)pDisplay;
  atomic_store(&_HandlerRan, 1);
  siglongjmp(_DisplayGone, 1);
}

static int _XlibStillTheHosts(const char* sWhen) {
  XErrorHandler pfError = XSetErrorHandler(_HostError);
  XIOErrorHandler pfIO = XSetIOErrorHandler(_HostIOError);
  if (pfError == _HostError && pfIO == _HostIOError)
    return 1;
  fprintf(stderr, "window_host: %s, Xlib's handlers are %s%s\n", sWhen,
          pfError == _HostError ? "" : "an error handler not the host's ",
          pfIO == _HostIOError ? "" : "an IO-error handler not the host's");
  return 0;
}

static void _Reap(int Sig) {
  (void)Sig;
  int Saved = errno;
  while (waitpid(-1, NULL, WNOHANG) > 0) {
  }
  errno = Saved;
}

static int _Descriptors(void) {
  int n = 0;
  DIR* pDir = opendir("/proc/self/fd");
  if (pDir == NULL)
    return -1;
  struct dirent* pEnt;
  while ((pEnt = readdir(pDir)) != NULL)
    n += pEnt->d_name[0] != '.';
  closedir(pDir);
  return n - 1; // the folder's own
}

static long _ResidentKb(void) {
  FILE* pf = fopen("/proc/self/status", "re");
  char acLine[256];
  long Kb = -1;
  while (pf && fgets(acLine, sizeof(acLine), pf) != NULL)
    sscanf(acLine, "VmRSS: %ld", &Kb);
  if (pf)
    fclose(pf);
  return Kb;
}

/* Bytes the host has not yet read from any socket of its own. */
static long _SocketBacklog(void) {
  long Total = 0;
  DIR* pDir = opendir("/proc/self/fd");
  struct dirent* pEnt;
  while (pDir && (pEnt = readdir(pDir)) != NULL) {
    int fd = atoi(pEnt->d_name);
    char acPath[300], acTarget[64];
    snprintf(acPath, sizeof(acPath), "/proc/self/fd/%s", pEnt->d_name);
    ssize_t n = readlink(acPath, acTarget, sizeof(acTarget) - 1);
    int Pending = 0;
    if (n > 7 && strncmp(acTarget, "socket:", 7) == 0 && ioctl(fd, FIONREAD, &Pending) == 0)
      Total += Pending;
  }
  if (pDir)
    closedir(pDir);
  return Total;
}

/* After the unload: the root window's property changes, as a window
 * manager makes them; the host's memory must not grow with them. The
 * host's own connection watches a window of its own for the marker that
 * follows them: by then the server has sent every change to whoever in
 * the process still watches the root, and once no socket of the host's
 * holds unread bytes, whatever reads them has. */
static int _PropertyChanges(void) {
  Display* pDisplay = XOpenDisplay(NULL);
  if (pDisplay == NULL)
    return 2;
  Window w = XCreateSimpleWindow(pDisplay, DefaultRootWindow(pDisplay), 0, 0, 1, 1, 0, 0, 0);
  Atom Marker = XInternAtom(pDisplay, "_RDIAGENT_TEST_MARKER", False);
  XSelectInput(pDisplay, w, PropertyChangeMask);
  XSync(pDisplay, False);
  long Before = _ResidentKb();
  _Say("ready 0x%lx", (unsigned long)w);
  for (;;) {
    XEvent Ev;
    XNextEvent(pDisplay, &Ev);
    if (Ev.type == PropertyNotify && Ev.xproperty.atom == Marker &&
        Ev.xproperty.state == PropertyNewValue)
      break;
  }
  while (_SocketBacklog() > 0)
    usleep(1000);
  long Grew = _ResidentKb() - Before;
  _Say("changes read, grew %ld kB", Grew);
  XCloseDisplay(pDisplay);
  return Grew < 1024 ? 0 : 1;
}

static int _Reads(void* h) {
  typedef const PROC_VECTOR_START* (*GET)(void);
  GET pfGet = (GET)dlsym(h, "WinRDI_GetRDIProcVec");
  if (pfGet == NULL)
    return 6;
  const PROC_VECTOR_START* v = pfGet();
  RDI_HANDLE hAgent = 0;
  if (v->pfOpenAgent(&hAgent, 0, NULL, NULL, NULL) != 0 ||
      v->pfOpen(HANDLE_ARM, 0, NULL, NULL, NULL) != 0) {
    fprintf(stderr, "window_host: the agent does not open against the stand-in\n");
    return 6;
  }
  long After10 = 0;
  for (long i = 0; i < _Opt.Reads; i++) {
    unsigned char ab[256];
    unsigned n = sizeof(ab);
    if (v->pfRead(HANDLE_ARM, RAM + (uint32_t)(i % 64) * 256, ab, &n, 0) != 0)
      return 6;
    if (i + 1 == _Opt.Reads / 10)
      After10 = _ResidentKb();
  }
  _Say("rss %ld %ld", After10, _ResidentKb());
  _WaitForLine();
  v->pfClose(HANDLE_ARM);
  v->pfCloseAgent(hAgent);
  return 0;
}

/* Loads the library and makes the first call; 0 or the host's exit code. */
static int _Load(const char* sLib, void** ph) {
  void* h = dlopen(sLib, RTLD_NOW | RTLD_LOCAL);
  if (h == NULL) {
    fprintf(stderr, "window_host: %s\n", dlerror());
    return 3;
  }
  *ph = h;
  int (*pfValid)(void) = (int (*)(void))dlsym(h, "WinRDI_Valid_RDI_DLL");
  return pfValid == NULL || pfValid() != 1 ? 4 : 0;
}

static void _Caught(int Sig) {
  char ac[] = "caught 0\n";
  ac[7] = (char)('0' + Sig % 10);
  ssize_t r = write(1, ac, sizeof(ac) - 1);
  (void)r;
}

static int _Round(const char* sLib, int i) {
  void* h = NULL;
  int r = _Load(sLib, &h);
  if (r)
    return r;
  if (_Opt.Pause) {
    _Say("up %d", i + 1);
    if (!_WaitForLine())
      return 5;
  }
  if (_Opt.Xlib && !_XlibStillTheHosts("with the window up"))
    return 8;
  if (_Opt.Box) {
    typedef int (*INFO)(void*, unsigned, uint32_t*, uint32_t*);
    INFO pfInfo = (INFO)dlsym(h, "WinRDI_Info");
    uint32_t a = 0, b = 0;
    if (pfInfo == NULL)
      return 6;
    int Answer = pfInfo(NULL, 0x1001, &a, &b);
    _Say("answered %d %x %x", Answer, a, b);
  }
  if (_Opt.Sheet) {
    int (*pfConfig)(void*, void*) = (int (*)(void*, void*))dlsym(h, "WinRDI_Config");
    if (pfConfig == NULL)
      return 6;
    _Say("sheet");
    _Say("config %d", pfConfig(NULL, NULL));
    if (!_Opt.Once)
      _Say("config again %d", pfConfig(NULL, NULL));
  }
  if (_Opt.Reads && (r = _Reads(h)) != 0)
    return r;
  dlclose(h);
  if (_Opt.Xlib && !_XlibStillTheHosts("after the unload"))
    return 8;
  return 0;
}

/* The first round with a window of the host's own, which it watches until
 * the display ends under it. */
static int _OwnWindowRound(const char* sLib) {
  Display* pDisplay = XOpenDisplay(NULL);
  if (pDisplay == NULL)
    return 2;
  Window w = XCreateSimpleWindow(pDisplay, DefaultRootWindow(pDisplay), 0, 0, 200, 100, 0, 0, 0);
  XStoreName(pDisplay, w, "window_host");
  XSelectInput(pDisplay, w, StructureNotifyMask);
  XMapWindow(pDisplay, w);
  XSync(pDisplay, False);
  void* h = NULL;
  int r = _Load(sLib, &h);
  if (r)
    return r;
  if (sigsetjmp(_DisplayGone, 1) == 0) {
    _Say("up 1");
    for (;;) {
      XEvent Ev;
      XNextEvent(pDisplay, &Ev);
    }
  }
  _Say("host's handler ran");
  dlclose(h); // the display's connection is left as it is: it is broken
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  for (int i = 2; i < argc; i++) {
    const char* s = argv[i];
    if (strcmp(s, "--rounds") == 0 && i + 1 < argc)
      _Opt.Rounds = atoi(argv[++i]);
    else if (strcmp(s, "--reads") == 0 && i + 1 < argc)
      _Opt.Reads = atol(argv[++i]);
    else if (strcmp(s, "--once") == 0)
      _Opt.Once = 1;
    else if (strcmp(s, "--hold") == 0)
      _Opt.Hold = 1;
    else if (strcmp(s, "--pause") == 0)
      _Opt.Pause = 1;
    else if (strcmp(s, "--readers") == 0)
      _Opt.Readers = 1;
    else if (strcmp(s, "--xlib") == 0)
      _Opt.Xlib = 1;
    else if (strcmp(s, "--own-window") == 0)
      _Opt.OwnWindow = 1;
    else if (strcmp(s, "--props") == 0)
      _Opt.Props = 1;
    else if (strcmp(s, "--reap") == 0)
      _Opt.Reap = 1;
    else if (strcmp(s, "--ignore-chld") == 0)
      _Opt.IgnoreChld = 1;
    else if (strcmp(s, "--spare") == 0)
      _Opt.Spare = 1;
    else if (strcmp(s, "--fds") == 0)
      _Opt.Fds = 1;
    else if (strcmp(s, "--sheet") == 0)
      _Opt.Sheet = 1;
    else if (strcmp(s, "--box") == 0)
      _Opt.Box = 1;
    else if (strcmp(s, "--catch") == 0)
      _Opt.Catch = 1;
    else {
      fprintf(stderr, "window_host: unknown option %s\n", s);
      return 2;
    }
  }
  if (_Opt.Xlib) {
    XSetErrorHandler(_HostError);
    XSetIOErrorHandler(_HostIOError);
  }
  if (_Opt.Reap) {
    struct sigaction Act = {.sa_handler = _Reap, .sa_flags = SA_RESTART | SA_NOCLDSTOP};
    sigemptyset(&Act.sa_mask);
    sigaction(SIGCHLD, &Act, NULL);
  }
  if (_Opt.IgnoreChld)
    signal(SIGCHLD, SIG_IGN);
  if (_Opt.Catch) {
    struct sigaction Act = {.sa_handler = _Caught, .sa_flags = SA_RESTART};
    sigemptyset(&Act.sa_mask);
    sigaction(SIGINT, &Act, NULL);
    sigaction(SIGQUIT, &Act, NULL);
  }
  if (_Opt.Spare) {
    int aPipe[2], aPair[2];
    int File = open("/proc/self/exe", O_RDONLY);
    if (File < 0 || pipe(aPipe) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, aPair) != 0)
      return 2;
    _Say("spare %d %d %d %d %d", File, aPipe[0], aPipe[1], aPair[0], aPair[1]);
  }
  pthread_t aThread[4];
  int nThread = 0;
  if (_Opt.Readers)
    for (; nThread < 4; nThread++)
      pthread_create(&aThread[nThread], NULL, _Reader, NULL);
  int Result = 0, First = -1;
  for (int i = 0; i < _Opt.Rounds && Result == 0; i++) {
    Result = i == 0 && _Opt.OwnWindow ? _OwnWindowRound(argv[1]) : _Round(argv[1], i);
    if (_Opt.Fds && Result == 0) {
      int n = _Descriptors();
      if (i == 0)
        First = n;
      else if (n != First) {
        fprintf(stderr, "window_host: %d descriptors after round %d, %d after the first\n", n,
                i + 1, First);
        Result = 9;
      }
    }
  }
  atomic_store(&_Stop, 1);
  for (int i = 0; i < nThread; i++)
    pthread_join(aThread[i], NULL);
  if (_Opt.Readers) {
    _Say("bad reads %ld", atomic_load(&_BadReads));
    if (Result == 0 && atomic_load(&_BadReads) != 0)
      Result = 1;
  }
  if (Result == 0 && _Opt.Props)
    Result = _PropertyChanges();
  if (_Opt.Hold) {
    _Say("done");
    _WaitForLine();
  }
  return Result;
}
