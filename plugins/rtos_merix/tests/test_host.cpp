/*
 * Implements the host side of the plug-in tests: TestHost fills an RTOS_HOST_API with static
 * callbacks that reach the latest constructed host through _pCurrent, serve reads from its
 * TargetMemory and record allocations, frees and error texts. Plugin loads the shared library with
 * dlopen, binds its exports by name and wraps the display and register queries in checks. A
 * TestHost must exist before the plug-in calls any table function, and only the most recent one
 * receives calls.
 */
#include "test_host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#ifndef RTOS_MERIX_PLUGIN_PATH
#error "RTOS_MERIX_PLUGIN_PATH must name the built plug-in"
#endif

namespace merix_test {

// ---- Host table -------------------------------------------------------------

TestHost* TestHost::_pCurrent = nullptr;

// Setting _pCurrent here redirects every callback to this host, so a newer host takes over from an
// older one; the memset leaves unassigned table slots null.
TestHost::TestHost() {
  _pCurrent = this;
  std::memset(&_Api, 0, sizeof(_Api));
  _Api.pfFree = _Free;
  _Api.pfAlloc = _Alloc;
  _Api.pfRealloc = _Realloc;
  _Api.pfLogOutf = _OtherOutf;
  _Api.pfDebugOutf = _OtherOutf;
  _Api.pfWarnOutf = _OtherOutf;
  _Api.pfErrorOutf = _ErrorOutf;
  _Api.pfReadMem = _ReadMem;
  _Api.pfReadU8 = _ReadU8;
  _Api.pfReadU16 = _ReadU16;
  _Api.pfReadU32 = _ReadU32;
  _Api.pfWriteMem = _WriteMem;
  _Api.pfWriteU8 = _WriteU8;
  _Api.pfWriteU16 = _WriteU16;
  _Api.pfWriteU32 = _WriteU32;
  _Api.pfLoad16TE = _Load16TE;
  _Api.pfLoad24TE = _Load24TE;
  _Api.pfLoad32TE = _Load32TE;
}

// Frees whatever the plug-in left allocated. _pCurrent is cleared only when it still points here,
// so destroying an older host leaves a newer one current.
TestHost::~TestHost() {
  for (auto& [p, n] : _Live) {
    std::free(p);
  }
  if (_pCurrent == this) {
    _pCurrent = nullptr;
  }
}

// Each text is followed by '|': {"a","b"} gives "a|b|", and no errors give "".
std::string TestHost::AllErrors() const {
  std::string s;
  for (const auto& e : Errors) {
    s += e;
    s += '|';
  }
  return s;
}

void TestHost::_Free(void* p) {
  // A pointer not in _Live, whether foreign or already freed, is only counted in BadFrees and
  // never reaches std::free.
  auto it = _pCurrent->_Live.find(p);
  if (it == _pCurrent->_Live.end()) {
    _pCurrent->BadFrees++;
    return;
  }
  _pCurrent->_Live.erase(it);
  std::free(p);
}

void* TestHost::_Alloc(unsigned NumBytes) {
  TestHost* h = _pCurrent;
  // Index is the count before this call, so the first allocation is 0. FailAllocNumber 2 makes the
  // third call return NULL, yet its size is still recorded. The default -1 never matches.
  int Index = int(h->AllocSizes.size());
  h->AllocSizes.push_back(NumBytes);
  if (Index == h->FailAllocNumber) {
    return nullptr;
  }
  // Zero bytes still gets a distinct pointer that _Live can track; the memset then writes nothing.
  void* p = std::malloc(NumBytes == 0 ? 1 : NumBytes);
  std::memset(p, 0xA5, NumBytes); // The plug-in must not rely on zeroed memory
  h->_Live[p] = NumBytes;
  return p;
}

void* TestHost::_Realloc(void*, unsigned) {
  ADD_FAILURE() << "the plug-in has no use for realloc";
  return nullptr;
}

void TestHost::_ErrorOutf(const char* sFormat, ...) {
  char ac[1024];
  va_list ap;
  va_start(ap, sFormat);
  // Texts longer than 1023 characters are cut by vsnprintf and stay terminated.
  std::vsnprintf(ac, sizeof(ac), sFormat, ap);
  va_end(ap);
  _pCurrent->Errors.emplace_back(ac);
}

void TestHost::_OtherOutf(const char*, ...) {}

int TestHost::_ReadMem(uint32_t Addr, char* pData, unsigned NumBytes) {
  TargetMemory& m = _pCurrent->Mem;
  m.NumReads++;
  m.BlockReads.push_back({Addr, NumBytes});
  // Like a probe, the read stops at the first byte that faults.
  uint32_t n = m.Readable(Addr, NumBytes);
  // A short read counts as failed, yet the readable prefix is still copied and its length
  // returned: asking for 8 bytes with 5 mapped returns 5.
  if (n != NumBytes) {
    m.FailedReads++;
  }
  // Cannot fail, because exactly n bytes from Addr are readable.
  m.Read(Addr, pData, n);
  m.BytesRead += n;
  return int(n);
}

// Single-item reads are all-or-nothing: kHostReadError when any byte is unmapped. Unlike _ReadMem,
// they add no BlockReads entry and nothing to BytesRead.
int TestHost::_ReadU8(uint32_t Addr, uint8_t* pData) {
  TargetMemory& m = _pCurrent->Mem;
  m.NumReads++;
  if (!m.Read(Addr, pData, 1)) {
    m.FailedReads++;
    return kHostReadError;
  }
  return 0;
}

int TestHost::_ReadU16(uint32_t, uint16_t*) {
  ADD_FAILURE() << "the plug-in reads no 16-bit items";
  return kHostReadError;
}

int TestHost::_ReadU32(uint32_t Addr, uint32_t* pData) {
  TargetMemory& m = _pCurrent->Mem;
  m.NumReads++;
  uint8_t ab[4];
  // On failure *pData is left untouched.
  if (!m.Read(Addr, ab, 4)) {
    m.FailedReads++;
    return kHostReadError;
  }
  *pData = _Load32TE(ab);
  return 0;
}

// Every write entry fails the running test; this one still reports 0 bytes written.
int TestHost::_WriteMem(uint32_t, const char*, unsigned) {
  ADD_FAILURE() << "the plug-in must not write target memory";
  return 0;
}
void TestHost::_WriteU8(uint32_t, uint8_t) {
  ADD_FAILURE() << "target write";
}
void TestHost::_WriteU16(uint32_t, uint16_t) {
  ADD_FAILURE() << "target write";
}
void TestHost::_WriteU32(uint32_t, uint32_t) {
  ADD_FAILURE() << "target write";
}

uint32_t TestHost::_Load16TE(const uint8_t* p) {
  // Little-endian: the bytes 78 56 34 12 give 0x12345678 through _Load32TE.
  return p[0] | (uint32_t(p[1]) << 8);
}
uint32_t TestHost::_Load24TE(const uint8_t* p) {
  return _Load16TE(p) | (uint32_t(p[2]) << 16);
}
uint32_t TestHost::_Load32TE(const uint8_t* p) {
  return _Load24TE(p) | (uint32_t(p[3]) << 24);
}

// ---- Plug-in ----------------------------------------------------------------

template <typename F> static void _Bind(void* h, const char* sName, F*& pf) {
  // A missing export aborts the whole process instead of failing a single test.
  pf = reinterpret_cast<F*>(dlsym(h, sName));
  if (pf == nullptr) {
    std::fprintf(stderr, "export %s missing from the plug-in\n", sName);
    std::abort();
  }
}

static Plugin _Load(const char* sPath) {
  Plugin p{};
  // RTLD_NOW resolves every reference at load time, so an unresolved symbol fails here rather than
  // at its first call.
  void* h = dlopen(sPath, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", sPath, dlerror());
    std::abort();
  }
  _Bind(h, "RTOS_GetVersion", p.GetVersion);
  _Bind(h, "RTOS_Init", p.Init);
  _Bind(h, "RTOS_GetSymbols", p.GetSymbols);
  _Bind(h, "RTOS_UpdateThreads", p.UpdateThreads);
  _Bind(h, "RTOS_GetNumThreads", p.GetNumThreads);
  _Bind(h, "RTOS_GetCurrentThreadId", p.GetCurrentThreadId);
  _Bind(h, "RTOS_GetThreadId", p.GetThreadId);
  _Bind(h, "RTOS_GetThreadDisplay", p.GetThreadDisplay);
  _Bind(h, "RTOS_GetThreadReg", p.GetThreadReg);
  _Bind(h, "RTOS_GetThreadRegList", p.GetThreadRegList);
  _Bind(h, "RTOS_SetThreadReg", p.SetThreadReg);
  _Bind(h, "RTOS_SetThreadRegList", p.SetThreadRegList);
  return p; // Stays loaded for the whole test run
}

const Plugin& Plugin::Get() {
  // A function-local static: loaded once, and every caller shares the same bound table.
  static const Plugin s = _Load(RTOS_MERIX_PLUGIN_PATH);
  return s;
}

Plugin Plugin::LoadFreshCopy() {
  // The loader hands out the same instance for the same file, so a copy
  // under another name is the way to a plug-in no host has initialised.
  char acDir[] = "/tmp/rtos_merix_XXXXXX";
  // mkdtemp replaces the XXXXXX in acDir in place with the name of the directory it created.
  if (mkdtemp(acDir) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  std::filesystem::path Copy = std::filesystem::path(acDir) / "RTOSPlugin_Merix.so";
  std::filesystem::copy_file(RTOS_MERIX_PLUGIN_PATH, Copy);
  Plugin p = _Load(Copy.c_str());
  std::filesystem::remove_all(acDir); // The mapping outlives the file
  return p;
}

void Plugin::SetSymbol(const char* sName, uint32_t Addr) const {
  // Walks the table up to the entry whose sName is null and sets only the first entry with the
  // name.
  for (RTOS_SYMBOL_ENTRY* p = GetSymbols(); p->sName != nullptr; p++) {
    if (std::strcmp(p->sName, sName) == 0) {
      p->Address = Addr;
      return;
    }
  }
  ADD_FAILURE() << "the plug-in does not ask for " << sName;
}

std::string Plugin::Display(uint32_t Id, int* pLen) const {
  // Guard bytes after the 256 bytes the host owns catch an overrun even
  // without the address sanitizer.
  char ac[RTOS_DISPLAY_BUF_SIZE + 64];
  // Any byte past RTOS_DISPLAY_BUF_SIZE that no longer holds 0x5A after the call shows an overrun.
  std::memset(ac, 0x5A, sizeof(ac));
  int Len = GetThreadDisplay(ac, Id);
  for (size_t i = RTOS_DISPLAY_BUF_SIZE; i < sizeof(ac); i++) {
    EXPECT_EQ(ac[i], 0x5A) << "display text ran past its buffer";
  }
  if (pLen != nullptr) {
    *pLen = Len;
  }
  EXPECT_LT(Len, RTOS_DISPLAY_BUF_SIZE);
  // With no text there may be no terminator, so strlen is not applied.
  if (Len <= 0) {
    return std::string();
  }
  EXPECT_EQ(std::strlen(ac), size_t(Len));
  return std::string(ac);
}

std::string Plugin::Reg(uint32_t Index, uint32_t Id) const {
  char ac[64];
  // Zeroed, so a plug-in that writes nothing yields "".
  std::memset(ac, 0, sizeof(ac));
  int r = GetThreadReg(ac, Index, Id);
  // Any other nonzero result fails the expectation but still returns the buffer's text.
  if (r == -1) {
    return "-1";
  }
  EXPECT_EQ(r, 0);
  return std::string(ac);
}

} // namespace merix_test
