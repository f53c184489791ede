// DbgDev: version queries, register, DAP and memory commands.
#include <algorithm>
#include <cstring>

#include "dbgdev.h"

namespace {

// Bits 8-31 of the option's second word travel in three command bytes.
void _PackAccessOption(const AccessOption* option, uint8_t out[3]) {
  // A null option packs as three zero bytes. Example: word 0x12345678 gives out = {0x56, 0x34,
  // 0x12}.
  uint32_t w = option != nullptr ? option->word : 0;
  out[0] = static_cast<uint8_t>(w >> 8);
  out[1] = static_cast<uint8_t>(w >> 16);
  out[2] = static_cast<uint8_t>(w >> 24);
}

// Only a non-zero mode counts; a null option or mode 0 passes the width checks as if no option
// were given.
bool _HasMode(const AccessOption* option) {
  return option != nullptr && option->mode != 0;
}

// Largest 8-bit transfer: the data phase of the older probes is 64 bytes.
constexpr uint16_t kMax8BitOld = 64;
// Reads on generation 3 and later probes may move up to 512 bytes in one 8-bit transfer; 8-bit
// writes keep the 64-byte cap on every probe.
constexpr uint16_t kMax8BitNew = 512;
// When TransferLimit returns exactly this value, _ReadMemoryBlock keeps each word run inside one 1
// KiB-aligned block.
constexpr uint32_t kBlock1k = 1024;

// Status that comes with DBGDEV_E_UNEXPECTED after a core register write; WriteRegister turns this
// one case into success.
constexpr uint16_t kStatusWriteVerify = 13;

} // namespace

// ---------------------------------------------------------------- versions

int DbgDev::ReadVersion(ProbeVersion* out) {
  if (out == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  uint8_t a[6] = {};
  // Six reply bytes: two packed version bytes, then the vendor and product IDs as 16-bit values.
  int r = _Exchange(Cdb(0xF1, 0x80), PROBE_DIR_IN, a, sizeof a, false);
  if (r != DBGDEV_OK)
    return r;
  ProbeVersion v{};
  // The first two bytes split as 4, 6 and 6 bits. Example: a[0]=0x27, a[1]=0x85 gives generation
  // 2, jtagVersion (7<<2)|2 = 30 and auxVersion 5.
  v.generation = a[0] >> 4;
  v.jtagVersion = static_cast<uint8_t>((a[0] & 0x0F) << 2 | a[1] >> 6);
  v.auxVersion = a[1] & 0x3F;
  v.vendorId = _LoadU16(a + 2);
  v.productId = _LoadU16(a + 4);
  *out = v;
  return DBGDEV_OK;
}

int DbgDev::GetVersion(uint8_t* out7) {
  if (out7 == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  ProbeVersion v{};
  int r = ReadVersion(&v);
  if (r != DBGDEV_OK)
    return r;
  // The seven bytes are the three version numbers, then the vendor and product IDs, each low byte
  // first.
  out7[0] = v.generation;
  out7[1] = v.jtagVersion;
  out7[2] = v.auxVersion;
  out7[3] = static_cast<uint8_t>(v.vendorId);
  out7[4] = static_cast<uint8_t>(v.vendorId >> 8);
  out7[5] = static_cast<uint8_t>(v.productId);
  out7[6] = static_cast<uint8_t>(v.productId >> 8);
  return DBGDEV_OK;
}

int DbgDev::GetVersionEx(ProbeVersion* out) {
  if (out == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  uint8_t a[12] = {};
  // The extended reply has one byte per version field, with byte 1 holding auxVersion and byte 2
  // jtagVersion; bytes 6 and 7 are not used and the IDs sit at offsets 8 and 10.
  int r = _Exchange(Cdb(0xFB, 0x80), PROBE_DIR_IN, a, sizeof a, false);
  if (r != DBGDEV_OK)
    return r;
  ProbeVersion v{};
  v.generation = a[0];
  v.auxVersion = a[1];
  v.jtagVersion = a[2];
  v.version3 = a[3];
  v.version4 = a[4];
  v.version5 = a[5];
  v.vendorId = _LoadU16(a + 8);
  v.productId = _LoadU16(a + 10);
  *out = v;
  return DBGDEV_OK;
}

int DbgDev::ReadProbeInfoWord(uint32_t* value) {
  if (value == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  // Without this firmware feature the output is still written, as all ones, alongside
  // DBGDEV_E_NOT_SUPPORTED.
  if (!SupportsFpuAndRwStatus()) {
    *value = 0xFFFFFFFF;
    return DBGDEV_E_NOT_SUPPORTED;
  }
  uint8_t a[4] = {};
  // On a failed exchange *value keeps whatever the caller had put in it.
  int r = _Exchange(Cdb(0xF8, 0x80), PROBE_DIR_IN, a, sizeof a, false);
  if (r == DBGDEV_OK)
    *value = _LoadU32(a);
  return r;
}

// ---------------------------------------------------------------- registers

int DbgDev::ReadRegister(uint8_t selector, uint32_t* value, int ap) {
  if (value == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  // Selectors with bit 7 set (128 and above) need the extended-register feature; lower selectors
  // go out as given.
  if ((selector & 0x80) && !SupportsExtendedRegisters())
    return DBGDEV_E_NOT_SUPPORTED;
  // The selector goes in byte 3 of the command block and the access port in byte 4.
  return _CommandValue(Cdb(0xF2, 0x33).Put8(3, selector).Put8(4, static_cast<uint32_t>(ap)), value);
}

int DbgDev::WriteRegister(uint8_t selector, uint32_t value, int ap) {
  if ((selector & 0x80) && !SupportsExtendedRegisters())
    return DBGDEV_E_NOT_SUPPORTED;
  uint16_t status = 0;
  // The value goes in bytes 4-7 and the port in byte 8; status receives the probe's status word so
  // the verify case below can be told apart from other failures.
  int r =
      _Command(Cdb(0xF2, 0x34).Put8(3, selector).Put32(4, value).Put8(8, static_cast<uint32_t>(ap)),
               &status);
  // Some cores read a written register back with a different value (xPSR
  // bits that do not exist, for one); the probe reports that, the write is done.
  if (r == DBGDEV_E_UNEXPECTED && status == kStatusWriteVerify) {
    Trace("Core register write verif error (ignored),writing 0x%04lx to reg %d",
          static_cast<unsigned long>(value), selector);
    return DBGDEV_OK;
  }
  return r;
}

int DbgDev::ReadDebugRegister(uint32_t address, uint32_t* value, int ap,
                              const AccessOption* option) {
  if (value == nullptr) {
    Trace("NULL pointer in ReadDebugRegister");
    return DBGDEV_E_BAD_ARGUMENT;
  }
  uint8_t opt[3];
  // Bytes 8-10 of the command carry the option's bits 8-31; a null option sends zeros.
  _PackAccessOption(option, opt);
  return _CommandValue(Cdb(0xF2, 0x36)
                           .Put32(3, address)
                           .Put8(7, static_cast<uint32_t>(ap))
                           .Put8(8, opt[0])
                           .Put8(9, opt[1])
                           .Put8(10, opt[2]),
                       value);
}

int DbgDev::WriteDebugRegister(uint32_t address, uint32_t value, int ap,
                               const AccessOption* option) {
  uint8_t opt[3];
  _PackAccessOption(option, opt);
  // The write block puts the address at bytes 3-6, the value at 7-10 and the port at 11; only the
  // top option byte (bits 24-31) goes in, at byte 12.
  return _Command(Cdb(0xF2, 0x35)
                      .Put32(3, address)
                      .Put32(7, value)
                      .Put8(11, static_cast<uint32_t>(ap))
                      .Put8(12, opt[2]));
}

int DbgDev::ReadDapRegister(uint16_t port, uint16_t reg, uint32_t* value) {
  if (value == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  if (!SupportsDapAccess())
    return _FirmwareLacks("Quorra", "the DAP read command.");
  // port and reg travel as 16-bit fields at bytes 3 and 5.
  return _CommandValue(Cdb(0xF2, 0x45).Put16(3, port).Put16(5, reg), value);
}

int DbgDev::WriteDapRegister(uint16_t port, uint16_t reg, uint32_t value) {
  if (!SupportsDapAccess())
    return _FirmwareLacks("Quorra", "the DAP write command.");
  return _Command(Cdb(0xF2, 0x46).Put16(3, port).Put16(5, reg).Put32(7, value));
}

int DbgDev::ReadAllRegisters(int ap) {
  // The 88-byte reply holds core words 0-14 from offset 4, then five more words at offsets 64-84
  // stored out of order; the word at offset 80 is not used.
  uint8_t a[88] = {};
  int r = _Exchange(Cdb(0xF2, 0x3A).Put8(3, static_cast<uint32_t>(ap)), PROBE_DIR_IN, a, sizeof a,
                    true);
  CoreRegisterBlock& b = registerBlock_;
  // The cached block is cleared first so no word from an earlier read survives.
  memset(&b, 0, sizeof b);
  for (int i = 0; i <= 14; ++i)
    b.word[i] = _LoadU32(a + 4 + 4 * i);
  b.word[21] = _LoadU32(a + 64);
  b.word[20] = _LoadU32(a + 68);
  b.word[18] = _LoadU32(a + 72);
  b.word[19] = _LoadU32(a + 76);
  b.word[22] = _LoadU32(a + 84);
  // Words 15-17 are not read from the probe: each is a masked copy of word 20, one field apiece.
  b.word[15] = b.word[20] & 0xF8000000;
  b.word[16] = b.word[20] & 0x1FF;
  b.word[17] = b.word[20] & 0x0700FC00;
  // registerBlock_ is refilled whatever r reports, so callers must check r before trusting it.
  return r;
}

int DbgDev::ReadAllFpuRegisters(int ap) {
  if (!SupportsFpuAndRwStatus())
    return DBGDEV_E_NOT_SUPPORTED;
  // 136 bytes: a 4-byte header, then 33 words for fpuBlock_.
  uint8_t a[136] = {};
  int r = _Exchange(Cdb(0xF2, 0x3D).Put8(3, static_cast<uint32_t>(ap)), PROBE_DIR_IN, a, sizeof a,
                    true);
  for (int i = 0; i < 33; ++i)
    fpuBlock_.word[i] = _LoadU32(a + 4 + 4 * i);
  return r;
}

// ---------------------------------------------------------------- memory

uint32_t DbgDev::TransferLimit() const {
  // Full-size transfers need a fast link: SWD at 1800 kHz or more, or JTAG at 1125 kHz or more.
  // Example: SWD at 950 kHz falls back to kSmallTransfer.
  if ((swdSelected_ && swdClockKHz_ >= 1800) || (!swdSelected_ && jtagClockKHz_ >= 1125)) {
    return maxTransferSize_;
  }
  return kSmallTransfer;
}

int DbgDev::GetLastRWStatus(uint32_t* faultAddress) {
  uint8_t a[12] = {};
  int r;
  // Newer firmware answers with 12 bytes, including a fault address at offset 4; older firmware
  // sends only 2, so bytes 4-7 stay zero and the fault address reported is 0.
  if (SupportsFpuAndRwStatus()) {
    r = _Exchange(Cdb(0xF2, 0x3E), PROBE_DIR_IN, a, 12, true);
  } else {
    r = _Exchange(Cdb(0xF2, 0x3B), PROBE_DIR_IN, a, 2, true);
  }
  // The fault address is written only when the last access failed; a successful status leaves
  // *faultAddress untouched.
  if (r != DBGDEV_OK && faultAddress != nullptr)
    *faultAddress = _LoadU32(a + 4);
  return r;
}

// One probe transfer of the given width (8, 16 or 32 bits). The checks run
// before anything is sent, in the order the probe's firmware versions need.
int DbgDev::_Transfer(int width, bool write, uint32_t address, uint8_t* buffer, uint16_t length,
                      uint32_t* fault, int ap, const AccessOption* option) {
  static const char* const kNames[2][3] = {
      {"ReadMemory_8Bit", "ReadMemory_16Bit", "ReadMemory_32Bit"},
      {"WriteMemory_8Bit", "WriteMemory_16Bit", "WriteMemory_32Bit"}};
  // w indexes kNames: 8 maps to 0, 16 to 1 and any other width to 2.
  const int w = width == 8 ? 0 : width == 16 ? 1 : 2;
  const char* name = kNames[write][w];
  // The 16-bit transfer asks for a probe and firmware that offer it before
  // anything else is looked at.
  if (width == 16) {
    if (!opened_)
      return DBGDEV_E_NO_PROBE;
    if (!Supports16BitAccess())
      return _FirmwareLacks("Pravel", "16 bits accesses.");
  }
  // An empty transfer succeeds without contacting the probe, but a 16-bit one has already been
  // refused above if the probe is closed or lacks 16-bit access.
  if (length == 0)
    return DBGDEV_OK;
  if (width == 8) {
    // 8-bit transfers skip the alignment and TransferLimit checks; their only cap is the
    // data-phase size.
    uint16_t max = (!write && version_.generation >= 3) ? kMax8BitNew : kMax8BitOld;
    if (length > max || buffer == nullptr)
      return DBGDEV_E_BAD_ARGUMENT;
  } else {
    if (buffer == nullptr)
      return DBGDEV_E_BAD_ARGUMENT;
    // alignment is 1 for halfwords and 3 for words. Example: a 32-bit read at 0x20000002 gives 0x2
    // & 3 = 2 and is refused, and so is a length of 6.
    const uint32_t alignment = static_cast<uint32_t>(width / 8 - 1);
    if ((address & alignment) || (length & alignment)) {
      Trace("Misaligned value in %s parameter (0x%06lx or 0x%06lx)", name,
            static_cast<unsigned long>(address), static_cast<unsigned long>(length));
      return DBGDEV_E_BAD_ARGUMENT;
    }
    if (length > TransferLimit()) {
      Trace("Wrong %s SizeInBytes parameter (0x%06lx > 0x%06lx)", name,
            static_cast<unsigned long>(length), static_cast<unsigned long>(TransferLimit()));
      return DBGDEV_E_BAD_ARGUMENT;
    }
  }

  uint8_t sub;
  if (width == 32) {
    // A non-zero mode needs a firmware feature that depends on direction: 16-bit support for
    // writes, ReadWriteMisc support for reads.
    bool optionSupported = write ? Supports16BitAccess() : SupportsRwMisc();
    if (_HasMode(option) && !optionSupported)
      return DBGDEV_E_NOT_SUPPORTED;
    bool optionMode1 = option != nullptr && option->mode == 1;
    // Mode 1 selects another command for 32-bit transfers; any other non-zero mode uses the plain
    // command, with the option bytes still sent.
    sub = write ? (optionMode1 ? 0x50 : 0x08) : (optionMode1 ? 0x54 : 0x07);
  } else {
    // 8- and 16-bit transfers accept only a null option or mode 0.
    if (_HasMode(option))
      return DBGDEV_E_NOT_SUPPORTED;
    if (width == 16)
      sub = write ? 0x48 : 0x47;
    else
      sub = write ? 0x0D : 0x0C;
  }

  uint8_t opt[3];
  _PackAccessOption(option, opt);
  Cdb cdb(0xF2, sub);
  // Block layout shared by all widths: address at bytes 3-6, length at 7-8, port at 9, option
  // bytes at 10-12.
  cdb.Put32(3, address).Put16(7, length).Put8(9, static_cast<uint32_t>(ap));
  cdb.Put8(10, opt[0]).Put8(11, opt[1]).Put8(12, opt[2]);

  int r;
  if (width == 8 && length == 1) {
    // The probe moves at least two bytes on a byte transfer: give it room
    // for both instead of the caller's single byte.
    uint8_t scratch[2] = {buffer[0], buffer[0]};
    // On a write both scratch bytes carry the caller's byte; on a read only the first is copied
    // back.
    r = _Exchange(cdb, write ? PROBE_DIR_OUT : PROBE_DIR_IN, scratch, 2, false);
    if (r == DBGDEV_OK && !write)
      buffer[0] = scratch[0];
  } else {
    r = _Exchange(cdb, write ? PROBE_DIR_OUT : PROBE_DIR_IN, buffer, length, false);
  }
  if (r == DBGDEV_OK)
    r = GetLastRWStatus(fault);
  if (r != DBGDEV_OK) {
    Trace("Error (%d) in %s (%ld bytes %s 0x%06lx)", r, name, static_cast<long>(length),
          (write && width != 8) ? "to" : "from", static_cast<unsigned long>(address));
  }
  return r;
}

// Width and direction are fixed here; all checks live in _Transfer.
int DbgDev::ReadMemory_32Bit(uint32_t address, uint8_t* buffer, uint16_t length,
                             uint32_t* faultAddress, int ap, const AccessOption* option) {
  return _Transfer(32, false, address, buffer, length, faultAddress, ap, option);
}
int DbgDev::ReadMemory_16Bit(uint32_t address, uint8_t* buffer, uint16_t length,
                             uint32_t* faultAddress, int ap, const AccessOption* option) {
  return _Transfer(16, false, address, buffer, length, faultAddress, ap, option);
}
int DbgDev::ReadMemory_8Bit(uint32_t address, uint8_t* buffer, uint16_t length,
                            uint32_t* faultAddress, int ap, const AccessOption* option) {
  return _Transfer(8, false, address, buffer, length, faultAddress, ap, option);
}
int DbgDev::WriteMemory_32Bit(uint32_t address, const uint8_t* data, uint16_t length,
                              uint32_t* faultAddress, int ap, const AccessOption* option) {
  // const is cast away because _Transfer takes one buffer type for both directions.
  return _Transfer(32, true, address, const_cast<uint8_t*>(data), length, faultAddress, ap, option);
}
int DbgDev::WriteMemory_16Bit(uint32_t address, const uint8_t* data, uint16_t length,
                              uint32_t* faultAddress, int ap, const AccessOption* option) {
  return _Transfer(16, true, address, const_cast<uint8_t*>(data), length, faultAddress, ap, option);
}
int DbgDev::WriteMemory_8Bit(uint32_t address, const uint8_t* data, uint16_t length,
                             uint32_t* faultAddress, int ap, const AccessOption* option) {
  return _Transfer(8, true, address, const_cast<uint8_t*>(data), length, faultAddress, ap, option);
}

// Any alignment and length: a narrow head up to a word boundary, word
// transfers that stay inside the probe's limit (and, at 1 KiB, inside one
// 1 KiB block), then a narrow tail.
int DbgDev::_ReadMemoryBlock(uint32_t address, uint8_t* buffer, uint32_t length, uint32_t* fault,
                             int ap, const AccessOption* option, bool write, int forcedWidth,
                             WriteProgress* progress) {
  (void)forcedWidth;
  // Unlike the single 32-bit transfer, a block refuses any non-zero mode outright.
  if (_HasMode(option))
    return DBGDEV_E_NOT_SUPPORTED;
  if (length == 0)
    return DBGDEV_OK;
  if (buffer == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  const bool has16 = Supports16BitAccess();
  // Positions are 64-bit, so a range ending at the top of the 32-bit space (address 0xFFFFFFFC,
  // length 4) gives end 0x100000000 without wrapping.
  const uint64_t end = uint64_t(address) + length;
  uint64_t cur = address;
  uint8_t* p = buffer;
  // One record and its status read; the write's progress moves past the
  // records answered done.
  auto transfer = [&](int width, uint32_t n) {
    // The counter is sampled before each record so that a failure can tell whether it moved while
    // that record ran.
    const unsigned actedBefore = ActionsCarried();
    const int r = _Transfer(width, write, static_cast<uint32_t>(cur), p, static_cast<uint16_t>(n),
                            fault, ap, option);
    if (r == DBGDEV_OK) {
      cur += n;
      p += n;
      if (progress != nullptr)
        progress->done += n;
    } else if (progress != nullptr) {
      // unsure is set on every failure, to true only when ActionsCarried changed during the failed
      // record.
      progress->unsure = ActionsCarried() != actedBefore;
    }
    return r;
  };
  int r;

  const uint32_t mis = static_cast<uint32_t>(cur & 3);
  // Head: an odd address, or a halfword-aligned one that cannot take a halfword, goes bytewise to
  // the word boundary. Example: 0x1001 moves 3 bytes to reach 0x1004, while 0x1002 with 16-bit
  // support and 2 or more bytes moves one halfword.
  if ((cur & 1) || (mis == 2 && (!has16 || length == 1))) {
    // min keeps a short request from overrunning: 2 bytes at 0x1001 move just those 2 and finish
    // the request.
    r = transfer(8, std::min<uint32_t>(length, 4 - mis));
    if (r != DBGDEV_OK)
      return r;
  } else if (mis == 2 && length >= 2) {
    r = transfer(16, 2);
    if (r != DBGDEV_OK)
      return r;
  }

  const uint32_t limit = TransferLimit();
  // Body: word transfers while at least 4 bytes remain; cur is word-aligned here unless the head
  // already used up the whole request.
  while (end - cur > 3) {
    uint64_t remaining = end - cur;
    // A chunk is the smaller of what remains and the limit, rounded down to whole words.
    uint64_t chunk = std::min<uint64_t>(remaining, limit) & ~uint64_t(3);
    // With a 1 KiB limit a chunk that would cross a 1 KiB boundary stops at it. Example: cur
    // 0x20000300 and end 0x20000900 move 0x100 bytes, then 0x400, then 0x100.
    if (limit == kBlock1k && cur / kBlock1k != end / kBlock1k) {
      chunk = kBlock1k - (cur % kBlock1k);
    }
    r = transfer(32, static_cast<uint32_t>(chunk));
    if (r != DBGDEV_OK)
      return r;
  }

  // Tail: at most 3 bytes remain; a halfword goes first when the probe has 16-bit access, the rest
  // goes bytewise. Example: 3 bytes left move as one halfword and one byte.
  if (end - cur >= 2 && has16) {
    r = transfer(16, 2);
    if (r != DBGDEV_OK)
      return r;
  }
  if (end > cur) {
    r = transfer(8, static_cast<uint32_t>(end - cur));
    if (r != DBGDEV_OK)
      return r;
  }
  return DBGDEV_OK;
}

int DbgDev::ReadMemory(uint32_t address, uint8_t* buffer, uint32_t length, uint32_t* faultAddress,
                       int ap, const AccessOption* option) {
  // Both wrappers split any range through _ReadMemoryBlock; only the write one passes a progress
  // record.
  return _ReadMemoryBlock(address, buffer, length, faultAddress, ap, option, false, -1);
}

int DbgDev::WriteMemory(uint32_t address, const uint8_t* data, uint32_t length,
                        uint32_t* faultAddress, int ap, const AccessOption* option,
                        WriteProgress* progress) {
  return _ReadMemoryBlock(address, const_cast<uint8_t*>(data), length, faultAddress, ap, option,
                          true, -1, progress);
}

namespace {

// One transfer chosen by _NextAsStep: its width in bits (8, 16 or 32) and its length in bytes.
struct _AsStep {
  int width;
  uint32_t length;
};

} // namespace

// Forced access width: 0 bytes in runs that stay inside 64-byte blocks,
// 1 halfwords, 2 words; the wider runs stay inside multiples of the
// transfer limit, and unaligned ends use the narrower transfers.
static _AsStep _NextAsStep(int width, bool has16, uint32_t address, uint64_t remaining,
                           uint32_t limit) {
  // cap bounds a run by what is left of the request.
  auto cap = [&](uint64_t n) { return static_cast<uint32_t>(std::min<uint64_t>(n, remaining)); };
  // Width code 0: bytes up to the next 64-byte boundary. Example: address 0x1030 with 100 bytes
  // left moves 16 bytes, then 64, then 20.
  if (width == 0)
    return {8, cap(64 - (address % 64))};
  if (width == 1) {
    if ((address & 1) || remaining < 2)
      return {8, cap(1)};
    // Halfword runs take an even count and stop at the next multiple of limit. Example: limit
    // 1024, address 0x3F0 and 100 bytes left give min(100, 1024 - 1008) = 16 bytes.
    uint64_t n = std::min<uint64_t>(remaining & ~uint64_t(1), limit - (address % limit));
    return {16, static_cast<uint32_t>(n)};
  }
  // Width code 2: a misaligned start reaches the word boundary with one halfword when the address
  // is even and 16-bit access exists, otherwise with bytes.
  uint32_t mis = address & 3;
  if (mis != 0) {
    if ((address & 1) || !has16 || remaining < 2)
      return {8, cap(4 - mis)};
    return {16, 2};
  }
  // Fewer than 4 bytes left: a halfword first if possible, and the bytes after it on the next
  // call.
  if (remaining < 4) {
    if (remaining >= 2 && has16)
      return {16, 2};
    return {8, cap(remaining)};
  }
  // Word runs are whole words, cut at the next multiple of limit so a run never straddles one.
  uint64_t n = std::min<uint64_t>(remaining & ~uint64_t(3), limit - (address % limit));
  return {32, static_cast<uint32_t>(n)};
}

int DbgDev::ReadMemoryAs(uint32_t address, uint8_t* buffer, uint32_t length, uint32_t* faultAddress,
                         int ap, const AccessOption* option, int width) {
  const bool has16 = Supports16BitAccess();
  // Halfword width without 16-bit support is downgraded to bytes before the range check.
  if (width == 1 && !has16)
    width = 0;
  if (width < 0 || width > 2)
    return DBGDEV_E_BAD_ARGUMENT;
  // An option mode is allowed only at word width on firmware with ReadWriteMisc support, the same
  // rule _Transfer uses for reads; only the 32-bit steps receive the option.
  if (_HasMode(option) && !(width == 2 && SupportsRwMisc()))
    return DBGDEV_E_NOT_SUPPORTED;
  if (length == 0)
    return DBGDEV_OK;
  if (buffer == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  const uint64_t end = uint64_t(address) + length;
  uint64_t cur = address;
  while (cur < end) {
    // The step is recomputed from the current position each time, and the buffer offset follows
    // cur - address.
    _AsStep s = _NextAsStep(width, has16, static_cast<uint32_t>(cur), end - cur, TransferLimit());
    int r = _Transfer(s.width, false, static_cast<uint32_t>(cur), buffer + (cur - address),
                      static_cast<uint16_t>(s.length), faultAddress, ap,
                      s.width == 32 ? option : nullptr);
    if (r != DBGDEV_OK)
      return r;
    cur += s.length;
  }
  return DBGDEV_OK;
}

int DbgDev::WriteMemoryAs(uint32_t address, const uint8_t* data, uint32_t length,
                          uint32_t* faultAddress, int ap, const AccessOption* option, int width) {
  const bool has16 = Supports16BitAccess();
  if (width == 1 && !has16)
    width = 0;
  if (width < 0 || width > 2)
    return DBGDEV_E_BAD_ARGUMENT;
  // Writes with an option mode need word width and 16-bit support, the same rule _Transfer uses
  // for writes.
  if (_HasMode(option) && !(width == 2 && has16))
    return DBGDEV_E_NOT_SUPPORTED;
  if (length == 0)
    return DBGDEV_OK;
  if (data == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  const uint64_t end = uint64_t(address) + length;
  uint64_t cur = address;
  while (cur < end) {
    _AsStep s = _NextAsStep(width, has16, static_cast<uint32_t>(cur), end - cur, TransferLimit());
    // Byte writes are limited to the older probes' 64-byte data phase.
    if (s.width == 8 && s.length > kMax8BitOld)
      s.length = kMax8BitOld;
    int r = _Transfer(s.width, true, static_cast<uint32_t>(cur),
                      const_cast<uint8_t*>(data) + (cur - address), static_cast<uint16_t>(s.length),
                      faultAddress, ap, s.width == 32 ? option : nullptr);
    if (r != DBGDEV_OK)
      return r;
    cur += s.length;
  }
  return DBGDEV_OK;
}

// ---------------------------------------------------------------- batches

int DbgDev::ReadWriteMiscMaxSize(uint32_t* max) {
  if (max == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  if (!SupportsRwMisc())
    return _FirmwareLacks("Quorra", "ReadWriteMisc commands.");
  uint8_t a[2] = {};
  // The two reply bytes form a little-endian count, for example {0x40, 0x01} gives 320; it is
  // cached in miscMaxCount_, and ReadWriteMisc rejects larger batches.
  int r = _Exchange(Cdb(0xF2, 0x53), PROBE_DIR_IN, a, sizeof a, false);
  if (r != DBGDEV_OK) {
    Trace("Error (%d) in ReadWriteMiscMaxSize", r);
    return r;
  }
  *max = miscMaxCount_ = static_cast<uint32_t>(a[0] + 256 * a[1]);
  return DBGDEV_OK;
}

int DbgDev::ReadWriteMisc(uint32_t count, const uint8_t* kinds, const uint32_t* words,
                          uint32_t* values, int* statuses, int retries) {
  if (count == 0)
    return DBGDEV_OK;
  if (kinds == nullptr || words == nullptr || values == nullptr || statuses == nullptr) {
    return DBGDEV_E_BAD_ARGUMENT;
  }
  if (!SupportsRwMisc())
    return _FirmwareLacks("Quorra", "ReadWriteMisc commands.");
  uint32_t serverApi;
  // The first four bytes of serverVersion_ are read in host byte order as the shared server's API
  // number; API 2 or older cannot relay these commands.
  memcpy(&serverApi, serverVersion_, sizeof serverApi);
  if (_Shared() && serverApi <= 2) {
    Trace("The detected TCP server version (API v%d) does not support ReadWriteMisc commands. API "
          "v3 minimum required",
          static_cast<int>(serverApi));
    return DBGDEV_E_NOT_SUPPORTED;
  }
  // count is bounded by the value last stored by ReadWriteMiscMaxSize.
  if (count > miscMaxCount_)
    return DBGDEV_E_BAD_ARGUMENT;

  // One buffer serves both phases: 8 bytes per element hold the reply (a value word and a status
  // word each), and the request needs at most 5*count+3 of them.
  std::vector<uint8_t> buf(size_t(8) * count, 0);
  // Kind bytes are padded to a multiple of 4 so the words after them stay aligned. Example: count
  // 5 gives kindBytes 8 and outLength 8 + 20 = 28.
  const uint32_t kindBytes = (count + 3) & ~uint32_t(3);
  memcpy(buf.data(), kinds, count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* q = buf.data() + kindBytes + 4 * i;
    // Each word is stored little-endian, low byte first.
    q[0] = static_cast<uint8_t>(words[i]);
    q[1] = static_cast<uint8_t>(words[i] >> 8);
    q[2] = static_cast<uint8_t>(words[i] >> 16);
    q[3] = static_cast<uint8_t>(words[i] >> 24);
  }
  const uint32_t outLength = kindBytes + 4 * count;
  int r;
  int attempt = 0;
  // The request is resent only while the resource is owned elsewhere; with retries 3 it goes out
  // at most 3 times, and retries 0 or 1 mean one attempt.
  do {
    r = _Exchange(Cdb(0xF2, 0x51).Put32(3, count), PROBE_DIR_OUT, buf.data(), outLength, false);
  } while (r == DBGDEV_E_RESOURCE_OWNED && ++attempt < retries);
  if (r == DBGDEV_OK) {
    // The reply overwrites the request: count values, then count status words.
    r = _Exchange(Cdb(0xF2, 0x52).Put32(3, count), PROBE_DIR_IN, buf.data(),
                  static_cast<uint32_t>(buf.size()), false);
  }
  if (r != DBGDEV_OK) {
    Trace("Error (%d) in ReadWriteMisc (%ld elements)", r, static_cast<long>(count));
    return r;
  }
  // Probe codes 8 and 29 map to DBGDEV_E_BAD_ARGUMENT, 0x80 to success and anything else to
  // DBGDEV_E_UNEXPECTED; the call itself returns DBGDEV_OK even when some elements failed.
  for (uint32_t i = 0; i < count; ++i) {
    values[i] = _LoadU32(buf.data() + 4 * i);
    uint32_t st = _LoadU32(buf.data() + 4 * (count + i));
    statuses[i] = (st == 8 || st == 29) ? DBGDEV_E_BAD_ARGUMENT
                  : st == 0x80          ? DBGDEV_OK
                                        : DBGDEV_E_UNEXPECTED;
  }
  return DBGDEV_OK;
}
