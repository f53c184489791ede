// VSR and HXT through the stand-in library (dlopen), against the sampling
// firmware on the simulated chip: the records hold what the firmware
// computes at the period's times, the start's failures, the loss count and
// the read-failure knob; the HXT search and its polls, the channel list, and
// reads that deliver the ring exactly as the firmware wrote it while moving
// the read offset in the target's memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hxt.h"
#include "sampling_records.h"
#include "trovik_harness.h"
#include "vsr.h"

namespace sim::trovik::test {
namespace {

const char* const kFirmware = "sampling_m4f.elf";

// A probe profile on the M4F running `firmware`, with `extra` lines. Each
// call lets 10,000 instructions (625 us at 16 MHz) pass, whatever the
// library's default.
std::string Probe(const std::string& extra = "", const std::string& firmware = kFirmware) {
  return "serial = 600012345\nchip = m4f.chip\ntarget_voltage = 3.3\npace.quantum = 10000\n"
         "firmware = " + firmware + "\n" + extra;
}

uint32_t Sym(const std::string& name, const std::string& elf = kFirmware) {
  return FirmwareSymbol(elf, name);
}

using sim::test::At;
using sim::test::Descriptors;

// An open, connected probe of the profile `text`.
struct Session {
  StateDir dir;
  std::unique_ptr<TrovikLib> lib;
  explicit Session(const std::string& text) {
    dir.write("a.trovik", text);
    lib = std::make_unique<TrovikLib>();
    EXPECT_EQ(lib->TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
    EXPECT_GE(lib->TROVIKARM_Connect(), 0);
  }
  uint32_t u32(uint32_t address) {
    uint32_t v = 0;
    EXPECT_EQ(lib->TROVIKARM_ReadMem(address, 4, &v), 0);
    return v;
  }
  // Lets the firmware start up (every call is a quantum of simulated time).
  void settle(int calls = 20) {
    for (int i = 0; i < calls; ++i)
      lib->TROVIKARM_IsHalted();
  }
};

// Reads VSR records until `want` arrived (a hang guard bounds the calls).
std::vector<uint8_t> ReadRecords(TrovikLib& lib, uint32_t recordBytes, size_t want) {
  std::vector<uint8_t> all, buf(64 * 1024);
  for (int i = 0; i < 100000 && all.size() < want * recordBytes; ++i) {
    int n = lib.TROVIK_VSR_Read(buf.data(), uint32_t(buf.size()));
    EXPECT_GE(n, 0);
    if (n < 0)
      break;
    EXPECT_EQ(n % int(recordBytes), 0) << "whole records";
    all.insert(all.end(), buf.begin(), buf.begin() + n);
  }
  return all;
}

// The firmware's relations in each record of [t][counter][ramp][watched]
// [sample.value][saw][s16], within one tick of skew; timestamps rise by
// the period and the counter never falls.
void CheckRelations(const std::vector<uint8_t>& all, uint32_t periodUs) {
  const size_t rec = 4 + 4 + 4 + 4 + 4 + 4 + 2;
  ASSERT_EQ(all.size() % rec, 0u);
  uint32_t lastT = 0, lastCounter = 0;
  for (size_t i = 0; i < all.size(); i += rec) {
    const uint8_t* r = &all[i];
    uint32_t t = At<uint32_t>(r), c = At<uint32_t>(r + 4);
    float ramp = At<float>(r + 8);
    uint32_t watched = At<uint32_t>(r + 12);
    int32_t value = At<int32_t>(r + 16);
    uint32_t saw = At<uint32_t>(r + 20);
    int16_t s16 = At<int16_t>(r + 24);
    auto near = [c](auto got, auto f) { return got == f(c) || got == f(c - 1) || got == f(c + 1); };
    EXPECT_TRUE(near(ramp, [](uint32_t k) { return 0.5f * float(k % 200); })) << ramp << " " << c;
    EXPECT_TRUE(near(watched, [](uint32_t k) { return k * 3u; })) << watched << " " << c;
    EXPECT_TRUE(near(value, [](uint32_t k) { return -int32_t(k); })) << value << " " << c;
    EXPECT_TRUE(near(saw, [](uint32_t k) { return (k / 1000u) % 1000u; })) << saw << " " << c;
    EXPECT_TRUE(near(s16, [](uint32_t k) { return int16_t(int32_t(k % 200) - 100); })) << c;
    if (i > 0) {
      EXPECT_EQ(t - lastT, periodUs) << "record " << i / rec;
      EXPECT_GE(c, lastCounter) << "record " << i / rec;
    }
    lastT = t;
    lastCounter = c;
  }
}

std::vector<std::pair<uint32_t, uint32_t>> RelationRanges() {
  return {{Sym("counter"), 4}, {Sym("ramp"), 4}, {Sym("watched"), 4}, {Sym("sample") + 4, 4},
          {Sym("saw"), 4},     {Sym("s16"), 2}};
}

TEST(TrovikVsr, RecordsHoldTheFirmwaresValuesAndFollowAHaltedTarget) {
  Session s(Probe());
  s.settle();
  auto desc = Descriptors(RelationRanges());
  ASSERT_EQ(s.lib->TROVIK_VSR_Start(desc.data(), 6, 100, 1), 0);
  auto all = ReadRecords(*s.lib, 26, 2000);
  ASSERT_GE(all.size(), 2000u * 26);
  CheckRelations(all, 100);
  uint32_t first = At<uint32_t>(&all[4]), last = At<uint32_t>(&all[all.size() - 26 + 4]);
  EXPECT_GT(last - first, 2000u) << "the firmware ran between the samples";

  // Halted: the clock runs on, the newest records show memory as it stands.
  ASSERT_EQ(s.lib->TROVIKARM_Halt(), 0);
  uint32_t counter = s.u32(Sym("counter"));
  std::vector<uint8_t> buf(64 * 1024);
  s.lib->TROVIK_VSR_Read(buf.data(), uint32_t(buf.size())); // what was sampled while running
  s.settle(3);
  int n = s.lib->TROVIK_VSR_Read(buf.data(), uint32_t(buf.size()));
  ASSERT_GE(n, 26 * 10) << "sampling goes on while halted";
  buf.resize(size_t(n));
  CheckRelations(buf, 100);
  for (int i = 0; i < n; i += 26)
    EXPECT_EQ(At<uint32_t>(&buf[size_t(i) + 4]), counter);
  EXPECT_EQ(s.lib->TROVIKARM_Go(), 0);
  EXPECT_EQ(s.lib->TROVIK_VSR_Stop(), 0);
  EXPECT_EQ(s.lib->TROVIK_VSR_Read(buf.data(), uint32_t(buf.size())), -1) << "stopped";
  EXPECT_EQ(s.lib->TROVIK_VSR_Stop(), -1) << "nothing to stop";
}

TEST(TrovikVsr, RealtimePaceSamplesAtThePeriod) {
  Session s(Probe("pace = realtime\n"));
  auto desc = Descriptors(RelationRanges());
  ASSERT_EQ(s.lib->TROVIK_VSR_Start(desc.data(), 6, 1000, 1), 0);
  std::vector<uint8_t> all, buf(64 * 1024);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60); // hang guard
  while (all.size() < 100 * 26 && std::chrono::steady_clock::now() < deadline) {
    int n = s.lib->TROVIK_VSR_Read(buf.data(), uint32_t(buf.size()));
    ASSERT_GE(n, 0);
    all.insert(all.end(), buf.begin(), buf.begin() + n);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(all.size(), 100u * 26);
  CheckRelations(all, 1000);
}

// The firmware's self-check of f64 while the stand-in runs it at realtime
// pace and VSR samples sixteen of its variables every 500 us: the core's
// slices end wherever the clock and the sampler's due times put them, also
// inside IT blocks of the software double multiply. Every result the
// firmware worked out again matches what the tick stored, and every record
// holds f64 = counter * 0.001 (within the one tick of skew).
TEST(TrovikVsr, RealtimeSamplingOfManyVariablesLeavesTheFirmwaresArithmeticRight) {
  const std::string elf = "sampling_f4u2_m4f.elf";
  Session s(Probe("pace = realtime\n", elf));
  auto sym = [&](const char* name) { return Sym(name, elf); };
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::minutes(5); // hang guard
  // The start-up code clears the globals: the first tick is past it.
  while (s.u32(sym("counter")) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(s.u32(sym("counter")), 0u);
  const uint32_t rounds = 4;
  ASSERT_EQ(s.lib->TROVIKARM_WriteMem(sym("selfcheck_rounds"), 4, &rounds), 0);

  // counter and f64 first, then fourteen more of every size.
  std::vector<std::pair<uint32_t, uint32_t>> ranges = {
      {sym("counter"), 4}, {sym("f64"), 8},  {sym("ramp"), 4}, {sym("watched"), 4},
      {sym("u8"), 1},      {sym("s8"), 1},   {sym("u16"), 2},  {sym("s16"), 2},
      {sym("u32"), 4},     {sym("s32"), 4},  {sym("u64"), 8},  {sym("s64"), 8},
      {sym("f32"), 4},     {sym("saw"), 4},  {sym("flag"), 1}, {sym("mode"), 1}};
  uint32_t recordBytes = 4;
  for (const auto& r : ranges)
    recordBytes += r.second;
  auto desc = Descriptors(ranges);
  ASSERT_EQ(s.lib->TROVIK_VSR_Start(desc.data(), uint32_t(ranges.size()), 500, 1), 0);

  auto bits = [](double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
  };
  const uint32_t wanted = 300000; // results compared by the firmware
  std::vector<uint8_t> buf(256 * 1024);
  uint64_t records = 0, wrongRows = 0;
  uint32_t done = 0;
  while (done < wanted && Clock::now() < deadline) {
    int n = s.lib->TROVIK_VSR_Read(buf.data(), uint32_t(buf.size()));
    ASSERT_GE(n, 0);
    ASSERT_EQ(n % int(recordBytes), 0) << "whole records";
    for (int i = 0; i < n; i += int(recordBytes)) {
      const uint8_t* r = &buf[size_t(i)];
      uint32_t c = At<uint32_t>(r + 4);
      uint64_t f = At<uint64_t>(r + 8);
      ++records;
      if (f != bits(double(c) * 0.001) && f != bits(double(c - 1) * 0.001) &&
          f != bits(double(c + 1) * 0.001)) {
        if (wrongRows++ < 5)
          ADD_FAILURE() << "counter " << c << " read with f64 = " << At<double>(r + 8);
      }
    }
    done = s.u32(sym("selfcheck_done"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(done, wanted) << "the firmware did not get through its checks in time";
  EXPECT_GT(records, 100u);
  EXPECT_EQ(wrongRows, 0u) << "of " << records << " records";
  uint32_t mismatches = s.u32(sym("selfcheck_mismatches"));
  EXPECT_EQ(mismatches, 0u) << "of " << done << "; the last at counter "
                            << s.u32(sym("selfcheck_counter"));
  EXPECT_EQ(s.lib->TROVIK_VSR_Stop(), 0);
}

TEST(TrovikVsr, StartFailures) {
  const auto desc = Descriptors({{0x20000000, 4}, {0x20000010, 4}, {0x20000020, 4}});
  struct Case {
    const char* what;
    std::string extra;
    bool open;
    uint32_t count, period;
    int result;
  };
  const Case cases[] = {
      {"accepted", "", true, 3, 100, 0},
      {"target hardware without VSR", "vsr.hardware = no\n", true, 3, 100, -4},
      {"too many descriptors", "vsr.max_ranges = 2\n", true, 3, 100, -3},
      {"as many descriptors as allowed", "vsr.max_ranges = 3\n", true, 3, 100, 0},
      {"over the probe's memory", "vsr.max_bytes = 11\n", true, 3, 100, -2},
      {"exactly the probe's memory", "vsr.max_bytes = 12\n", true, 3, 100, 0},
      {"period 0", "", true, 3, 0, -1},
      {"no probe open", "", false, 3, 100, -1},
  };
  for (const Case& k : cases) {
    StateDir dir;
    dir.write("a.trovik", Probe(k.extra));
    TrovikLib lib;
    if (k.open) {
      ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr) << k.what;
    }
    EXPECT_EQ(lib.TROVIK_VSR_Start(desc.data(), k.count, k.period, 1), k.result) << k.what;
    uint8_t buf[64];
    EXPECT_EQ(lib.TROVIK_VSR_Read(buf, sizeof buf) >= 0, k.result == 0) << k.what;
  }
}

TEST(TrovikVsr, CapsGiveTheProfilesMaximumFrequency) {
  struct Case {
    const char* what;
    std::string extra;
    uint32_t maxHz;
  };
  const Case cases[] = {{"default", "", 100000}, {"a slow probe", "vsr.max_hz = 50\n", 50}};
  for (const Case& k : cases) {
    Session s(Probe(k.extra));
    uint32_t caps[4] = {};
    ASSERT_EQ(s.lib->TROVIK_VSR_GetCaps(caps), 0) << k.what;
    EXPECT_EQ(caps[1], k.maxHz) << k.what;
    EXPECT_EQ(caps[0], 1000000u) << k.what;
    EXPECT_EQ(s.lib->TROVIK_VSR_GetCaps(nullptr), -1) << k.what;
  }
  // The shipped profile without periodic sampling of its own.
  StateDir dir;
  dir.useProfile("novsr.trovik");
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  uint32_t caps[4] = {};
  ASSERT_EQ(lib.TROVIK_VSR_GetCaps(caps), 0);
  EXPECT_EQ(caps[1], 50u);
  EXPECT_EQ(lib.TROVIKARM_EMU_HasCapEx(53), 0);
}

TEST(TrovikVsr, FullBufferDropsTheOldestAndReportsTheLoss) {
  Session s(Probe("vsr.buffer = 80\n")); // ten 8-byte records
  s.settle();
  auto desc = Descriptors({{Sym("counter"), 4}});
  ASSERT_EQ(s.lib->TROVIK_VSR_Start(desc.data(), 1, 10, 1), 0);
  uint8_t buf[1024];
  int n = s.lib->TROVIK_VSR_Read(buf, sizeof buf);
  ASSERT_GT(n, 0);
  uint32_t lastT = At<uint32_t>(buf + n - 8);
  s.lib->TROVIKARM_IsHalted(); // another quantum: some 60 records for ten places
  n = s.lib->TROVIK_VSR_Read(buf, sizeof buf);
  ASSERT_EQ(n, 80) << "the buffer's ten records";
  auto warnings = s.dir.events("! warning: ");
  ASSERT_FALSE(warnings.empty());
  unsigned long lost = std::stoul(warnings.back().substr(warnings.back().find("VSR: ") + 5));
  EXPECT_GT(lost, 0u) << warnings.back();
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(At<uint32_t>(buf + 8 * i), lastT + 10 * (lost + 1 + i))
        << "the oldest went, the newest ten remain in order";
}

TEST(TrovikVsr, ReadFailureKnob) {
  Session s(Probe("fault.vsr_read_after = 3\n"));
  auto desc = Descriptors({{Sym("counter"), 4}});
  ASSERT_EQ(s.lib->TROVIK_VSR_Start(desc.data(), 1, 100, 1), 0);
  uint8_t buf[4096];
  for (int i = 0; i < 3; ++i)
    EXPECT_GE(s.lib->TROVIK_VSR_Read(buf, sizeof buf), 0) << i;
  EXPECT_EQ(s.lib->TROVIK_VSR_Read(buf, sizeof buf), -1);
  EXPECT_FALSE(s.dir.events("! error: ").empty());
  // A close stops sampling; after a reopen nothing runs.
  s.lib->TROVIKARM_Close();
  ASSERT_EQ(s.lib->TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  EXPECT_EQ(s.lib->TROVIK_VSR_Read(buf, sizeof buf), -1);
}

// ------------------------------------------------------------------ HXT

int Count(TrovikLib& lib) {
  uint32_t direction = 0;
  return lib.TROVIK_HXTERMINAL_Control(kHxtChannelCount, &direction);
}

std::string Name(TrovikLib& lib, uint32_t index, int& result) {
  uint8_t desc[hxt_desc::kBytes] = {};
  std::memcpy(desc + hxt_desc::kIndex, &index, 4);
  result = lib.TROVIK_HXTERMINAL_Control(kHxtDescribe, desc);
  return std::string(reinterpret_cast<char*>(desc + hxt_desc::kName));
}

TEST(TrovikHxt, SearchPollsThenChannelList) {
  Session s(Probe("hxt.polls = 5\n"));
  ASSERT_EQ(s.lib->TROVIK_HXTERMINAL_Control(kHxtStart, nullptr), 0);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Count(*s.lib), -2) << "poll " << i + 1;
  EXPECT_EQ(Count(*s.lib), 2) << "the sixth poll finds the block";
  int r = 0;
  EXPECT_EQ(Name(*s.lib, 0, r), "Terminal");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Name(*s.lib, 1, r), "Ondara_t4f4i2");
  EXPECT_EQ(r, 0);
  Name(*s.lib, 2, r);
  EXPECT_LT(r, 0);
  EXPECT_EQ(s.lib->TROVIK_HXTERMINAL_Control(kHxtStop, nullptr), 0);
}

TEST(TrovikHxt, ShippedSamplingProfilesNameTheirChannels) {
  const std::pair<const char*, const char*> cases[] = {{"sampling.trovik", "Ondara_t4f4i2"},
                                                       {"sampling_f4u2.trovik", "Ondara_f4u2"}};
  for (const auto& [profile, channel] : cases) {
    StateDir dir;
    dir.useProfile(profile);
    TrovikLib lib;
    ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr) << profile;
    ASSERT_EQ(lib.TROVIK_HXTERMINAL_Control(kHxtStart, nullptr), 0);
    int polls = 0;
    while (Count(lib) == -2 && ++polls < 1000) {
    }
    int r = 0;
    EXPECT_EQ(Name(lib, 1, r), channel) << profile;
    EXPECT_EQ(lib.TROVIKARM_EMU_HasCapEx(53), 1) << profile;
  }
}

TEST(TrovikHxt, BlockNeverFound) {
  struct Case {
    const char* what;
    std::string extra;
    const char* command; // ExecCommand before the start, or NULL
    const char* firmware;
    int result;
  };
  const Case cases[] = {
      {"hxt.never", "hxt.never = yes\n", nullptr, kFirmware, -2},
      {"firmware without a block", "", nullptr, "firmware_m4f.elf", -2},
      {"search ranges that miss the block", "", "SetHXTSearchRanges 0x08000000 0x1000", kFirmware,
       -2},
      {"search ranges around the block", "", "SetHXTSearchRanges 0x20000000 0x20000", kFirmware,
       2},
  };
  for (const Case& k : cases) {
    Session s(Probe(k.extra, k.firmware));
    s.settle();
    if (k.command) {
      ASSERT_EQ(s.lib->TROVIK_ExecCommand(k.command, nullptr, 0), 0) << k.what;
    }
    ASSERT_EQ(s.lib->TROVIK_HXTERMINAL_Control(kHxtStart, nullptr), 0) << k.what;
    for (int i = 0; i < 30; ++i)
      EXPECT_EQ(Count(*s.lib), k.result) << k.what;
  }
}

TEST(TrovikHxt, ReadsDeliverTheRingAsWrittenAndAdvanceTheReadOffset) {
  Session s(Probe());
  ASSERT_EQ(s.lib->TROVIK_HXTERMINAL_Control(kHxtStart, nullptr), 0);
  int polls = 0;
  while (Count(*s.lib) == -2 && ++polls < 1000) {
  }
  ASSERT_EQ(Count(*s.lib), 2);
  const uint32_t ch = Sym("hxt_control") + hxt_cb::kChannels + hxt_cb::kChannelBytes;
  const uint32_t ring = s.u32(ch + hxt_cb::kChBuffer), size = s.u32(ch + hxt_cb::kChSize);
  std::vector<uint8_t> all;
  for (int round = 0; round < 60; ++round) {
    // The ring as it stands, read past the channel.
    uint32_t rd = s.u32(ch + hxt_cb::kChRead), wr = s.u32(ch + hxt_cb::kChWrite);
    std::vector<uint8_t> ringBytes(size);
    ASSERT_EQ(s.lib->TROVIKARM_ReadMem(ring, size, ringBytes.data()), 0);
    std::vector<uint8_t> expect;
    for (uint32_t i = rd; i != wr; i = (i + 1) % size)
      expect.push_back(ringBytes[i]);
    // Time passes on every call: the read brings at least what stood there.
    std::vector<char> got(size);
    int n = s.lib->TROVIK_HXTERMINAL_Read(1, got.data(), 4000);
    ASSERT_GE(n, int(std::min<size_t>(expect.size(), 4000))) << round;
    size_t same = std::min<size_t>(size_t(n), expect.size());
    EXPECT_EQ(std::memcmp(got.data(), expect.data(), same), 0) << round;
    EXPECT_EQ(s.u32(ch + hxt_cb::kChRead), (rd + uint32_t(n)) % size) << "read offset in the target";
    all.insert(all.end(), got.begin(), got.begin() + n);
  }
  EXPECT_EQ(s.u32(ch + 20), 0u) << "the firmware dropped nothing";
  // Whole records of [us][ramp][counter % 200] in step.
  ASSERT_GT(all.size(), 100u);
  all.resize(all.size() - all.size() % 10);
  int16_t last = -1;
  uint32_t lastUs = 0;
  for (size_t i = 0; i < all.size(); i += 10) {
    uint32_t us = At<uint32_t>(&all[i]);
    float ramp = At<float>(&all[i + 4]);
    int16_t phase = At<int16_t>(&all[i + 8]);
    EXPECT_EQ(ramp, 0.5f * float(phase)) << i;
    if (last >= 0) {
      EXPECT_EQ(phase, (last + 1) % 200) << i;
      EXPECT_GT(us, lastUs) << i;
    }
    last = phase;
    lastUs = us;
  }
}

TEST(TrovikHxt, UntimedChannelAndReopenWithoutPolling) {
  Session s(Probe("", "sampling_f4u2_m4f.elf"));
  ASSERT_EQ(s.lib->TROVIK_HXTERMINAL_Control(kHxtStart, nullptr), 0);
  int polls = 0;
  while (Count(*s.lib) == -2 && ++polls < 1000) {
  }
  int r = 0;
  EXPECT_EQ(Name(*s.lib, 1, r), "Ondara_f4u2");
  ASSERT_EQ(s.lib->TROVIK_HXTERMINAL_Control(kHxtStop, nullptr), 0);
  EXPECT_EQ(s.lib->TROVIK_HXTERMINAL_Read(1, nullptr, 0), -1) << "stopped";
  s.lib->TROVIKARM_Close();

  // A second run reopens the probe, restarts the transfer and reads at once.
  ASSERT_EQ(s.lib->TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  ASSERT_EQ(s.lib->TROVIK_HXTERMINAL_Control(kHxtStart, nullptr), 0);
  std::vector<uint8_t> all(8192);
  size_t have = 0;
  for (int i = 0; i < 20; ++i) {
    int n = s.lib->TROVIK_HXTERMINAL_Read(1, reinterpret_cast<char*>(all.data() + have),
                                          uint32_t(all.size() - have));
    ASSERT_GE(n, 0);
    have += size_t(n);
  }
  ASSERT_GT(have, 60u);
  have -= have % 6;
  for (size_t i = 0; i < have; i += 6)
    EXPECT_EQ(At<float>(&all[i]), 0.5f * float(At<uint16_t>(&all[i + 4]))) << i;
}

} // namespace
} // namespace sim::trovik::test
