/*
 * Builds Motorola S-record text from the image's blocks. write chooses the data and termination
 * record types from the highest end address and writes an S0 header with the title. It then writes
 * each block in insertion order, cut into records of at most recordSize bytes, and ends with one
 * termination record. writeRecord encodes one record, and writeByte formats each byte through the
 * shared hex buffer and hands it back for the checksum.
 */
#include "flash/srec.h"

#include <algorithm>
#include <cstring>

namespace {

// Address bytes of the data and termination records of one image.
struct SrecTypes {
  int data;
  int termination;
};

// The smallest record type that can address every byte of the image; the
// thresholds compare the end address (one past the last byte).
SrecTypes _ChooseTypes(uint64_t end) {
  // For example, an end of 0x8000 gives S1/S9, an end of 0x10000 gives S2/S8, and an end of
  // 0x1000000 gives S3/S7.
  if (end < 0xFFFFu) {
    return {1, 9};
  }
  if (end < 0xFFFFFFu) {
    return {2, 8};
  }
  return {3, 7};
}

// Types 0, 1, 5 and 9 fall to the default of two address bytes.
int _AddressBytes(int type) {
  switch (type) {
  case 2:
  case 6:
  case 8:
    return 3;
  case 3:
  case 7:
    return 4;
  default:
    return 2;
  }
}

constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;

} // namespace

SrecBlock::SrecBlock(uint32_t address, const uint8_t* data, uint32_t count) : address(address) {
  if (data != nullptr) {
    bytes.assign(data, data + count);
  }
}

int srec::addSegment(uint32_t address, const uint8_t* data, uint32_t count) {
  uint32_t stored = data != nullptr ? count : 0;
  // Only a non-null `data` stores bytes, so only then can the block run past 4 GiB; 0xFFFFFFF0
  // with 0x10 bytes ends exactly at 2^32 and is accepted, while 0x11 bytes is refused.
  if (uint64_t{address} + stored > kAddressSpaceEnd) {
    return -1;
  }
  blocks.emplace_back(address, data, count);
  return 0;
}

uint64_t srec::getEndAddress() const {
  uint64_t end = 0;
  for (const SrecBlock& block : blocks) {
    end = std::max(end, uint64_t{block.getAddress()} + block.getSize());
  }
  return end;
}

uint32_t srec::getStartAddress() const {
  // This is the first block added, not the lowest address.
  return blocks.empty() ? 0xFFFFFFFFu : blocks.front().getAddress();
}

uint64_t srec::getTotalSize() const {
  uint64_t total = 0;
  for (const SrecBlock& block : blocks) {
    total += block.getSize();
  }
  return total;
}

void srec::toHex(uint8_t byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  hex[0] = kDigits[byte >> 4];
  hex[1] = kDigits[byte & 0x0F];
  hex[2] = '\0';
}

uint8_t srec::writeByte(std::ostream& stream, uint8_t byte) {
  toHex(byte);
  stream.write(hex, 2);
  return byte;
}

void srec::writeRecord(std::ostream& stream, int type, uint32_t length, uint32_t address,
                       const uint8_t* data) {
  int addressBytes = _AddressBytes(type);
  stream.put('S');
  stream.put(static_cast<char>('0' + type));
  // The count byte covers the address, the data and the checksum; a termination record with no
  // data and two address bytes has count 3.
  unsigned sum = writeByte(stream, static_cast<uint8_t>(length + addressBytes + 1));
  for (int i = addressBytes - 1; i >= 0; --i) {
    sum += writeByte(stream, static_cast<uint8_t>(address >> (8 * i)));
  }
  for (uint32_t i = 0; i < length; ++i) {
    sum += writeByte(stream, data[i]);
  }
  // The checksum is the ones' complement of the low byte of the sum; for S9 with address 0 the sum
  // is 3, giving "S9030000FC".
  writeByte(stream, static_cast<uint8_t>(~sum));
  stream.put('\n');
  stream.flush();
}

std::ostream& srec::write(std::ostream& stream) {
  SrecTypes types = _ChooseTypes(getEndAddress());

  // The title with its terminating zero byte.
  const uint32_t titleLength = static_cast<uint32_t>(std::strlen(kHeaderTitle)) + 1;
  writeRecord(stream, 0, titleLength, 0, reinterpret_cast<const uint8_t*>(kHeaderTitle));

  for (const SrecBlock& block : blocks) {
    const std::vector<uint8_t>& bytes = block.getBytes();
    // For example, 70 bytes at 0x1000 become records at 0x1000 (32 bytes), 0x1020 (32 bytes) and
    // 0x1040 (6 bytes), and an empty block writes none.
    for (size_t offset = 0; offset < bytes.size(); offset += recordSize) {
      uint32_t length = static_cast<uint32_t>(std::min<size_t>(recordSize, bytes.size() - offset));
      writeRecord(stream, types.data, length, block.getAddress() + static_cast<uint32_t>(offset),
                  bytes.data() + offset);
    }
  }

  // The termination record always carries address 0 and no data.
  writeRecord(stream, types.termination, 0, 0, nullptr);
  return stream;
}
