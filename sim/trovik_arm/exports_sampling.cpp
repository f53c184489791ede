// VSR sampling and the HXT terminal channel: the exports over the VSR
// sampler and the HXT terminal, with the probe profile's limits and knobs.
//
// VSR samples on a periodic hook of the target's clock, so each record holds
// memory exactly as it was at its timestamp, in both paces. A close (or a
// lost USB link) stops both, as unplugging a probe would.
#include <cstring>
#include <string>
#include <vector>

#include "chip_pacer.h"
#include "hxt.h"
#include "target_cortexm.h"
#include "trovik_sim.h"
#include "vsr.h"

using sim::trovik::Call;

namespace sim::trovik {
namespace {

// Each key names a probe-profile setting with its value check; the readers below look the same
// names up again by string, so a renamed key must change in both places.
ProfileKey kVsrHardware(KeyScope::Probe, "vsr.hardware", CheckBool);
ProfileKey kVsrMaxHz(KeyScope::Probe, "vsr.max_hz", CheckU32);
ProfileKey kVsrMaxRanges(KeyScope::Probe, "vsr.max_ranges", CheckU32);
ProfileKey kVsrMaxBytes(KeyScope::Probe, "vsr.max_bytes", CheckU32);
ProfileKey kVsrBuffer(KeyScope::Probe, "vsr.buffer", CheckU32);
ProfileKey kVsrReadAfter(KeyScope::Probe, "fault.vsr_read_after", CheckU32);
ProfileKey kHxtPolls(KeyScope::Probe, "hxt.polls", CheckU32);
ProfileKey kHxtNever(KeyScope::Probe, "hxt.never", CheckBool);

// Every listed field falls back to the value in a default-constructed VsrLimits, so an unset key
// keeps the sampler's own default; d is only read, never returned.
VsrLimits _VsrLimits(const Profile& p) {
  VsrLimits d;
  VsrLimits l;
  l.hardware = p.flag("vsr.hardware", d.hardware);
  l.maxHz = p.u32("vsr.max_hz", d.maxHz);
  l.maxRanges = p.u32("vsr.max_ranges", d.maxRanges);
  l.maxBytes = p.u32("vsr.max_bytes", d.maxBytes);
  l.bufferBytes = p.u32("vsr.buffer", d.bufferBytes);
  l.readFailAfter = p.u32("fault.vsr_read_after", d.readFailAfter);
  return l;
}

HxtSettings _HxtSettings(const Profile& p) {
  HxtSettings s;
  // An unset hxt.polls means 0.
  s.polls = p.u32("hxt.polls", 0);
  s.never = p.flag("hxt.never");
  return s;
}

// A read succeeds only when readBlock returns all n bytes; writes are always 4 bytes wide. Both
// lambdas hold t by reference, so callers build this per call rather than keeping it.
HxtTerminal::Memory _Memory(Target& t) {
  return {[&t](uint32_t a, uint8_t* out, uint32_t n) { return t.readBlock(a, n, out) == n; },
          [&t](uint32_t a, uint32_t v) { return t.write(a, 4, v); }};
}

// Where the HXT search looks: the host's ranges, else the chip's RAM.
std::vector<HxtRange> _SearchRanges(State& s) {
  std::vector<HxtRange> ranges;
  for (const SearchRange& r : s.hxtSearchRanges())
    ranges.push_back({r.address, r.size});
  // Chip RAM is the fallback only when the host gave no ranges and the target is a CortexMTarget;
  // otherwise the list stays empty.
  if (ranges.empty())
    if (auto* cm = dynamic_cast<CortexMTarget*>(s.target()))
      ranges.push_back({cm->chip().profile().ram.base, cm->chip().profile().ram.size});
  return ranges;
}

// Per-State data that keeps the sampler and terminal across calls; hooked and hook together record
// the one periodic callback so it can be removed.
struct Sampling : ModuleData {
  VsrSampler vsr;
  HxtTerminal hxt;
  Target* hooked = nullptr; // the target whose clock drives the sampler
  int hook = 0;

  void unhook() {
    // Clearing both fields makes a second unhook do nothing.
    if (hooked)
      hooked->pacer().removePeriodic(hook);
    hooked = nullptr;
    hook = 0;
  }
  void closing() override {
    // Unhooking first means the pacer cannot call into the sampler after it stops.
    unhook();
    vsr.stop();
    hxt = HxtTerminal();
  }
};

Sampling& _Module(Call& c) {
  return c.state().module<Sampling>();
}

} // namespace
} // namespace sim::trovik

using namespace sim;
using namespace sim::trovik;

TROVIK_SIM_EXPORT int TROVIK_VSR_GetCaps(void* pCaps) {
  Call c("TROVIK_VSR_GetCaps", pCaps);
  if (!c.probeReady() || !pCaps)
    return c.ret(-1);
  // A temporary sampler built from the current limits answers, so a running sampler is neither
  // read nor changed.
  VsrSampler(_VsrLimits(c.state().probe())).caps(static_cast<uint8_t*>(pCaps));
  return c.ret(0);
}

TROVIK_SIM_EXPORT int TROVIK_VSR_Start(const void* paDesc, U32 NumDescs, U32 PeriodUs, U32 Flags) {
  Call c("TROVIK_VSR_Start", paDesc, NumDescs, PeriodUs, Flags);
  if (!c.targetReady())
    return c.ret(kVsrFailed);
  Sampling& m = _Module(c);
  Target& t = *c.state().target();
  // Dropping any earlier hook keeps two callbacks from feeding one sampler; limits are read again
  // so profile changes take effect at each start.
  m.unhook();
  m.vsr.setLimits(_VsrLimits(c.state().probe()));
  int result = m.vsr.start(static_cast<const uint8_t*>(paDesc), NumDescs, PeriodUs);
  // On failure nothing is hooked, and the old hook is already gone.
  if (result < 0)
    return c.ret(result);
  m.hooked = &t;
  // The period comes from the sampler, not the raw PeriodUs. The callback holds m and t by
  // reference, which stays valid because close, stop and restart all unhook.
  m.hook = t.pacer().addPeriodic(m.vsr.periodUs(), [&m, &t](uint64_t dueUs) {
    m.vsr.sample(dueUs,
                 [&t](uint32_t a, uint8_t* out, uint32_t n) { return t.readBlock(a, n, out) == n; });
  });
  return c.ret(result);
}

TROVIK_SIM_EXPORT int TROVIK_VSR_Read(U8* pBuffer, U32 BufferSize) {
  Call c("TROVIK_VSR_Read", pBuffer, BufferSize);
  if (!c.probeReady())
    return c.ret(kVsrFailed);
  Sampling& m = _Module(c);
  // Taken before the read, so the error is reported only if sampling was on when the call began
  // and a buffer was given.
  bool wasRunning = m.vsr.running();
  int n = m.vsr.read(pBuffer, BufferSize);
  if (n < 0 && wasRunning && pBuffer)
    c.state().reportError("VSR: failed to read the sampled data from the probe.");
  // takeNewLoss gives only the losses not yet reported, while lost() is the total since the start.
  if (uint64_t lost = m.vsr.takeNewLoss())
    c.state().reportWarning("VSR: " + std::to_string(lost) +
                            " samples lost, the probe's buffer was full (" +
                            std::to_string(m.vsr.lost()) + " since the start).");
  return c.ret(n);
}

TROVIK_SIM_EXPORT int TROVIK_VSR_Stop(void) {
  Call c("TROVIK_VSR_Stop");
  if (!c.probeReady())
    return c.ret(kVsrFailed);
  Sampling& m = _Module(c);
  m.unhook();
  return c.ret(m.vsr.stop());
}

TROVIK_SIM_EXPORT int TROVIK_HXTERMINAL_Control(U32 Cmd, void* pData) {
  Call c("TROVIK_HXTERMINAL_Control", Cmd, pData);
  if (!c.targetReady())
    return c.ret(kHxtFailed);
  Sampling& m = _Module(c);
  // Settings are read from the profile only on the start command.
  if (Cmd == kHxtStart)
    m.hxt.setSettings(_HxtSettings(c.state().probe()));
  // The memory adapter and search ranges are rebuilt each call, following the current target and
  // host ranges.
  int result = m.hxt.control(Cmd, pData, _Memory(*c.state().target()), _SearchRanges(c.state()));
  return c.ret(result);
}

TROVIK_SIM_EXPORT int TROVIK_HXTERMINAL_Read(U32 ChannelIndex, char* pBuffer, U32 BufferSize) {
  Call c("TROVIK_HXTERMINAL_Read", ChannelIndex, pBuffer, BufferSize);
  if (!c.targetReady())
    return c.ret(kHxtFailed);
  Sampling& m = _Module(c);
  int n = m.hxt.read(ChannelIndex, pBuffer, BufferSize, _Memory(*c.state().target()),
                     _SearchRanges(c.state()));
  return c.ret(n);
}
