#include "vsr.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}

} // namespace

VsrSampler::VsrSampler(const VsrLimits& limits) : limits_(limits) {}

int VsrSampler::start(const uint8_t* descriptors, uint32_t count, uint32_t periodUs) {
  if (!limits_.hardware)
    return kVsrUnsupported;
  if ((count && !descriptors) || periodUs == 0)
    return kVsrFailed;
  if (count > limits_.maxRanges)
    return kVsrTooManyRanges;
  std::vector<Range> ranges;
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* d = descriptors + size_t(i) * vsr_desc::kBytes;
    Range r{GetU32(d + vsr_desc::kAddress), GetU32(d + vsr_desc::kSize)};
    if (uint64_t(r.address) + r.size > 0x100000000ull)
      return kVsrFailed; // the range runs past the end of the address space
    bytes += r.size;
    ranges.push_back(r);
  }
  if (bytes > limits_.maxBytes)
    return kVsrNoProbeMemory;

  stop();
  ranges_ = std::move(ranges);
  // A probe samples no faster than it can: a shorter period is stretched.
  uint32_t shortest = limits_.maxHz ? std::max<uint32_t>(1, 1000000 / limits_.maxHz) : 1;
  periodUs_ = std::max(periodUs, shortest);
  recordBytes_ = uint32_t(4 + bytes);
  // At least one record, so a record larger than the buffer still arrives.
  capacity_ = std::max<uint64_t>(1, limits_.bufferBytes / recordBytes_);
  ring_.assign(size_t(capacity_ * recordBytes_), 0);
  head_ = count_ = lost_ = lostReported_ = 0;
  reads_ = 0;
  running_ = true;
  return kVsrOk;
}

int VsrSampler::stop() {
  bool was = running_;
  running_ = false;
  ring_.clear();
  ring_.shrink_to_fit();
  ranges_.clear();
  capacity_ = head_ = count_ = 0;
  return was ? kVsrOk : kVsrFailed;
}

void VsrSampler::sample(uint64_t nowUs, const ReadMemory& read) {
  if (!running_)
    return;
  if (count_ == capacity_) {
    // The host did not drain in time: the oldest record makes room.
    head_ = (head_ + 1) % capacity_;
    --count_;
    ++lost_;
  }
  uint8_t* rec = ring_.data() + size_t(((head_ + count_) % capacity_) * recordBytes_);
  PutU32(rec, uint32_t(nowUs));
  uint8_t* p = rec + 4;
  for (const Range& r : ranges_) {
    if (r.size && !read(r.address, p, r.size))
      std::memset(p, 0, r.size);
    p += r.size;
  }
  ++count_;
}

int VsrSampler::read(uint8_t* buffer, uint32_t size) {
  if (!running_ || (size && !buffer))
    return kVsrFailed;
  if (limits_.readFailAfter && reads_ >= limits_.readFailAfter)
    return kVsrFailed;
  ++reads_;
  // The result is an int: never hand out more than it can count.
  uint64_t room = std::min<uint64_t>(size, 0x7FFFFFFF) / recordBytes_;
  uint64_t n = std::min(room, count_);
  uint8_t* out = buffer;
  for (uint64_t i = 0; i < n; ++i) {
    std::memcpy(out, ring_.data() + size_t(head_ * recordBytes_), recordBytes_);
    out += recordBytes_;
    head_ = (head_ + 1) % capacity_;
  }
  count_ -= n;
  return int(n * recordBytes_);
}

uint64_t VsrSampler::takeNewLoss() {
  uint64_t n = lost_ - lostReported_;
  lostReported_ = lost_;
  return n;
}

void VsrSampler::caps(uint8_t* record) const {
  PutU32(record + vsr_caps::kTimestampHz, 1000000);
  PutU32(record + vsr_caps::kMaxHz, limits_.maxHz);
  PutU32(record + vsr_caps::kMaxRanges, limits_.maxRanges);
  PutU32(record + vsr_caps::kMaxBytes, limits_.maxBytes);
}

} // namespace sim
