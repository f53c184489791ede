/*
 * SYS: console key input and handing a document to the desktop.
 */
#include "sys/sys_int.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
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

int SYS_ShellOpen(const char* sWhat) {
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
  /* The opener hands the document over and ends; waiting for it keeps no
   * zombie behind and tells whether it found a handler. */
  int Status;
  while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  return (WIFEXITED(Status) && WEXITSTATUS(Status) == 0) ? 0 : -1;
}
