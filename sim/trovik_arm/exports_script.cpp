// The script functions of TROVIK_GetpFunc: 61 compile, 62 make an instance
// from an image, 63 free it, 64 ask for an entry point, 65 run one, 71
// register a key-value pair. Scripts are written in the stand-in's own
// language (script_lang.h); a run reaches the chip through the Target, and
// its flash writes are saved to the state directory like the programming
// tool's.
//
// Each function writes its call-log line under a name of its own
// ("SCRIPT_Compile(...) = r" and so on), since it has no export name.
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script_compile_record.h"
#include "script_lang.h"
#include "target_cortexm.h"
#include "trovik_sim.h"

namespace sim::trovik {
namespace {

// The compile record handed to 61, read by offsets: only its pointers widen
// on a 64-bit host. Path, error callback, allocation callback, image out,
// image size out (U32).
constexpr size_t kPtr = sizeof(void*);
constexpr size_t kParaPath = 0, kParaErrorOut = kPtr, kParaAlloc = 2 * kPtr,
                 kParaImage = 3 * kPtr, kParaImageSize = 4 * kPtr;

static_assert(offsetof(ScriptCompileRecord, errorOut) == kParaErrorOut &&
                  offsetof(ScriptCompileRecord, alloc) == kParaAlloc &&
                  offsetof(ScriptCompileRecord, image) == kParaImage &&
                  offsetof(ScriptCompileRecord, imageSize) == kParaImageSize,
              "the offsets read are the callers' layout");

using ErrorOutFunc = void(SYS_STDCALL*)(const char* sText);
using AllocFunc = void*(SYS_STDCALL*)(U32 NumBytes);

// script.missing = N: TROVIK_GetpFunc(N) answers NULL, as a DLL without
// that function does. script.refuse_key = KEY: 71 refuses that key.
const ProfileKey kMissingKey(KeyScope::Probe, "script.missing", CheckU32, true);
const ProfileKey kRefuseKey(KeyScope::Probe, "script.refuse_key", CheckAny, true);

// The instances, kept with the State; handles count from 1.
struct ScriptInstances : ModuleData {
  std::map<int, std::unique_ptr<script::Instance>> instances;
  int nextHandle = 1;
};

ScriptInstances& Instances(Call& c) {
  return c.state().module<ScriptInstances>();
}

script::Instance* Find(Call& c, int handle) {
  auto& all = Instances(c).instances;
  auto it = all.find(handle);
  return it == all.end() ? nullptr : it->second.get();
}

// A run's view of the target. Flash writes change the chip's image; the
// image is saved once when the run ends.
class TargetHost : public script::ScriptHost {
public:
  explicit TargetHost(State& state) : state_(state) {}

  bool read(uint32_t address, unsigned width, uint32_t& value) override {
    Target* t = state_.target();
    return t && address % width == 0 && t->read(address, width, value);
  }
  bool write(uint32_t address, unsigned width, uint32_t value) override {
    Target* t = state_.target();
    return t && address % width == 0 && t->write(address, width, value);
  }
  bool flashWrite(uint32_t address, unsigned width, uint32_t value, std::string& error) override {
    // The flash controller is part of the chip, which only the Cortex-M
    // target has.
    auto* cm = dynamic_cast<CortexMTarget*>(state_.target());
    if (!cm) {
      error = "no flash on this target";
      return false;
    }
    const auto& flash = cm->chip().profile().flash;
    if (address % width != 0 || !flash.contains(address) ||
        address - flash.base > flash.size - width) {
      error = "not in flash";
      return false;
    }
    std::vector<uint8_t> image = cm->chip().flash();
    for (unsigned i = 0; i < width; i++) {
      image[address - flash.base + i] = uint8_t(value >> (8 * i));
    }
    cm->chip().setFlash(image);
    dirty_ = true;
    return true;
  }
  void delay(uint32_t milliseconds) override {
    if (Target* t = state_.target()) {
      t->pacer().run(uint64_t(milliseconds) * t->pacer().clockHz() / 1000);
    }
  }
  void log(const std::string& text) override { state_.log(text); }
  void error(const std::string& text) override { state_.reportError(text); }

  // Saves the flash when the run changed it; false with the reason.
  bool finish(std::string& error) { return !dirty_ || state_.saveFlash(error); }

private:
  State& state_;
  bool dirty_ = false;
};

void ReportCompileError(ErrorOutFunc pfErrorOut, const std::string& text) {
  if (pfErrorOut) {
    pfErrorOut(text.c_str());
  }
}

int SYS_STDCALL Compile(void* pPara) {
  Call c("SCRIPT_Compile", pPara);
  if (!pPara) {
    return c.ret(-1);
  }
  auto* rec = static_cast<uint8_t*>(pPara);
  const char* path = nullptr;
  ErrorOutFunc pfErrorOut = nullptr;
  AllocFunc pfAlloc = nullptr;
  std::memcpy(&path, rec + kParaPath, kPtr);
  std::memcpy(&pfErrorOut, rec + kParaErrorOut, kPtr);
  std::memcpy(&pfAlloc, rec + kParaAlloc, kPtr);
  void* noImage = nullptr;
  uint32_t noSize = 0;
  std::memcpy(rec + kParaImage, &noImage, kPtr);
  std::memcpy(rec + kParaImageSize, &noSize, sizeof(noSize));
  if (!path || !pfAlloc) {
    ReportCompileError(pfErrorOut, "No script file or allocator given");
    return c.ret(-1);
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    ReportCompileError(pfErrorOut, std::string("Cannot open script file '") + path + "'");
    return c.ret(-1);
  }
  std::string source;
  char buf[4096];
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    source.append(buf, size_t(f.gcount()));
    if (source.size() > script::kMaxScriptSize) {
      ReportCompileError(pfErrorOut, "Script file larger than " +
                                         std::to_string(script::kMaxScriptSize) + " bytes");
      return c.ret(-1);
    }
  }
  std::vector<uint8_t> image;
  std::string error;
  if (!script::BuildImage(source, image, error)) {
    ReportCompileError(pfErrorOut, error);
    return c.ret(-1);
  }
  void* out = pfAlloc(uint32_t(image.size()));
  if (!out) {
    ReportCompileError(pfErrorOut, "Out of memory for the script image");
    return c.ret(-1);
  }
  std::memcpy(out, image.data(), image.size());
  uint32_t size = uint32_t(image.size());
  std::memcpy(rec + kParaImage, &out, kPtr);
  std::memcpy(rec + kParaImageSize, &size, sizeof(size));
  return c.ret(0);
}

int SYS_STDCALL CreateInstance(const void* pImage, U32 NumBytes) {
  Call c("SCRIPT_CreateInstance", pImage, NumBytes);
  std::string error;
  auto program = script::LoadImage(static_cast<const uint8_t*>(pImage), NumBytes, error);
  if (!program) {
    c.state().log("Script image refused: " + error);
    return c.ret(-1);
  }
  auto& data = Instances(c);
  int handle = data.nextHandle++;
  data.instances[handle] = std::make_unique<script::Instance>(std::move(program));
  return c.ret(handle);
}

void SYS_STDCALL FreeInstance(int hInstance) {
  Call c("SCRIPT_FreeInstance", hInstance);
  Instances(c).instances.erase(hInstance);
  c.ret(0);
}

int SYS_STDCALL HasFunction(int hInstance, const char* sName) {
  Call c("SCRIPT_HasFunction", hInstance, sName);
  script::Instance* inst = Find(c, hInstance);
  if (!inst || !sName) {
    return c.ret(-1);
  }
  return c.ret(inst->hasFunction(sName) ? 1 : 0);
}

int SYS_STDCALL Execute(int hInstance, const char* sName, int* pResult, int Reserved0,
                        int Reserved1) {
  Call c("SCRIPT_Execute", hInstance, sName, pResult, Reserved0, Reserved1);
  script::Instance* inst = Find(c, hInstance);
  if (!inst || !sName) {
    return c.ret(-1);
  }
  if (!c.targetReady()) {
    return c.ret(-1);
  }
  TargetHost host(c.state());
  int32_t result = 0;
  std::string error;
  bool ran = inst->run(sName, host, result, error);
  std::string saveError;
  if (!host.finish(saveError)) {
    c.state().reportError("Cannot save the flash: " + saveError);
    return c.ret(-1);
  }
  if (!ran) {
    c.state().reportError(error);
    return c.ret(-1);
  }
  if (pResult) {
    *pResult = result;
  }
  return c.ret(0);
}

int SYS_STDCALL SetConfigVal(int hInstance, const char* sKey, const char* sValue) {
  Call c("SCRIPT_SetConfigVal", hInstance, sKey, sValue);
  script::Instance* inst = Find(c, hInstance);
  if (!inst || !sKey || !sKey[0] || !sValue) {
    return c.ret(-1);
  }
  for (const std::string& refused : c.state().probe().all("script.refuse_key")) {
    if (refused == sKey) {
      return c.ret(-1);
    }
  }
  inst->setValue(sKey, sValue);
  return c.ret(0);
}

const GetpFuncProvider kCompileProvider(61, reinterpret_cast<void*>(&Compile));
const GetpFuncProvider kCreateProvider(62, reinterpret_cast<void*>(&CreateInstance));
const GetpFuncProvider kFreeProvider(63, reinterpret_cast<void*>(&FreeInstance));
const GetpFuncProvider kHasFunctionProvider(64, reinterpret_cast<void*>(&HasFunction));
const GetpFuncProvider kExecuteProvider(65, reinterpret_cast<void*>(&Execute));
const GetpFuncProvider kSetConfigValProvider(71, reinterpret_cast<void*>(&SetConfigVal));

} // namespace
} // namespace sim::trovik
