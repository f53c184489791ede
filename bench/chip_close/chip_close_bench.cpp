// Opening, running and closing simulated chips of both families: the time
// of each step and the memory each needs on top of what the process held
// (the growth of the peak resident size, which the bench brings down to the
// resident size before each step). A close should cost the same whatever
// the chip ran, and next to nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../base/tests/peak_resident.h"
#include "chip.h"
#include "classic_chip.h"
#include "profile_file.h"

namespace {

struct Step {
  double seconds = 0;
  long grownKb = 0;
};

// Runs `f` and tells its time and the peak's growth.
template <class F> Step Measure(F&& f) {
  if (!ResetPeak())
    std::fprintf(stderr, "cannot reset the peak resident size\n");
  long before = PeakKb();
  auto t0 = std::chrono::steady_clock::now();
  f();
  Step s;
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.grownKb = std::max(0L, PeakKb() - before);
  return s;
}

// One chip of either family behind the same three steps.
struct AnyChip {
  std::unique_ptr<sim::Chip> cortex;
  std::unique_ptr<sim::ClassicChip> classic;
  void run(uint64_t instructions) {
    if (cortex) {
      uint64_t end = cortex->instructionCount() + instructions;
      while (cortex->instructionCount() < end && cortex->state() == sim::CoreState::Running)
        cortex->advance(1000);
    } else if (classic) {
      uint64_t end = classic->instructionCount() + instructions;
      while (classic->instructionCount() < end && classic->state() == sim::CoreState::Running)
        classic->advance(1000);
    }
  }
  void close() {
    cortex.reset();
    classic.reset();
  }
};

bool Open(const std::string& profileName, bool isClassic, AnyChip& chip) {
  std::string error;
  sim::ElfImage elf;
  const std::string path = std::string(SIM_PROFILE_DIR) + "/" + profileName;
  if (!isClassic) {
    sim::ChipProfile p;
    std::vector<uint8_t> image;
    if (!sim::LoadChipProfile(path, p, error) ||
        !elf.load(std::string(SIM_FIRMWARE_DIR) + "/" + p.firmware, error) ||
        !(chip.cortex = sim::Chip::Create(p, error)) ||
        !sim::Chip::BuildFlashImage(p, elf, image, error)) {
      std::fprintf(stderr, "%s: %s\n", profileName.c_str(), error.c_str());
      return false;
    }
    chip.cortex->setFlash(image);
    chip.cortex->powerOn();
    return true;
  }
  std::vector<uint8_t> text;
  sim::ClassicProfile p;
  if (!sim::ReadWholeFile(path, text) ||
      !sim::ParseClassicProfile(std::string(text.begin(), text.end()), p, error) ||
      !elf.load(std::string(SIM_FIRMWARE_DIR) + "/" + p.firmware, error) ||
      !(chip.classic = sim::ClassicChip::Create(p, error)) ||
      !chip.classic->loadFirmware(elf, error)) {
    std::fprintf(stderr, "%s: %s\n", profileName.c_str(), error.c_str());
    return false;
  }
  chip.classic->powerOn();
  return true;
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  struct Case {
    const char* profile;
    bool classic;
    uint64_t instructions;
  };
  const Case cases[] = {{"m4f.chip", false, 0},        {"m4f.chip", false, 1000000},
                        {"m33.chip", false, 1000000},  {"arm926.chip", true, 0},
                        {"arm926.chip", true, 1000000}};
  std::printf("%-12s %9s | %9s %8s | %9s %8s | %9s %8s\n", "chip", "ran", "open ms", "+MB",
              "run ms", "+MB", "close ms", "+MB");
  for (const Case& c : cases) {
    Step open, run, close; // the worst of the rounds
    for (int r = 0; r < rounds; ++r) {
      AnyChip chip;
      bool ok = true;
      Step o = Measure([&] { ok = Open(c.profile, c.classic, chip); });
      if (!ok)
        return 1;
      Step u = Measure([&] { chip.run(c.instructions); });
      Step x = Measure([&] { chip.close(); });
      auto worst = [](Step& w, const Step& s) {
        w.seconds = std::max(w.seconds, s.seconds);
        w.grownKb = std::max(w.grownKb, s.grownKb);
      };
      worst(open, o);
      worst(run, u);
      worst(close, x);
    }
    std::printf("%-12s %9llu | %9.2f %8.1f | %9.2f %8.1f | %9.2f %8.1f\n", c.profile,
                static_cast<unsigned long long>(c.instructions), open.seconds * 1e3,
                open.grownKb / 1024.0, run.seconds * 1e3, run.grownKb / 1024.0,
                close.seconds * 1e3, close.grownKb / 1024.0);
  }
  std::printf("(the worst of %d rounds each; +MB: growth of the peak resident size)\n", rounds);
  return 0;
}
