// A driver library that stands between the server and the simulator's
// stand-in driver and can pull the probe's plug: once unplugged, every
// record fails the way a probe that left the bus does. A test in the same
// process unplugs it through UnplugProxy_Set; a server in another process
// is unplugged by a file named "unplugged" in the simulator's state folder.
//
// A file named "unplug_at" there, read at the first record, pulls the plug
// at a chosen record instead: "<kind> <n>" unplugs the probe at the n-th
// record of that kind (that record fails, and every one after it), or,
// for the kind "after-run", right after the n-th run record went through:
//   run        a write of DHCSR that lets the core run (no halt, no step)
//   step       a write of DHCSR that steps the core
//   registers  a read of the whole core register block
//   status     a read of DHCSR
//   memory     a read of target memory (32-, 16- or 8-bit)
//   write      a write of target memory (32-, 16- or 8-bit)
//   after-run  as run; the record itself still reaches the probe
//   breakpoint a write of an FPB comparator
//   halt       a write of DHCSR that halts the core
//   register   a read of one core register
//   dfsr       a write of DFSR (the halt causes cleared before a resume)
//   cache      a write of the instruction cache's invalidation
//   reset      a write of AIRCR (a system or core reset request)
//
// A file named "glitch_at" there is taken up (and removed) at the first
// record after it appears, so a running session can plan a loss or a
// glitch: "<kind> <n> <k>" fails k records from the n-th record of that
// kind counted from then on (that one and the k - 1 after it, of any
// kind), as a USB link that drops a few transfers and then works again;
// k 0 pulls the plug for good. With a fourth word "answers" the k records
// reach the probe, which does them, and only their answers are lost.
// A test in the same process plans the same through UnplugProxy_Glitch.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "tests/support/driver_forwarding.h"

namespace {

std::atomic<bool> g_unplugged{false};
std::atomic<unsigned> g_refused{0};

// The record kinds "unplug_at" can name.
enum RecordKind {
  KIND_NONE,
  KIND_RUN,
  KIND_STEP,
  KIND_REGISTERS,
  KIND_STATUS,
  KIND_MEMORY,
  KIND_WRITE,
  KIND_BREAKPOINT,
  KIND_HALT,
  KIND_REGISTER,
  KIND_DFSR,
  KIND_CACHE,
  KIND_RESET,
  KIND_COUNT
};

constexpr uint32_t kDhcsr = 0xE000EDF0;
constexpr uint32_t kCHalt = 1u << 1;
constexpr uint32_t kCStep = 1u << 2;
constexpr uint32_t kFpComp0 = 0xE0002008;
constexpr uint32_t kFpCompEnd = 0xE0002008 + 4 * 16;
constexpr uint32_t kDfsr = 0xE000ED30;
constexpr uint32_t kIciallu = 0xE000EF50;
constexpr uint32_t kIcimvau = 0xE000EF58;
constexpr uint32_t kAircr = 0xE000ED0C;

uint32_t _Word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The kind of a 43-byte request record: command class and sub-command at
// bytes 1 and 2, a debug register write's address and value from byte 3.
RecordKind _KindOf(const void* request) {
  const uint8_t* r = static_cast<const uint8_t*>(request);
  if (r == nullptr || r[1] != 0xF2) {
    return KIND_NONE;
  }
  if (r[2] == 0x3A) {
    return KIND_REGISTERS;
  }
  if (r[2] == 0x33) {
    return KIND_REGISTER;
  }
  if (r[2] == 0x35 && _Word(r + 3) == kDfsr) {
    return KIND_DFSR;
  }
  if (r[2] == 0x35 && (_Word(r + 3) == kIciallu || _Word(r + 3) == kIcimvau)) {
    return KIND_CACHE;
  }
  if (r[2] == 0x35 && _Word(r + 3) == kAircr) {
    return KIND_RESET;
  }
  if (r[2] == 0x07 || r[2] == 0x54 || r[2] == 0x47 || r[2] == 0x0C) {
    return KIND_MEMORY;
  }
  if (r[2] == 0x08 || r[2] == 0x50 || r[2] == 0x48 || r[2] == 0x0D) {
    return KIND_WRITE;
  }
  if (r[2] == 0x36 && _Word(r + 3) == kDhcsr) {
    return KIND_STATUS;
  }
  if (r[2] == 0x35 && _Word(r + 3) >= kFpComp0 && _Word(r + 3) < kFpCompEnd) {
    return KIND_BREAKPOINT;
  }
  if (r[2] == 0x35 && _Word(r + 3) == kDhcsr) {
    const uint32_t value = _Word(r + 7);
    if (value & kCStep) {
      return KIND_STEP;
    }
    return (value & kCHalt) ? KIND_HALT : KIND_RUN;
  }
  return KIND_NONE;
}

// The plan of "unplug_at", read once, or of the latest "glitch_at".
struct UnplugPlan {
  RecordKind kind = KIND_NONE;
  bool after = false; // unplug behind the record, not at it
  unsigned at = 0;
  unsigned seen = 0;
  unsigned glitch = 0;  // records to fail from there; 0: for good
  bool answers = false; // the glitch loses the answers of records the probe did
};
std::mutex g_planMutex;
bool g_planRead = false;
UnplugPlan g_plan;
std::atomic<unsigned> g_forwarded[KIND_COUNT];
unsigned g_glitchLeft = 0;    // records still to fail of a glitch under way
bool g_glitchAnswers = false; // the glitch under way loses answers, not records

RecordKind _KindNamed(const char* name, bool* after) {
  static const struct {
    const char* name;
    RecordKind kind;
    bool after;
  } kKinds[] = {{"run", KIND_RUN, false},
                {"step", KIND_STEP, false},
                {"registers", KIND_REGISTERS, false},
                {"status", KIND_STATUS, false},
                {"memory", KIND_MEMORY, false},
                {"breakpoint", KIND_BREAKPOINT, false},
                {"write", KIND_WRITE, false},
                {"halt", KIND_HALT, false},
                {"register", KIND_REGISTER, false},
                {"dfsr", KIND_DFSR, false},
                {"cache", KIND_CACHE, false},
                {"reset", KIND_RESET, false},
                {"after-run", KIND_RUN, true}};
  for (const auto& k : kKinds) {
    if (std::strcmp(name, k.name) == 0) {
      *after = k.after;
      return k.kind;
    }
  }
  return KIND_NONE;
}

// Makes `plan` the plan of the records to come; false when it is not one.
bool _PlanGlitch(const char* name, unsigned at, unsigned glitch, bool answers) {
  UnplugPlan plan;
  plan.kind = _KindNamed(name, &plan.after);
  plan.at = at;
  plan.glitch = glitch;
  plan.answers = answers && glitch > 0;
  if (plan.kind == KIND_NONE || plan.after || at == 0) {
    return false;
  }
  g_plan = plan;
  g_glitchLeft = 0;
  return true;
}

// A "glitch_at" that appeared since the last record replaces the plan.
void _TakeUpGlitchPlan() {
  const char* dir = std::getenv("PRAVEL_SIM_DIR");
  if (dir == nullptr) {
    return;
  }
  const std::string path = std::string(dir) + "/glitch_at";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    return;
  }
  char name[32] = {};
  char mode[32] = {};
  unsigned at = 0;
  unsigned glitch = 0;
  const int words = std::fscanf(f, "%31s %u %u %31s", name, &at, &glitch, mode);
  std::fclose(f);
  std::remove(path.c_str());
  const bool answers = words == 4 && std::strcmp(mode, "answers") == 0;
  if (words < 3 || (words == 4 && !answers) || !_PlanGlitch(name, at, glitch, answers)) {
    std::fprintf(stderr, "unplug proxy: glitch_at not understood\n");
  }
}

void _ReadPlan() {
  g_planRead = true;
  const char* dir = std::getenv("PRAVEL_SIM_DIR");
  if (dir == nullptr) {
    return;
  }
  FILE* f = std::fopen((std::string(dir) + "/unplug_at").c_str(), "r");
  if (f == nullptr) {
    return;
  }
  char name[32] = {};
  unsigned at = 0;
  if (std::fscanf(f, "%31s %u", name, &at) == 2 && at > 0) {
    g_plan.kind = _KindNamed(name, &g_plan.after);
    g_plan.at = at;
  }
  if (g_plan.kind == KIND_NONE) {
    std::fprintf(stderr, "unplug proxy: unplug_at not understood; the probe stays\n");
  }
  std::fclose(f);
}

// What the plan does to a record.
enum PlannedFate { FATE_CARRIED, FATE_FAILED, FATE_ANSWER_LOST };

// Counts the record against the plan: FATE_FAILED when it is the one the
// plug is pulled at or a glitch fails (it never reaches the probe),
// FATE_ANSWER_LOST when a glitch loses its answer; pulls the plug behind it
// for "after".
PlannedFate _PlannedLoss(const void* request) {
  std::lock_guard<std::mutex> lock(g_planMutex);
  if (!g_planRead) {
    _ReadPlan();
  }
  _TakeUpGlitchPlan();
  if (g_glitchLeft > 0) {
    --g_glitchLeft;
    return g_glitchAnswers ? FATE_ANSWER_LOST : FATE_FAILED;
  }
  if (g_plan.kind == KIND_NONE || g_plan.seen >= g_plan.at || _KindOf(request) != g_plan.kind) {
    return FATE_CARRIED;
  }
  if (++g_plan.seen < g_plan.at) {
    return FATE_CARRIED;
  }
  if (g_plan.glitch > 0) {
    g_glitchLeft = g_plan.glitch - 1;
    g_glitchAnswers = g_plan.answers;
    std::fprintf(stderr, "unplug proxy: a glitch of %u %s at record %u of its kind\n",
                 g_plan.glitch, g_plan.answers ? "lost answers" : "records", g_plan.at);
    return g_plan.answers ? FATE_ANSWER_LOST : FATE_FAILED;
  }
  g_unplugged.store(true);
  // Told where a test looks (the server's output), so that it can tell a
  // plan its session never reached.
  std::fprintf(stderr, "unplug proxy: the probe is unplugged %s record %u of its kind\n",
               g_plan.after ? "behind" : "at", g_plan.at);
  return g_plan.after ? FATE_CARRIED : FATE_FAILED;
}

bool _Unplugged() {
  bool unplugged = g_unplugged.load();
  if (!unplugged) {
    const char* dir = std::getenv("PRAVEL_SIM_DIR");
    struct stat st;
    unplugged = dir != nullptr && stat((std::string(dir) + "/unplugged").c_str(), &st) == 0;
  }
  if (unplugged)
    g_refused.fetch_add(1);
  return unplugged;
}

} // namespace

// Records of a kind (as "unplug_at" names them) that reached the stand-in
// since the process loaded the proxy.
EXPORT unsigned UnplugProxy_Forwarded(const char* kind) {
  bool after = false;
  const RecordKind k = _KindNamed(kind, &after);
  return k == KIND_NONE ? 0 : g_forwarded[k].load();
}

EXPORT void UnplugProxy_Set(int unplugged) {
  g_unplugged.store(unplugged != 0);
}

// Plans a glitch as "glitch_at" does: `count` records from the `at`-th of
// `kind` fail (never reach the probe) or, with `answers`, reach it and lose
// their answers. 0, or -1 for a plan not understood.
EXPORT int UnplugProxy_Glitch(const char* kind, unsigned at, unsigned count, int answers) {
  std::lock_guard<std::mutex> lock(g_planMutex);
  g_planRead = true;
  return _PlanGlitch(kind, at, count, answers != 0) ? 0 : -1;
}

// Records refused since the process loaded the proxy: each one a caller
// that still asked the unplugged probe.
EXPORT unsigned UnplugProxy_Refused() {
  return g_refused.load();
}

EXPORT uint32_t Pravel_GetLibApiVer() {
  FORWARD(Pravel_GetLibApiVer, ());
}
EXPORT uint32_t Pravel_Reenumerate(uint32_t mode, uint8_t flags) {
  FORWARD(Pravel_Reenumerate, (uint32_t, uint8_t), mode, flags);
}
EXPORT uint32_t Pravel_ReenumerateTcp(uint32_t mode, uint8_t flags, const char* address,
                                      const char* option) {
  FORWARD(Pravel_ReenumerateTcp, (uint32_t, uint8_t, const char*, const char*), mode, flags,
          address, option);
}
EXPORT uint32_t Pravel_GetNbDevices(uint32_t mode) {
  FORWARD(Pravel_GetNbDevices, (uint32_t), mode);
}
EXPORT uint32_t Pravel_GetServerVersion(void* record) {
  FORWARD(Pravel_GetServerVersion, (void*), record);
}
EXPORT uint32_t Pravel_GetDeviceInfo(uint32_t mode, uint8_t index, void* info, uint32_t size) {
  FORWARD(Pravel_GetDeviceInfo, (uint32_t, uint8_t, void*, uint32_t), mode, index, info, size);
}
EXPORT uint32_t Pravel_GetDeviceInfo2(uint32_t mode, uint8_t index, void* info, uint32_t size) {
  FORWARD(Pravel_GetDeviceInfo2, (uint32_t, uint8_t, void*, uint32_t), mode, index, info, size);
}
EXPORT uint32_t Pravel_OpenDevice(uint32_t mode, uint8_t index, uint8_t exclusive,
                                  uint32_t* handle) {
  FORWARD(Pravel_OpenDevice, (uint32_t, uint8_t, uint8_t, uint32_t*), mode, index, exclusive,
          handle);
}
EXPORT uint32_t Pravel_OpenDeviceTcp(uint32_t mode, uint32_t sharedId, uint8_t exclusive) {
  FORWARD(Pravel_OpenDeviceTcp, (uint32_t, uint32_t, uint8_t), mode, sharedId, exclusive);
}
EXPORT uint32_t Pravel_CloseDevice(uint32_t handle) {
  FORWARD(Pravel_CloseDevice, (uint32_t), handle);
}
EXPORT uint32_t Pravel_CloseDeviceTcp(uint32_t sharedId, uint32_t zero) {
  FORWARD(Pravel_CloseDeviceTcp, (uint32_t, uint32_t), sharedId, zero);
}
namespace {

// The record through the plan: failed, carried, or carried with its answer
// then lost.
template <typename Send> uint32_t _SendPlanned(void* request, Send send) {
  if (_Unplugged())
    return kLibUsbFailure;
  const PlannedFate fate = _PlannedLoss(request);
  if (fate == FATE_FAILED) {
    g_refused.fetch_add(1);
    return kLibUsbFailure;
  }
  const uint32_t result = send();
  g_forwarded[_KindOf(request)].fetch_add(1);
  return fate == FATE_ANSWER_LOST && result == kLibDone ? kLibAnswerLost : result;
}

} // namespace

EXPORT uint32_t Pravel_SendCommand(uint32_t handle, void* request, uint32_t timeout) {
  return _SendPlanned(request, [&]() -> uint32_t {
    FORWARD(Pravel_SendCommand, (uint32_t, void*, uint32_t), handle, request, timeout);
  });
}
EXPORT uint32_t Pravel_SendCommandTcp(uint32_t sharedId, void* request, uint32_t timeout) {
  return _SendPlanned(request, [&]() -> uint32_t {
    FORWARD(Pravel_SendCommandTcp, (uint32_t, void*, uint32_t), sharedId, request, timeout);
  });
}
EXPORT uint32_t Pravel_GetNumOfDeviceClientsTcp(uint32_t sharedId) {
  FORWARD(Pravel_GetNumOfDeviceClientsTcp, (uint32_t), sharedId);
}
