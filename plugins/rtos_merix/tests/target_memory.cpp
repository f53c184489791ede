// Sparse target memory of the plug-in tests (see test_host.h); apart from the
// host table so that the libFuzzer target builds its seeds on it too.
#include "test_host.h"

namespace merix_test {

// The 64-bit counter keeps the end bound from wrapping, so the loop runs exactly NumBytes times.
// Addresses past 0xFFFFFFFF wrap to 0: Addr 0xFFFFFFFE with 4 bytes maps 0xFFFFFFFE, 0xFFFFFFFF, 0
// and 1. Bytes already mapped are overwritten with Fill.
void TargetMemory::Map(uint32_t Addr, uint32_t NumBytes, uint8_t Fill) {
  for (uint64_t a = Addr; a < uint64_t{Addr} + NumBytes; a++) {
    _Bytes[uint32_t(a)] = Fill;
  }
}

void TargetMemory::Unmap(uint32_t Addr, uint32_t NumBytes) {
  for (uint64_t a = Addr; a < uint64_t{Addr} + NumBytes; a++) {
    _Bytes.erase(uint32_t(a));
  }
}

// Maps every byte it stores, so no prior Map is needed; Addr + i wraps to 0 past the top.
void TargetMemory::Write(uint32_t Addr, const void* pData, uint32_t NumBytes) {
  const auto* p = static_cast<const uint8_t*>(pData);
  for (uint32_t i = 0; i < NumBytes; i++) {
    _Bytes[Addr + i] = p[i];
  }
}

void TargetMemory::WriteU32(uint32_t Addr, uint32_t Value) {
  uint8_t ab[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  Write(Addr, ab, 4);
}

void TargetMemory::WriteU8(uint32_t Addr, uint8_t Value) {
  Write(Addr, &Value, 1);
}

void TargetMemory::WriteString(uint32_t Addr, const std::string& s) {
  Write(Addr, s.c_str(), uint32_t(s.size() + 1));
}

uint32_t TargetMemory::Readable(uint32_t Addr, uint32_t NumBytes) const {
  uint32_t n = 0;
  // Stops at the first unmapped byte or at the top of the address space: Addr 0xFFFFFFFE with 4
  // bytes asked gives at most 2.
  while (n < NumBytes && uint64_t{Addr} + n <= UINT32_MAX && _Bytes.count(Addr + n) != 0) {
    n++;
  }
  return n;
}

bool TargetMemory::Read(uint32_t Addr, void* pData, uint32_t NumBytes) const {
  if (Readable(Addr, NumBytes) != NumBytes) {
    return false;
  }
  auto* p = static_cast<uint8_t*>(pData);
  for (uint32_t i = 0; i < NumBytes; i++) {
    p[i] = _Bytes.at(Addr + i);
  }
  return true;
}

} // namespace merix_test
