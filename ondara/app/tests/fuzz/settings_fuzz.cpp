// libFuzzer target (CMake target ondara_settings_fuzzer, binary
// settings_fuzzer): Ondara's settings file as a user's hand or an older
// version may have left it. Every key is read, one text key is written, the
// file is read again from disk: the written key reads back as written (or,
// when the write was refused, as before) and every other key as before.
//
// A file loads exactly when it fits the settings file's bound and is ASCII
// or UTF-8 text.
//
// The file's mark, for a text that holds one: every key reads the same (result and value) from the
// text without a leading UTF-8 byte order mark and from the same text with
// one, and the same from a text whose every other mark (on a later line,
// inside a name or a value) is made another character (EF BB BE): only the
// file's first bytes are its mark, and a mark elsewhere is text like any
// other. (A text with a second mark or the mark of another encoding at its
// start is a file of its own kind, which the engine may refuse, and is left
// out, as is one the mark takes past the bound. The check loads the file
// three times more, so a text without a mark is left to the seeds and the
// mutations that hold one.)
//
// Then, for an input whose key byte has bit 2 set, the list of recent
// projects, in a registry store of its own that starts empty: the written
// value and another text key as read are added to it (each add saves the
// list), and the list saved reads back as it was, entry for entry. (A save
// rewrites the store: done for every input, it took nine tenths of the
// target's time.)
//
// Input: [0] the key to write (of the four text keys; bit 2: the recent
// list), [1..2] the value's length (little-endian, at most 1023), the
// value, then the file's text.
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

const std::string kMark = "\xEF\xBB\xBF";

// Every mark in Text made U+FEFE, which no reader takes for one.
std::string OtherMarks(std::string Text) {
  for (size_t Pos = 0; (Pos = Text.find(kMark, Pos)) != std::string::npos; Pos += 3)
    Text[Pos + 2] = (char)0xBE;
  return Text;
}

// Whether Text loads, and every key as read from it (marks in the values
// made U+FEFE, to compare with a text whose marks were made so).
std::vector<Value> LoadAndRead(const std::string& Text) {
  WriteFile(File(), Text.data(), Text.size());
  std::vector<Value> Out{{SETTINGS_Init(), ""}};
  if (Out[0].Result == 0) {
    for (Value& v : ReadAll()) {
      v.Text = OtherMarks(v.Text);
      Out.push_back(v);
    }
  }
  return Out;
}

void CheckMarks(const std::string& Text) {
  const std::string Plain = Text.compare(0, 3, kMark) == 0 ? Text.substr(3) : Text;
  if (Text.find(kMark) == std::string::npos ||
      Plain.compare(0, 3, kMark) == 0 || Plain.compare(0, 2, "\xFF\xFE") == 0 ||
      Plain.compare(0, 2, "\xFE\xFF") == 0 || Plain.size() + 3 > SETTINGS_MAX_SIZE)
    return;
  const std::vector<Value> Read = LoadAndRead(Plain);
  Check(LoadAndRead(kMark + Plain) == Read, "the text reads otherwise behind a mark");
  if (Plain.find(kMark) != std::string::npos)
    Check(LoadAndRead(OtherMarks(Plain)) == Read,
          "a mark that does not start the file is read otherwise than text");
}

std::vector<std::string> RecentList() {
  std::vector<std::string> List;
  for (int i = 0; i < RECENT_GetCount(0); i++)
    List.push_back(RECENT_GetEntry(0, i));
  return List;
}

// The recent list, from an empty store: each text added, then the list as
// saved reads back.
void CheckRecent(const std::vector<std::string>& aText) {
  unlink(getenv("KELVANE_REG_HKCU"));
  RECENT_Load(0, nullptr, RECENT_MAX);
  Check(RECENT_GetCount(0) == 0, "an empty store holds a recent list");
  for (const std::string& s : aText)
    RECENT_Add(0, s.c_str());
  std::vector<std::string> Saved = RecentList();
  if (RECENT_Save(0) != 0)
    return; // refused and told
  RECENT_Load(0, nullptr, RECENT_MAX);
  Check(RecentList() == Saved, "the recent list reads back otherwise than it was saved");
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
      // Marks: the file's own, a second one, one on a later line before a
      // key and before a header, and inside a value.
      {"mark", Encode(0, "/p/m", kMark + Sections)},
      {"recent", Encode(4 + 1, "/d/recent", Sections)},
      {"recent_same", Encode(4 + 0, "/p/", Sections)},
      {"recent_line_end", Encode(4 + 3, "/e/a\r\n[x]\r\nb=\"c\"", Sections)},
      {"recent_long", Encode(4 + 2, std::string(1023, 'r'), Sections)},
      {"mark_full", Encode(0, "/p/", kMark + FillTo(Sections, Bound - 3))},
      {"two_marks", Encode(1, "/d/", kMark + kMark + Sections)},
      {"mark_before_key", Encode(1, "/d/", "[PATH]\r\nELFFiles=\"/e/\"\r\n" + kMark +
                                               "DataFiles=\"/d/\"\r\n" + kMark + "LogLevel=3\r\n")},
      {"mark_before_header", Encode(2, "/q/", "[X]\r\n" + kMark + "[PATH]\r\nDataFiles=\"/d/\"\r\n" +
                                                  kMark + "[LOG]\r\nLogLevel=5\r\n")},
      {"mark_in_value", Encode(3, "/e/", "[PROJECT]\r\nCurrent=\"/p" + kMark + "/\"\r\n[PATH]\r\nELFFiles=" +
                                            kMark + "\"/e/\"\r\n")},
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
  setenv("KELVANE_REG_HKCU", (Dir + "/registry").c_str(), 1);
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
  CheckMarks(std::string((const char*)pData + 3 + Len, FileSize));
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
  if (pData[0] & 4)
    CheckRecent({NewValue, After[(KeyIndex + 1) % kNumTextKeys].Text});
  return 0;
}
