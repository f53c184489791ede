// ExecCommand's commands, the device list and its records on both layouts,
// and the dialogs that a profile answers.
#include <gtest/gtest.h>

#include <set>

#include "device_list.h"
#include "trovik_harness.h"

namespace sim::trovik::test {
namespace {

struct Command {
  const char* text;
  int result;      // 0 accepted
  const char* error; // part of the error text ("" for accepted)
};

// Every case runs on one open probe, and the loop also calls the TROVIK_ twin with a NULL buffer
// and size 0, which must give the same result code.
TEST(TrovikCommands, AcceptedOnesAnswerEmptyTextOthersAnError) {
  StateDir dir;
  dir.write("probe.TrovikScript", "int main() { return 0; }\n");
  std::string script = "ScriptFile = " + dir.path + "/probe.TrovikScript";
  // Command names and device names match in any letter case. A SetHXTSearchRanges line needs whole
  // address/size pairs of numbers, and 0xFFFFF000 + 0x2000 runs past the 32-bit address space, so
  // it is refused. An empty line counts as an unknown command.
  const Command cases[] = {
      {"SetMSGBoxTimeout = 0", 0, ""},
      {"setmsgboxtimeout = -1", 0, ""},
      {"SetSkipInitECCRAMOnConnect = 1", 0, ""},
      {"device = QM4F-1024", 0, ""},
      {"DEVICE = qm4f-1024", 0, ""},
      {"device = NoSuchChip", 1, "Unknown device"},
      {"device = ?", 0, ""},
      {script.c_str(), 0, ""},
      {"ScriptFile = /no/such/file.TrovikScript", 1, "script file"},
      {"SetHXTSearchRanges 0x20000000 0x1000", 0, ""},
      {"SetHXTSearchRanges 0x20000000 0x1000 0x20010000 0x400", 0, ""},
      {"SetHXTSearchRanges", 1, "SetHXTSearchRanges"},
      {"SetHXTSearchRanges 0x20000000", 1, "SetHXTSearchRanges"},
      {"SetHXTSearchRanges 0x20000000 zero", 1, "SetHXTSearchRanges"},
      {"SetHXTSearchRanges 0xFFFFF000 0x2000", 1, "SetHXTSearchRanges"},
      {"ProjectFile=\"C:\\work\\Default.troviksettings\"", 0, ""},
      {"SetFlashRewriteBehavior = 1", 0, ""},
      {"SetCheckModeAfterRead = 0", 0, ""},
      {"SetAllowRemoteRead = 1", 0, ""},
      {"ShowConfig", 0, ""},
      {"SetMSGBoxTimeout = soon", 1, "number"},
      {"NoSuchCommand = 1", 1, "Unknown command"},
      {"", 1, "Unknown command"},
  };
  TrovikLib lib;
  // OpenEx answers NULL when the open succeeds, as every test here relies on.
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char error[1024];
    // Filling the buffer with 'x' means an accepted command must itself write the terminator at
    // byte 0; a call that left the buffer alone would fail the STREQ check.
    std::memset(error, 'x', sizeof error);
    EXPECT_EQ(lib.TROVIKARM_ExecCommand(c.text, error, sizeof error), c.result);
    if (c.result == 0)
      EXPECT_STREQ(error, "");
    else
      EXPECT_NE(std::string(error).find(c.error), std::string::npos) << error;
    // The same through the twin, without an error buffer.
    EXPECT_EQ(lib.TROVIK_ExecCommand(c.text, nullptr, 0), c.result);
  }
  // A short buffer gets a cut, terminated text.
  char small[8];
  // An 8-byte buffer fits 7 characters and the terminator, so a strlen of 7 shows the text was cut
  // and still terminated.
  EXPECT_EQ(lib.TROVIKARM_ExecCommand("NoSuchCommand", small, sizeof small), 1);
  EXPECT_EQ(std::strlen(small), 7u);
  // Commands need no open probe (the first call of a program may be one).
  lib.TROVIKARM_Close();
  // Runs after Close and with no error buffer, and must still be accepted.
  EXPECT_EQ(lib.TROVIKARM_ExecCommand("SetMSGBoxTimeout = 0", nullptr, 0), 0);
}

TEST(TrovikCommands, DialogsTakeTheProfilesAnswer) {
  struct Case {
    const char* profile;
    int index; // -1 cancelled
  };
  StateDir probe;
  TrovikLib lib;
  // Index -1 with a NULL record asks for the number of devices rather than one record.
  int count = lib.TROVIKARM_DEVICE_GetInfo(-1, nullptr);
  ASSERT_GT(count, 0);
  // A profile names the device the select dialog answers, or cancels. An empty profile acts like a
  // cancel. QM3-1024 is expected at index 0 of the list.
  for (const auto& c : {Case{"device_dialog = QM3-1024\n", 0}, Case{"device_dialog = cancel\n", -1},
                        Case{"", -1}}) {
    SCOPED_TRACE(c.profile);
    // A StateDir made inside the loop points TROVIK_SIM_DIR at itself, so each OpenEx reads that
    // case's a.trovik.
    StateDir dir;
    dir.write("a.trovik", c.profile);
    ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
    int index = lib.TROVIKARM_DEVICE_SelectDialog(nullptr, 0, nullptr);
    EXPECT_EQ(index, c.index);
    char error[256];
    // "device = ?" runs the same dialog, so it succeeds exactly when the profile picked a device.
    EXPECT_EQ(lib.TROVIKARM_ExecCommand("device = ?", error, sizeof error) == 0, c.index >= 0);
  }
}

// Reads a host-order 32-bit word from a byte position that may be unaligned; memcpy avoids a
// misaligned load.
U32 Word(const uint8_t* p) {
  U32 v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(TrovikDevices, ListHoldsManyMakersBothM3AndM33AndTheChipsDevices) {
  StateDir dir;
  TrovikLib lib;
  int count = lib.TROVIKARM_DEVICE_GetInfo(-1, nullptr);
  ASSERT_GE(count, 24);
  std::set<std::string> makers, names;
  std::set<U32> cores, bankSizes;
  std::set<size_t> bankCounts;
  std::vector<uint8_t> rec(kDeviceRecordSize);
  for (int i = 0; i < count; ++i) {
    // The record is zeroed before each call so that the bank scan below stops at a zero word the
    // library wrote, not at bytes left over from the previous device.
    std::fill(rec.begin(), rec.end(), 0);
    U32 size = kDeviceRecordSize;
    // The first word of a record carries the caller's record size, which GetInfo checks.
    std::memcpy(rec.data(), &size, 4);
    ASSERT_EQ(lib.TROVIKARM_DEVICE_GetInfo(i, rec.data()), 0) << i;
    const char* name;
    const char* maker;
    // Name and maker are stored in the record as host-layout pointers and are copied out
    // byte-wise.
    std::memcpy(&name, &rec[kHostLayout.name], sizeof name);
    std::memcpy(&maker, &rec[kHostLayout.manufacturer], sizeof maker);
    names.insert(name);
    makers.insert(maker);
    cores.insert(Word(&rec[kHostLayout.core]));
    size_t banks = 0;
    // Bank entries sit kBankEntry bytes apart, each starting with its size. The first entry whose
    // size is 0 ends the list. For example, a one-bank device gives banks = 1.
    for (; Word(&rec[kHostLayout.banks + banks * kBankEntry]) != 0; ++banks)
      bankSizes.insert(Word(&rec[kHostLayout.banks + banks * kBankEntry]));
    bankCounts.insert(banks);
  }
  // Every name went into a set, so the set can only reach count if no name repeats.
  EXPECT_EQ(names.size(), size_t(count)) << "names are unique";
  EXPECT_GE(makers.size(), 5u);
  EXPECT_TRUE(makers.count("Unspecified"));
  // The list must include these three core values, devices with 0, 1 and 2 banks, and banks of 512
  // KiB, 1 MiB and 2 MiB.
  EXPECT_TRUE(cores.count(0x030000FF) && cores.count(0x0E0200FF) && cores.count(0x0E0000FF));
  EXPECT_TRUE(bankCounts.count(0) && bankCounts.count(1) && bankCounts.count(2));
  EXPECT_TRUE(bankSizes.count(512 * 1024) && bankSizes.count(1024 * 1024) &&
              bankSizes.count(2048 * 1024));
  for (const char* chip : {"QM3-1024", "QM4F-1024", "QM33-1024", "QM33T-1024"})
    EXPECT_TRUE(names.count(chip)) << chip;
}

TEST(TrovikDevices, BadIndexOrShortSizeIsRefusedUnwritten) {
  StateDir dir;
  TrovikLib lib;
  int count = lib.TROVIKARM_DEVICE_GetInfo(-1, nullptr);
  // The record is filled with 0xEE and kept as a copy, so any byte the refused calls write shows
  // up in the final comparison.
  std::vector<uint8_t> rec(kDeviceRecordSize, 0xEE);
  U32 size = kDeviceRecordSize;
  std::memcpy(rec.data(), &size, 4);
  auto untouched = rec;
  // count is one past the last valid index. -2 is negative but is not the -1 count query.
  for (int index : {count, count + 100, -2})
    EXPECT_LT(lib.TROVIKARM_DEVICE_GetInfo(index, rec.data()), 0) << index;
  // The count query with -1 is accepted only with a NULL record.
  EXPECT_LT(lib.TROVIKARM_DEVICE_GetInfo(-1, rec.data()), 0);
  EXPECT_LT(lib.TROVIKARM_DEVICE_GetInfo(0, nullptr), 0);
  size = kDeviceRecordSize - 1;
  std::memcpy(rec.data(), &size, 4);
  // The short size goes into both buffers, so the comparison only catches bytes written by the
  // call itself.
  std::memcpy(untouched.data(), &size, 4);
  EXPECT_LT(lib.TROVIKARM_DEVICE_GetInfo(0, rec.data()), 0);
  EXPECT_EQ(rec, untouched);
}

TEST(TrovikDevices, ConfiguredDevicesFollowOrReplaceTheBuiltInOnes) {
  StateDir dir;
  // With the built-ins switched off, only these two configured devices remain. The second one
  // lists nothing after its last semicolon.
  dir.write("trovikarm.conf", "devices.builtin = no\n"
                              "device = MyChip; Acme; 0x0E0000FF; 64; 512 512\n"
                              "device = Bare; Acme; 0x030000FF; 16;\n");
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIKARM_DEVICE_GetInfo(-1, nullptr), 2);
  // A configured device is matched in any letter case, and a built-in name is no longer known.
  EXPECT_EQ(lib.TROVIKARM_ExecCommand("device = mychip", nullptr, 0), 0);
  EXPECT_EQ(lib.TROVIKARM_ExecCommand("device = QM4F-1024", nullptr, 0), 1);
}

// Byte-exact records on both layouts: the 32-bit one the callers read and
// the 64-bit one with widened pointers.
TEST(TrovikDevices, RecordsAreByteExactOnBothLayouts) {
  DeviceInfo d;
  d.name = "Dev";
  d.manufacturer = "Maker";
  d.core = 0x0E0200FF;
  d.ramBase = 0x20000000;
  d.ramSize = 0x40000;
  FlashBank a;
  a.base = 0x08000000;
  a.size = 0x80000;
  a.page = 0x800;
  // The block list ends with an all-zero entry.
  a.blocks = {{256, 0x800, 0}, {0, 0, 0}};
  FlashBank b = a;
  b.base = 0x08080000;
  // Two 0x80000-byte banks back to back, so the record's flash total is expected to be 0x100000.
  d.banks = {a, b};

  // Copies the first width bytes of the pointer value held in 64 bits, which are its low bytes on
  // a little-endian host.
  auto ptr = [](const void* p, size_t width) {
    std::vector<uint8_t> v(width);
    uint64_t bits = reinterpret_cast<uintptr_t>(p);
    std::memcpy(v.data(), &bits, width);
    return v;
  };
  // Spells the word out in little-endian byte order, independent of the host.
  auto u32 = [](U32 x) {
    return std::vector<uint8_t>{uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
  };
  struct Layout {
    const DeviceLayout* layout;
    size_t width;
    // offsets spelled out, not taken from the table
    size_t name, flash, manufacturer, core, banks;
  };
  // In the 64-bit layout the name pointer moves to 8 and the flash block to 16, while the maker
  // stays at 32. Core and banks move from 548/552 to 552/560.
  for (const Layout& l : {Layout{&kLayout32, 4, 4, 8, 32, 548, 552},
                          Layout{&kLayout64, 8, 8, 16, 32, 552, 560}}) {
    SCOPED_TRACE(l.width);
    std::vector<uint8_t> expect(kDeviceRecordSize, 0);
    auto put = [&expect](size_t off, const std::vector<uint8_t>& bytes) {
      std::copy(bytes.begin(), bytes.end(), expect.begin() + long(off));
    };
    put(0, u32(kDeviceRecordSize));
    put(l.name, ptr(d.name.c_str(), l.width));
    // Flash block: first bank base, flash total (0x80000 + 0x80000 = 0x100000), then RAM base and
    // RAM size.
    put(l.flash, u32(0x08000000));
    put(l.flash + 4, u32(0x100000));
    put(l.flash + 8, u32(0x20000000));
    put(l.flash + 12, u32(0x40000));
    put(l.manufacturer, ptr(d.manufacturer.c_str(), l.width));
    put(l.core, u32(0x0E0200FF));
    for (size_t i = 0; i < 2; ++i) {
      // Each bank entry takes 24 bytes: size at +0, base at +4, page at +12 and the block-list
      // pointer at +16. Byte +8 stays zero.
      size_t e = l.banks + 24 * i;
      put(e, u32(0x80000));
      put(e + 4, u32(d.banks[i].base));
      put(e + 12, u32(0x800));
      put(e + 16, ptr(d.banks[i].blocks.data(), l.width));
    }
    // Only the size word is preset; the other bytes start as 0xEE, so equality proves
    // FillDeviceRecord writes every byte, the zeros included.
    std::vector<uint8_t> rec(kDeviceRecordSize, 0xEE);
    std::memcpy(rec.data(), &expect[0], 4);
    FillDeviceRecord(d, rec.data(), *l.layout);
    EXPECT_EQ(rec, expect);
  }
}

} // namespace
} // namespace sim::trovik::test
