/*
 * Tests how the session manager tells listeners about GDB sessions and how it removes ended
 * sessions, using SessionHarness's manager, its recording listener `events` and connect().
 */
#include <chrono>
#include <thread>

#include "session_harness.h"

using GdbSessionRegistry = SessionHarness;

TEST_F(GdbSessionRegistry, NameFilterSelectsTheSessionsAListenerHears) {
  RecordingListener onlyOne;
  std::string first;
  auto a = connect(&first);
  // Session names are decimal numbers given in connection order, so the next connection's name is
  // known before it connects.
  const std::string second = std::to_string(std::stoul(first) + 1);
  manager.addListener(&onlyOne, second);
  auto b = connect();
  a->close();
  b->close();
  ASSERT_TRUE(events.waitFor(first, GDB_SESSION_TERMINATED));
  ASSERT_TRUE(onlyOne.waitFor(second, GDB_SESSION_TERMINATED));
  const auto heard = onlyOne.events();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], std::make_pair(second, static_cast<int>(GDB_SESSION_STARTED)));
  EXPECT_EQ(heard[1], std::make_pair(second, static_cast<int>(GDB_SESSION_TERMINATED)));
  manager.removeListener(&onlyOne);
}

TEST_F(GdbSessionRegistry, ListenerRegisteredTwiceHearsOnce) {
  RecordingListener twice;
  manager.addListener(&twice, "");
  // The second registration, with another filter, is ignored: the listener still gets one start
  // and one end.
  manager.addListener(&twice, "99");
  RecordingListener never;
  manager.removeListener(&never); // not registered: nothing happens
  std::string name;
  auto client = connect(&name);
  client->close();
  ASSERT_TRUE(twice.waitFor(name, GDB_SESSION_TERMINATED));
  EXPECT_EQ(twice.events().size(), 2u);
  manager.removeListener(&twice);
}

TEST_F(GdbSessionRegistry, CleanupThreadRemovesEndedSessions) {
  ASSERT_TRUE(manager.init());
  std::string name;
  auto client = connect(&name);
  EXPECT_EQ(manager.sessionCount(), 1u);
  client->close();
  ASSERT_TRUE(events.waitFor(name, GDB_SESSION_TERMINATED));
  // The cleanup thread removes sessions on its own schedule, so the test polls for up to about 1 s
  // (100 x 10 ms).
  for (int i = 0; i < 100 && manager.sessionCount() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(manager.sessionCount(), 0u);
  EXPECT_FALSE(manager.findSession(name));
}
