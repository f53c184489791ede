// A session registry of its own on a loopback port, the scripted device, and
// a listener that records session events, for the session tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rsp_client.h"
#include "scripted_target_device.h"
#include "server/dbg_log.h"
#include "server/gdb_session_manager.h"
#include "server/sockets.h"

class RecordingListener : public IGdbSessionEventListener {
public:
  virtual ~RecordingListener() = default;
  void handleSessionEvent(std::string name, int event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(std::move(name), event);
    changed_.notify_all();
  }
  bool waitFor(const std::string& name, int event, int timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& e : events_) {
        if (e.first == name && e.second == event) {
          return true;
        }
      }
      return false;
    });
  }
  std::vector<std::pair<std::string, int>> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Name of the newest session that reported its start.
  std::string lastStarted(int timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !events_.empty(); });
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->second == GDB_SESSION_STARTED) {
        return it->first;
      }
    }
    return "";
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, int>> events_;
};

// Connects a client to `server`, has `manager` start its session and waits
// until the session told `events` of its start; `name` receives its name.
inline std::unique_ptr<RspClient> connectSession(GdbSessionManager& manager, ServerSocket& server,
                                                 RecordingListener& events,
                                                 std::string* name = nullptr) {
  const size_t before = events.events().size();
  auto client = std::make_unique<RspClient>(server.getPort());
  auto socket = server.WaitConnection();
  EXPECT_TRUE(manager.createSession(socket));
  // Wait for the started event of this session (the time is a hang guard).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (events.events().size() == before && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (name != nullptr) {
    *name = events.lastStarted();
  }
  return client;
}

class SessionHarness : public testing::Test {
protected:
  void SetUp() override {
    if (!getDbgLog()) {
      createDbgLog("", 0, false, false, 15);
    }
    device.reset();
    ASSERT_EQ(TargetDevice::getInstance(), &device);
    manager.addListener(&events, "");
  }
  void TearDown() override { manager.deInit(); }

  // Connects a client and starts its session; `name` receives its name.
  std::unique_ptr<RspClient> connect(std::string* name = nullptr) {
    return connectSession(manager, server, events, name);
  }

  ScriptedTargetDevice& device = ScriptedTargetDevice::instance();
  GdbSessionManager manager;
  ServerSocket server{0};
  RecordingListener events;
};
