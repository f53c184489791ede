// The stand-in probe library's simulated chip in realtime pace, with and
// without VSR sampling: simulated instructions per second (the firmware's
// cycle counter, one count per instruction) and the sampling firmware's tick
// rate, each over a stretch of wall time, while a host drains VSR every 10 ms
// like a sampling application does.
//
//   1. realtime at the chip's clock (16 MHz): no VSR, then VSR at 10 kHz on
//      8 variables. Aim: the tick rate with VSR within 10 % of the one without.
//   2. the same at four times the clock, more than the host can run,
//      for the headroom: what VSR costs when the core runs flat out.
//
//   trovik_sim_bench DLL [seconds-per-figure]   (DLL: .../full/libTrovikARM.so)
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kCyccnt = 0xE0001004; // DWT cycle counter: instructions executed
constexpr uint32_t kPeriodUs = 100;      // 10 kHz
constexpr size_t kReadBuffer = 2 * 1024 * 1024;

// The exports the bench calls (C and standard conventions are one on Linux).
struct Lib {
  void* handle = nullptr;
  const char* (*OpenEx)(void*, void*) = nullptr;
  int (*Connect)() = nullptr;
  int (*Close)() = nullptr;
  int (*ReadMem)(uint32_t, uint32_t, void*) = nullptr;
  int (*VsrStart)(const void*, uint32_t, uint32_t, uint32_t) = nullptr;
  int (*VsrRead)(uint8_t*, uint32_t) = nullptr;
  int (*VsrStop)() = nullptr;

  explicit Lib(const char* path) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::exit(2);
    }
    bind(OpenEx, "TROVIKARM_OpenEx");
    bind(Connect, "TROVIKARM_Connect");
    bind(Close, "TROVIKARM_Close");
    bind(ReadMem, "TROVIKARM_ReadMem");
    bind(VsrStart, "TROVIK_VSR_Start");
    bind(VsrRead, "TROVIK_VSR_Read");
    bind(VsrStop, "TROVIK_VSR_Stop");
  }
  ~Lib() { dlclose(handle); }
  template <class F> void bind(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    if (!f) {
      std::fprintf(stderr, "missing export %s\n", name);
      std::exit(2);
    }
  }
  uint32_t u32(uint32_t address) {
    uint32_t v = 0;
    ReadMem(address, 4, &v);
    return v;
  }
};

// Addresses of the sampling firmware's globals, from its ELF via nm.
struct Symbols {
  uint32_t counter = 0, ramp = 0, watched = 0, sample = 0, u32 = 0, s32 = 0, f32 = 0, u16 = 0;
};

bool LoadSymbols(const std::string& elf, Symbols& s) {
  std::string cmd = "arm-none-eabi-nm " + elf;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p)
    return false;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    unsigned long address = 0;
    char type = 0, name[256] = {};
    if (std::sscanf(line, "%lx %c %255s", &address, &type, name) != 3)
      continue;
    std::string n = name;
    uint32_t a = uint32_t(address);
    if (n == "counter") s.counter = a;
    else if (n == "ramp") s.ramp = a;
    else if (n == "watched") s.watched = a;
    else if (n == "sample") s.sample = a;
    else if (n == "u32") s.u32 = a;
    else if (n == "s32") s.s32 = a;
    else if (n == "f32") s.f32 = a;
    else if (n == "u16") s.u16 = a;
  }
  pclose(p);
  return s.counter && s.u16;
}

struct Figure {
  double seconds = 0;
  double instructionsPerSecond = 0;
  double ticksPerSecond = 0;
  double recordsPerSecond = 0;
};

// One run on a fresh state directory: open, connect, optionally VSR, then
// `seconds` of wall time with a drain (or an idle poll) every 10 ms.
Figure Run(const char* dll, const std::string& firmwareDir, const Symbols& sym, uint64_t rate,
           bool vsr, double seconds) {
  char tmpl[] = "/tmp/trovik-sim-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/bench.trovik")
      << "serial = 600012345\nchip = m4f.chip\ntarget_voltage = 3.3\nfirmware = " << firmwareDir
      << "/sampling_m4f.elf\npace = realtime\npace.rate = " << rate << "\n";
  setenv("TROVIK_SIM_DIR", dir.c_str(), 1);
  Figure f;
  {
    Lib lib(dll);
    if (const char* e = lib.OpenEx(nullptr, nullptr)) {
      std::fprintf(stderr, "open: %s\n", e);
      std::exit(2);
    }
    lib.Connect();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // past start-up
    std::vector<uint8_t> buf(kReadBuffer);
    if (vsr) {
      const uint32_t ranges[8][2] = {{sym.counter, 4}, {sym.ramp, 4}, {sym.watched, 4},
                                     {sym.sample + 4, 4}, {sym.u32, 4}, {sym.s32, 4},
                                     {sym.f32, 4}, {sym.u16, 2}};
      uint8_t desc[9 * 16] = {};
      for (int i = 0; i < 8; ++i) {
        std::memcpy(desc + 16 * i, &ranges[i][0], 4);
        std::memcpy(desc + 16 * i + 4, &ranges[i][1], 4);
      }
      if (lib.VsrStart(desc, 8, kPeriodUs, 1) < 0) {
        std::fprintf(stderr, "VSR start failed\n");
        std::exit(2);
      }
      lib.VsrRead(buf.data(), uint32_t(buf.size()));
    }
    const uint32_t recordBytes = 4 + 7 * 4 + 2;
    uint32_t c0 = lib.u32(sym.counter), i0 = lib.u32(kCyccnt);
    auto t0 = Clock::now();
    uint64_t records = 0;
    while (std::chrono::duration<double>(Clock::now() - t0).count() < seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (vsr) {
        int n = lib.VsrRead(buf.data(), uint32_t(buf.size()));
        if (n > 0)
          records += uint64_t(n) / recordBytes;
      } else {
        lib.u32(sym.counter); // the same lock traffic as a drain
      }
    }
    uint32_t c1 = lib.u32(sym.counter), i1 = lib.u32(kCyccnt);
    f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    f.instructionsPerSecond = double(uint32_t(i1 - i0)) / f.seconds;
    f.ticksPerSecond = double(c1 - c0) / f.seconds;
    f.recordsPerSecond = double(records) / f.seconds;
    if (vsr)
      lib.VsrStop();
    lib.Close();
  }
  unsetenv("TROVIK_SIM_DIR");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return f;
}

void Print(const char* what, const Figure& f) {
  std::printf("  %-34s %7.2f M instructions/s  %9.0f ticks/s  %8.0f records/s\n", what,
              f.instructionsPerSecond / 1e6, f.ticksPerSecond, f.recordsPerSecond);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DLL [seconds-per-figure]\n", argv[0]);
    return 2;
  }
  const char* dll = argv[1];
  double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  std::string firmwareDir = SIM_FIRMWARE_DIR;
  Symbols sym;
  if (!LoadSymbols(firmwareDir + "/sampling_m4f.elf", sym)) {
    std::fprintf(stderr, "cannot read the sampling firmware's symbols\n");
    return 2;
  }
  std::printf("Realtime pace at the chip's clock (16,000,000 instructions/s), %.0f s each:\n",
              seconds);
  Figure plain = Run(dll, firmwareDir, sym, 16000000, false, seconds);
  Print("without VSR", plain);
  Figure sampled = Run(dll, firmwareDir, sym, 16000000, true, seconds);
  Print("VSR 10 kHz, 8 variables", sampled);
  double change = (sampled.ticksPerSecond / plain.ticksPerSecond - 1.0) * 100.0;
  std::printf("  tick rate with VSR: %+.1f %% (aim: within 10 %%) -> %s\n", change,
              change > -10.0 && change < 10.0 ? "met" : "MISSED");

  std::printf("Asked for 64,000,000 instructions/s (the host's limit), %.0f s each:\n", seconds);
  Figure fastPlain = Run(dll, firmwareDir, sym, 64000000, false, seconds);
  Print("without VSR", fastPlain);
  Figure fastSampled = Run(dll, firmwareDir, sym, 64000000, true, seconds);
  Print("VSR 10 kHz (simulated), 8 variables", fastSampled);
  std::printf("  instructions/s with VSR: %+.1f %%\n",
              (fastSampled.instructionsPerSecond / fastPlain.instructionsPerSecond - 1.0) * 100.0);
  return 0;
}
