// Drives the probe side of the tunnel the way the web server does: data
// records out, 8-byte answers and their reply bytes in.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tunnel_site.h"

namespace sim::trovik::test {

struct TunnelAnswer {
  int rc = 0;
  uint16_t status = 0;
  uint16_t delay = 0;
  uint32_t announced = 0;
  std::string bytes;
};

// Exchange: the signature of TROVIKARM_CommunicateEx.
template <class Exchange> struct TunnelDriver {
  Exchange exchange;

  int reserve() {
    uint8_t cmd[2] = {0x1C, 0x0B};
    uint8_t ans[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int rc = exchange(cmd, 2, ans, 4, 1);
    return rc < 0 ? rc : int(ans[0] | ans[1] << 8 | ans[2] << 16 | uint32_t(ans[3]) << 24);
  }
  int cancel() {
    uint8_t cmd[2] = {0x1C, 0x0A};
    uint8_t ans = 0xEE;
    return exchange(cmd, 2, &ans, 1, 1);
  }
  // One data record; the reply bytes are read in pieces of at most `piece`.
  TunnelAnswer data(const std::string& bytes, uint32_t piece = 16384) {
    std::vector<uint8_t> rec(6 + bytes.size());
    rec[0] = 0x1C;
    rec[1] = 0x09;
    uint32_t n = uint32_t(bytes.size());
    for (int i = 0; i < 4; i++)
      rec[2 + i] = uint8_t(n >> (8 * i));
    std::memcpy(rec.data() + 6, bytes.data(), bytes.size());
    uint8_t ans[8];
    TunnelAnswer a;
    a.rc = exchange(rec.data(), int(rec.size()), ans, 8, 1);
    if (a.rc < 0)
      return a;
    a.status = uint16_t(ans[0] | ans[1] << 8);
    a.delay = uint16_t(ans[2] | ans[3] << 8);
    a.announced = uint32_t(ans[4] | ans[5] << 8 | ans[6] << 16 | uint32_t(ans[7]) << 24);
    for (uint32_t left = a.announced; left > 0;) {
      uint32_t k = left < piece ? left : piece;
      std::string buf(k, '\0');
      int rc = exchange(nullptr, 0, buf.data(), int(k), 0);
      if (rc < 0) {
        a.rc = rc;
        break;
      }
      a.bytes += buf;
      left -= k;
    }
    return a;
  }
  // A whole request, then empty records until the answer completes.
  std::string fetch(const std::string& request, std::vector<TunnelAnswer>* answers = nullptr,
                    uint32_t piece = 16384) {
    std::string out;
    TunnelAnswer a = data(request, piece);
    for (int i = 0; i < 10000 && a.rc >= 0; i++) {
      out += a.bytes;
      if (answers)
        answers->push_back(a);
      if (a.status == kTunnelComplete)
        break;
      a = data("", piece);
    }
    return out;
  }
};

} // namespace sim::trovik::test
