// The probe's own small web site and the tunnel records that reach it.
//
// A browser request arrives in data records; once it is whole the site
// answers it with a complete HTTP/1.1 response ("Connection: close"), handed
// out in the data answers that follow (16384 bytes at most per answer, the
// last with status 2). Pages:
//   /  /index.htm  the index page, naming the probe's serial number
//   /large.htm     a page of 40000 bytes, so it takes several answers
//   /slow.htm      header first, then only empty answers for 4 polls, then
//                  the body: completed only after several empty data records
//   /delay.htm     the last answer asks for a close delay of 500 ms
//   /mib.bin       1 MiB of data (the tunnel's throughput)
//   /huge.bin      16 MiB of data, more than a browser's connection buffers
//                  hold while it does not read
//   /echo.htm      the request's bytes as the body (text/plain)
//   anything else  404
// Records (little-endian): reserve U16 0x0B1C -> U32 status (0 granted);
// data U16 0x091C, U32 n, n bytes -> U16 status, U16 close delay in ms,
// U32 m, then the m reply bytes read by a second exchange without a
// command; cancel U16 0x0A1C -> 1 byte, the request is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::trovik {

inline constexpr uint16_t kTunnelReserve = 0x0B1C;
inline constexpr uint16_t kTunnelData = 0x091C;
inline constexpr uint16_t kTunnelCancel = 0x0A1C;
inline constexpr uint16_t kTunnelComplete = 2;
// The most reply bytes one data answer announces (the host's reply buffer).
inline constexpr uint32_t kTunnelMaxReply = 16384;
inline constexpr uint32_t kTunnelLargePageSize = 40000;
inline constexpr uint32_t kTunnelMibPageSize = 1024 * 1024;
inline constexpr uint32_t kTunnelHugePageSize = 16 * 1024 * 1024;
inline constexpr unsigned kTunnelSlowPolls = 4;
inline constexpr uint16_t kTunnelCloseDelayMs = 500;

// The response to one whole request.
struct TunnelResponse {
  std::string head;          // status line and header fields, with the empty line
  std::string body;
  unsigned pollsBeforeBody = 0; // empty answers between the head and the body
  uint16_t closeDelayMs = 0;
  std::string target;           // the request target, for the log
};

// Bytes of a request seen so far: the length of the whole request once its
// header and any Content-Length body are in, else 0.
size_t TunnelRequestLength(const std::string& bytes);
// The site's answer to a whole request.
TunnelResponse TunnelSiteAnswer(const std::string& request, uint32_t serial);

// The probe side of the tunnel: one session per open probe.
class TunnelSession {
public:
  struct Knobs {
    bool refuse = false;     // the reservation is refused (status 1)
    bool oversize = false;   // a response's first answer announces all of it
    uint32_t failAfter = 0;  // exchanges after this many fail (0: never)
  };

  explicit TunnelSession(uint32_t serial) : serial_(serial) {}
  void setKnobs(const Knobs& knobs) { knobs_ = knobs; }

  // One exchange as TROVIKARM_CommunicateEx makes it: the bytes read (the
  // count asked for), or -1. `log` gets a line per record received.
  int exchange(const uint8_t* write, int numWrite, uint8_t* read, int numRead, int isCommand,
               std::vector<std::string>& log);

  bool reserved() const { return reserved_; }
  // Reply bytes announced and not yet read.
  size_t pendingReply() const { return pending_.size() - pendingPos_; }

private:
  int data(const uint8_t* payload, uint32_t n, uint8_t* read, int numRead,
           std::vector<std::string>& log);
  void drop();

  uint32_t serial_;
  Knobs knobs_;
  uint32_t numExchanges_ = 0;
  bool reserved_ = false;
  std::string request_;       // bytes of the request being collected
  bool answering_ = false;    // a response is being handed out
  TunnelResponse response_;
  std::string bytes_;         // head and body of the response
  size_t sent_ = 0;           // bytes of it announced so far
  bool headSent_ = false;
  unsigned pollsLeft_ = 0;
  std::string pending_;       // announced reply bytes, read by the next exchange
  size_t pendingPos_ = 0;
};

} // namespace sim::trovik
