// libFuzzer target (CMake target rtos_merix_fuzzer, binary merix_fuzzer): the
// plug-in, linked in, walks kernel structures served from the fuzz input as
// target memory, then every thread's display text and registers are asked
// for, as a GDB server asks after a halt. The host table checks that every
// block the plug-in frees is one it handed out, and that a new session gets
// every block back.
//
// Input: the addresses of OS_Global, OS_Switch and OS_Switch_End (3 x 4
// bytes, little-endian), the number of the allocation to fail (1 byte, 0xFF:
// none), then memory segments: address (4 bytes), length (2 bytes) and that
// many bytes, cut at the input's end. Unmapped bytes cannot be read.
//
// Seeds are kernels built the way the plug-in tests build them:
//   MERIX_FUZZ_WRITE_SEEDS=seeds/ merix_fuzzer   (writes the seeds and exits)
//   merix_fuzzer -max_total_time=600 corpus/ seeds/
#include "RTOS.h"
#include "merix_image.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct Segment {
  uint32_t Addr;
  const uint8_t* pData;
  uint32_t NumBytes;
};

std::vector<Segment> _aSeg;
std::set<void*> _Live;
int _FailAlloc = -1;
int _NumAllocs;

// Bytes readable from Addr on (at most NumBytes), copied to pDest when given.
uint32_t _Read(uint32_t Addr, void* pDest, uint32_t NumBytes) {
  uint32_t n = 0;
  auto* p = static_cast<uint8_t*>(pDest);
  while (n < NumBytes) {
    uint64_t a = uint64_t{Addr} + n;
    const Segment* pSeg = nullptr;
    // The last segment that holds a byte wins, like a later write.
    for (const Segment& s : _aSeg) {
      if (a >= s.Addr && a < uint64_t{s.Addr} + s.NumBytes) {
        pSeg = &s;
      }
    }
    if (pSeg == nullptr) {
      break;
    }
    uint64_t Avail = uint64_t{pSeg->Addr} + pSeg->NumBytes - a;
    uint32_t Take = uint32_t(Avail < NumBytes - n ? Avail : NumBytes - n);
    if (p) {
      std::memcpy(p + n, pSeg->pData + (a - pSeg->Addr), Take);
    }
    n += Take;
  }
  return n;
}

void _Free(void* p) {
  if (_Live.erase(p) != 1) {
    std::fprintf(stderr, "plug-in freed a block the host never handed out\n");
    std::abort();
  }
  std::free(p);
}

void* _Alloc(unsigned NumBytes) {
  if (_NumAllocs++ == _FailAlloc) {
    return nullptr;
  }
  void* p = std::malloc(NumBytes ? NumBytes : 1);
  _Live.insert(p);
  return p;
}

void _Outf(const char* sFormat, ...) {
  char ac[512];
  va_list Args;
  va_start(Args, sFormat);
  std::vsnprintf(ac, sizeof(ac), sFormat, Args);
  va_end(Args);
}

int _ReadMem(uint32_t Addr, char* pData, unsigned NumBytes) {
  return int(_Read(Addr, pData, NumBytes));
}

int _ReadU8(uint32_t Addr, uint8_t* pData) {
  return _Read(Addr, pData, 1) == 1 ? 0 : merix_test::kHostReadError;
}

int _ReadU32(uint32_t Addr, uint32_t* pData) {
  uint8_t ab[4];
  if (_Read(Addr, ab, 4) != 4) {
    return merix_test::kHostReadError;
  }
  *pData = uint32_t(ab[0]) | uint32_t(ab[1]) << 8 | uint32_t(ab[2]) << 16 | uint32_t(ab[3]) << 24;
  return 0;
}

uint32_t _Load32TE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Only the slots the plug-in calls; the others stay empty.
const RTOS_HOST_API _Api = {_Free,   _Alloc,   nullptr, nullptr, nullptr,  nullptr,
                            _Outf,   _ReadMem, _ReadU8, nullptr, _ReadU32, nullptr,
                            nullptr, nullptr,  nullptr, nullptr, nullptr,  _Load32TE};

void SetSymbol(const char* sName, uint32_t Addr) {
  for (RTOS_SYMBOL_ENTRY* p = RTOS_GetSymbols(); p->sName != nullptr; p++) {
    if (std::strcmp(p->sName, sName) == 0) {
      p->Address = Addr;
    }
  }
}

uint32_t Le32(const uint8_t* p) {
  return _Load32TE(p);
}

// ---- Seeds ------------------------------------------------------------------

void PutLe(std::string& s, uint32_t v, int NumBytes) {
  for (int i = 0; i < NumBytes; i++) {
    s += char(v >> (8 * i));
  }
}

// One seed: the symbols and every region the image mapped.
void WriteSeed(const std::string& Path, const merix_test::MerixImage& Img,
               const merix_test::TargetMemory& m, uint32_t OSGlobal) {
  std::string s;
  PutLe(s, OSGlobal, 4);
  PutLe(s, merix_test::MerixImage::kOSSwitch, 4);
  PutLe(s, merix_test::MerixImage::kOSSwitchEnd, 4);
  s += char(0xFF);
  auto Region = [&](uint32_t Addr, uint32_t NumBytes) {
    std::vector<uint8_t> ab(NumBytes);
    if (NumBytes == 0 || NumBytes > 0xFFFF || !m.Read(Addr, ab.data(), NumBytes)) {
      return;
    }
    PutLe(s, Addr, 4);
    PutLe(s, NumBytes, 2);
    s.append(ab.begin(), ab.end());
  };
  Region(merix_test::MerixImage::kOSGlobal, 16);
  for (const merix_test::Task& t : Img.Tasks) {
    Region(t.Tcb, merix_test::MerixImage::kTcbSize);
    if (t.NameAddr != 0) {
      Region(t.NameAddr, uint32_t(t.Spec.Name.size()) + 64);
    }
    Region(t.StackBase, t.Spec.StackSize);
  }
  // A seed that cannot be written ends the writer with a failure: a
  // missing folder would otherwise leave the fuzzer without seeds unseen.
  FILE* f = std::fopen(Path.c_str(), "wb");
  bool IsOk = f != nullptr && std::fwrite(s.data(), 1, s.size(), f) == s.size();
  if (f != nullptr && std::fclose(f) != 0) {
    IsOk = false;
  }
  if (!IsOk) {
    std::perror(Path.c_str());
    std::exit(1);
  }
}

void WriteSeeds(const std::string& Dir) {
  using merix_test::Frame;
  using merix_test::MerixImage;
  using merix_test::TaskSpec;
  struct Kernel {
    std::vector<TaskSpec> Tasks;
    int Current; // Index of the running task, -1: kernel not started
  };
  const Kernel aKernel[] = {
      {{{.Name = "Main", .Saved = Frame::None},
        {.Name = "Worker"},
        {.Name = "Blinky", .StackUsed = 300, .Saved = Frame::Fpu}},
       0},
      {{{.Name = "Idle"}, {.Name = "Net", .State = 0x10, .StackAligned = true}}, -1},
      {{{.Name = "A", .Saved = Frame::None},
        {.Name = "InSwitch", .PC = MerixImage::kOSSwitch + 8},
        {.Name = "Fpu", .Saved = Frame::Fpu, .PC = MerixImage::kOSSwitchEnd},
        {.NoName = true}},
       0},
      {{{.Name = std::string(255, 'n'), .Saved = Frame::None}, {.Name = std::string(40, 'x')}}, 0},
      {{{.Name = "Small", .StackSize = 128, .StackUsed = 128}, {.Name = "Full", .StackUsed = 1024}},
       1},
  };
  int i = 0;
  for (const Kernel& k : aKernel) {
    merix_test::TargetMemory m;
    MerixImage Img(m);
    for (const TaskSpec& t : k.Tasks) {
      Img.Add(t);
    }
    if (k.Current >= 0) {
      Img.SetCurrent(Img.Tasks[size_t(k.Current)].Tcb);
    }
    WriteSeed(Dir + "/kernel" + std::to_string(i++), Img, m, MerixImage::kOSGlobal);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* sDir = std::getenv("MERIX_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(sDir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  constexpr size_t kHeader = 13;
  if (Size < kHeader) {
    return 0;
  }
  _aSeg.clear();
  for (size_t Pos = kHeader; Pos + 6 <= Size;) {
    Segment s;
    s.Addr = Le32(pData + Pos);
    uint32_t n = uint32_t(pData[Pos + 4]) | uint32_t(pData[Pos + 5]) << 8;
    Pos += 6;
    s.NumBytes = uint32_t(n < Size - Pos ? n : Size - Pos);
    s.pData = pData + Pos;
    Pos += s.NumBytes;
    _aSeg.push_back(s);
  }
  _FailAlloc = pData[12] == 0xFF ? -1 : pData[12];
  _NumAllocs = 0;

  if (RTOS_Init(&_Api, merix_test::kCoreM4) != 1) {
    std::abort();
  }
  SetSymbol("OS_Global", Le32(pData));
  SetSymbol("OS_Switch", Le32(pData + 4));
  SetSymbol("OS_Switch_End", Le32(pData + 8));
  for (int Halt = 0; Halt < 2; Halt++) {
    int r = RTOS_UpdateThreads();
    uint32_t NumThreads = RTOS_GetNumThreads();
    if (r != 0 && NumThreads != 0) {
      std::abort(); // A failed walk leaves no threads
    }
    std::vector<uint32_t> aId;
    for (uint32_t i = 0; i <= NumThreads; i++) {
      aId.push_back(RTOS_GetThreadId(i));
    }
    aId.push_back(RTOS_GetCurrentThreadId());
    aId.push_back(Le32(pData)); // An id that is no thread
    for (uint32_t Id : aId) {
      char acDisplay[RTOS_DISPLAY_BUF_SIZE];
      int Len = RTOS_GetThreadDisplay(acDisplay, Id);
      if (Len < 0 || Len >= RTOS_DISPLAY_BUF_SIZE || std::strlen(acDisplay) != size_t(Len)) {
        std::abort();
      }
      for (uint32_t Reg = 0; Reg < 80; Reg++) {
        char acReg[17];
        if (RTOS_GetThreadReg(acReg, Reg, Id) == 0 && std::strlen(acReg) != 8 &&
            std::strlen(acReg) != 16) {
          std::abort();
        }
      }
    }
  }
  // A new session on the same host hands every block back.
  RTOS_Init(&_Api, merix_test::kCoreM4);
  if (!_Live.empty()) {
    std::fprintf(stderr, "%zu host blocks still held by the plug-in\n", _Live.size());
    std::abort();
  }
  return 0;
}
