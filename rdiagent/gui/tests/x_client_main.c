/*
 * An X client of its own for the host tests, on the display in DISPLAY:
 *  - "window PID SUFFIX [NOTPID]": waits until a top-level window whose
 *    title ends with SUFFIX is viewable and belongs (_NET_WM_PID) to process
 *    PID or to one of its children, and not to NOTPID; prints "PID-OF-WINDOW
 *    WINDOW-ID" of the first found.
 *  - "latency PID SUFFIX ROUND PRESSES BOUND_MS": the window ...SUFFIX of
 *    PID (or of its child), a window with ROUND tabs, is given the keyboard,
 *    and Ctrl+Tab is typed into it until its tabs have turned a whole round
 *    once, then PRESSES times more; for each of those it measures from the
 *    moment the server has taken the key to the moment the window shows the
 *    next page. Prints the times and ends with 0 when their median is under
 *    BOUND_MS.
 *  - "key PID SUFFIX KEYSYM": the window ...SUFFIX of PID (or of its child)
 *    is given the keyboard and the key (a keysym's name) is typed into it.
 *  - "tray": waits until a system tray runs on the screen.
 *  - "hold": "held" on standard output, then keeps its connection until
 *    standard input ends: the server, which resets as its last client
 *    leaves and refuses new ones meanwhile, never does.
 *  - "props COUNT WINDOW": changes a property of the root window COUNT
 *    times, then sets a marker property on WINDOW: a client that watches
 *    WINDOW sees it once the server has sent every change to the clients
 *    that watch the root.
 * Waits without a bound of its own: the caller bounds the run.
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Display* _pDisplay;

// The parent of process Pid, or -1.
static long _ParentOf(long Pid) {
  char acPath[64], acStat[512];
  snprintf(acPath, sizeof(acPath), "/proc/%ld/stat", Pid);
  FILE* pf = fopen(acPath, "re");
  if (pf == NULL)
    return -1;
  size_t n = fread(acStat, 1, sizeof(acStat) - 1, pf);
  fclose(pf);
  acStat[n] = 0;
  const char* s = strrchr(acStat, ')'); // the name may hold anything
  long Parent = -1;
  if (s == NULL || sscanf(s, ") %*c %ld", &Parent) != 1)
    return -1;
  return Parent;
}

static int _Belongs(long WindowPid, long Pid, long NotPid) {
  if (WindowPid <= 0 || WindowPid == NotPid)
    return 0;
  return WindowPid == Pid || _ParentOf(WindowPid) == Pid;
}

static long _WindowPid(Window w) {
  Atom Type;
  int Format;
  unsigned long n, After;
  unsigned char* p = NULL;
  long Pid = -1;
  Atom PidAtom = XInternAtom(_pDisplay, "_NET_WM_PID", False);
  if (XGetWindowProperty(_pDisplay, w, PidAtom, 0, 1, False, XA_CARDINAL, &Type, &Format, &n,
                         &After, &p) == Success &&
      p != NULL && n == 1 && Format == 32)
    Pid = (long)*(unsigned long*)p;
  if (p)
    XFree(p);
  return Pid;
}

// The window's title, UTF-8 where it has one; "" where none. Free it.
static char* _Title(Window w) {
  Atom Type;
  int Format;
  unsigned long n, After;
  unsigned char* p = NULL;
  Atom Name = XInternAtom(_pDisplay, "_NET_WM_NAME", False);
  Atom Utf8 = XInternAtom(_pDisplay, "UTF8_STRING", False);
  if (XGetWindowProperty(_pDisplay, w, Name, 0, 1024, False, Utf8, &Type, &Format, &n, &After,
                         &p) == Success &&
      p != NULL && Format == 8) {
    char* s = strndup((const char*)p, n);
    XFree(p);
    return s;
  }
  if (p)
    XFree(p);
  char* sName = NULL;
  if (XFetchName(_pDisplay, w, &sName) && sName) {
    char* s = strdup(sName);
    XFree(sName);
    return s;
  }
  return strdup("");
}

static int _EndsWith(const char* s, const char* sSuffix) {
  size_t n = strlen(s), m = strlen(sSuffix);
  return n >= m && strcmp(s + n - m, sSuffix) == 0;
}

// A viewable top-level window as asked for, or None.
static Window _Find(long Pid, const char* sSuffix, long NotPid, long* pWindowPid) {
  Window Root, Parent, *aChild = NULL, Found = None;
  unsigned n = 0;
  if (!XQueryTree(_pDisplay, DefaultRootWindow(_pDisplay), &Root, &Parent, &aChild, &n))
    return None;
  for (unsigned i = 0; i < n && Found == None; i++) {
    XWindowAttributes Attr;
    if (!XGetWindowAttributes(_pDisplay, aChild[i], &Attr) || Attr.map_state != IsViewable)
      continue;
    long WindowPid = _WindowPid(aChild[i]);
    if (!_Belongs(WindowPid, Pid, NotPid))
      continue;
    char* sTitle = _Title(aChild[i]);
    if (_EndsWith(sTitle, sSuffix)) {
      Found = aChild[i];
      *pWindowPid = WindowPid;
    }
    free(sTitle);
  }
  if (aChild)
    XFree(aChild);
  return Found;
}

static int _IgnoreErrors(Display* pDisplay, XErrorEvent* pError) {
  (void)pDisplay;
  (void)pError; // a window that went between the look and the question
  return 0;
}

// Waits for new windows, maps and titles on the root; a look every 50 ms
// besides, for a process that became a child meanwhile.
static void _WaitForChange(void) {
  struct pollfd Poll = {ConnectionNumber(_pDisplay), POLLIN, 0};
  if (XPending(_pDisplay) == 0)
    poll(&Poll, 1, 50);
  while (XPending(_pDisplay) > 0) {
    XEvent Ev;
    XNextEvent(_pDisplay, &Ev);
  }
}

static Window _WaitForWindow(long Pid, const char* sSuffix, long NotPid, long* pWindowPid) {
  XSelectInput(_pDisplay, DefaultRootWindow(_pDisplay), SubstructureNotifyMask);
  for (;;) {
    Window w = _Find(Pid, sSuffix, NotPid, pWindowPid);
    if (w != None)
      return w;
    _WaitForChange();
  }
}

static double _NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static XImage* _Grab(Window w, int Width, int Height) {
  return XGetImage(_pDisplay, w, 0, 0, (unsigned)Width, (unsigned)Height, AllPlanes, ZPixmap);
}

// Pixels that differ between two grabs of the same window.
static long _Differ(XImage* a, XImage* b) {
  long n = 0;
  if (a->bits_per_pixel == 32 && b->bits_per_pixel == 32) {
    for (int y = 0; y < a->height; y++) {
      const unsigned* pa = (const unsigned*)(a->data + (long)y * a->bytes_per_line);
      const unsigned* pb = (const unsigned*)(b->data + (long)y * b->bytes_per_line);
      for (int x = 0; x < a->width; x++)
        n += (pa[x] & 0xFFFFFF) != (pb[x] & 0xFFFFFF);
    }
    return n;
  }
  for (int y = 0; y < a->height; y++)
    for (int x = 0; x < a->width; x++)
      n += XGetPixel(a, x, y) != XGetPixel(b, x, y);
  return n;
}

// A grab once two grabs after each other show the same.
static XImage* _Steady(Window w, int Width, int Height) {
  XImage* pLast = _Grab(w, Width, Height);
  for (;;) {
    XImage* p = _Grab(w, Width, Height);
    if (_Differ(pLast, p) == 0) {
      XDestroyImage(pLast);
      return p;
    }
    XDestroyImage(pLast);
    pLast = p;
  }
}

static void _Focus(Window w) {
  XWindowAttributes Attr;
  XGetWindowAttributes(_pDisplay, w, &Attr);
  // The pointer over the window and the keyboard given to it.
  XTestFakeMotionEvent(_pDisplay, DefaultScreen(_pDisplay), Attr.x + Attr.width / 2,
                       Attr.y + Attr.height / 2, CurrentTime);
  XSetInputFocus(_pDisplay, w, RevertToPointerRoot, CurrentTime);
  XSync(_pDisplay, False);
}

static void _CtrlTab(void) {
  KeyCode Ctrl = XKeysymToKeycode(_pDisplay, XK_Control_L);
  KeyCode Tab = XKeysymToKeycode(_pDisplay, XK_Tab);
  XTestFakeKeyEvent(_pDisplay, Ctrl, True, CurrentTime);
  XTestFakeKeyEvent(_pDisplay, Tab, True, CurrentTime);
  XTestFakeKeyEvent(_pDisplay, Tab, False, CurrentTime);
  XTestFakeKeyEvent(_pDisplay, Ctrl, False, CurrentTime);
  XSync(_pDisplay, False); // the server has taken the key
}

static int _CompareMs(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static int _HasXTest(void) {
  int Event, Error, Major, Minor;
  if (XTestQueryExtension(_pDisplay, &Event, &Error, &Major, &Minor))
    return 1;
  fprintf(stderr, "x_client: the server has no XTEST\n");
  return 0;
}

static int _Latency(long Pid, const char* sSuffix, int Round, int Presses, double BoundMs) {
  if (!_HasXTest())
    return 2;
  long WindowPid = 0;
  Window w = _WaitForWindow(Pid, sSuffix, 0, &WindowPid);
  XWindowAttributes Attr;
  XGetWindowAttributes(_pDisplay, w, &Attr);
  _Focus(w);
  // A page switch redraws a large part of the window; a field that the
  // window's timer updates is far smaller.
  long Enough = (long)Attr.width * Attr.height / 20;
  // The tabs once round, each switch waited for however long it takes:
  // the window takes keys and every page has been drawn once.
  double aMs[64];
  if (Presses > 64)
    Presses = 64;
  for (int i = 0; i < Round + Presses; i++) {
    XImage* pBefore = _Steady(w, Attr.width, Attr.height);
    _CtrlTab();
    double Start = _NowMs();
    for (;;) {
      XImage* p = _Grab(w, Attr.width, Attr.height);
      long n = _Differ(pBefore, p);
      XDestroyImage(p);
      if (n >= Enough)
        break;
    }
    double Ms = _NowMs() - Start;
    XDestroyImage(pBefore);
    if (i >= Round)
      aMs[i - Round] = Ms;
  }
  printf("window of process %ld, key to page shown (ms):", WindowPid);
  for (int i = 0; i < Presses; i++)
    printf(" %.1f", aMs[i]);
  qsort(aMs, (size_t)Presses, sizeof(double), _CompareMs);
  double Median = aMs[Presses / 2];
  printf("; median %.1f\n", Median);
  return Median < BoundMs ? 0 : 1;
}

static int _Key(long Pid, const char* sSuffix, const char* sKeysym) {
  if (!_HasXTest())
    return 2;
  long WindowPid = 0;
  Window w = _WaitForWindow(Pid, sSuffix, 0, &WindowPid);
  _Focus(w);
  KeyCode Key = XKeysymToKeycode(_pDisplay, XStringToKeysym(sKeysym));
  XTestFakeKeyEvent(_pDisplay, Key, True, CurrentTime);
  XTestFakeKeyEvent(_pDisplay, Key, False, CurrentTime);
  XSync(_pDisplay, False);
  return 0;
}

static int _Tray(void) {
  char acName[32];
  snprintf(acName, sizeof(acName), "_NET_SYSTEM_TRAY_S%d", DefaultScreen(_pDisplay));
  Atom Selection = XInternAtom(_pDisplay, acName, False);
  XSelectInput(_pDisplay, DefaultRootWindow(_pDisplay), SubstructureNotifyMask);
  while (XGetSelectionOwner(_pDisplay, Selection) == None)
    _WaitForChange();
  return 0;
}

static int _Props(long Count, Window Watched) {
  Window Root = DefaultRootWindow(_pDisplay);
  Atom Prop = XInternAtom(_pDisplay, "_RDIAGENT_TEST_CHANGE", False);
  Atom Marker = XInternAtom(_pDisplay, "_RDIAGENT_TEST_MARKER", False);
  for (long i = 0; i < Count; i++) {
    long Value = i;
    XChangeProperty(_pDisplay, Root, Prop, XA_CARDINAL, 32, PropModeReplace,
                    (unsigned char*)&Value, 1);
    if (i % 1000 == 999)
      XSync(_pDisplay, False); // the server keeps pace
  }
  long Value = Count;
  XDeleteProperty(_pDisplay, Root, Prop);
  XChangeProperty(_pDisplay, Watched, Marker, XA_CARDINAL, 32, PropModeReplace,
                  (unsigned char*)&Value, 1);
  XSync(_pDisplay, False);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s window PID SUFFIX [NOTPID] | "
                    "latency PID SUFFIX ROUND PRESSES BOUND_MS | key PID SUFFIX KEYSYM | "
                    "tray | hold | props COUNT WINDOW\n", argv[0]);
    return 2;
  }
  _pDisplay = XOpenDisplay(NULL);
  if (_pDisplay == NULL) {
    fprintf(stderr, "x_client: no display\n");
    return 2;
  }
  XSetErrorHandler(_IgnoreErrors);
  int r = 2;
  if (strcmp(argv[1], "window") == 0 && argc >= 4) {
    long WindowPid = 0;
    Window w = _WaitForWindow(atol(argv[2]), argv[3], argc > 4 ? atol(argv[4]) : 0, &WindowPid);
    printf("%ld 0x%lx\n", WindowPid, (unsigned long)w);
    r = 0;
  } else if (strcmp(argv[1], "latency") == 0 && argc == 7) {
    r = _Latency(atol(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]), atof(argv[6]));
  } else if (strcmp(argv[1], "key") == 0 && argc == 5) {
    r = _Key(atol(argv[2]), argv[3], argv[4]);
  } else if (strcmp(argv[1], "hold") == 0) {
    printf("held\n");
    fflush(stdout);
    char ac[64];
    while (fgets(ac, sizeof(ac), stdin) != NULL) {
    }
    r = 0;
  } else if (strcmp(argv[1], "tray") == 0) {
    r = _Tray();
  } else if (strcmp(argv[1], "props") == 0 && argc == 4) {
    r = _Props(atol(argv[2]), (Window)strtoul(argv[3], NULL, 0));
  }
  fflush(stdout);
  XCloseDisplay(_pDisplay);
  return r;
}
