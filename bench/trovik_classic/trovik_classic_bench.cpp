// Simulated ARM9 instructions per second on the classic test firmware's
// counter loop: with no debug unit armed, with a breakpoint and a
// watchpoint armed that never match, and with a watchpoint on the word the
// loop stores every tick whose data never matches (every store compared).
// Aim: armed points cost at most 2x.
#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <string>

#include "classic_chip.h"
#include "profile_file.h"

namespace {

struct Setup {
  const char* name;
  bool breakpoint, watchpoint, watchHotWord;
};

std::unique_ptr<sim::ClassicChip> Prepare(const Setup& s, uint64_t& quantum) {
  std::vector<uint8_t> text;
  sim::ReadWholeFile(std::string(SIM_PROFILE_DIR) + "/arm926.chip", text);
  sim::ClassicProfile profile;
  std::string error;
  sim::ElfImage elf;
  if (!sim::ParseClassicProfile(std::string(text.begin(), text.end()), profile, error) ||
      !elf.load(std::string(SIM_FIRMWARE_DIR) + "/" + profile.firmware, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return nullptr;
  }
  auto chip = sim::ClassicChip::Create(profile, error);
  if (!chip || !chip->loadFirmware(elf, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return nullptr;
  }
  quantum = profile.runQuantum;
  chip->powerOn();
  chip->advance(200000); // past the start-up code, into the counter loop
  auto symbol = [&](const char* n) { return elf.symbol(n) ? elf.symbol(n)->value : 0; };
  if (s.breakpoint) // the prefetch-abort vector: never reached
    chip->setIceUnit(0, sim::IceUnit{0x0C, 3, 0, 0xFFFFFFFF, sim::ice::kCtrlEnable, 0xF7});
  if (s.watchpoint) {
    uint32_t at = s.watchHotWord ? symbol("watched") : symbol("ram_result");
    // Any write of the value 0xDEADBEEF, which the loop never stores.
    chip->setIceUnit(1, sim::IceUnit{at, 0, 0xDEADBEEF, 0, 0x109, 0xF6});
  }
  return chip;
}

// Instructions per second over one round of `instructions`.
double Round(sim::ClassicChip& chip, uint64_t quantum, uint64_t instructions) {
  uint64_t start = chip.instructionCount();
  auto t0 = std::chrono::steady_clock::now();
  while (chip.instructionCount() - start < instructions &&
         chip.state() == sim::CoreState::Running)
    chip.advance(quantum);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return double(chip.instructionCount() - start) / seconds;
}

} // namespace

int main(int argc, char** argv) {
  uint64_t instructions = argc > 1 ? std::stoull(argv[1]) : 5000000;
  int rounds = argc > 2 ? std::stoi(argv[2]) : 7;
  const Setup setups[] = {
      {"none armed", false, false, false},
      {"breakpoint + watchpoint (cold word)", true, true, false},
      {"breakpoint + watchpoint (word stored every tick)", true, true, true},
  };
  constexpr size_t kSetups = sizeof setups / sizeof setups[0];
  std::unique_ptr<sim::ClassicChip> chips[kSetups];
  uint64_t quantum = 10000;
  for (size_t i = 0; i < kSetups; ++i)
    if (!(chips[i] = Prepare(setups[i], quantum)))
      return 1;
  // Rounds alternate between the set-ups and the best round counts, so a
  // busy machine slows all of them alike.
  double best[kSetups] = {};
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < kSetups; ++i)
      best[i] = std::max(best[i], Round(*chips[i], quantum, instructions));
  std::printf("%-50s %14s %8s\n", "ARM9 counter loop (best of rounds)", "instr/s", "cost");
  for (size_t i = 0; i < kSetups; ++i) {
    if (chips[i]->state() != sim::CoreState::Running)
      std::fprintf(stderr, "%s: the core stopped\n", setups[i].name);
    std::printf("%-50s %14.0f %7.2fx\n", setups[i].name, best[i], best[0] / best[i]);
  }
  return 0;
}
