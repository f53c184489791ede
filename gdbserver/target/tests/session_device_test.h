// The server's sessions over the process's own device on the simulated
// Cortex-M3 behind the unplug proxy, for the tests of sessions and probe
// links: a session registry on a loopback port and a recorder of its
// session events.
#pragma once

#include "device_test_support.h"
#include "session_harness.h"

class SessionDeviceTest : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    AddProbe("m3.probe");
    device = TargetDevice::getInstance();
    ASSERT_NE(device, nullptr);
    device->addListener(&events_);
    ASSERT_EQ(device->init(ConnectionSettings()), 0);
    manager.addListener(&sessions, "");
    ASSERT_TRUE(manager.init()); // drops ended sessions, closing their clients
  }
  void TearDown() override {
    manager.deInit();
    if (device != nullptr) {
      device->deInit();
      device->removeListener(&events_);
    }
    DeviceTest::TearDown();
  }

  TargetDevice* device = nullptr;
  GdbSessionManager manager;
  ServerSocket server{0};
  RecordingListener sessions;
};
