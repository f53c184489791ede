// The server program with the scripted device in place of a probe-backed
// one: the demo and the process tests run it. Knobs come from the
// environment: SCRIPTED_DEVICE_INIT_RESULT, SCRIPTED_DEVICE_INIT_DELAY_MS,
// SCRIPTED_DEVICE_INIT_UNTIL_STOP (1: the device connects until the server
// is told to stop), SCRIPTED_DEVICE_DEINIT_DELAY_MS, SCRIPTED_DEVICE_ERASE_RESULT.
#include <cstdlib>

#include "scripted_target_device.h"
#include "server/gdb_srv.h"

namespace {

int _envInt(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : 0;
}

} // namespace

int main(int argc, char** argv) {
  ScriptedTargetDevice& device = ScriptedTargetDevice::instance();
  device.initResult = _envInt("SCRIPTED_DEVICE_INIT_RESULT");
  device.initDelayMs = _envInt("SCRIPTED_DEVICE_INIT_DELAY_MS");
  if (_envInt("SCRIPTED_DEVICE_INIT_UNTIL_STOP") != 0) {
    device.initLastsUntil = [] { return GdbSrv::getInstance().stopRequested.load(); };
  }
  device.deInitDelayMs = _envInt("SCRIPTED_DEVICE_DEINIT_DELAY_MS");
  device.eraseResult = _envInt("SCRIPTED_DEVICE_ERASE_RESULT");
  return gdbsrvMain(argc, argv);
}
