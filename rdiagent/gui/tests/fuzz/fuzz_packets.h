/*
 * The fuzz input of the channel's targets: packets one after the other,
 * each a 24-bit little-endian length and that many bytes (cut at the
 * input's end), so that a packet of any size the channel carries
 * (WINCH_MAX_PACKET and past it) can be made; the first packet is the
 * other side's HELLO, which each side checks as it does on the channel;
 * and the seed writer both targets share.
 */
#ifndef RDIAGENT_FUZZ_PACKETS_H
#define RDIAGENT_FUZZ_PACKETS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "window_channel.h"

template <typename F> void ForEachPacket(const uint8_t* p, size_t n, F f) {
  while (n >= 3) {
    size_t Len = (size_t)p[0] | ((size_t)p[1] << 8) | ((size_t)p[2] << 16);
    p += 3;
    n -= 3;
    if (Len > n)
      Len = n;
    f((const char*)p, Len);
    p += Len;
    n -= Len;
  }
}

inline void AddPacket(std::vector<char>& In, const std::vector<char>& Packet) {
  In.push_back((char)(Packet.size() & 0xFF));
  In.push_back((char)((Packet.size() >> 8) & 0xFF));
  In.push_back((char)((Packet.size() >> 16) & 0xFF));
  In.insert(In.end(), Packet.begin(), Packet.end());
}

// The check of the other side's first packet, as each side makes it before
// it takes anything else (WINCH_IsOwnLayout), against what it must say,
// stated without it: a packet is this build's HELLO exactly when it has
// the size of one and its type and the bytes behind the header are those
// of this build's (the header's other words say nothing); what it says of its layout is the bytes behind a
// HELLO's header, as many as the layout has, zeros for the rest and for a
// packet that is no HELLO.
inline bool AgreeLayout(const char* p, size_t n) {
  const std::vector<char> Own = WINCH_MakeHello();
  WINCH_LAYOUT Got;
  memset(&Got, 0x5A, sizeof(Got));
  const int Agreed = WINCH_IsOwnLayout(p, n, &Got);
  WINCH_LAYOUT Said;
  memset(&Said, 0, sizeof(Said));
  uint32_t Type = 0;
  if (n >= sizeof(WINCH_HEADER)) {
    memcpy(&Type, p, sizeof(Type));
  }
  if (Type == WINCH_HELLO) {
    size_t Body = n - sizeof(WINCH_HEADER);
    memcpy(&Said, p + sizeof(WINCH_HEADER), Body < sizeof(Said) ? Body : sizeof(Said));
  }
  const size_t Head = sizeof(WINCH_HEADER);
  const bool IsOwn = n == Own.size() && memcmp(p, Own.data(), sizeof(uint32_t)) == 0 &&
                     memcmp(p + Head, Own.data() + Head, n - Head) == 0;
  if ((Agreed != 0) != IsOwn || memcmp(&Got, &Said, sizeof(Got)) != 0 ||
      WINCH_IsOwnLayout(p, n, nullptr) != Agreed) {
    fprintf(stderr, "a first packet of %zu bytes is taken for %s\n", n,
            Agreed ? "this build's HELLO" : "another layout's");
    abort();
  }
  return Agreed != 0;
}

// The packets behind a first one of this build's layout, as a side takes
// them: the channel ends at a first packet of another layout.
template <typename F> void ForEachPacketAfterHello(const uint8_t* p, size_t n, F f) {
  bool First = true, Agreed = false;
  ForEachPacket(p, n, [&](const char* q, size_t Len) {
    if (First) {
      First = false;
      Agreed = AgreeLayout(q, Len);
      return;
    }
    if (Agreed) {
      f(q, Len);
    }
  });
}

// Seeds of a first packet of every kind a side may meet: this build's
// HELLO, one cut short, one with a byte more, another version, another
// magic, another size of a record, and a packet that is no HELLO; each
// followed by Then.
inline void AddHelloSeeds(std::vector<std::pair<std::string, std::vector<char>>>& aSeed,
                          const std::vector<char>& Then) {
  const std::vector<char> Own = WINCH_MakeHello();
  std::vector<std::pair<std::string, std::vector<char>>> aHello;
  aHello.push_back({"hello_short", std::vector<char>(Own.begin(), Own.end() - 1)});
  std::vector<char> Long = Own;
  Long.push_back(0);
  aHello.push_back({"hello_long", Long});
  for (size_t Word = 0; Word < 2 + WINCH_NUM_SIZES; Word++) {
    std::vector<char> Other = Own;
    Other[sizeof(WINCH_HEADER) + 4 * Word] ^= 1;
    aHello.push_back({"hello_other_" + std::to_string(Word), Other});
  }
  aHello.push_back({"hello_header_only", std::vector<char>(Own.begin(), Own.begin() + sizeof(WINCH_HEADER))});
  aHello.push_back({"hello_none", std::vector<char>(Own.begin() + 4, Own.end())});
  for (const auto& [Name, Hello] : aHello) {
    std::vector<char> In;
    AddPacket(In, Hello);
    In.insert(In.end(), Then.begin(), Then.end());
    aSeed.push_back({Name, In});
  }
}

// With the variable set: each seed (a run of packets) as a file of that
// folder, then the program ends.
inline void WriteSeedsIfAsked(const char* sVariable,
                              const std::vector<std::pair<std::string, std::vector<char>>>& aSeed) {
  const char* sDir = getenv(sVariable);
  if (sDir == nullptr)
    return;
  for (const auto& s : aSeed) {
    std::string Path = std::string(sDir) + "/" + s.first;
    FILE* pf = fopen(Path.c_str(), "wb");
    if (pf == nullptr || fwrite(s.second.data(), 1, s.second.size(), pf) != s.second.size())
      abort();
    fclose(pf);
  }
  exit(0);
}

#endif
