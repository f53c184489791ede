// A small stand-in for the probe maker's driver library, for the probe
// layer's unit tests: a scripted probe with a record log, a byte-addressed
// target memory and a DHCSR/DEMCR/AIRCR/FPB model. The test reaches the
// state of the loaded copy through FakePravel_State().
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

struct FakeRecord {
  uint8_t cdbLength = 0;
  uint8_t cdb[16] = {};
  uint8_t direction = 0;
  bool dataNull = true;
  uint32_t dataLength = 0;
  uint8_t senseLength = 0;
  std::vector<uint8_t> out; // data sent to the probe
  int via = 0;              // 0 Pravel_SendCommand, 1 ..Tcp, 2 Drashel_SendCommand

  uint16_t Command() const { return static_cast<uint16_t>(cdb[0] << 8 | cdb[1]); }
  uint32_t U32(int recordOffset) const {
    const uint8_t* p = cdb + recordOffset - 1;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  uint16_t U16(int recordOffset) const {
    const uint8_t* p = cdb + recordOffset - 1;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
};

// Decodes a request record by its raw byte offsets, as a driver library
// does: the host pointer at offset 18, widened on a 64-bit build.
inline FakeRecord DecodeRecord(const void* request, int via, uint8_t** data) {
  const uint8_t* raw = static_cast<const uint8_t*>(request);
  constexpr size_t P = sizeof(void*);
  FakeRecord r;
  r.cdbLength = raw[0];
  memcpy(r.cdb, raw + 1, 16);
  r.direction = raw[17];
  uint8_t* d = nullptr;
  memcpy(&d, raw + 18, P);
  r.dataNull = d == nullptr;
  const uint8_t* len = raw + 18 + P;
  r.dataLength =
      uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
  r.senseLength = raw[22 + P];
  r.via = via;
  if (r.direction == 0 && d != nullptr)
    r.out.assign(d, d + r.dataLength);
  *data = d;
  return r;
}

struct FakePravelState {
  // ---- library
  uint32_t libApiVersion = 3;
  uint32_t reenumerateResult = 1;
  uint32_t probeCount = 1;
  std::vector<std::string> serials{"FAKE-SERIAL-0001"};
  uint32_t openResult = 1;
  uint32_t info2Result = 1;
  uint32_t clientCount = 1;
  uint32_t serverApiVersion = 3;
  uint32_t serverVersionResult = 1;
  std::deque<uint32_t> sendResults; // next library results of a send (1 = carried)
  int reenumerateCalls = 0;
  int openCalls = 0;
  int closeCalls = 0;
  int lastOpenIndex = -1;
  uint32_t lastOpenSharedId = 0;
  int sendCalls = 0;
  std::vector<FakeRecord> records;

  // ---- probe
  uint8_t generation = 3, jtag = 20, aux = 0, v3 = 0, v4 = 0, v5 = 0;
  uint16_t vendorId = 0x2F1C, productId = 0x3A50;
  bool extendedVersionZero = false; // F1 80 answers J = aux = 0 (generation 3+)
  uint8_t mode = 1, modeAux = 0;
  uint32_t voltA0 = 1000, voltA1 = 1375; // 3.3 V
  bool powered = true;
  std::map<uint16_t, std::deque<uint16_t>> forcedStatus; // command -> next statuses
  std::map<int, uint16_t> apInitStatus;                  // AP -> status of F2 4B
  std::map<uint32_t, uint32_t> dapRegs;                  // port << 16 | reg
  uint32_t idcode0 = 0x4BA00477, idcode1 = 0;
  std::map<int, uint32_t> appliedClock; // com -> clock the probe applies instead
  std::vector<uint32_t> clockList{24000, 8000, 3300, 1000, 200, 50, 5};
  uint32_t currentClock[2] = {4000, 9000};
  std::vector<int> dividers; // F2 43/44 arguments
  std::vector<uint8_t> trace;
  uint32_t uartCount = 2;
  uint8_t traceFirst = 16;
  uint32_t traceSize = 4096;

  // ---- target
  std::map<uint32_t, uint8_t> memory;
  uint32_t faultStart = 0xFFFFFFFF, faultEnd = 0; // inclusive range that faults
  uint16_t faultStatus = 17;
  uint16_t lastRwStatus = 0x80;
  uint32_t lastFault = 0;
  uint32_t regs[256] = {};
  bool halted = false, resetLatch = false, retire = false, lockup = false;
  bool heldInReset = false;      // reset line asserted
  bool lockupAfterReset = false; // the core locks up when it leaves reset
  bool ignoreHalt = false;       // the core never halts
  int aircrFailReads = 0;        // AIRCR reads that fail after a reset
  uint32_t dhcsrControl = 0;     // low 16 bits last written
  uint32_t demcr = 0;
  uint32_t fpCtrl = 0x10000061; // revision 2, 6 comparators
  uint32_t fpComp[16] = {};
  std::vector<uint32_t> icimvau;

  void Reset() { *this = FakePravelState(); }
  uint16_t Read16(uint32_t a) const {
    auto byte = [&](uint32_t x) -> uint32_t {
      auto it = memory.find(x);
      return it == memory.end() ? 0 : it->second;
    };
    return static_cast<uint16_t>(byte(a) | byte(a + 1) << 8);
  }
  uint32_t Read32(uint32_t a) const { return uint32_t(Read16(a)) | uint32_t(Read16(a + 2)) << 16; }
  void Write16(uint32_t a, uint16_t v) {
    memory[a] = static_cast<uint8_t>(v);
    memory[a + 1] = static_cast<uint8_t>(v >> 8);
  }
  void Write32(uint32_t a, uint32_t v) {
    Write16(a, static_cast<uint16_t>(v));
    Write16(a + 2, static_cast<uint16_t>(v >> 16));
  }
  // Records of one command (class << 8 | sub-command), in order.
  std::vector<FakeRecord> Of(uint16_t command) const {
    std::vector<FakeRecord> out;
    for (const FakeRecord& r : records) {
      if (r.Command() == command && r.cdbLength != 0)
        out.push_back(r);
    }
    return out;
  }
};

extern "C" FakePravelState* FakePravel_State();
