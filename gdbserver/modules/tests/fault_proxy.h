// A driver library for the modules' tests: it forwards every entry point of
// the current interface to the simulator's stand-in driver (and so to the
// simulated chip), logs the records it carried, and fails chosen records
// the way a broken USB link does. The test reaches the state of the loaded
// copy through ModulesProxy_State().
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Fails records of one command (class << 8 | sub-command).
struct ProxyRule {
  uint16_t command = 0;
  int selector = -1;    // F2 33/F2 34: only this register selector
  int64_t address = -1; // memory commands: only transfers that touch this address
  int skip = 0;         // let this many matching records through first
  int count = 1;        // then fail this many (-1: all)
};

struct ProxyRecord {
  uint8_t cdb[16] = {};
  std::vector<uint8_t> out; // data phase sent to the probe

  uint16_t Command() const { return static_cast<uint16_t>(cdb[0] << 8 | cdb[1]); }
  uint32_t U32(int cdbOffset) const {
    uint32_t v;
    memcpy(&v, cdb + cdbOffset, 4);
    return v;
  }
};

struct ProxyState {
  std::vector<ProxyRule> rules;
  std::vector<ProxyRecord> records;
  int failed = 0;

  void Reset() {
    rules.clear();
    records.clear();
    failed = 0;
  }
  // (selector, value) of every single-register write, in order.
  std::vector<std::pair<int, uint32_t>> RegisterWrites() const {
    std::vector<std::pair<int, uint32_t>> out;
    for (const ProxyRecord& r : records) {
      if (r.Command() == 0xF234)
        out.emplace_back(r.cdb[2], r.U32(3));
    }
    return out;
  }
  size_t Count(uint16_t command) const {
    size_t n = 0;
    for (const ProxyRecord& r : records)
      n += r.Command() == command;
    return n;
  }
};

extern "C" ProxyState* ModulesProxy_State();
