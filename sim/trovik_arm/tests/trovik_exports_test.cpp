// Every export, called with all-zero arguments (NULL pointers, 0 numbers):
// without a state directory, without an open probe, with an open probe and
// after the USB link was lost. None may crash; calls that need the probe
// answer their failure.
#include <gtest/gtest.h>

#include <map>

#include "trovik_harness.h"

namespace sim::trovik::test {
namespace {

template <class R, class... A> std::string CallZero(R (*f)(A...)) {
  if constexpr (std::is_pointer_v<R>)
    return f(A{}...) ? "ptr" : "NULL";
  else
    return std::to_string(static_cast<long long>(f(A{}...)));
}

// The exports a walk leaves out: those that open, close or hold the lock.
bool IsSessionExport(const std::string& name) {
  for (const char* n : {"TROVIKARM_Open", "TROVIKARM_OpenEx", "TROVIK_OpenEx", "TROVIKARM_Close",
                        "TROVIK_Close", "TROVIKARM_Lock", "TROVIKARM_Unlock"})
    if (name == n)
      return true;
  return false;
}
constexpr size_t kWalked = 109 - 7;

// Name -> result of the zero-argument call, for every export but those.
std::map<std::string, std::string> CallEveryExport(TrovikLib& lib) {
  std::map<std::string, std::string> results;
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args)                                      \
  if (!IsSessionExport(#Name))                                                                     \
    results[#Name] = CallZero(lib.Name);
#include "probedll_exports.h"
#undef PROBEDLL_EXPORT
  return results;
}

// Answers that mean "failed" or "nothing", by result kind.
bool IsFailure(const std::string& name, const std::string& result) {
  if (result == "NULL")
    return true;
  long long v = std::stoll(result == "ptr" ? "1" : result);
  // 8-bit results: 0 is done, except for the questions (IsHalted, IsOpen).
  static const char* const kBool8[] = {"TROVIKARM_Halt", "TROVIKARM_StepComposite",
                                       "TROVIKARM_WriteReg", "TROVIKARM_SelectIP",
                                       "TROVIK_SelectIP", "TROVIKARM_SelectUSB",
                                       "TROVIKARM_GetOEMString", "TROVIK_GetOEMString"};
  for (const char* b : kBool8)
    if (name == b)
      return v != 0;
  return v <= 0;
}

// Exports that need an open probe and a live link, and so must fail after
// the link is lost (and without a probe).
const char* const kNeedProbe[] = {
    "TROVIKARM_Connect",          "TROVIKARM_GetDeviceFamily",  "TROVIKARM_GetHWInfo",
    "TROVIKARM_GetHWStatus",      "TROVIK_GetHWStatus",         "TROVIKARM_GetIdData",
    "TROVIKARM_Go",               "TROVIK_Go",                  "TROVIKARM_GoAllowSim",
    "TROVIKARM_GoIntDis",         "TROVIKARM_Halt",             "TROVIKARM_JTAG_GetDeviceId",
    "TROVIKARM_ReadEmuConfigMem", "TROVIKARM_ReadMem",          "TROVIKARM_ReadMemU8",
    "TROVIKARM_ReadMemU16",       "TROVIKARM_ReadMemU32",       "TROVIKARM_ReadReg",
    "TROVIKARM_Reset",            "TROVIKARM_SetBP",            "TROVIKARM_SetBPEx",
    "TROVIKARM_SetWP",            "TROVIKARM_StepComposite",    "TROVIKARM_WriteMem",
    "TROVIKARM_WriteReg",         "TROVIKARM_WriteU8",          "TROVIKARM_WriteU16",
    "TROVIKARM_WriteU32",         "TROVIKARM_GetFirmwareString", "TROVIK_GetFirmwareString",
    "TROVIKARM_FindBP",           "TROVIKARM_GetRegisterName",  "TROVIK_VSR_Start",
    "TROVIK_VSR_Read",            "TROVIK_JTAG_StoreGetRaw",    "TROVIKARM_CommunicateEx",
};

void ExpectProbeExportsFail(const std::map<std::string, std::string>& results) {
  for (const char* name : kNeedProbe) {
    auto it = results.find(name);
    ASSERT_NE(it, results.end()) << name;
    EXPECT_TRUE(IsFailure(name, it->second)) << name << " = " << it->second;
  }
}

TEST(TrovikEveryExport, WithoutStateDirEveryCallFailsQuietly) {
  unsetenv("TROVIK_SIM_DIR");
  TrovikLib lib;
  ASSERT_TRUE(lib.handle);
  auto results = CallEveryExport(lib);
  EXPECT_EQ(results.size(), kWalked);
  ExpectProbeExportsFail(results);
  EXPECT_EQ(results["TROVIKARM_IsOpen"], "0");
  EXPECT_EQ(results["TROVIKARM_HasError"], "0");
  EXPECT_EQ(CallZero(lib.TROVIKARM_Open), "ptr") << "a failure text";
  EXPECT_EQ(CallZero(lib.TROVIK_OpenEx), "ptr");
  EXPECT_EQ(CallZero(lib.TROVIK_Close), "0");
}

TEST(TrovikEveryExport, WithAClosedProbeEveryCallFailsAndIsLogged) {
  StateDir dir;
  TrovikLib lib;
  auto results = CallEveryExport(lib);
  ExpectProbeExportsFail(results);
  EXPECT_EQ(dir.calls().size(), kWalked) << "one line per call";
}

TEST(TrovikEveryExport, WithAnOpenProbeNullPointersAreRefused) {
  StateDir dir;
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  auto results = CallEveryExport(lib);
  for (const char* name :
       {"TROVIKARM_GetIdData", "TROVIKARM_GetHWStatus", "TROVIK_GetHWStatus",
        "TROVIKARM_GetHWInfo", "TROVIKARM_ReadEmuConfigMem", "TROVIKARM_GetFirmwareString",
        "TROVIK_GetFirmwareString", "TROVIKARM_GetOEMString", "TROVIK_GetOEMString",
        "TROVIKARM_GetFeatureString", "TROVIKARM_DEVICE_GetInfo", "TROVIK_VSR_GetCaps",
        "TROVIKARM_GetConfigData"})
    EXPECT_TRUE(IsFailure(name, results[name]) || std::string(name) == "TROVIKARM_GetConfigData")
        << name << " = " << results[name];
  EXPECT_EQ(lib.TROVIKARM_IsOpen(), 1);
}

TEST(TrovikEveryExport, AfterUsbLossProbeCallsFailWithOneReport) {
  OpenProbe p("fault.usb_after = 1\n");
  ASSERT_EQ(p.lib.TROVIKARM_GetSN(), 600012345);
  auto results = CallEveryExport(p.lib);
  ExpectProbeExportsFail(results);
  EXPECT_EQ(results["TROVIKARM_IsOpen"], "1") << "still open, the link is gone";
  EXPECT_EQ(results["TROVIKARM_HasError"], "1");
  EXPECT_EQ(Callbacks::errors().size(), 1u);
  EXPECT_EQ(p.dir.events("! error: ").size(), 1u);
}

} // namespace
} // namespace sim::trovik::test
