// libFuzzer target (CMake target rdiagent_window_agent_fuzzer, binary
// window_agent_fuzzer): the packets a window program sends the agent, as
// the agent takes them (WINCH_CheckFromWindow). An Apply it takes runs as
// the agent runs it for the window: the agent's sheet model opened on the
// agent's store (LINK_AgentStore), the
// window's working copy and set keys taken, and applied to a settings file
// in the folder the binary runs in.
//
// Input: packets (fuzz_packets.h), the first the window's HELLO: nothing
// behind a first packet of another layout is taken, as the agent then
// ends the channel.
// Checked on every input: an Apply taken has every text end inside its
// field, the save of it reads back with every text ending inside its field,
// and nothing reads or writes past a field (AddressSanitizer; the settings
// engine's image with INI_IMAGE_REDZONE); the first packet is taken for
// this build's HELLO exactly when it is one (fuzz_packets.h).
// With WINCH_FUZZ_WRITE_SEEDS=<folder> the binary writes a seed of every
// message type there and ends.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config_model.h"
#include "fuzz_packets.h"
#include "ini.h"
#include "window_channel.h"
#include "agent_for_windows.h"

namespace {

std::vector<char> Header(uint32_t Type, uint32_t Kind = 0, uint32_t Arg = 0) {
  return WINCH_Make(WINCH_HEADER{Type, 1, Kind, Arg});
}

std::vector<char> Apply(const AGENT_SETTINGS& w) {
  WINCH_SHEET_APPLY a;
  memset(&a, 0, sizeof(a));
  a.Working = w;
  a.Set.abIsSet[5] = 1;
  return WINCH_Make(WINCH_HEADER{WINCH_CALL, 2, WINCH_CALL_APPLY, 1}, &a, sizeof(a));
}

void WriteSeeds(void) {
  AGENT_SETTINGS w;
  SETTINGS_SetDefaults(&w);
  UTIL_CopyString(w.acHostName, "bench", sizeof(w.acHostName));
  AGENT_SETTINGS NoNul = w;
  memset(NoNul.acHostName, 'h', sizeof(NoNul.acHostName)); // the finding that made the checks
  std::vector<std::pair<std::string, std::vector<char>>> aSeed;
  auto Seed = [&](const char* sName, std::vector<std::vector<char>> aPacket) {
    std::vector<char> In;
    AddPacket(In, WINCH_MakeHello());
    for (const auto& p : aPacket)
      AddPacket(In, p);
    aSeed.push_back({sName, In});
  };
  Seed("up", {Header(WINCH_UP)});
  Seed("no_window", {Header(WINCH_NO_WINDOW)});
  Seed("box_answer", {Header(WINCH_BOX_ANSWER, 0, SYS_IDYES)});
  Seed("sheet_done", {Header(WINCH_SHEET_DONE)});
  Seed("call_apply", {Apply(w)});
  Seed("call_apply_no_nul", {Apply(NoNul)});
  Seed("call_dll_version", {Header(WINCH_CALL, WINCH_CALL_DLL_VERSION)});
  Seed("call_probe_config", {Header(WINCH_CALL, WINCH_CALL_PROBE_CONFIG)});
  Seed("action_override", {Header(WINCH_ACTION, WINCH_ACTION_OVERRIDE, 1)});
  Seed("action_vectors", {Header(WINCH_ACTION, WINCH_ACTION_VECTORS, 0x06)});
  Seed("action_clear_log", {Header(WINCH_ACTION, WINCH_ACTION_CLEAR_LOG)});
  Seed("action_config", {Header(WINCH_ACTION, WINCH_ACTION_CONFIG)});
  Seed("action_hidden", {Header(WINCH_ACTION, WINCH_ACTION_HIDDEN, 1)});
  Seed("every_type", {Header(WINCH_UP), Header(WINCH_BOX_ANSWER, 0, SYS_IDOK), Apply(w),
                      Header(WINCH_ACTION, WINCH_ACTION_VECTORS, 0xDF), Header(WINCH_SHEET_DONE)});
  Seed("every_type_twice",
       {Header(WINCH_UP), Header(WINCH_NO_WINDOW), Header(WINCH_BOX_ANSWER, 3, SYS_IDNO),
        Apply(w), Header(WINCH_CALL, WINCH_CALL_DLL_VERSION),
        Header(WINCH_CALL, WINCH_CALL_PROBE_CONFIG), Header(WINCH_ACTION, WINCH_ACTION_OVERRIDE, 0),
        Header(WINCH_ACTION, WINCH_ACTION_CLEAR_LOG), Header(WINCH_ACTION, WINCH_ACTION_CONFIG),
        Header(WINCH_ACTION, WINCH_ACTION_HIDDEN, 0), Header(WINCH_SHEET_DONE, 2), Apply(NoNul),
        WINCH_MakeHello(), Apply(w)});
  // A packet of the largest size the channel carries, and one past it.
  std::vector<char> Large = Header(WINCH_CALL, WINCH_CALL_DLL_VERSION);
  Large.resize(WINCH_MAX_PACKET);
  std::vector<char> Past = Large;
  Past.push_back(0);
  Seed("largest", {Large, Header(WINCH_UP)});
  Seed("past_largest", {Past, Apply(w)});
  std::vector<char> Then;
  AddPacket(Then, Header(WINCH_UP));
  AddPacket(Then, Apply(w));
  AddHelloSeeds(aSeed, Then);
  WriteSeedsIfAsked("WINCH_FUZZ_WRITE_SEEDS", aSeed);
}

void CheckTexts(const AGENT_SETTINGS& s) {
  if (!WINCH_SettingsTextsEnd(&s))
    abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteSeeds();
  // The settings file in the folder the binary runs in.
  static char acHome[4096];
  if (getcwd(acHome, sizeof(acHome) - 16) == nullptr)
    abort();
  strcat(acHome, "/config");
  mkdir(acHome, 0700);
  setenv("XDG_CONFIG_HOME", acHome, 1);
  SETTINGS_BindFile();
  CONFIG_SetStore(LINK_AgentStore()); // as the agent's side sets it
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  char acFile[SYS_MAX_PATH];
  INI_GetFileName(acFile, sizeof(acFile));
  unlink(acFile);
  ForEachPacketAfterHello(pData, Size, [](const char* p, size_t n) {
    WINCH_HEADER h;
    if (!WINCH_CheckFromWindow(p, n, &h))
      return;
    if (h.Type != WINCH_CALL || h.Kind != WINCH_CALL_APPLY)
      return;
    WINCH_SHEET_APPLY w;
    memcpy(&w, p + sizeof(h), sizeof(w));
    CheckTexts(w.Working);
    ConfigModel m;
    m.Open();
    m.Take(w.Working, w.Set);
    CONFIG_APPLY_RESULT r = m.Apply();
    CheckTexts(m.Loaded());
    if (r == CONFIG_APPLY_SAVED || r == CONFIG_APPLY_SAVED_RESTART) {
      AGENT_SETTINGS Back;
      SETTINGS_LoadCopy(&Back);
      CheckTexts(Back);
    }
  });
  return 0;
}
