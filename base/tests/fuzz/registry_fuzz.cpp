// libFuzzer target (CMake target base_registry_fuzzer, binary
// registry_fuzzer): the registry store's file as an editor, a damaged disk
// or another program may leave it, read and changed through SYS_REG_*.
//
// Input: the store file itself. Each run writes it as HKEY_CURRENT_USER's
// store, reads every value a model finds in it, then makes three changes
// (a value set over the first value of the first key, the last value of
// that key deleted, a new key) and reads every value again after each.
//
// The model states the store's form apart from its code: a UTF-8 mark
// first is nothing; lines end in LF or CR LF; blanks (space, tab) around a
// line are nothing; a line is kept when it is empty, the store's header
// "; Kelvane settings store" as the first line, a key "[path]", or, under a
// key, a value "name"=sz:"text" | dword:<1-8 hex digits> | hex:<bytes> |
// hex(<type>):<bytes>, whose quoted texts escape with a backslash (\n, \r,
// any other character as itself) and whose bytes are pairs of hex digits,
// each followed by at most one comma. A NUL or a CR other than a line end's
// makes its line one that is not kept (its other bytes are still read).
// Keys merge by their path without regard to ASCII case ('/' is '\', empty
// parts and the ends' '\' are dropped); a value is found by its name
// without regard to case, the first of that name.
//
// Checked on every input:
// - every value the model reads is read so, through a key opened by its
//   path (a key line with trailing spaces opened no key);
// - a store holding a line the model does not keep takes no change: each is
//   refused with SYS_ERROR_BADDB, whose reason names the store's file and
//   the line's number, and the file stays byte for byte as it was;
// - a store the model keeps whole takes every change, and every value read
//   before it is read the same after it (but the one changed), the UTF-8
//   mark first where there was one.
#include "sys/sys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Value {
  std::string Name;
  U32 Type;
  std::string Data;
};

struct Key {
  std::string Path;
  std::vector<Value> Values;
};

struct Model {
  std::map<std::string, Key> Keys; // by lower-case path, in that order
  std::vector<std::string> Order;  // lower-case paths as first seen
  unsigned BadLine = 0;            // the first line not kept, from 1
  bool Marked = false;
};

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = (char)(c - 'A' + 'a');
    }
  }
  return s;
}

int HexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A quoted text at s[*pi]; false when it is not one.
bool Quoted(const std::string& s, size_t* pi, std::string* pOut) {
  size_t i = *pi;
  if (i >= s.size() || s[i] != '"') {
    return false;
  }
  pOut->clear();
  for (i++; i < s.size() && s[i] != '"'; i++) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      i++;
      *pOut += s[i] == 'n' ? '\n' : s[i] == 'r' ? '\r' : s[i];
    } else {
      *pOut += s[i];
    }
  }
  if (i >= s.size()) {
    return false;
  }
  *pi = i + 1;
  return true;
}

// Bytes as pairs of hex digits, each followed by at most one comma, to the
// end of the line.
bool Bytes(const std::string& s, size_t i, std::string* pOut) {
  while (i < s.size()) {
    if (i + 1 >= s.size() || HexDigit(s[i]) < 0 || HexDigit(s[i + 1]) < 0) {
      return false;
    }
    *pOut += (char)(HexDigit(s[i]) * 16 + HexDigit(s[i + 1]));
    i += 2;
    if (i < s.size() && s[i] == ',') {
      i++;
    }
  }
  return true;
}

bool ParseValue(const std::string& s, Value* pV) {
  size_t i = 0;
  if (!Quoted(s, &i, &pV->Name) || i >= s.size() || s[i++] != '=') {
    return false;
  }
  const std::string Rest = s.substr(i);
  pV->Data.clear();
  if (Rest.rfind("sz:", 0) == 0) {
    size_t j = 3;
    if (!Quoted(Rest, &j, &pV->Data) || j != Rest.size()) {
      return false;
    }
    pV->Type = SYS_REG_SZ;
    pV->Data += '\0';
    return true;
  }
  if (Rest.rfind("dword:", 0) == 0) {
    const std::string Digits = Rest.substr(6);
    if (Digits.empty() || Digits.size() > 8) {
      return false;
    }
    U32 v = 0;
    for (char c : Digits) {
      if (HexDigit(c) < 0) {
        return false;
      }
      v = v * 16 + (U32)HexDigit(c);
    }
    pV->Type = SYS_REG_DWORD;
    pV->Data.assign((const char*)&v, 4);
    return true;
  }
  if (Rest.rfind("hex:", 0) == 0) {
    pV->Type = SYS_REG_BINARY;
    return Bytes(Rest, 4, &pV->Data);
  }
  if (Rest.rfind("hex(", 0) == 0) {
    // The type as C's strtoul reads it in base 16: a "0x" before its
    // digits is allowed, a number past 64 bits is all ones, and what is
    // kept is its low 32 bits.
    size_t j = 4;
    if (j >= Rest.size() || HexDigit(Rest[j]) < 0) {
      return false;
    }
    if (Rest[j] == '0' && j + 2 < Rest.size() && (Rest[j + 1] == 'x' || Rest[j + 1] == 'X') &&
        HexDigit(Rest[j + 2]) >= 0) {
      j += 2;
    }
    unsigned long long t = 0;
    bool Over = false;
    for (; j < Rest.size() && HexDigit(Rest[j]) >= 0; j++) {
      Over |= t >> 60 != 0;
      t = t * 16 + (unsigned long long)HexDigit(Rest[j]);
    }
    pV->Type = Over ? 0xFFFFFFFFu : (U32)t;
    if (Rest.compare(j, 2, "):") != 0) {
      return false;
    }
    return Bytes(Rest, j + 2, &pV->Data);
  }
  return false;
}

std::string NormalPath(const std::string& In) {
  std::string r;
  for (char c : In) {
    c = c == '/' ? '\\' : c;
    if (c == '\\' && (r.empty() || r.back() == '\\')) {
      continue;
    }
    r += c;
  }
  while (!r.empty() && r.back() == '\\') {
    r.pop_back();
  }
  return r;
}

Model Read(const std::string& Text) {
  Model m;
  size_t Pos = 0;
  if (Text.rfind("\xEF\xBB\xBF", 0) == 0) {
    m.Marked = true;
    Pos = 3;
  }
  Key* pKey = nullptr;
  for (unsigned No = 1; Pos < Text.size(); No++) {
    size_t End = Text.find('\n', Pos);
    const size_t Next = End == std::string::npos ? Text.size() : End + 1;
    std::string Raw = Text.substr(Pos, (End == std::string::npos ? Text.size() : End) - Pos);
    if (End != std::string::npos && !Raw.empty() && Raw.back() == '\r') {
      Raw.pop_back();
    }
    bool Kept = true;
    std::string Line;
    for (char c : Raw) {
      if (c == 0 || c == '\r') {
        Kept = false;
      } else {
        Line += c;
      }
    }
    while (!Line.empty() && IsBlank(Line.back())) {
      Line.pop_back();
    }
    size_t First = 0;
    while (First < Line.size() && IsBlank(Line[First])) {
      First++;
    }
    Line.erase(0, First);
    if (Line.size() >= 2 && Line.front() == '[' && Line.back() == ']') {
      const std::string Path = NormalPath(Line.substr(1, Line.size() - 2));
      const std::string Id = Lower(Path);
      if (m.Keys.find(Id) == m.Keys.end()) {
        m.Order.push_back(Id);
      }
      pKey = &m.Keys[Id];
      pKey->Path = Path;
    } else if (pKey && !Line.empty() && Line[0] == '"') {
      Value v;
      if (ParseValue(Line, &v)) {
        pKey->Values.push_back(v);
      } else {
        Kept = false;
      }
    } else if (!Line.empty() && !(No == 1 && Line == "; Kelvane settings store")) {
      Kept = false;
    }
    if (!Kept && m.BadLine == 0) {
      m.BadLine = No;
    }
    Pos = Next;
  }
  return m;
}

std::string g_Store;

std::string ReadFile() {
  std::string s;
  FILE* f = std::fopen(g_Store.c_str(), "rb");
  if (f) {
    char ac[4096];
    size_t n;
    while ((n = std::fread(ac, 1, sizeof(ac), f)) > 0) {
      s.append(ac, n);
    }
    std::fclose(f);
  }
  return s;
}

[[noreturn]] void Fail(const std::string& What) {
  std::fprintf(stderr, "registry store: %s\n", What.c_str());
  std::abort();
}

const Value* Find(const Key& k, const std::string& Name) {
  for (const Value& v : k.Values) {
    if (Lower(v.Name) == Lower(Name)) {
      return &v;
    }
  }
  return nullptr;
}

// Every value of the model as the store reads it.
void CheckReads(const Model& m, const char* sWhen) {
  int NumKeys = 0;
  for (const std::string& Id : m.Order) {
    const Key& k = m.Keys.at(Id);
    if (k.Path.empty() || ++NumKeys > 16) {
      continue; // no key opens by an empty path
    }
    SYS_HKEY h = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, k.Path.c_str());
    if (h == nullptr) {
      Fail(std::string(sWhen) + ": key [" + k.Path + "] does not open");
    }
    for (const Value& v : k.Values) {
      if (Find(k, v.Name) != &v) {
        continue; // a later value of a name is never read
      }
      std::vector<char> Buf(v.Data.size() + 1);
      U32 Type = 0, Size = (U32)Buf.size();
      int r = SYS_REG_QueryValue(h, v.Name.c_str(), &Type, Buf.data(), &Size);
      if (r != 0 || Type != v.Type || std::string(Buf.data(), Size) != v.Data) {
        Fail(std::string(sWhen) + ": value \"" + v.Name + "\" of [" + k.Path + "] reads wrong");
      }
    }
    SYS_REG_CloseKey(h);
  }
}

// A change made (Status) or refused, against the model of the store before
// it; Apply makes the change in the model.
template <typename APPLY>
void CheckChange(const char* sWhat, int Status, Model* pm, const std::string& Before, APPLY Apply) {
  if (pm->BadLine) {
    const std::string After = ReadFile();
    if (Status != SYS_ERROR_BADDB || After != Before) {
      Fail(std::string(sWhat) + ": a store with line " + std::to_string(pm->BadLine) +
           " not kept was written over, or the change was not refused as such");
    }
    const char* sWhy = SYS_REG_GetErrorText(Status);
    const std::string Line = "] line " + std::to_string(pm->BadLine) + " reads [";
    if (sWhy == nullptr || std::strstr(sWhy, g_Store.c_str()) == nullptr ||
        std::strstr(sWhy, Line.c_str()) == nullptr) {
      Fail(std::string(sWhat) +
           ": the refusal does not name the store and its line: " + (sWhy ? sWhy : "(none)"));
    }
    return;
  }
  if (Status != 0) {
    Fail(std::string(sWhat) + ": a store read whole refused a change: " + std::to_string(Status));
  }
  Apply(pm);
  const std::string After = ReadFile();
  if (pm->Marked != (After.rfind("\xEF\xBB\xBF", 0) == 0)) {
    Fail(std::string(sWhat) + ": the mark was not kept first");
  }
  CheckReads(*pm, sWhat);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  if (g_Store.empty()) {
    const char* sTmp = std::getenv("TMPDIR");
    const std::string Dir =
        std::string(sTmp ? sTmp : "/tmp") + "/registry_fuzz." + std::to_string(getpid());
    mkdir(Dir.c_str(), 0700);
    g_Store = Dir + "/HKCU.reg";
    SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, g_Store.c_str());
  }
  const std::string Text((const char*)pData, Size);
  FILE* f = std::fopen(g_Store.c_str(), "wb");
  if (f == nullptr || std::fwrite(Text.data(), 1, Text.size(), f) != Text.size()) {
    Fail("cannot write the store");
  }
  std::fclose(f);
  Model m = Read(Text);
  CheckReads(m, "as read");

  // The first key with a path, or one made for the changes.
  std::string Id;
  for (const std::string& i : m.Order) {
    if (!m.Keys.at(i).Path.empty()) {
      Id = i;
      break;
    }
  }
  if (Id.empty()) {
    Id = "software\\fuzz";
    SYS_HKEY h = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Fuzz");
    CheckChange("a first key", h ? 0 : (int)SYS_GetLastError(), &m, Text, [](Model* pm) {
      pm->Order.push_back("software");
      pm->Keys["software"].Path = "Software";
      pm->Order.push_back("software\\fuzz");
      pm->Keys["software\\fuzz"].Path = "Software\\Fuzz";
    });
    SYS_REG_CloseKey(h);
    if (h == nullptr) {
      return 0;
    }
  }
  SYS_HKEY h = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, m.Keys.at(Id).Path.c_str());
  if (h == nullptr) {
    Fail("the key to change does not open");
  }
  const Key& k = m.Keys.at(Id);
  const std::string SetName = k.Values.empty() ? "New" : k.Values.front().Name;
  const U32 Dword = 0x2a;
  std::string Before = ReadFile();
  CheckChange("set a value", SYS_REG_SetValue(h, SetName.c_str(), SYS_REG_DWORD, &Dword, 4), &m,
              Before, [&](Model* pm) {
                Key& kk = pm->Keys.at(Id);
                Value New = {SetName, SYS_REG_DWORD, std::string((const char*)&Dword, 4)};
                for (Value& v : kk.Values) {
                  if (Lower(v.Name) == Lower(SetName)) {
                    v = New;
                    return;
                  }
                }
                kk.Values.push_back(New);
              });
  const Key& k2 = m.Keys.at(Id);
  if (!k2.Values.empty()) {
    const std::string Name = k2.Values.back().Name;
    Before = ReadFile();
    CheckChange("delete a value", SYS_REG_DeleteValue(h, Name.c_str()), &m, Before, [&](Model* pm) {
      Key& kk = pm->Keys.at(Id);
      for (size_t i = 0; i < kk.Values.size(); i++) {
        if (Lower(kk.Values[i].Name) == Lower(Name)) {
          kk.Values.erase(kk.Values.begin() + (long)i);
          return;
        }
      }
    });
  }
  SYS_REG_CloseKey(h);
  Before = ReadFile();
  const bool Existed = m.Keys.count("software\\fuzz new") != 0;
  SYS_HKEY n = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Fuzz New");
  if (!Existed) {
    CheckChange("a new key", n ? 0 : (int)SYS_GetLastError(), &m, Before, [](Model* pm) {
      for (const char* s : {"Software", "Software\\Fuzz New"}) {
        if (pm->Keys.count(Lower(s)) == 0) {
          pm->Order.push_back(Lower(s));
          pm->Keys[Lower(s)].Path = s;
        }
      }
    });
  }
  SYS_REG_CloseKey(n);
  return 0;
}
