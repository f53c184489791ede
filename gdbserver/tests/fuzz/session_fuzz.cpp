// libFuzzer target over what a GDB client sends: one GdbSession per input,
// over a socket pair, against the scripted device of the server tests.
//
// The first byte sets the scene (bits below); the rest is the byte stream
// of the client, written whole before the session starts and then closed,
// so the session ends as "client lost" once it has read everything. The
// session runs on the fuzzer's thread.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "scripted_target_device.h"
#include "server/dbg_log.h"
#include "server/gdb_session.h"
#include "server/sockets.h"

namespace {

enum SceneBits : uint8_t {
  SCENE_MODULES = 1,             // registers, breakpoints, watchpoints
  SCENE_MONITOR = 2,             // the monitor commands of qRcmd
  SCENE_DESCRIPTION = 4,         // a target description for qXfer:features
  SCENE_MEMORY_MAP = 8,          // a flash and a RAM region for qXfer:memory-map
  SCENE_RUNNING = 16,            // the target runs when the client connects
  SCENE_MODULE_FAILS = 32,       // register reads and writes fail
  SCENE_FLASH_FAILS = 64,        // flash writes, programming and erase fail
  SCENE_RUN_CONTROL_FAILS = 128, // run and halt fail
};

// Room for every byte an input makes the two ends send: the input is written
// whole before the session starts, and nobody reads the replies. A reply
// that still does not fit fails like one to a client that stopped reading.
constexpr int kSocketBuffer = 64 << 20;

void setScene(ScriptedTargetDevice& device, uint8_t scene, MonitorModule& monitor) {
  device.reset();
  device.withModules = (scene & SCENE_MODULES) != 0;
  if (scene & SCENE_MONITOR) {
    device.monitor = &monitor;
  }
  if (scene & SCENE_DESCRIPTION) {
    device.registers.description = "<?xml version=\"1.0\"?><target><architecture>arm"
                                   "</architecture></target>";
  }
  if (scene & SCENE_MEMORY_MAP) {
    device.memoryRegions.emplace_back("flash", kMemoryTypeFlash, 0x08000000, 0x20000, 0x800);
    device.memoryRegions.emplace_back("ram", kMemoryTypeRam, ScriptedTargetDevice::kRamBase,
                                      ScriptedTargetDevice::kRamSize, 0);
  }
  if (scene & SCENE_RUNNING) {
    device.status = kDeviceStatusRunning;
  }
  if (scene & SCENE_MODULE_FAILS) {
    device.registers.readResult = 1;
    device.registers.writeResult = 1;
    device.registers.freshReadOk = false;
    device.breakpoints.result = 1;
    device.watchpoints.result = 1;
  }
  if (scene & SCENE_FLASH_FAILS) {
    device.writeFlashResult = 1;
    device.writeFlashDoneResult = 1;
    device.eraseResult = 1;
    device.resetResult = 1;
  }
  if (scene & SCENE_RUN_CONTROL_FAILS) {
    device.runResult = 1;
    device.haltResult = 1;
  }
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) {
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

} // namespace

// Runs a session's loop on the calling thread until the client is gone.
struct GdbSessionFuzzAccess {
  static void run(GdbSession& session) {
    session.device_ = TargetDevice::getInstance();
    session.run();
  }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool logReady = createDbgLog("", 0, false, false, 15) == 0;
  static ScriptedTargetDevice& device = ScriptedTargetDevice::instance();
  static QuorraMonitorModule monitor(&device, 0);
  if (!logReady || size < 1) {
    return 0;
  }
  setScene(device, data[0], monitor);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return 0;
  }
  for (int end : pair) {
    setsockopt(end, SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer);
  }
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  const bool written = writeAll(pair[1], data + 1, size - 1);
  shutdown(pair[1], SHUT_WR);
  if (written) {
    GdbSession session(std::make_shared<ClientSocket>(pair[0]), nullptr);
    GdbSessionFuzzAccess::run(session);
  } else {
    close(pair[0]);
  }
  close(pair[1]);
  return 0;
}
