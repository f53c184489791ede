// The simulated probe's command interpreter: it decodes request records by
// their raw byte offsets and answers every probe command against a
// simulated chip, with the statuses a Pravel probe gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "chip.h"
#include "chip_pacer.h"
#include "sim_state.h"

namespace sim {

// The request record, decoded by offset so that a layout mistake of the
// sender shows. Only the data pointer is host-sized: on a 32-bit build the
// record is 43 bytes; on 64-bit its data field is 8 bytes and everything
// after it moves up by four (47 bytes).
namespace record {
inline constexpr size_t kCdbLength = 0;
inline constexpr size_t kCdb = 1; // 16 bytes: record byte 1 is the command class
inline constexpr size_t kDirection = 17;
inline constexpr size_t kData = 18; // host pointer, not aligned
inline constexpr size_t kDataLength = kData + sizeof(void*);
inline constexpr size_t kSenseLength = kDataLength + 4;
inline constexpr size_t kSize = kSenseLength + 1 + 16;
static_assert(sizeof(void*) != 4 || kSize == 43, "the 32-bit record is 43 bytes");
static_assert(sizeof(void*) != 8 || kSize == 47, "the 64-bit record widens only the pointer");
} // namespace record

// Results of the library's send entry points.
inline constexpr uint32_t kLibDone = 1;           // record carried
inline constexpr uint32_t kLibUsbError = 0x1005;  // the USB transfer failed: the probe never got it
inline constexpr uint32_t kLibBadRecord = 0x1006; // record malformed, nothing done
inline constexpr uint32_t kLibAnswerLost = 0x1007; // the probe got and did it; its answer was lost

// Probe statuses (first two bytes of a status answer).
inline constexpr uint16_t kStatusOk = 0x80;
inline constexpr uint16_t kStatusNoTarget = 0x05;    // JTAG: nothing answers
inline constexpr uint16_t kStatusIdcodeError = 0x09; // SWD: no IDCODE
inline constexpr uint16_t kStatusApFault = 0x11;     // bus fault behind the access port
inline constexpr uint16_t kStatusBadRequest = 0x12;  // misaligned, too long, bad selector
inline constexpr uint16_t kStatusCoreRunning = 0x14; // register access needs a halted core
inline constexpr uint16_t kStatusBadApIndex = 0x1D;
inline constexpr uint16_t kStatusNotSupported = 0x43;

class SimProbe {
public:
  explicit SimProbe(ProbeSetup setup);
  ~SimProbe();
  SimProbe(const SimProbe&) = delete;
  SimProbe& operator=(const SimProbe&) = delete;
  ProbeSetup& setup() { return setup_; }
  // The chip, created on first use; null when the profile is unusable.
  Chip* chip() { return chip_.get(); }
  bool attachChip(std::unique_ptr<Chip> chip);

  // Called when the probe is opened, with the lock every call into the
  // probe holds: restarts the count of commands for the USB fault knob and,
  // with the realtime pace, starts the chip's clock (once; it then runs
  // until the probe object goes, like a chip that stays powered).
  void opened(std::recursive_mutex& lock);
  bool realtime() const { return pacer_ != nullptr; }
  // Pravel_SendCommand: one request record.
  uint32_t send(uint8_t* rec);

  uint8_t mode() const { return mode_; }

private:
  struct Answer;
  // The record as the probe takes it, past the link's faults.
  uint32_t carry(uint8_t* rec);
  uint32_t dispatch(const uint8_t* rec, Answer& a);
  uint32_t debugCommand(const uint8_t* rec, Answer& a);
  uint32_t memory(const uint8_t* rec, Answer& a, unsigned width, bool write);
  bool targetReady() const;
  uint16_t noTargetStatus() const { return swd_ ? kStatusIdcodeError : kStatusNoTarget; }
  bool has(int capability) const;

  ProbeSetup setup_;
  std::unique_ptr<Chip> chip_;
  std::unique_ptr<ChipPacer> pacer_; // the realtime pace's clock; none per request
  uint8_t mode_;
  bool swd_ = true;
  bool powered_ = true;
  uint32_t sent_ = 0;
  uint32_t swdKHz_ = 1800, jtagKHz_ = 1125;
  bool traceOn_ = false;
  uint16_t traceSize_ = 0;
  uint16_t lastStatus_ = kStatusOk;
  uint32_t lastFault_ = 0;
  std::vector<uint8_t> miscKinds_;
  std::vector<uint32_t> miscWords_;
};

} // namespace sim
