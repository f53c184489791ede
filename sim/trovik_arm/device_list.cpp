/*
 * Holds the device table the simulated probe reports and writes one device into a caller's raw
 * record. The built-in list is built once on first use, and ParseDeviceLine turns one
 * configuration line into a further device whose banks lie end to end from the default flash base.
 * FillDeviceRecord writes each field at a byte offset from a DeviceLayout and stores pointers to
 * the device's own texts and block-run vectors, so that DeviceInfo must stay alive while the
 * record is read.
 */
#include "device_list.h"

#include <cstring>

#include "profile_file.h"

namespace sim::trovik {

namespace {

// Core codes written to the record's core field; the connect export compares them with the
// target's core id.
constexpr uint32_t kCortexM0 = 0x060000FF;
constexpr uint32_t kCortexM3 = 0x030000FF;
constexpr uint32_t kCortexM4 = 0x0E0000FF;
constexpr uint32_t kCortexM7 = 0x0E0100FF;
constexpr uint32_t kCortexM33 = 0x0E0200FF;
constexpr uint32_t kUnspecifiedCore = 0x17000000;
constexpr uint32_t kDefaultFlash = 0x08000000;
constexpr uint32_t KB = 1024;

// A bank of equal sectors.
FlashBank _Bank(uint32_t base, uint32_t sizeKb, uint32_t sectorKb) {
  // Example: _Bank(0x08000000, 1024, 2) gives size 1048576, page 2048 and one run of 512 sectors
  // of 2 KB, then the {0, 0, 0} run.
  FlashBank b;
  b.base = base;
  b.size = sizeKb * KB;
  b.page = sectorKb * KB;
  b.blocks = {{sizeKb / sectorKb, sectorKb * KB, 0}, {0, 0, 0}};
  return b;
}

// A bank whose first sectors are small (the layout of many larger parts).
FlashBank _MixedBank(uint32_t base, uint32_t sizeKb) {
  FlashBank b;
  b.base = base;
  b.size = sizeKb * KB;
  b.page = 16 * KB;
  // The first 128 KB is four 16 KB sectors and one 64 KB sector, the rest 128 KB sectors: for 1024
  // KB, rest is (1024 - 128) / 128 = 7. sizeKb must be at least 128, or the unsigned subtraction
  // wraps.
  uint32_t rest = (sizeKb - 128) / 128;
  b.blocks = {{4, 16 * KB, 0}, {1, 64 * KB, 0}, {rest, 128 * KB, 0}, {0, 0, 0}};
  return b;
}

DeviceInfo _Device(const char* maker, const char* name, uint32_t core, uint32_t ramKb,
                   std::vector<FlashBank> banks) {
  DeviceInfo d;
  d.manufacturer = maker;
  d.name = name;
  d.core = core;
  d.ramSize = ramKb * KB;
  d.banks = std::move(banks);
  return d;
}

std::vector<DeviceInfo> _Build() {
  // The order here is the index order of TROVIKARM_DEVICE_GetInfo, since this list comes first in
  // the device cache.
  std::vector<DeviceInfo> v;
  // The shipped chips' devices (m3.chip, m4f.chip, m33.chip, m33tz.chip).
  v.push_back(_Device("Quorra", "QM3-1024", kCortexM3, 128, {_Bank(kDefaultFlash, 1024, 2)}));
  v.push_back(_Device("Quorra", "QM4F-1024", kCortexM4, 128, {_Bank(kDefaultFlash, 1024, 2)}));
  v.push_back(_Device("Quorra", "QM33-1024", kCortexM33, 128, {_Bank(kDefaultFlash, 1024, 2)}));
  v.push_back(_Device("Quorra", "QM33T-1024", kCortexM33, 128, {_Bank(kDefaultFlash, 1024, 2)}));
  // More of the same family.
  v.push_back(_Device("Quorra", "QM3-512", kCortexM3, 64, {_Bank(kDefaultFlash, 512, 2)}));
  v.push_back(_Device("Quorra", "QM4F-512", kCortexM4, 96, {_Bank(kDefaultFlash, 512, 2)}));
  v.push_back(_Device("Quorra", "QM4F-2048", kCortexM4, 256,
                      {_Bank(kDefaultFlash, 1024, 2), _Bank(0x08100000, 1024, 2)}));
  v.push_back(_Device("Quorra", "QM33-2048", kCortexM33, 512,
                      {_Bank(kDefaultFlash, 1024, 8), _Bank(0x08100000, 1024, 8)}));
  // An empty bank list gives flash base and size 0 and no bank entries in the record.
  v.push_back(_Device("Quorra", "QM0-ROM", kCortexM0, 16, {}));
  // Other makers.
  v.push_back(_Device("Ostrel", "OS32F103C8", kCortexM3, 20, {_Bank(kDefaultFlash, 512, 1)}));
  v.push_back(_Device("Ostrel", "OS32F205RG", kCortexM3, 128, {_MixedBank(kDefaultFlash, 1024)}));
  v.push_back(_Device("Ostrel", "OS32F407VG", kCortexM4, 192, {_MixedBank(kDefaultFlash, 1024)}));
  v.push_back(_Device("Ostrel", "OS32F429ZI", kCortexM4, 256,
                      {_MixedBank(kDefaultFlash, 1024), _MixedBank(0x08100000, 1024)}));
  v.push_back(_Device("Ostrel", "OS32L552ZE", kCortexM33, 256, {_Bank(kDefaultFlash, 512, 2)}));
  v.push_back(_Device("Ostrel", "OS32H743ZI", kCortexM7, 1024,
                      {_Bank(kDefaultFlash, 1024, 128), _Bank(0x08100000, 1024, 128)}));
  v.push_back(_Device("Ostrel", "OS32U585AI", kCortexM33, 768,
                      {_Bank(kDefaultFlash, 1024, 8), _Bank(0x08100000, 1024, 8)}));
  v.push_back(_Device("Varnhold", "VH1768", kCortexM3, 64, {_Bank(0x00000000, 512, 4)}));
  v.push_back(_Device("Varnhold", "VH4088", kCortexM4, 96, {_Bank(0x00000000, 512, 4)}));
  v.push_back(_Device("Varnhold", "VH55S69", kCortexM33, 320, {_Bank(0x00000000, 640, 32)}));
  v.push_back(_Device("Varnhold", "VH1549", kCortexM3, 96,
                      {_Bank(0x1A000000, 256, 8), _Bank(0x1B000000, 256, 8)}));
  v.push_back(_Device("Semrik", "SK52840", kCortexM4, 256, {_Bank(0x00000000, 1024, 4)}));
  v.push_back(_Device("Semrik", "SK52832", kCortexM4, 64, {_Bank(0x00000000, 512, 4)}));
  v.push_back(_Device("Semrik", "SK5340-APP", kCortexM33, 512, {_Bank(0x00000000, 1024, 4)}));
  v.push_back(_Device("Semrik", "SK91-ROMLESS", kCortexM33, 256, {}));
  v.push_back(_Device("Talvo", "TV4C129", kCortexM4, 256, {_Bank(0x00000000, 1024, 16)}));
  v.push_back(_Device("Talvo", "TV3S9B96", kCortexM3, 96, {_Bank(0x00000000, 512, 1)}));
  v.push_back(_Device("Talvo", "TV-MSPM33", kCortexM33, 128, {_Bank(0x00000000, 512, 1)}));
  v.push_back(_Device("Talvo", "TV-RM57", kCortexM7, 512,
                      {_Bank(0x00000000, 2048, 128), _Bank(0xF0200000, 512, 16)}));
  v.push_back(_Device("Brenmar", "BM-SAMD51J", kCortexM4, 192, {_Bank(0x00000000, 1024, 8)}));
  v.push_back(_Device("Brenmar", "BM-SAML11", kCortexM33, 16, {_Bank(0x00000000, 512, 1)}));
  v.push_back(_Device("Brenmar", "BM-SAM3X8", kCortexM3, 96,
                      {_Bank(0x00080000, 256, 1), _Bank(0x000C0000, 256, 1)}));
  v.push_back(_Device("Brenmar", "BM-SAME70", kCortexM7, 384, {_Bank(0x00400000, 2048, 8)}));
  v.push_back(_Device("Ilvane", "IL-XMC4800", kCortexM4, 352, {_MixedBank(0x0C000000, 2048)}));
  v.push_back(_Device("Ilvane", "IL-PSC3", kCortexM33, 64, {_Bank(0x32000000, 512, 2)}));
  v.push_back(_Device("Ilvane", "IL-TC3M", kCortexM3, 32, {_Bank(0x10000000, 512, 8)}));
  // Devices of maker "Unspecified" skip the core check when connecting.
  v.push_back(_Device("Unspecified", "Cortex-M3", kCortexM3, 0, {}));
  v.push_back(_Device("Unspecified", "Cortex-M4", kCortexM4, 0, {}));
  v.push_back(_Device("Unspecified", "Cortex-M33", kCortexM33, 0, {}));
  v.push_back(_Device("Unspecified", "Unspecified", kUnspecifiedCore, 0, {}));
  return v;
}

bool _Kb(const std::string& text, uint32_t& kb) {
  // Accepts 1 up to 4 * 1024 * 1024 KB; zero is refused because a bank of size 0 would end the
  // record's bank list.
  return ParseU32(text, kb) && kb > 0 && kb <= 4 * 1024 * 1024;
}

std::string _Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void _Put32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

} // namespace

const std::vector<DeviceInfo>& BuiltInDevices() {
  // Built on the first call only; the returned reference stays valid for the rest of the program.
  static const std::vector<DeviceInfo> list = _Build();
  return list;
}

bool ParseDeviceLine(const std::string& line, DeviceInfo& device) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t semi = line.find(';', start);
    // Every ';' ends a part, so a trailing one adds an empty last part; once no ';' is left,
    // substr with npos takes the rest.
    parts.push_back(_Trim(line.substr(start, semi - start)));
    if (semi == std::string::npos)
      break;
    start = semi + 1;
  }
  // Exactly five parts, e.g. "QX1; Maker; 0x0E0000FF; 64; 512 256"; name and maker must be 1 to
  // 127 characters.
  if (parts.size() != 5 || parts[0].empty() || parts[0].size() > 127 || parts[1].empty() ||
      parts[1].size() > 127)
    return false;
  DeviceInfo d;
  d.name = parts[0];
  d.manufacturer = parts[1];
  uint32_t ramKb = 0;
  if (!ParseU32(parts[2], d.core) || !ParseU32(parts[3], ramKb))
    return false;
  d.ramSize = ramKb * KB;
  uint32_t base = kDefaultFlash;
  // Each size becomes one bank right after the previous one: "512 256" gives 512 KB at 0x08000000
  // and 256 KB at 0x08080000. An odd KB count gets 1 KB sectors, an even one 2 KB, so the sector
  // divides the bank.
  for (const auto& w : SplitWords(parts[4])) {
    uint32_t kb = 0;
    // A bad size or a bank past kMaxBanks refuses the whole line.
    if (!_Kb(w, kb) || d.banks.size() == kMaxBanks)
      return false;
    d.banks.push_back(_Bank(base, kb, kb % 2 ? 1 : 2));
    base += kb * KB;
  }
  device = std::move(d);
  return true;
}

void FillDeviceRecord(const DeviceInfo& d, uint8_t* record, const DeviceLayout& l) {
  // The first four bytes are the caller's size word (offset 0 in both layouts) and are kept.
  std::memset(record + 4, 0, kDeviceRecordSize - 4);
  auto putPtr = [&l](uint8_t* p, const void* v) {
    uint64_t bits = reinterpret_cast<uintptr_t>(v);
    std::memcpy(p, &bits, l.pointer); // little-endian: the low bytes first
  };
  putPtr(record + l.name, d.name.c_str());
  uint32_t total = 0;
  for (const auto& b : d.banks)
    total += b.size;
  // The record's flash base is the first bank's base; its size is the sum of all banks.
  _Put32(record + l.flashBase, d.banks.empty() ? 0 : d.banks[0].base);
  _Put32(record + l.flashSize, total);
  _Put32(record + l.ramBase, d.ramBase);
  _Put32(record + l.ramSize, d.ramSize);
  putPtr(record + l.manufacturer, d.manufacturer.c_str());
  _Put32(record + l.core, d.core);
  // With fewer than kMaxBanks banks the next entry stays zeroed by the memset, and its zero size
  // ends the list.
  for (size_t i = 0; i < d.banks.size() && i < kMaxBanks; ++i) {
    const FlashBank& b = d.banks[i];
    uint8_t* e = record + l.banks + i * kBankEntry;
    _Put32(e + kBankSize, b.size);
    _Put32(e + kBankBase, b.base);
    _Put32(e + kBankKind, 0);
    _Put32(e + kBankPage, b.page);
    // Points into the bank's own vector, whose last run is {0, 0, 0}.
    putPtr(e + kBankBlocks, b.blocks.data());
  }
}

} // namespace sim::trovik
