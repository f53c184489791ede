// Test harness for the stand-in driver library: loads one variant with
// dlopen, gives a fresh state directory per test, and builds request
// records byte by byte, as a 64-bit sender lays them out (pointer-sized
// data field at offset 18).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "elf_image.h"

namespace sim::test {

// Record byte offsets: command length at 0, command bytes from 1, direction at 17, and the data
// pointer at 18.
inline constexpr size_t kRecCdbLength = 0, kRecDirection = 17, kRecData = 18;
// Each later field follows the pointer's size. On a 64-bit build the data length is at 26 and the
// sense length at 30, and the record is 30 + 1 + 16 = 47 bytes.
inline constexpr size_t kRecDataLength = kRecData + sizeof(void*);
inline constexpr size_t kRecSenseLength = kRecDataLength + 4;
inline constexpr size_t kRecSize = kRecSenseLength + 1 + 16;

// One request record with its data buffer.
struct Request {
  std::array<uint8_t, kRecSize> rec{};
  std::vector<uint8_t> data;

  // Command class and sub-command at record bytes 1 and 2; `args` from byte 3.
  Request(std::initializer_list<uint8_t> cdb, uint8_t direction, uint32_t length) : data(length) {
    // The command length is always 10, whatever cdb holds; unused command bytes stay zero.
    rec[kRecCdbLength] = 10;
    size_t i = 1;
    // cdb and any arguments must fit bytes 1..16, before the direction byte; nothing checks this.
    for (uint8_t b : cdb)
      rec[i++] = b;
    rec[kRecDirection] = direction;
    // The record holds the raw address of data, so data must not be resized before send. A zero
    // length passes null.
    uint8_t* p = data.empty() ? nullptr : data.data();
    std::memcpy(&rec[kRecData], &p, sizeof(p));
    std::memcpy(&rec[kRecDataLength], &length, 4);
    rec[kRecSenseLength] = 14;
  }
  // The setters write little-endian at a record offset and return *this for chaining, as in u32(3,
  // address).u16(7, length).
  Request& u8(size_t off, uint8_t v) {
    rec[off] = v;
    return *this;
  }
  Request& u16(size_t off, uint16_t v) {
    rec[off] = uint8_t(v);
    rec[off + 1] = uint8_t(v >> 8);
    return *this;
  }
  Request& u32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      rec[off + size_t(i)] = uint8_t(v >> (8 * i));
    return *this;
  }
  // Status is the first two reply bytes, little-endian; data must hold at least 2 bytes.
  uint16_t status() const { return uint16_t(data[0] | data[1] << 8); }
  // Reads a little-endian word at a data offset; off + 4 must not exceed data's size.
  uint32_t word(size_t off) const {
    uint32_t v = 0;
    std::memcpy(&v, data.data() + off, 4);
    return v;
  }
};

// The entry points of one loaded variant; absent ones are null.
struct DriverLib {
  void* handle = nullptr;
  uint32_t (*GetLibApiVer)() = nullptr;
  uint32_t (*Reenumerate)(uint32_t, uint8_t) = nullptr;
  uint32_t (*ReenumerateTcp)(uint32_t, uint8_t, const char*, const char*) = nullptr;
  uint32_t (*GetNbDevices)(uint32_t) = nullptr;
  uint32_t (*GetServerVersion)(void*) = nullptr;
  uint32_t (*GetDeviceInfo)(uint32_t, uint8_t, void*, uint32_t) = nullptr;
  uint32_t (*GetDeviceInfo2)(uint32_t, uint8_t, void*, uint32_t) = nullptr;
  uint32_t (*OpenDevice)(uint32_t, uint8_t, uint8_t, uint32_t*) = nullptr;
  uint32_t (*OpenDeviceTcp)(uint32_t, uint32_t, uint8_t) = nullptr;
  uint32_t (*CloseDevice)(uint32_t) = nullptr;
  uint32_t (*CloseDeviceTcp)(uint32_t, uint32_t) = nullptr;
  uint32_t (*SendCommand)(uint32_t, void*, uint32_t) = nullptr;
  uint32_t (*SendCommandTcp)(uint32_t, void*, uint32_t) = nullptr;
  uint32_t (*GetNumOfDeviceClientsTcp)(uint32_t) = nullptr;
  uint32_t (*EnumReenumerate)() = nullptr;
  uint32_t (*EnumGetNbDevices)() = nullptr;
  uint32_t (*EnumGetDevice)(uint32_t, uint32_t*) = nullptr;
  uint32_t (*OlderGetDeviceInfo)(uint32_t, void*, uint32_t) = nullptr;
  uint32_t (*OlderOpenDevice)(uint32_t, uint32_t*) = nullptr;
  uint32_t (*OlderOpenDeviceExclusive)(uint32_t, uint32_t*) = nullptr;
  uint32_t (*OlderCloseDevice)(uint32_t, uint32_t) = nullptr;
  uint32_t (*OlderSendCommand)(uint32_t, uint32_t, void*, uint32_t) = nullptr;

  template <typename F> void bind(F& f, const char* name) {
    // dlsym returns null for a symbol the variant lacks, and that null is kept.
    f = reinterpret_cast<F>(dlsym(handle, name));
  }

  explicit DriverLib(const char* path) {
    // RTLD_NOW resolves every symbol at load, so a variant with unresolved symbols fails here.
    // RTLD_LOCAL keeps its symbols away from later loads.
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    // A failed load records a test failure but leaves every entry point null.
    if (!handle)
      return;
    bind(GetLibApiVer, "Pravel_GetLibApiVer");
    bind(Reenumerate, "Pravel_Reenumerate");
    bind(ReenumerateTcp, "Pravel_ReenumerateTcp");
    bind(GetNbDevices, "Pravel_GetNbDevices");
    bind(GetServerVersion, "Pravel_GetServerVersion");
    bind(GetDeviceInfo, "Pravel_GetDeviceInfo");
    bind(GetDeviceInfo2, "Pravel_GetDeviceInfo2");
    bind(OpenDevice, "Pravel_OpenDevice");
    bind(OpenDeviceTcp, "Pravel_OpenDeviceTcp");
    bind(CloseDevice, "Pravel_CloseDevice");
    bind(CloseDeviceTcp, "Pravel_CloseDeviceTcp");
    bind(SendCommand, "Pravel_SendCommand");
    bind(SendCommandTcp, "Pravel_SendCommandTcp");
    bind(GetNumOfDeviceClientsTcp, "Pravel_GetNumOfDeviceClientsTcp");
    bind(EnumReenumerate, "Drashel_Enum_Reenumerate");
    bind(EnumGetNbDevices, "Drashel_Enum_GetNbDevices");
    bind(EnumGetDevice, "Drashel_Enum_GetDevice");
    bind(OlderGetDeviceInfo, "Drashel_GetDeviceInfo");
    bind(OlderOpenDevice, "Drashel_OpenDevice");
    bind(OlderOpenDeviceExclusive, "Drashel_OpenDeviceExclusive");
    bind(OlderCloseDevice, "Drashel_CloseDevice");
    bind(OlderSendCommand, "Drashel_SendCommand");
  }
  ~DriverLib() {
    if (handle)
      dlclose(handle);
  }
  DriverLib(const DriverLib&) = delete;
  DriverLib& operator=(const DriverLib&) = delete;
};

// A fresh state directory, named by PRAVEL_SIM_DIR while it lives.
struct StateDir {
  std::string path;
  StateDir() {
    char tmpl[] = "/tmp/pravel-sim-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the directory.
    char* p = mkdtemp(tmpl);
    EXPECT_NE(p, nullptr);
    path = p ? p : "";
    // This overwrites any inherited value, so the library sees only this directory.
    setenv("PRAVEL_SIM_DIR", path.c_str(), 1);
  }
  ~StateDir() {
    unsetenv("PRAVEL_SIM_DIR");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // later open.
    std::ofstream(path + "/" + name) << text;
  }
};

// Symbols of the default chip's firmware.
inline uint32_t FirmwareSymbol(const std::string& elfName, const std::string& name) {
  ElfImage elf;
  std::string error;
  EXPECT_TRUE(elf.load(std::string(SIM_FIRMWARE_DIR) + "/" + elfName, error)) << error;
  auto s = elf.symbol(name);
  EXPECT_TRUE(s.has_value()) << name;
  // Clears bit 0 of the value, the Thumb bit of a function address; returns 0 when the symbol is
  // missing.
  return s ? s->value & ~1u : 0;
}

// An open probe of the current interface with helpers for common commands.
struct OpenProbe {
  DriverLib& lib;
  uint32_t handle = 0;

  explicit OpenProbe(DriverLib& l, uint8_t index = 0) : lib(l) {
    // Re-enumerating makes the library reread the state directory. index then picks a probe in
    // sorted profile order.
    EXPECT_EQ(lib.Reenumerate(0, 0), 1u);
    EXPECT_EQ(lib.OpenDevice(0, index, 1, &handle), 1u);
  }
  ~OpenProbe() {
    if (handle)
      lib.CloseDevice(handle);
  }
  uint32_t send(Request& r) { return lib.SendCommand(handle, r.rec.data(), 5000); }
  uint16_t enterDebug(bool swd = true) {
    Request r({0xF2, 0x30, uint8_t(swd ? 0xA3 : 0xA4), 0xFF}, 1, 2);
    EXPECT_EQ(send(r), 1u);
    return r.status();
  }
  uint16_t writeDebug(uint32_t address, uint32_t value) {
    Request r({0xF2, 0x35}, 1, 2);
    r.u32(3, address).u32(7, value);
    EXPECT_EQ(send(r), 1u);
    return r.status();
  }
  uint32_t readDebug(uint32_t address, uint16_t* status = nullptr) {
    Request r({0xF2, 0x36}, 1, 8);
    r.u32(3, address);
    EXPECT_EQ(send(r), 1u);
    if (status)
      *status = r.status();
    else
      EXPECT_EQ(r.status(), 0x80) << std::hex << address;
    return r.word(4);
  }
  uint32_t readRegister(uint8_t selector, uint16_t* status = nullptr) {
    Request r({0xF2, 0x33, selector, 0}, 1, 8);
    EXPECT_EQ(send(r), 1u);
    if (status)
      *status = r.status();
    return r.word(4);
  }
  // Memory read of one command (F2 07, 47 or 0C) and its status (F2 3E).
  std::vector<uint8_t> read(uint8_t command, uint32_t address, uint16_t length,
                            uint16_t* status = nullptr, uint32_t* fault = nullptr) {
    // A one-byte 8-bit read still uses a 2-byte data phase. The data is cut to length afterwards.
    uint32_t phase = (command == 0x0C && length == 1) ? 2 : length;
    Request r({0xF2, command}, 1, phase);
    r.u32(3, address).u16(7, length);
    EXPECT_EQ(send(r), 1u);
    // F2 3E fetches the transfer's status and, at word 4, the fault address.
    Request s({0xF2, 0x3E}, 1, 12);
    EXPECT_EQ(send(s), 1u);
    if (status)
      *status = s.status();
    else
      EXPECT_EQ(s.status(), 0x80);
    if (fault)
      *fault = s.word(4);
    r.data.resize(length);
    return r.data;
  }
  uint16_t write(uint8_t command, uint32_t address, const std::vector<uint8_t>& bytes) {
    // A one-byte 8-bit write likewise uses a 2-byte phase, with the byte first.
    uint32_t phase = (command == 0x0D && bytes.size() == 1) ? 2 : uint32_t(bytes.size());
    Request r({0xF2, command}, 0, phase);
    std::memcpy(r.data.data(), bytes.data(), bytes.size());
    // The address and length go in the record, so setting them after the copy leaves the data
    // untouched.
    r.u32(3, address).u16(7, uint16_t(bytes.size()));
    EXPECT_EQ(send(r), 1u);
    Request s({0xF2, 0x3E}, 1, 12);
    EXPECT_EQ(send(s), 1u);
    return s.status();
  }
  uint32_t read32(uint32_t address) {
    auto b = read(0x07, address, 4);
    uint32_t v = 0;
    std::memcpy(&v, b.data(), 4);
    return v;
  }
  void halt() { EXPECT_EQ(writeDebug(0xE000EDF0, 0xA05F0003), 0x80); }
  void run() { EXPECT_EQ(writeDebug(0xE000EDF0, 0xA05F0001), 0x80); }
  // Core state bits of DHCSR, polling until halted or `polls` requests passed.
  bool waitHalted(int polls = 500) {
    // Each poll is a request, so with the per-request pace the core advances between polls.
    for (int i = 0; i < polls; ++i)
      if (readDebug(0xE000EDF0) & (1u << 17))
        return true;
    return false;
  }
};

} // namespace sim::test
