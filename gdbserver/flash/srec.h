// srec: the in-memory image of a GDB flash download, written as a Motorola
// S-record file for the programming tool.
//
// Blocks are kept in the order added, never sorted or merged, so the file
// shows exactly what GDB sent. The record types (S1/S2/S3 with S9/S8/S7)
// follow the highest end address of all blocks.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// One block of a download: the bytes GDB wrote at one address.
class SrecBlock {
public:
  // A null `data` gives a block with no bytes.
  SrecBlock(uint32_t address, const uint8_t* data, uint32_t count);
  uint32_t getAddress() const { return address; }
  const std::vector<uint8_t>& getBytes() const { return bytes; }
  uint32_t getSize() const { return static_cast<uint32_t>(bytes.size()); }

private:
  uint32_t address;           // target address of the first byte
  std::vector<uint8_t> bytes; // the block's data
};

class srec {
public:
  // The most data bytes one record carries.
  static constexpr uint32_t kRecordSize = 32;
  // Data of the S0 header record, followed by one zero byte.
  static constexpr const char* kHeaderTitle = "Pravel GDB server";

  srec() = default;
  virtual ~srec() = default;

  // Appends a copy of the bytes. 0, or -1 (nothing stored) when the block
  // would run past the 32-bit address space, where no S-record type can
  // address its last bytes.
  int addSegment(uint32_t address, const uint8_t* data, uint32_t count);

  // Writes the whole image, one record per line, flushing after each. A
  // failed write shows in the stream's state; callers check it.
  std::ostream& write(std::ostream& stream);

  // Highest end address (address + size, one past the last byte) of all
  // blocks, in 64 bits so that a block ending at 4 GiB does not wrap to 0;
  // 0 for an empty image. It chooses the record types.
  uint64_t getEndAddress() const;
  // Address of the first block added; 0xFFFFFFFF for an empty image.
  uint32_t getStartAddress() const;
  // Sum of the blocks' byte counts.
  uint64_t getTotalSize() const;
  const std::vector<SrecBlock>& getBlocks() const { return blocks; }

  // One record: "S", type digit, count, address (2, 3 or 4 bytes by type,
  // higher bytes dropped), data, checksum, newline.
  void writeRecord(std::ostream& stream, int type, uint32_t length, uint32_t address,
                   const uint8_t* data);
  // Two upper-case hex digits; returns the byte for the checksum.
  uint8_t writeByte(std::ostream& stream, uint8_t byte);

private:
  void toHex(uint8_t byte);

  uint32_t recordSize = kRecordSize;
  char hex[3] = {}; // the two digits of the byte being written, NUL-terminated
  std::vector<SrecBlock> blocks;
};

// ---- the temporary files of a download ------------------------------------
//
// Both files are made in a shared temporary directory, so each is created
// exclusively (it must not exist yet) with mode 0600 under a name with a
// random part: nobody can plant a file or a link there under the name we
// then write to or hand to the programming tool.

// Creates a new empty file `directory`/`prefix`XXXXXX`suffix` (the X
// replaced by random characters) and answers its path. 0, or -1 with
// `error` set to the C runtime's error number.
int srec_create_temp_file(const std::string& directory, const std::string& prefix,
                          const std::string& suffix, std::string& path, int& error);

// Writes the image into a new temporary file made as above, checking every
// write and the close. 0 with the path; -1 with `error` set when the file
// could not be created or written (a partly written file is removed and
// `path` names it for the message).
int srec_write_temp_file(srec& image, const std::string& directory, const std::string& prefix,
                         const std::string& suffix, std::string& path, int& error);
