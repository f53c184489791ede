// A small GDB-server stand-in for the plug-in tests: loads the built plug-in
// with dlopen, binds its twelve exports and hands it an RTOS_HOST_API whose
// memory reads are served from a sparse target image.
#pragma once

#include "RTOS.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace merix_test {

// Sparse target memory. Unmapped bytes cannot be read; every read that hits
// one is counted.
class TargetMemory {
public:
  void Map(uint32_t Addr, uint32_t NumBytes, uint8_t Fill = 0);
  void Unmap(uint32_t Addr, uint32_t NumBytes);
  void Write(uint32_t Addr, const void* pData, uint32_t NumBytes);
  void WriteU32(uint32_t Addr, uint32_t Value); // Little-endian, like the target
  void WriteU8(uint32_t Addr, uint8_t Value);
  void WriteString(uint32_t Addr, const std::string& s); // With its NUL
  // Bytes readable from Addr on, up to NumBytes.
  uint32_t Readable(uint32_t Addr, uint32_t NumBytes) const;
  bool Read(uint32_t Addr, void* pData, uint32_t NumBytes) const;

  unsigned long FailedReads = 0;
  unsigned long NumReads = 0;
  unsigned long long BytesRead = 0;
  struct Access {
    uint32_t Addr;
    uint32_t NumBytes;
  };
  std::vector<Access> BlockReads; // Every pfReadMem call

private:
  std::map<uint32_t, uint8_t> _Bytes;
};

// The host side: the table handed to RTOS_Init and what the plug-in did
// through it.
class TestHost {
public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  const RTOS_HOST_API* Api() const { return &_Api; }
  TargetMemory Mem;
  std::vector<std::string> Errors;  // Texts the plug-in wrote to the error output
  std::vector<unsigned> AllocSizes; // Every allocation asked for, in order
  size_t LiveAllocs() const { return _Live.size(); }
  int FailAllocNumber = -1; // Fail the allocation with this index (0-based)
  unsigned BadFrees = 0;    // Frees of pointers the host never handed out

  std::string AllErrors() const;

private:
  static TestHost* _pCurrent; // The host's table has no context pointer
  RTOS_HOST_API _Api;
  std::map<void*, unsigned> _Live;

  static void _Free(void* p);
  static void* _Alloc(unsigned NumBytes);
  static void* _Realloc(void* p, unsigned NumBytes);
  static void _ErrorOutf(const char* sFormat, ...);
  static void _OtherOutf(const char* sFormat, ...);
  static int _ReadMem(uint32_t Addr, char* pData, unsigned NumBytes);
  static int _ReadU8(uint32_t Addr, uint8_t* pData);
  static int _ReadU16(uint32_t Addr, uint16_t* pData);
  static int _ReadU32(uint32_t Addr, uint32_t* pData);
  static int _WriteMem(uint32_t Addr, const char* pData, unsigned NumBytes);
  static void _WriteU8(uint32_t Addr, uint8_t Data);
  static void _WriteU16(uint32_t Addr, uint16_t Data);
  static void _WriteU32(uint32_t Addr, uint32_t Data);
  static uint32_t _Load16TE(const uint8_t* p);
  static uint32_t _Load24TE(const uint8_t* p);
  static uint32_t _Load32TE(const uint8_t* p);
};

// Error code of the host's single-item reads when memory is not there.
constexpr int kHostReadError = -17;

// The plug-in, loaded once per process with its exports bound by name.
struct Plugin {
  int (*GetVersion)(void);
  int (*Init)(const RTOS_HOST_API*, uint32_t);
  RTOS_SYMBOL_ENTRY* (*GetSymbols)(void);
  int (*UpdateThreads)(void);
  uint32_t (*GetNumThreads)(void);
  uint32_t (*GetCurrentThreadId)(void);
  uint32_t (*GetThreadId)(uint32_t);
  int (*GetThreadDisplay)(char*, uint32_t);
  int (*GetThreadReg)(char*, uint32_t, uint32_t);
  int (*GetThreadRegList)(char*, uint32_t);
  int (*SetThreadReg)(char*, uint32_t, uint32_t);
  int (*SetThreadRegList)(char*, uint32_t);

  // Loads the plug-in or fails the calling test; never returns NULL.
  static const Plugin& Get();
  // Loads a second, separate instance of the plug-in, in its state before
  // any RTOS_Init.
  static Plugin LoadFreshCopy();

  // Symbol address as the host would fill it in (0: not in the ELF file).
  void SetSymbol(const char* sName, uint32_t Addr) const;

  // Display text of a thread, checked not to overrun its 256-byte buffer.
  std::string Display(uint32_t Id, int* pLen = nullptr) const;
  // Register text, or "-1" when the plug-in sends the host to the live registers.
  std::string Reg(uint32_t Index, uint32_t Id) const;
};

// A core id the plug-in accepts.
constexpr uint32_t kCoreM4 = 0x0E0000FFu;

} // namespace merix_test
