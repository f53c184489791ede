// Raw JTAG shifts through the chain behind the probe's JTAG connector.
//
// The chain is the probe profile's `jtag_chain` (IDCODE:IRLEN words, the
// device nearest TDI first; default the chip's JTAG-DP), made afresh, every
// TAP in Test-Logic-Reset, whenever a probe is opened. Shifts need an open
// probe with JTAG as its interface. `fault.jtag_after = N` makes every
// shift after the N-th of an open fail, as a probe that lost the target.
#include <cstdlib>
#include <memory>

#include "jtag_chain.h"
#include "profile_file.h"
#include "trovik_sim.h"

using namespace sim::trovik;

namespace {

constexpr int kTifJtag = 0;
constexpr uint32_t kDefaultDpIdcode = 0x4BA00477u;
constexpr unsigned kDpIrLength = 4;

ProfileKey kFaultJtagAfter(KeyScope::Probe, "fault.jtag_after", CheckU32);

class JtagModule : public ModuleData {
public:
  void opened() override { Forget(); }
  void closing() override { Forget(); }

  trovik_sim::JtagChain& chain(const Profile& profile) {
    if (!chain_) {
      chain_ = std::make_unique<trovik_sim::JtagChain>(Devices(profile));
    }
    return *chain_;
  }
  uint32_t shifts = 0; // since the probe was opened

private:
  void Forget() {
    chain_.reset();
    shifts = 0;
  }
  // The profile lists from TDI, the model from TDO.
  static std::vector<trovik_sim::JtagTapInfo> Devices(const Profile& profile) {
    std::vector<trovik_sim::JtagTapInfo> devices;
    std::string text = profile.text("jtag_chain");
    if (text.empty()) {
      devices.push_back({kDefaultDpIdcode, kDpIrLength, 0});
      return devices;
    }
    for (const auto& w : sim::SplitWords(text)) {
      size_t colon = w.find(':');
      trovik_sim::JtagTapInfo d;
      d.idcode = uint32_t(std::strtoul(w.substr(0, colon).c_str(), nullptr, 0));
      d.irLength = unsigned(std::strtoul(w.substr(colon + 1).c_str(), nullptr, 0));
      if (d.irLength < 2) {
        d.irLength = 2; // an IR has at least its two fixed capture bits
      }
      devices.insert(devices.begin(), d);
    }
    return devices;
  }
  std::unique_ptr<trovik_sim::JtagChain> chain_;
};

} // namespace

TROVIK_SIM_EXPORT int TROVIK_JTAG_StoreGetRaw(const U8* pTDI, U8* pTDO, const U8* pTMS,
                                              U32 NumBits) {
  Call c("TROVIK_JTAG_StoreGetRaw", pTDI, pTDO, pTMS, NumBits);
  if (!c.probeReady())
    return c.ret(-1);
  State& s = c.state();
  if (s.interface() != kTifJtag)
    return c.ret(-1);
  if (NumBits && (!pTDI || !pTDO || !pTMS))
    return c.ret(-1);
  JtagModule& m = s.module<JtagModule>();
  m.shifts++;
  const Profile& p = s.probe();
  if (p.has("fault.jtag_after") && m.shifts > p.u32("fault.jtag_after")) {
    s.reportError("JTAG: no answer from the target.");
    return c.ret(-1);
  }
  m.chain(p).Shift(pTMS, pTDI, pTDO, NumBits);
  return c.ret(0);
}
