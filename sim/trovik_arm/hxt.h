// The probe's side of the host-target transfer channel (HXT): the target
// program keeps a control block in its RAM (see sim/README.md: a 16-byte
// marker, channel counts, one 24-byte descriptor per up-channel with a ring
// buffer and its write and read offsets); the probe finds the block by its
// marker, lists the channels and drains an up-channel's ring, writing the
// new read offset back into the target so the program can reuse the room.
//
// Independent of the library's state: the owner hands in how to reach the
// target's memory and where to search.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

// HXTERMINAL_Control commands.
inline constexpr uint32_t kHxtStart = 0;
inline constexpr uint32_t kHxtStop = 1;
inline constexpr uint32_t kHxtDescribe = 2;     // fills an HXT channel description
inline constexpr uint32_t kHxtChannelCount = 3; // data: the direction word

// Results.
inline constexpr int kHxtFailed = -1;
inline constexpr int kHxtSearching = -2; // the control block has not been found (yet)

// The channel description of command 2, little-endian.
namespace hxt_desc {
inline constexpr unsigned kIndex = 0;     // U32, in
inline constexpr unsigned kDirection = 4; // U32, in: 0 up (target to host), 1 down
inline constexpr unsigned kName = 8;      // char[32], out: NUL-terminated
inline constexpr unsigned kNameBytes = 32;
inline constexpr unsigned kBytes = 40;
} // namespace hxt_desc

// The target's control block.
namespace hxt_cb {
inline constexpr char kMarker[16] = "HXT-Control-Blk"; // with its NUL: 16 bytes
inline constexpr uint32_t kUpCount = 16;
inline constexpr uint32_t kDownCount = 20;
inline constexpr uint32_t kChannels = 24; // up-channels, then down-channels
inline constexpr uint32_t kChannelBytes = 24;
inline constexpr uint32_t kChName = 0;
inline constexpr uint32_t kChBuffer = 4;
inline constexpr uint32_t kChSize = 8;
inline constexpr uint32_t kChWrite = 12;
inline constexpr uint32_t kChRead = 16;
// More than this many channels in a direction means the block is damaged.
inline constexpr uint32_t kMaxChannels = 32;
} // namespace hxt_cb

struct HxtSettings {
  uint32_t polls = 0; // "hxt.polls": channel-count polls answered -2 before the search
  bool never = false; // "hxt.never": the block is never found
};

struct HxtRange {
  uint32_t base;
  uint32_t size;
};

class HxtTerminal {
public:
  // Target memory as the probe reaches it; false when the access faults.
  struct Memory {
    std::function<bool(uint32_t address, uint8_t* destination, uint32_t n)> read;
    std::function<bool(uint32_t address, uint32_t value)> write32;
  };

  explicit HxtTerminal(const HxtSettings& settings = HxtSettings()) : settings_(settings) {}
  void setSettings(const HxtSettings& settings) { settings_ = settings; }

  // HXTERMINAL_Control. `ranges` are where the search looks (the chip's RAM
  // unless the host named others). Start (re)starts the search and answers
  // 0; stop answers 0 (kHxtFailed when not started); the channel count
  // answers kHxtSearching until the block is found.
  int control(uint32_t command, void* data, const Memory& memory,
              const std::vector<HxtRange>& ranges);
  // HXTERMINAL_Read: moves up to `size` bytes of up-channel `channel` into
  // `buffer` and advances the channel's read offset in the target. 0 when
  // nothing is pending or the block is not found yet.
  int read(uint32_t channel, char* buffer, uint32_t size, const Memory& memory,
           const std::vector<HxtRange>& ranges);

  bool started() const { return started_; }
  // Address of the control block, 0 while not found.
  uint32_t blockAddress() const { return block_; }
  // Searches `ranges` for the marker; 0 when absent.
  static uint32_t Find(const Memory& memory, const std::vector<HxtRange>& ranges);

private:
  struct Channel {
    uint32_t descriptor; // address of the channel's descriptor in the target
    uint32_t name;
    uint32_t buffer;
    uint32_t size;
    uint32_t write;
    uint32_t read;
  };
  bool locate(const Memory& memory, const std::vector<HxtRange>& ranges);
  // Reads and checks channel `index` of `direction`; false when the block
  // lost its marker or the channel's fields do not make sense.
  bool channel(const Memory& memory, uint32_t direction, uint32_t index, Channel& out,
               int& result);
  int count(const Memory& memory, uint32_t direction, uint32_t& n);

  HxtSettings settings_;
  bool started_ = false;
  uint32_t polls_ = 0;
  uint32_t block_ = 0;
};

} // namespace sim
