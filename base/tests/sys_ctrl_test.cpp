/*
 * Checks that SYS_SetConsoleCtrlHandler turns SIGINT, SIGHUP and SIGTERM into console control
 * events passed to the installed callback. It also checks that a callback returning 0 lets the
 * signal end the process as by default.
 */
#include "sys/sys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <signal.h>

namespace {

// Atomic because the callback runs from signal delivery, outside normal control flow.
std::atomic<int> gLastEvent{-1};

int RecordEvent(U32 Event) {
  gLastEvent = (int)Event;
  return 1;
}

int Decline(U32) {
  return 0;
}

TEST(SysCtrlHandler, TerminationSignalsArriveAsConsoleEvents) {
  ASSERT_EQ(SYS_SetConsoleCtrlHandler(RecordEvent), 0);
  const struct {
    int sig;
    int event;
  } cases[] = {{SIGINT, SYS_CTRL_C_EVENT},
               {SIGHUP, SYS_CTRL_CLOSE_EVENT},
               {SIGTERM, SYS_CTRL_SHUTDOWN_EVENT}};
  for (const auto& c : cases) {
    gLastEvent = -1;
    raise(c.sig);
    EXPECT_EQ(gLastEvent.load(), c.event) << c.sig;
  }
  SYS_SetConsoleCtrlHandler(NULL);
}

// The block runs in a child process; exit(0) is reached only if the declined SIGTERM failed to
// kill it.
TEST(SysCtrlHandlerDeathTest, AnEventNotHandledEndsTheProcessByItsSignal) {
  EXPECT_EXIT(
      {
        SYS_SetConsoleCtrlHandler(Decline);
        raise(SIGTERM);
        exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

} // namespace
