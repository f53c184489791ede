// Test harness for the stand-in probe library: loads a variant with dlopen
// (its exports bound by name, with the signatures of probedll_exports.h),
// gives a fresh state directory per test, and reads the call log.
//
//   sim::trovik::test::StateDir dir;              // TROVIK_SIM_DIR while it lives
//   dir.write("a.trovik", "serial = 600000001\n");
//   sim::trovik::test::TrovikLib lib;             // full/ (or SIM_TROVIK_PARTIAL)
//   ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
//   EXPECT_EQ(dir.calls().back(), "TROVIKARM_OpenEx(NULL, NULL) = NULL");
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "elf_image.h"
#include "probedll.h"

namespace sim::trovik::test {

// One loaded variant: a pointer per export, named like it, NULL when the
// variant lacks it.
struct TrovikLib {
  void* handle = nullptr;
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args) Ret(Conv* Name) Params = nullptr;
#include "probedll_exports.h"
#undef PROBEDLL_EXPORT

  explicit TrovikLib(const char* path = SIM_TROVIK_FULL) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    if (!handle)
      return;
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args)                                      \
  Name = reinterpret_cast<decltype(Name)>(dlsym(handle, #Name));
#include "probedll_exports.h"
#undef PROBEDLL_EXPORT
  }
  ~TrovikLib() {
    if (handle)
      dlclose(handle);
  }
  TrovikLib(const TrovikLib&) = delete;
  TrovikLib& operator=(const TrovikLib&) = delete;

  // Every export this variant lacks.
  std::vector<std::string> missing() const {
    std::vector<std::string> names;
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args)                                      \
  if (!Name)                                                                                       \
    names.push_back(#Name);
#include "probedll_exports.h"
#undef PROBEDLL_EXPORT
    return names;
  }
};

// A fresh state directory, named by TROVIK_SIM_DIR while it lives.
struct StateDir {
  std::string path;
  StateDir() {
    char tmpl[] = "/tmp/trovik-sim-test-XXXXXX";
    char* p = mkdtemp(tmpl);
    EXPECT_NE(p, nullptr);
    path = p ? p : "";
    setenv("TROVIK_SIM_DIR", path.c_str(), 1);
  }
  ~StateDir() {
    unsetenv("TROVIK_SIM_DIR");
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  StateDir(const StateDir&) = delete;
  StateDir& operator=(const StateDir&) = delete;

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path + "/" + name) << text;
  }
  // A shipped probe profile copied in under its own name.
  void useProfile(const std::string& name) const {
    std::filesystem::copy_file(std::string(SIM_TROVIK_PROFILE_DIR) + "/" + name,
                               path + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Every line of calls.log: "NAME(args) = result", and "! error: TEXT",
  // "! warning: TEXT", "! overlap: ..." for the events.
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::ifstream f(path + "/calls.log");
    std::string line;
    while (std::getline(f, line))
      lines.push_back(line);
    return lines;
  }
  // The call lines only.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    for (auto& l : log())
      if (!l.empty() && l[0] != '!')
        lines.push_back(l);
    return lines;
  }
  // The event lines with the given prefix ("! error: " ...), prefix cut.
  std::vector<std::string> events(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (auto& l : log())
      if (l.rfind(prefix, 0) == 0)
        lines.push_back(l.substr(prefix.size()));
    return lines;
  }
};

// The address of a firmware symbol (Thumb bit cleared).
inline uint32_t FirmwareSymbol(const std::string& elfName, const std::string& name) {
  ElfImage elf;
  std::string error;
  EXPECT_TRUE(elf.load(std::string(SIM_FIRMWARE_DIR) + "/" + elfName, error)) << error;
  auto s = elf.symbol(name);
  EXPECT_TRUE(s.has_value()) << name;
  return s ? s->value & ~1u : 0;
}

// Texts the callbacks received, per kind; callbacks are plain functions,
// so one recorder serves a test at a time.
struct Callbacks {
  static std::vector<std::string>& logs() {
    static std::vector<std::string> v;
    return v;
  }
  static std::vector<std::string>& errors() {
    static std::vector<std::string> v;
    return v;
  }
  static std::vector<std::string>& warnings() {
    static std::vector<std::string> v;
    return v;
  }
  static void SYS_CDECL Log(const char* s) { logs().push_back(s ? s : ""); }
  static void SYS_CDECL Error(const char* s) { errors().push_back(s ? s : ""); }
  static void SYS_STDCALL Warn(const char* s) { warnings().push_back(s ? s : ""); }
  // The same for the TROVIK_ exports' callbacks.
  static void SYS_STDCALL StdLog(const char* s) { logs().push_back(s ? s : ""); }
  static void SYS_STDCALL StdError(const char* s) { errors().push_back(s ? s : ""); }
  static void Clear() {
    logs().clear();
    errors().clear();
    warnings().clear();
  }
};

// A probe of the given profile ("a.trovik" in a fresh state directory; none:
// the default probe), opened with Callbacks::Error as error-out callback.
struct OpenProbe {
  StateDir dir;
  TrovikLib lib;
  explicit OpenProbe(const std::string& profile = "", const char* variant = SIM_TROVIK_FULL)
      : lib(variant) {
    if (!profile.empty())
      dir.write("a.trovik", profile);
    Callbacks::Clear();
    EXPECT_EQ(lib.TROVIKARM_OpenEx(nullptr, Callbacks::Error), nullptr);
  }
};

} // namespace sim::trovik::test
