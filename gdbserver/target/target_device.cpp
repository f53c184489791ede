/*
 * Makes and keeps the one process-wide target device and tracks the listeners of its events.
 * TargetDevice::getInstance calls TargetDeviceFactory::create(0) once, and create builds a
 * QuorraDevice unless a creator was installed. The listener list and the connection-lost flag
 * share one mutex, so an event updates the flag and reaches the listeners in one locked step, and
 * a listener added later still learns of a loss.
 */
#include "target/target_device.h"

#include <algorithm>

#include "server/dbg_log.h"
#include "target/quorra_device.h"

namespace {

// Null until setCreator installs one; a creator set after the first getInstance call no longer
// changes that instance.
TargetDeviceFactory::Creator g_creator = nullptr;

} // namespace

TargetDevice* TargetDevice::getInstance() {
  // The first call happens on the main thread before any other thread runs.
  static TargetDevice* device = [] {
    TargetDevice* made = TargetDeviceFactory::create(0);
    if (made == nullptr) {
      dbgLog(DBG_LOG_ERROR, "getInstance", "Failed to create target device\n");
    }
    return made;
  }();
  return device;
}

void TargetDevice::addListener(ITargetDeviceEventListener* listener) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  // A listener already in the list is not added again, so it never hears an event twice.
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
    if (connectionLost_) {
      listener->handleTargetDeviceEvent(TARGET_EVENT_CONNECTION_LOST);
    }
  }
}

void TargetDevice::removeListener(ITargetDeviceEventListener* listener) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void TargetDevice::notifyListeners(int event) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  // Events other than these two leave the flag as it was.
  if (event == TARGET_EVENT_CONNECTION_LOST) {
    connectionLost_ = true;
  } else if (event == TARGET_EVENT_CONNECTED) {
    connectionLost_ = false;
  }
  for (ITargetDeviceEventListener* listener : listeners_) {
    listener->handleTargetDeviceEvent(event);
  }
}

bool TargetDevice::isConnectionLost() {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  return connectionLost_;
}

TargetDevice* TargetDeviceFactory::create(int kind) {
  if (kind != 0) {
    return nullptr;
  }
  // Test programs install a device double; the program gets the probe.
  return g_creator != nullptr ? g_creator() : new QuorraDevice();
}

void TargetDeviceFactory::setCreator(Creator creator) {
  g_creator = creator;
}
