// The raw exchange with the probe that carries the web tunnel, in front of
// the probe's small web site (tunnel_site.h).
//
// Every record received is written to tunnel.log in the state directory,
// one line each ("reserve", "data N", "request TARGET", "complete TARGET",
// "read N", "cancel", "! ..." for refusals). An exchange made without the
// caller holding TROVIKARM_Lock is answered as usual and flagged with the
// line "! unlocked: TROVIKARM_CommunicateEx".
//
// Knobs of the probe profile: tunnel.refuse (the reservation is refused),
// tunnel.oversize (a response's first answer announces all its bytes, also
// beyond the host's 16384-byte reply buffer), tunnel.fail_after = N (every
// exchange after the N-th of an open fails). Without capability 81 in
// caps_ex the probe has no tunnel and every exchange fails.
#include "trovik_sim.h"

#include "state.h"
#include "tunnel_site.h"
#include "profile_file.h"

#include <cstdlib>
#include <fstream>
#include <memory>

using namespace sim::trovik;

namespace {

ProfileKey kRefuse(KeyScope::Probe, "tunnel.refuse", CheckBool);
ProfileKey kOversize(KeyScope::Probe, "tunnel.oversize", CheckBool);
ProfileKey kFailAfter(KeyScope::Probe, "tunnel.fail_after", CheckU32);

constexpr int kCapWebTunnel = 81;
// The core's default of caps_ex, which names the tunnel.
constexpr const char* kDefaultCapsEx = "53 81";

struct TunnelData : ModuleData {
  std::unique_ptr<TunnelSession> session;
  void opened() override { session.reset(); }
  void closing() override { session.reset(); }
};

bool _HasTunnel(const Profile& probe) {
  for (const auto& w : sim::SplitWords(probe.text("caps_ex", kDefaultCapsEx)))
    if (std::strtol(w.c_str(), nullptr, 0) == kCapWebTunnel)
      return true;
  return false;
}

void _WriteLog(State& s, const std::vector<std::string>& lines) {
  std::ofstream f(s.path("tunnel.log"), std::ios::app);
  for (const auto& l : lines)
    f << l << "\n";
}

} // namespace

TROVIK_SIM_EXPORT int TROVIKARM_CommunicateEx(const void* pWrite, int NumBytesWrite, void* pRead,
                                              int NumBytesRead, int IsCommand) {
  Call c("TROVIKARM_CommunicateEx", pWrite, NumBytesWrite, pRead, NumBytesRead, IsCommand);
  const bool locked = LockHeldAcrossCalls();
  if (!c.probeReady())
    return c.ret(-1);
  State& s = c.state();
  std::vector<std::string> log;
  if (!locked)
    log.push_back("! unlocked: TROVIKARM_CommunicateEx");
  int result = -1;
  if (!_HasTunnel(s.probe())) {
    log.push_back("! no tunnel: capability 81 missing");
  } else {
    TunnelData& d = s.module<TunnelData>();
    if (!d.session) {
      d.session = std::make_unique<TunnelSession>(s.probe().u32("serial", 0));
      TunnelSession::Knobs k;
      k.refuse = s.probe().flag("tunnel.refuse");
      k.oversize = s.probe().flag("tunnel.oversize");
      k.failAfter = s.probe().u32("tunnel.fail_after", 0);
      d.session->setKnobs(k);
    }
    result = d.session->exchange(static_cast<const uint8_t*>(pWrite), NumBytesWrite,
                                 static_cast<uint8_t*>(pRead), NumBytesRead, IsCommand, log);
  }
  _WriteLog(s, log);
  return c.ret(result);
}
