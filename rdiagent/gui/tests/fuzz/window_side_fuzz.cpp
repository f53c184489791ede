// libFuzzer target (CMake target rdiagent_window_side_fuzzer, binary
// window_side_fuzzer): the packets the agent sends its window program, as
// the window program takes them (WINCH_DecodeFromAgent), and what it makes
// of them without widgets: the status window's texts from a state, the
// rows of the point lists, the sheet's working copy from an opening.
//
// Input: packets (fuzz_packets.h), the first the agent's HELLO: nothing
// behind a first packet of another layout is taken, as the window program
// ends there.
// Checked on every input: a log taken holds no NUL and fits the status
// log; point counts are within their bound; a sheet's texts end inside
// their fields; a box's caption and text hold no NUL; nothing reads past a
// packet or a field (AddressSanitizer); the first packet is taken for this
// build's HELLO exactly when it is one (fuzz_packets.h).
// With WINCH_FUZZ_WRITE_SEEDS=<folder> the binary writes a seed of every
// message type there and ends, among them the largest log the channel
// carries and one byte past it, the most points and one past, and first
// packets of other layouts.
#include <string.h>

#include "config_model.h"
#include "fuzz_packets.h"
#include "window_channel.h"

namespace {

void WriteSeeds(void) {
  std::vector<std::pair<std::string, std::vector<char>>> aSeed;
  auto Seed = [&](const char* sName, std::vector<std::vector<char>> aPacket) {
    std::vector<char> In;
    AddPacket(In, WINCH_MakeHello());
    for (const auto& p : aPacket)
      AddPacket(In, p);
    aSeed.push_back({sName, In});
  };
  STATUS_SNAPSHOT Snap;
  memset(&Snap, 0, sizeof(Snap));
  STATUS_SNAP(Snap, Connected) = 1;
  STATUS_SNAP(Snap, ScanLen) = 5;
  auto State = WINCH_Make(WINCH_HEADER{WINCH_STATE, 0, 0, 3}, &Snap, sizeof(Snap));
  std::string Log = "ERROR: The probe refused the vector catch 0x06; it catches 0x04.\r\n";
  auto LogMsg = WINCH_Make(WINCH_HEADER{WINCH_LOG, 0, 0, 7}, Log.c_str(), Log.size() + 1);
  WINCH_POINTS_HEADER c{1, 1};
  STATUS_BP_INFO bp{1, 0x100, 1, 1, 1};
  STATUS_WP_INFO wp{2, 0x200, 0, 0, 0xFFFFFFFF, 0, 0xFF};
  std::vector<char> Records(sizeof(c) + sizeof(bp) + sizeof(wp));
  memcpy(Records.data(), &c, sizeof(c));
  memcpy(Records.data() + sizeof(c), &bp, sizeof(bp));
  memcpy(Records.data() + sizeof(c) + sizeof(bp), &wp, sizeof(wp));
  auto Points = WINCH_Make(WINCH_HEADER{WINCH_POINTS, 0, 0, 0}, Records.data(), Records.size());
  auto Box = WINCH_MakeBox(5, SYS_MB_YESNO, "Trovik RDI Error", "Continue?");
  WINCH_SHEET_OPEN o;
  memset(&o, 0, sizeof(o));
  SETTINGS_SetDefaults(&o.Loaded);
  SETTINGS_SetDefaults(&o.Defaults);
  UTIL_CopyString(o.acSettingsFile, "/home/u/.config/Kelvane/TrovikRDISettings.ini",
                  sizeof(o.acSettingsFile));
  auto Sheet = WINCH_Make(WINCH_HEADER{WINCH_SHEET, 6, 0, 0}, &o, sizeof(o));
  auto Raise = WINCH_Make(WINCH_HEADER{WINCH_RAISE, 6, 0, 0});
  WINCH_SHEET_APPLIED a;
  memset(&a, 0, sizeof(a));
  a.Loaded = o.Loaded;
  auto Result = WINCH_Make(WINCH_HEADER{WINCH_RESULT, 1, 0, 0}, &a, sizeof(a));
  Seed("state", {State});
  Seed("log", {LogMsg});
  Seed("points", {Points});
  Seed("box", {Box});
  Seed("sheet", {Sheet});
  Seed("raise", {Raise});
  Seed("result", {Result});
  Seed("every_type", {State, LogMsg, Points, Box, Sheet, Raise, Result});
  Seed("every_type_twice", {State, LogMsg, Points, Box, Sheet, Raise, Result, State, LogMsg,
                            Points, Box, Sheet, Raise, Result, WINCH_MakeHello()});
  // At the bounds: the whole log (the largest packet), and a byte more; the
  // most points of each kind, and one more.
  std::string Full(STATUS_LOG_MAX, 'l');
  Full[STATUS_LOG_MAX - 2] = '\r';
  Full[STATUS_LOG_MAX - 1] = '\n';
  auto FullLog = WINCH_Make(WINCH_HEADER{WINCH_LOG, 0, 0, 8}, Full.c_str(), Full.size() + 1);
  if (FullLog.size() > WINCH_MAX_PACKET)
    abort();
  std::string Past = Full + "p";
  auto PastLog = WINCH_Make(WINCH_HEADER{WINCH_LOG, 0, 0, 9}, Past.c_str(), Past.size() + 1);
  Seed("log_full", {FullLog, State});
  Seed("log_past", {PastLog, LogMsg});
  for (uint32_t Extra = 0; Extra < 2; Extra++) {
    WINCH_POINTS_HEADER m{STATUS_MAX_POINTS + Extra, STATUS_MAX_POINTS};
    std::vector<char> Many(sizeof(m));
    memcpy(Many.data(), &m, sizeof(m));
    for (uint32_t i = 0; i < m.NumBP; i++) {
      STATUS_BP_INFO b{i, 0x100 + 2 * i, 1, 1, 1};
      Many.insert(Many.end(), (char*)&b, (char*)&b + sizeof(b));
    }
    for (uint32_t i = 0; i < m.NumWP; i++) {
      STATUS_WP_INFO w{i, 0x200 + 4 * i, 0, 0, 0xFFFFFFFF, 0, 0xFF};
      Many.insert(Many.end(), (char*)&w, (char*)&w + sizeof(w));
    }
    Seed(Extra ? "points_past" : "points_most",
         {WINCH_Make(WINCH_HEADER{WINCH_POINTS, 0, 0, 0}, Many.data(), Many.size())});
  }
  std::vector<char> Then;
  AddPacket(Then, State);
  AddPacket(Then, LogMsg);
  AddHelloSeeds(aSeed, Then);
  WriteSeedsIfAsked("WINCH_FUZZ_WRITE_SEEDS", aSeed);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteSeeds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  ForEachPacketAfterHello(pData, Size, [](const char* p, size_t n) {
    WINCH_FROM_AGENT m;
    if (!WINCH_DecodeFromAgent(p, n, &m))
      return;
    switch (m.Header.Type) {
    case WINCH_STATE: {
      STATUS_VIEW v;
      STATUS_MakeView(&m.Snap, &v);
      break;
    }
    case WINCH_LOG:
      if (m.Log.size() > STATUS_LOG_MAX || memchr(m.Log.data(), 0, m.Log.size()))
        abort();
      break;
    case WINCH_POINTS: {
      if (m.aBP.size() > STATUS_MAX_POINTS || m.aWP.size() > STATUS_MAX_POINTS)
        abort();
      STATUS_CELL aCell[8];
      for (size_t i = 0; i < m.aBP.size(); i++)
        STATUS_MakeBPRow((int)i, &m.aBP[i], aCell);
      for (size_t i = 0; i < m.aWP.size(); i++)
        STATUS_MakeWPRow((int)i, &m.aWP[i], aCell);
      break;
    }
    case WINCH_BOX:
      if (memchr(m.Caption.data(), 0, m.Caption.size()) || memchr(m.Text.data(), 0, m.Text.size()))
        abort();
      break;
    case WINCH_SHEET: {
      if (!WINCH_SettingsTextsEnd(&m.Sheet.Loaded) || !WINCH_SettingsTextsEnd(&m.Sheet.Defaults))
        abort();
      // The sheet's copy and what its pages compare and show.
      CONFIG_ENABLES e;
      CONFIG_GetEnables(&m.Sheet.Loaded, &e);
      (void)CONFIG_Differs(&m.Sheet.Loaded, &m.Sheet.Defaults);
      (void)strlen(m.Sheet.acSettingsFile);
      break;
    }
    default:
      break;
    }
  });
  return 0;
}
