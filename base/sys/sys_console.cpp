/*
 * SYS: console key input and handing a document to the desktop.
 */
#include "sys/sys_int.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

int SYS_Getch(void) {
  unsigned char c;
  struct termios Old;
  int IsTty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &Old) == 0;
  if (IsTty) {
    struct termios Raw = Old;
    Raw.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
    Raw.c_cc[VMIN] = 1;
    Raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &Raw);
  }
  ssize_t n;
  while ((n = read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR) {
  }
  if (IsTty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &Old);
  }
  return n == 1 ? (int)c : -1;
}

/* What the thread that reaps an opener needs. */
typedef struct {
  pid_t Pid;
  SYS_SHELL_OPEN_END pfOnEnd;
  void* pContext;
} _OPENER;

static void* _ReapOpener(void* p) {
  _OPENER Opener = *(_OPENER*)p;
  free(p);
  int Status;
  int r;
  while ((r = waitpid(Opener.Pid, &Status, 0)) < 0 && errno == EINTR) {
  }
  /* Without a status (SIGCHLD ignored, someone else reaped it) nothing is
   * known about the opener, so nothing is told. */
  if (r == Opener.Pid && Opener.pfOnEnd) {
    if (WIFEXITED(Status)) {
      Opener.pfOnEnd(Opener.pContext, WEXITSTATUS(Status));
    } else if (WIFSIGNALED(Status)) {
      Opener.pfOnEnd(Opener.pContext, -WTERMSIG(Status));
    }
  }
  return NULL;
}

int SYS_ShellOpen(const char* sWhat) {
  return SYS_ShellOpenEx(sWhat, NULL, NULL);
}

int SYS_ShellOpenEx(const char* sWhat, SYS_SHELL_OPEN_END pfOnEnd, void* pContext) {
  if (sWhat == NULL || sWhat[0] == 0) {
    return -1;
  }
  const char* sOpener = getenv("KELVANE_SHELL_OPEN");
  if (sOpener == NULL || sOpener[0] == 0) {
    sOpener = "xdg-open";
  }
  /* The text is one argument of the opener, never parsed by a shell. */
  char* apArgs[] = {(char*)sOpener, (char*)sWhat, NULL};
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t Pid;
  int r = posix_spawnp(&Pid, sOpener, &Actions, NULL, apArgs, environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (r != 0) {
    _SYS_SetErrorFromErrno(r, NULL);
    return -1;
  }
  /* The opener is not waited for: without a desktop session it may run the
   * browser in the foreground until the browser ends, and the caller has to
   * serve that browser meanwhile. A thread of its own reaps it, so no zombie
   * stays behind, and tells the caller how it ended. Should the thread not
   * start, the opener stays a zombie until this process ends and its end is
   * never told; the document was handed over all the same. */
  _OPENER* pOpener = (_OPENER*)malloc(sizeof(_OPENER));
  if (pOpener == NULL) {
    return 0;
  }
  pOpener->Pid = Pid;
  pOpener->pfOnEnd = pfOnEnd;
  pOpener->pContext = pContext;
  pthread_t Reaper;
  pthread_attr_t Attr;
  pthread_attr_init(&Attr);
  pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&Reaper, &Attr, _ReapOpener, pOpener) != 0) {
    free(pOpener);
  }
  pthread_attr_destroy(&Attr);
  return 0;
}
