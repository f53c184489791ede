// libFuzzer target (CMake target ondara_settings_fuzzer, binary
// settings_fuzzer): Ondara's settings file as a user's hand or an older
// version may have left it. Every key is read, one text key is written, the
// file is read again from disk: the written key reads back as written (or,
// when the write was refused, as before) and every other key as before.
//
// A file loads exactly when it fits the settings file's bound and is ASCII
// or UTF-8 text.
//
// Input: [0] the key to write (of the four text keys), [1..2] the value's
// length (little-endian, at most 1023), the value, then the file's text.
// With ONDARA_FUZZ_WRITE_SEEDS=<folder> the binary writes its seeds there
// and ends: among them files at the bound and one byte past it, writes that
// fill the file to its last byte and one past, values at the length a read
// takes and a written line holds, and one byte past those.
#include "app.h"
#include "gui_headless.h"
#include "parse/parse.h"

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

// Text of exactly Size bytes: Text, then comment lines.
std::string FillTo(std::string Text, size_t Size) {
  while (Text.size() < Size) {
    size_t n = Size - Text.size();
    if (n >= 80)
      Text += ";" + std::string(76, 'f') + "\r\n";
    else
      Text += n == 1 ? std::string(" ") : std::string(n - 2, ';') + "\r\n";
  }
  return Text;
}

void WriteSeeds(const char* sDir) {
  // Every section there, so a write adds only its line: Current="/p/"
  // becomes Current="<value>" (the value's length - 3 bytes more).
  const std::string Sections = "[PROJECT]\r\nCurrent=\"/p/\"\r\n[PATH]\r\nDataFiles=\"/d/\"\r\n"
                               "[LOG]\r\nLogLevel = 4\r\n";
  const std::string Value32(32, 'v');
  const size_t Bound = SETTINGS_MAX_SIZE;
  // The longest value a read with the harness's buffer takes.
  const size_t ReadMax = 2047;
  // The longest value of Current a written line "Current="..."" CR LF holds.
  const size_t LineMax = 600 - 1 - 12;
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
      {"full", Encode(0, "/p/", FillTo(Sections, Bound))},
      {"full_past", Encode(0, "/p/", FillTo(Sections, Bound + 1))},
      {"write_to_bound", Encode(0, Value32, FillTo(Sections, Bound - 29))},
      {"write_past_bound", Encode(0, Value32, FillTo(Sections, Bound - 28))},
      {"write_new_key", Encode(3, "/e/", FillTo(Sections, Bound - 20))},
      {"read_longest",
       Encode(1, "/d/", "[PROJECT]\r\nCurrent=\"" + std::string(ReadMax, 'c') + "\"\r\n")},
      {"read_one_past",
       Encode(1, "/d/", "[PROJECT]\r\nCurrent=\"" + std::string(ReadMax + 1, 'c') + "\"\r\n")},
      {"write_longest_line", Encode(0, std::string(LineMax, 'w'), Sections)},
      {"write_line_one_past", Encode(0, std::string(LineMax + 1, 'w'), Sections)},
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
  size_t FileSize = Size - 3 - Len;
  WriteFile(File(), pData + 3 + Len, FileSize);
  int Loaded = SETTINGS_Init();
  const char* sText = (const char*)pData + 3 + Len;
  bool IsText = PARSE_CheckText(sText, (int)FileSize) == nullptr;
  Check((Loaded == 0) == (FileSize <= SETTINGS_MAX_SIZE && IsText),
        Loaded == 0 ? "a file past the bound or of another encoding loads"
                    : "a file within the bound does not load");
  if (Loaded != 0)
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
