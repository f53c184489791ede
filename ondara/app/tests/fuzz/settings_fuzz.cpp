// libFuzzer target (CMake target ondara_settings_fuzzer, binary
// settings_fuzzer): Ondara's settings file as a user's hand or an older
// version may have left it. Every key is read, one text key is written, the
// file is read again from disk: the written key reads back as written (or,
// when the write was refused, as before) and every other key as before.
//
// Input: [0] the key to write (of the four text keys), [1..2] the value's
// length (little-endian, at most 1023), the value, then the file's text.
// With ONDARA_FUZZ_WRITE_SEEDS=<folder> the binary writes its seeds there
// and ends.
#include "app.h"
#include "gui_headless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

void Check(bool Ok, const char* sWhat) {
  if (!Ok) {
    fprintf(stderr, "settings_fuzzer: %s\n", sWhat);
    std::abort();
  }
}

struct Key {
  const char* sSection;
  const char* sKey;
  bool IsInt;
};

const Key kKeys[] = {{"PROJECT", "Current", false},
                     {"PATH", "DataFiles", false},
                     {"PATH", "ProjectFiles", false},
                     {"PATH", "ELFFiles", false},
                     {"LOG", "LogLevel", true}};
constexpr size_t kNumTextKeys = 4;

struct Value {
  int Result;
  std::string Text;
  bool operator==(const Value& o) const { return Result == o.Result && Text == o.Text; }
};

int Answer(void*, const char*, const char*, U32 Style) {
  return SYS_MessageBoxGetDefaultAnswer(Style);
}

std::string File() {
  return std::string(getenv("XDG_CONFIG_HOME")) + "/Kelvane/" SETTINGS_FILE_NAME;
}

void WriteFile(const std::string& sPath, const void* p, size_t n) {
  FILE* f = fopen(sPath.c_str(), "wb");
  Check(f != nullptr, "cannot write the settings file");
  Check(fwrite(p, 1, n, f) == n, "short write of the settings file");
  fclose(f);
}

std::vector<Value> ReadAll() {
  std::vector<Value> Out;
  for (const Key& k : kKeys) {
    Value v;
    if (k.IsInt) {
      int i = -1;
      v.Result = _SETTINGS_GetInt(k.sSection, k.sKey, &i);
      v.Text = v.Result == 0 ? std::to_string(i) : "";
    } else {
      char ac[2048];
      v.Result = _SETTINGS_GetString(k.sSection, k.sKey, ac, sizeof(ac));
      v.Text = ac;
    }
    Out.push_back(v);
  }
  return Out;
}

std::string Encode(U8 KeyIndex, const std::string& Value, const std::string& Text) {
  std::string s(1, (char)KeyIndex);
  s += (char)(Value.size() & 0xFF);
  s += (char)(Value.size() >> 8);
  return s + Value + Text;
}

const char kNulText[] = "[LOG]\r\nLogLevel = 4\0\r\n[PROJECT]\r\nCurrent=\"/p/a\0b\"\r\n"
                        "[PATH]\r\nData\0Files=\"/x/\"\r\nELFFiles=\"/e/\"\r\n"
                        "[PA\0TH]\r\nProjectFiles=\"/q/\"\r\n";

void WriteSeeds(const char* sDir) {
  std::vector<std::pair<std::string, std::string>> Seeds = {
      {"empty", Encode(0, "/p/motor.ondara", "")},
      {"cases",
       Encode(1, "/d/", "[log]\r\n  loglevel = 0\r\n[Path]\r\nDATAFILES =\t\"/old/\"\r\n")},
      {"sections", Encode(2, "/q/",
                          "[PATH]\r\nDataFiles=\"/old/\"\r\nELFFiles=\"/elf/\"\r\n"
                          "[LOG]\r\nLogLevel = 4\r\n[PROJECT]\r\nCurrent=\"/p/a\"\r\n")},
      {"no_line_end", Encode(1, "/d/", "[LOG]\r\nLogLevel=2")},
      {"header_only", Encode(3, "/e/", "[PATH]")},
      {"open_quote", Encode(1, "/d/", "[PROJECT]\r\nCurrent=\"/p/x")},
      {"open_quote_lf",
       Encode(0, "/p/y", "[PROJECT]\nCurrent=\"/p/x\n[PATH]\nDataFiles=\"/d/\"\n")},
      {"refused", Encode(3, "/a\"b/", "[PATH]\r\nELFFiles=\"/elf/\"\r\n")},
      // NUL bytes in a number, a text, a key and a section name.
      {"nul_bytes", Encode(1, "/d/", std::string(kNulText, sizeof(kNulText) - 1))},
  };
  for (auto& [Name, Data] : Seeds) {
    WriteFile(std::string(sDir) + "/" + Name, Data.data(), Data.size());
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* s = getenv("ONDARA_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(s);
    exit(0);
  }
  const char* sTmp = getenv("TMPDIR");
  std::string Dir = std::string(sTmp && sTmp[0] == '/' ? sTmp : "/tmp") + "/ondara_settings_fuzz_" +
                    std::to_string(getpid());
  setenv("XDG_CONFIG_HOME", Dir.c_str(), 1);
  Check(system(("mkdir -p '" + Dir + "/Kelvane'").c_str()) == 0, "cannot make the folder");
  SYS_MessageBoxSetHook(Answer, nullptr);
  GUI_HEADLESS_Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  if (Size < 3)
    return 0;
  size_t KeyIndex = pData[0] % kNumTextKeys;
  size_t Len = (pData[1] | (size_t)pData[2] << 8) % 1024;
  if (3 + Len > Size)
    return 0;
  std::string NewValue((const char*)pData + 3, Len);
  if (NewValue.find('\0') != std::string::npos)
    return 0; // values are C texts
  WriteFile(File(), pData + 3 + Len, Size - 3 - Len);
  if (SETTINGS_Init() != 0)
    return 0;
  std::vector<Value> Before = ReadAll();
  const Key& k = kKeys[KeyIndex];
  int r = _SETTINGS_SetString(k.sSection, k.sKey, NewValue.c_str());
  Check(SETTINGS_Init() == 0, "the written file does not load");
  std::vector<Value> After = ReadAll();
  for (size_t i = 0; i < sizeof(kKeys) / sizeof(kKeys[0]); i++) {
    if (i != KeyIndex) {
      Check(After[i] == Before[i], "a key not written changed");
    } else if (r == 0) {
      Check(After[i].Result == 0 && After[i].Text == NewValue, "the written key reads otherwise");
    } else {
      Check(After[i] == Before[i], "a refused write changed the key");
    }
  }
  return 0;
}
