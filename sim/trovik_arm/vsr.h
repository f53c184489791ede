// The probe's periodic sampling (VSR): at a fixed period of simulated time
// the probe reads a list of target memory ranges and keeps one record per
// period, [U32 microseconds][the ranges' bytes in descriptor order], in a
// buffer of its own that the host drains with whole records. The buffer is
// bounded like a probe's memory: when the host drains too slowly the oldest
// records go and the loss is counted.
//
// Independent of the library's state: the owner calls sample() at the due
// times (a periodic hook on the simulated clock) and hands in how to read
// the target's memory.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

// Results of the VSR exports.
inline constexpr int kVsrOk = 0;
inline constexpr int kVsrFailed = -1;        // bad arguments, not started, read failure
inline constexpr int kVsrNoProbeMemory = -2; // the record does not fit the probe's memory
inline constexpr int kVsrTooManyRanges = -3;
inline constexpr int kVsrUnsupported = -4;   // the target hardware cannot be sampled this way

// The sampling descriptor: 16 bytes per range, little-endian.
namespace vsr_desc {
inline constexpr unsigned kAddress = 0;
inline constexpr unsigned kSize = 4;
inline constexpr unsigned kReserved = 8; // 8 bytes, zero
inline constexpr unsigned kBytes = 16;
} // namespace vsr_desc

// The capabilities record of VSR_GetCaps: four little-endian U32.
namespace vsr_caps {
inline constexpr unsigned kTimestampHz = 0; // resolution of the record timestamps: 1 MHz
inline constexpr unsigned kMaxHz = 4;       // highest sampling frequency
inline constexpr unsigned kMaxRanges = 8;   // descriptors per start
inline constexpr unsigned kMaxBytes = 12;   // sampled bytes per record
inline constexpr unsigned kBytes = 16;
} // namespace vsr_caps

// What the probe can do; every field is a probe profile key.
struct VsrLimits {
  bool hardware = true;         // "vsr.hardware": no -> every start answers -4
  uint32_t maxHz = 100000;      // "vsr.max_hz": a shorter period samples at this rate
  uint32_t maxRanges = 64;      // "vsr.max_ranges": more descriptors -> -3
  uint32_t maxBytes = 1024;     // "vsr.max_bytes": more sampled bytes per record -> -2
  uint32_t bufferBytes = 1u << 20; // "vsr.buffer": records the probe holds between reads
  uint32_t readFailAfter = 0;   // "fault.vsr_read_after": reads that succeed per start, 0 = all
};

class VsrSampler {
public:
  // Reads n bytes of target memory at address; false when the access faults.
  using ReadMemory = std::function<bool(uint32_t address, uint8_t* destination, uint32_t n)>;

  explicit VsrSampler(const VsrLimits& limits = VsrLimits());

  const VsrLimits& limits() const { return limits_; }
  void setLimits(const VsrLimits& limits) { limits_ = limits; }

  // VSR_Start: `count` descriptors of vsr_desc::kBytes each (the caller's
  // terminating zero descriptor is not counted). A running sampling is
  // replaced. Returns kVsrOk or a negative result above.
  int start(const uint8_t* descriptors, uint32_t count, uint32_t periodUs);
  // VSR_Stop: drops what is buffered. kVsrFailed when nothing runs.
  int stop();
  bool running() const { return running_; }
  // The period records are taken at: the requested one, or the shortest
  // the probe's maximum frequency allows.
  uint32_t periodUs() const { return periodUs_; }
  // Bytes per record: the timestamp and every range.
  uint32_t recordBytes() const { return recordBytes_; }

  // Takes one record at simulated time `nowUs`. A range that cannot be read
  // is delivered as zeros.
  void sample(uint64_t nowUs, const ReadMemory& read);

  // VSR_Read: moves as many whole buffered records as fit into `buffer` and
  // answers their byte count (0 when none is ready or one does not fit), or
  // kVsrFailed (not running, no buffer, or the read-failure knob).
  int read(uint8_t* buffer, uint32_t size);

  // Records dropped because the buffer was full: since the start, and the
  // part of it not yet taken by takeNewLoss().
  uint64_t lost() const { return lost_; }
  uint64_t takeNewLoss();
  uint64_t buffered() const { return count_; }

  // VSR_GetCaps: fills vsr_caps::kBytes bytes.
  void caps(uint8_t* record) const;

private:
  struct Range {
    uint32_t address;
    uint32_t size;
  };

  VsrLimits limits_;
  bool running_ = false;
  uint32_t periodUs_ = 0;
  uint32_t recordBytes_ = 0;
  std::vector<Range> ranges_;
  // Ring of whole records: capacity_ slots of recordBytes_ each.
  std::vector<uint8_t> ring_;
  uint64_t capacity_ = 0;
  uint64_t head_ = 0; // slot of the oldest record
  uint64_t count_ = 0;
  uint64_t lost_ = 0;
  uint64_t lostReported_ = 0;
  uint32_t reads_ = 0;
};

} // namespace sim
