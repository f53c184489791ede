/*
 * The fuzz input of the channel's targets: packets one after the other,
 * each a 16-bit little-endian length and that many bytes (cut at the
 * input's end); and the seed writer both targets share.
 */
#ifndef RDIAGENT_FUZZ_PACKETS_H
#define RDIAGENT_FUZZ_PACKETS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

template <typename F> void ForEachPacket(const uint8_t* p, size_t n, F f) {
  while (n >= 2) {
    size_t Len = (size_t)p[0] | ((size_t)p[1] << 8);
    p += 2;
    n -= 2;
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
  In.insert(In.end(), Packet.begin(), Packet.end());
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
