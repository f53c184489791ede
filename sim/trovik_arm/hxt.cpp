/*
 * Finds the target program's HXT control block by searching the given memory ranges for its
 * 16-byte marker, then answers the host's control and read calls from it. `control` starts the
 * session, counts polls and triggers the search; `channel` and `count` re-read the block on every
 * call, so a block that loses its marker sends the terminal back to searching. `read` drains an
 * up-channel's ring buffer and writes the new read offset into the target. All target access goes
 * through the `Memory` callbacks; the only state kept between calls is `started_`, `polls_` and
 * `block_`.
 */
#include "hxt.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace sim {

namespace {

uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Memory is searched in chunks this large; neighbouring chunks overlap by
// the marker's length so a marker across a chunk border is found.
constexpr uint32_t kSearchChunk = 4096;
constexpr uint32_t kMarkerBytes = sizeof(hxt_cb::kMarker);

} // namespace

uint32_t HxtTerminal::Find(const Memory& memory, const std::vector<HxtRange>& ranges) {
  const std::string_view marker(hxt_cb::kMarker, kMarkerBytes);
  std::vector<uint8_t> chunk(kSearchChunk + kMarkerBytes);
  for (const HxtRange& r : ranges) {
    // Clamping to 4 GiB stops a range that ends near the top of the 32-bit space from wrapping its
    // end address to a small value.
    uint64_t end = std::min<uint64_t>(uint64_t(r.base) + r.size, 0x100000000ull);
    for (uint64_t at = r.base; at + kMarkerBytes <= end; at += kSearchChunk) {
      // Each read is 4096 + 15 bytes while the start moves by 4096. A marker that starts at offset
      // 4095 of one chunk still ends inside it (4095 + 16 = 4111), and the next chunk begins at
      // 4096.
      uint32_t n = uint32_t(std::min<uint64_t>(kSearchChunk + kMarkerBytes - 1, end - at));
      if (!memory.read(uint32_t(at), chunk.data(), n))
        continue; // an unreadable stretch holds no block
      std::string_view text(reinterpret_cast<const char*>(chunk.data()), n);
      // A marker only partly inside an unreadable chunk is not found.
      size_t hit = text.find(marker);
      if (hit != std::string_view::npos)
        return uint32_t(at + hit);
    }
  }
  return 0;
}

bool HxtTerminal::locate(const Memory& memory, const std::vector<HxtRange>& ranges) {
  if (settings_.never)
    return false;
  block_ = Find(memory, ranges);
  return block_ != 0;
}

int HxtTerminal::count(const Memory& memory, uint32_t direction, uint32_t& n) {
  // The first 24 bytes hold the 16-byte marker, the up count at 16 and the down count at 20.
  uint8_t head[hxt_cb::kChannels];
  if (!memory.read(block_, head, sizeof head) ||
      std::memcmp(head, hxt_cb::kMarker, kMarkerBytes) != 0) {
    // The program was restarted or its RAM overwritten: search again.
    block_ = 0;
    return kHxtSearching;
  }
  uint32_t up = GetU32(head + hxt_cb::kUpCount);
  uint32_t down = GetU32(head + hxt_cb::kDownCount);
  if (up > hxt_cb::kMaxChannels || down > hxt_cb::kMaxChannels)
    return kHxtFailed;
  if (direction > 1)
    return kHxtFailed;
  n = direction == 0 ? up : down;
  return 0;
}

bool HxtTerminal::channel(const Memory& memory, uint32_t direction, uint32_t index,
                          Channel& out, int& result) {
  uint32_t n = 0;
  result = count(memory, direction, n);
  if (result < 0)
    return false;
  // From here on any false result is a failure, while a kHxtSearching from `count` is passed
  // through unchanged.
  result = kHxtFailed;
  if (index >= n)
    return false;
  uint32_t up = 0;
  if (direction == 1 && count(memory, 0, up) < 0)
    return false;
  // Down-channel descriptors follow the up-channel descriptors. With 2 up-channels, down index 1
  // is slot 3, whose descriptor is at block + 24 + 3 * 24.
  uint32_t slot = (direction == 1 ? up : 0) + index;
  out.descriptor = block_ + hxt_cb::kChannels + slot * hxt_cb::kChannelBytes;
  uint8_t d[hxt_cb::kChannelBytes];
  if (!memory.read(out.descriptor, d, sizeof d))
    return false;
  out.name = GetU32(d + hxt_cb::kChName);
  out.buffer = GetU32(d + hxt_cb::kChBuffer);
  out.size = GetU32(d + hxt_cb::kChSize);
  out.write = GetU32(d + hxt_cb::kChWrite);
  out.read = GetU32(d + hxt_cb::kChRead);
  if (out.size == 0 || out.write >= out.size || out.read >= out.size ||
      uint64_t(out.buffer) + out.size > 0x100000000ull)
    return false;
  result = 0;
  return true;
}

int HxtTerminal::control(uint32_t command, void* data, const Memory& memory,
                         const std::vector<HxtRange>& ranges) {
  switch (command) {
  case kHxtStart:
    started_ = true;
    polls_ = 0;
    block_ = 0;
    return 0;
  case kHxtStop: {
    bool was = started_;
    started_ = false;
    return was ? 0 : kHxtFailed;
  }
  case kHxtChannelCount: {
    if (!started_ || !data)
      return kHxtFailed;
    uint32_t direction = GetU32(static_cast<const uint8_t*>(data));
    // The counter saturates, so a very long session cannot wrap it back under `settings_.polls`.
    if (polls_ < UINT32_MAX)
      ++polls_;
    // With `polls` = 2, the first two count requests answer kHxtSearching and the third one
    // searches.
    if (settings_.never || polls_ <= settings_.polls)
      return kHxtSearching;
    if (!block_ && !locate(memory, ranges))
      return kHxtSearching;
    uint32_t n = 0;
    int result = count(memory, direction, n);
    return result < 0 ? result : int(n);
  }
  case kHxtDescribe: {
    if (!started_ || !data)
      return kHxtFailed;
    // Describe never searches; the block must already have been found by a channel-count request.
    if (!block_)
      return kHxtSearching;
    auto* desc = static_cast<uint8_t*>(data);
    Channel ch{};
    int result = 0;
    if (!channel(memory, GetU32(desc + hxt_desc::kDirection), GetU32(desc + hxt_desc::kIndex), ch,
                 result))
      return result;
    // The name is read bounded: a name without its NUL is cut, not followed.
    char name[hxt_desc::kNameBytes] = {};
    for (uint32_t i = 0; i + 1 < hxt_desc::kNameBytes; ++i) {
      uint8_t c = 0;
      if (!memory.read(ch.name + i, &c, 1) || c == 0)
        break;
      name[i] = char(c);
    }
    // `name` starts zeroed and at most 31 bytes are filled, so the copied name always ends in a
    // NUL.
    std::memcpy(desc + hxt_desc::kName, name, sizeof name);
    return 0;
  }
  default:
    return kHxtFailed;
  }
}

int HxtTerminal::read(uint32_t index, char* buffer, uint32_t size, const Memory& memory,
                      const std::vector<HxtRange>& ranges) {
  if (!started_ || (size && !buffer))
    return kHxtFailed;
  // After a reopen the host reads without asking for the channels again:
  // the probe looks for the block itself.
  if (!block_ && !locate(memory, ranges))
    return 0;
  Channel ch{};
  int result = 0;
  if (!channel(memory, 0, index, ch, result))
    return result == kHxtSearching ? 0 : result;
  // The ring is empty when write equals read. With size 16, read 12 and write 4, pending is 16 -
  // 12 + 4 = 8.
  uint32_t pending = ch.write >= ch.read ? ch.write - ch.read : ch.size - ch.read + ch.write;
  uint32_t n = std::min({pending, size, uint32_t(0x7FFFFFFF)});
  // The copy is split at the ring's end. In the example, 4 bytes come from offsets 12 to 15 and 4
  // from offsets 0 to 3, and the new read offset is (12 + 8) % 16 = 4.
  uint32_t first = std::min(n, ch.size - ch.read);
  auto* out = reinterpret_cast<uint8_t*>(buffer);
  if (first && !memory.read(ch.buffer + ch.read, out, first))
    return kHxtFailed;
  if (n > first && !memory.read(ch.buffer, out + first, n - first))
    return kHxtFailed;
  // The read offset is written back only after both copies succeed, so a failed copy leaves the
  // data pending in the target.
  if (n && !memory.write32(ch.descriptor + hxt_cb::kChRead, (ch.read + n) % ch.size))
    return kHxtFailed;
  return int(n);
}

} // namespace sim
