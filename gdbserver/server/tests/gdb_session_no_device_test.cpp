// Without any target device a session cannot start. Such a session must not
// count as active, and its end must still reach the listeners, so that a
// non-persistent server ends. (The device maker installed here makes none.)
#include <gtest/gtest.h>

#include "rsp_client.h"
#include "server/dbg_log.h"
#include "server/gdb_session_manager.h"
#include "session_harness.h"

TEST(GdbSessionWithoutDevice, FailedStartIsNotActiveAndIsAnnouncedAsEnded) {
  createDbgLog("", 0, false, false, 15);
  TargetDeviceFactory::setCreator([]() -> TargetDevice* { return nullptr; });
  ASSERT_EQ(TargetDevice::getInstance(), nullptr);
  GdbSessionManager manager;
  RecordingListener events;
  manager.addListener(&events, "");
  ServerSocket server(0);
  RspClient client(server.getPort());
  EXPECT_FALSE(manager.createSession(server.WaitConnection()));
  EXPECT_FALSE(manager.hasActiveSession());
  EXPECT_EQ(manager.sessionCount(), 0u);
  const auto heard = events.events();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].second, GDB_SESSION_TERMINATED);
  EXPECT_TRUE(client.waitClosed(1000)) << "the refused client is disconnected";
}
