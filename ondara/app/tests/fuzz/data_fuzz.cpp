// libFuzzer target (CMake target ondara_data_fuzzer, binary data_fuzzer): an
// ORAW file imported for a selection of variables, then exported as ORAW
// and CSV. Checked against a model of the files: the ORAW file comes back
// as it went in (a value wider than a slot keeps its first 8 bytes, zeros
// after them); the CSV, read as RFC 4180 with ';', has a field under every
// header on every line, the header names the variables, and each field is
// the record's value in its type's text.
//
// Input: a count byte (0..4 variables), then per variable
//   [type selector] [size - 1] [bit offset] [bit size] [name length] name
// then the ORAW file. With ONDARA_FUZZ_WRITE_SEEDS=<folder> the binary
// writes its seeds there and ends.
#include "app.h"
#include "gui_headless.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

void Check(bool Ok, const char* sWhat) {
  if (!Ok) {
    fprintf(stderr, "data_fuzzer: %s\n", sWhat);
    std::abort();
  }
}

const U8 kTypes[] = {APP_TYPE_UNSUPPORTED, APP_TYPE_FLOAT, APP_TYPE_DOUBLE, APP_TYPE_BOOL,
                     APP_TYPE_U8,          APP_TYPE_U16,   APP_TYPE_U32,    APP_TYPE_U64,
                     APP_TYPE_I8,          APP_TYPE_I16,   APP_TYPE_I32,    APP_TYPE_I64,
                     APP_TYPE_BITFIELD};

struct Var {
  U8 Type;
  U32 Size;
  U32 BitOffset, BitSize;
  std::string Name;
};

int Answer(void*, const char*, const char*, U32 Style) {
  return SYS_MessageBoxGetDefaultAnswer(Style);
}

std::string Dir() {
  const char* s = getenv("TMPDIR");
  return std::string(s && s[0] ? s : "/tmp") + "/ondara_data_fuzz_" + std::to_string(getpid());
}

std::string ReadFile(const std::string& sPath) {
  std::string Out;
  FILE* f = fopen(sPath.c_str(), "rb");
  if (f == nullptr)
    return Out;
  char ac[65536];
  size_t n;
  while ((n = fread(ac, 1, sizeof(ac), f)) > 0)
    Out.append(ac, n);
  fclose(f);
  return Out;
}

void WriteFile(const std::string& sPath, const void* p, size_t n) {
  FILE* f = fopen(sPath.c_str(), "wb");
  Check(f != nullptr, "cannot write the input file");
  Check(fwrite(p, 1, n, f) == n, "short write of the input file");
  fclose(f);
}

// RFC 4180 with ';': records end at CR LF outside quotes.
std::vector<std::vector<std::string>> ParseCSV(const std::string& s) {
  std::vector<std::vector<std::string>> Rows;
  std::vector<std::string> Row;
  std::string Field;
  bool Quoted = false, InQuotes = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (InQuotes) {
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
        Field += '"';
        i++;
      } else if (c == '"') {
        InQuotes = false;
      } else {
        Field += c;
      }
    } else if (c == '"' && Field.empty() && !Quoted) {
      InQuotes = Quoted = true;
    } else if (c == ';') {
      Row.push_back(Field);
      Field.clear();
      Quoted = false;
    } else if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      Row.push_back(Field);
      Rows.push_back(Row);
      Row.clear();
      Field.clear();
      Quoted = false;
      i++;
    } else {
      Check(!Quoted, "text behind a closing quote");
      Field += c;
    }
  }
  Check(!InQuotes && Row.empty() && Field.empty(), "CSV does not end with a whole line");
  return Rows;
}

U64 Slot(const Var& v, const U8* pRecord) {
  U64 w = 0;
  memcpy(&w, pRecord, v.Size < 8 ? v.Size : 8);
  return w;
}

void CheckUnsigned(const std::string& f, U64 Expect) {
  Check(!f.empty() && f.find_first_not_of("0123456789") == std::string::npos, "not a number");
  Check(strtoull(f.c_str(), nullptr, 10) == Expect, "unsigned value differs");
}

void CheckSigned(const std::string& f, I64 Expect) {
  Check(!f.empty() && f.find_first_not_of("-0123456789") == std::string::npos, "not a number");
  Check(strtoll(f.c_str(), nullptr, 10) == Expect, "signed value differs");
}

void CheckReal(const std::string& f, double Expect) {
  Check(f.find(',') == std::string::npos, "decimal comma");
  char* pEnd = nullptr;
  double v = strtod(f.c_str(), &pEnd);
  Check(!f.empty() && *pEnd == 0, "not a number");
  if (std::isnan(Expect)) {
    Check(std::isnan(v), "NaN differs");
  } else if (std::isinf(Expect)) {
    Check(v == Expect, "infinity differs");
  } else {
    if (!(std::fabs(v - Expect) <= 5.0000001e-7 + std::fabs(Expect) * 1e-15)) {
      fprintf(stderr, "data_fuzzer: field \"%s\" for %.17g\n", f.c_str(), Expect);
      Check(false, "real value differs");
    }
  }
}

void CheckField(const Var& v, const std::string& f, U64 w) {
  switch (v.Type) {
  case APP_TYPE_FLOAT: {
    float x;
    U32 u = (U32)w;
    memcpy(&x, &u, 4);
    CheckReal(f, x);
    break;
  }
  case APP_TYPE_DOUBLE: {
    double x;
    memcpy(&x, &w, 8);
    CheckReal(f, x);
    break;
  }
  case APP_TYPE_BOOL:
  case APP_TYPE_U8:
    CheckUnsigned(f, (U8)w);
    break;
  case APP_TYPE_U16:
    CheckUnsigned(f, (U16)w);
    break;
  case APP_TYPE_U32:
    CheckUnsigned(f, (U32)w);
    break;
  case APP_TYPE_U64:
    CheckUnsigned(f, w);
    break;
  case APP_TYPE_I8:
    CheckSigned(f, (I8)w);
    break;
  case APP_TYPE_I16:
    CheckSigned(f, (I16)w);
    break;
  case APP_TYPE_I32:
    CheckSigned(f, (I32)w);
    break;
  case APP_TYPE_I64:
    CheckSigned(f, (I64)w);
    break;
  case APP_TYPE_BITFIELD: {
    U64 x = v.BitOffset < 64 ? w >> v.BitOffset : 0;
    if (v.BitSize < 64)
      x &= (1ull << v.BitSize) - 1;
    CheckUnsigned(f, x);
    break;
  }
  default:
    Check(f.empty(), "a value for a type without one");
    break;
  }
}

// Encodes an input; the seeds are written with it.
std::string Encode(const std::vector<Var>& Vars, const std::string& Raw) {
  std::string s(1, (char)Vars.size());
  for (const Var& v : Vars) {
    U8 Sel = 0;
    while (kTypes[Sel] != v.Type)
      Sel++;
    s += (char)Sel;
    s += (char)(v.Size - 1);
    s += (char)v.BitOffset;
    s += (char)v.BitSize;
    s += (char)v.Name.size();
    s += v.Name;
  }
  return s + Raw;
}

std::string Rec(U32 Ts, const std::vector<std::pair<U64, U32>>& Values) {
  std::string s((const char*)&Ts, 4);
  for (auto& [Value, Size] : Values) {
    for (U32 k = 0; k < Size; k++)
      s += (char)(k < 8 ? Value >> (8 * k) : 0);
  }
  return s;
}

void WriteSeeds(const char* sDir) {
  U32 OneFive, One, Two, Three;
  float a = 1.5f, b = 1.0f, c = 2.0f, d = 3.0f;
  memcpy(&OneFive, &a, 4);
  memcpy(&One, &b, 4);
  memcpy(&Two, &c, 4);
  memcpy(&Three, &d, 4);
  std::vector<std::pair<std::string, std::string>> Seeds = {
      // Two variables (u16, float) and three records.
      {"u16_float", Encode({{APP_TYPE_U16, 2, 0, 0, "u"}, {APP_TYPE_FLOAT, 4, 0, 0, "f"}},
                           Rec(10, {{1, 2}, {One, 4}}) + Rec(20, {{2, 2}, {Two, 4}}) +
                               Rec(30, {{3, 2}, {Three, 4}}))},
      // A float 1.5 and a signed 8-bit -3 at 123.
      {"float_s8", Encode({{APP_TYPE_FLOAT, 4, 0, 0, "sample.scale"}, {APP_TYPE_I8, 1, 0, 0, "s8"}},
                          Rec(123, {{OneFive, 4}, {(U8)-3, 1}}))},
      // 11 bytes for records of 10: one record and a rest.
      {"rest", Encode({{APP_TYPE_U16, 2, 0, 0, "u"}, {APP_TYPE_U32, 4, 0, 0, "w"}},
                      Rec(5, {{7, 2}, {0xFFFFFFF0u, 4}}) + "x")},
      // No variable: records of a timestamp alone.
      {"none", Encode({}, Rec(1, {}) + Rec(2, {}))},
      // 64-bit values, a bit field of its word, a value wider than a slot.
      {"wide", Encode({{APP_TYPE_U64, 8, 0, 0, "u64"},
                       {APP_TYPE_I64, 8, 0, 0, "i64"},
                       {APP_TYPE_BITFIELD, 4, 3, 5, "s.g"},
                       {APP_TYPE_UNSUPPORTED, 12, 0, 0, "s"}},
                      Rec(9, {{~0ull, 8}, {(U64)-5, 8}, {0xF8, 4}, {0x1122334455667788ull, 12}}))},
      // Found here before: a double of 268 digits, a name holding ';'.
      {"big_double",
       Encode({{APP_TYPE_DOUBLE, 8, 0, 0, "d"}}, Rec(1, {{0x7778896655443322ull, 8}}))},
      {"name_with_separator",
       Encode({{APP_TYPE_U8, 1, 0, 0, "s.;g"}, {APP_TYPE_I16, 2, 0, 0, "q\"x"}},
              Rec(2, {{5, 1}, {(U16)-7, 2}}))},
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
  SYS_MessageBoxSetHook(Answer, nullptr);
  GUI_HEADLESS_Install();
  std::string d = Dir();
  Check(system(("mkdir -p '" + d + "'").c_str()) == 0, "cannot make the scratch folder");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  size_t i = 0;
  if (Size < 1)
    return 0;
  U32 NumVars = pData[i++] % 5;
  std::vector<Var> Vars;
  for (U32 k = 0; k < NumVars; k++) {
    if (i + 5 > Size)
      return 0;
    Var v;
    v.Type = kTypes[pData[i] % sizeof(kTypes)];
    v.Size = pData[i + 1] % 12 + 1;
    v.BitOffset = pData[i + 2] % 72;
    v.BitSize = pData[i + 3] % 65;
    size_t NameLen = pData[i + 4] % 16;
    i += 5;
    if (i + NameLen > Size)
      return 0;
    v.Name.assign((const char*)pData + i, NameLen);
    i += NameLen;
    if (v.Name.find('\0') != std::string::npos)
      return 0; // names are C texts
    Vars.push_back(v);
  }
  const U8* pRaw = pData + i;
  size_t RawSize = Size - i;

  // The nodes, and with them their rings of 8 MiB, are kept from run to
  // run: making the rings anew each time would take most of a run.
  static SYMBOL_NODE* s_apNode[4];
  APP_ClearSelection();
  for (size_t k = 0; k < Vars.size(); k++) {
    const Var& v = Vars[k];
    if (s_apNode[k] == nullptr) {
      s_apNode[k] = APP_NewNode();
      Check(s_apNode[k] != nullptr, "out of memory");
    }
    SYMBOL_NODE* n = s_apNode[k];
    APP_SetNodeName(n, v.Name.c_str());
    APP_SetFullName(n, v.Name.c_str());
    n->Size = v.Size;
    n->TypeId = v.Type;
    n->BitOffset = v.BitOffset;
    n->BitSize = (U8)v.BitSize;
    APP_SelectSymbol(n);
  }
  std::string d = Dir();
  WriteFile(d + "/in.oraw", pRaw, RawSize);
  Check(DATA_ImportRaw((d + "/in.oraw").c_str()) == 0, "import failed");
  size_t RecordSize = 4;
  for (const Var& v : Vars)
    RecordSize += v.Size;
  size_t NumRecords = RawSize / RecordSize;
  Check(APP_GetNumSamples() == NumRecords, "sample count differs from the file's records");

  // ORAW: the records as they went in, a value's bytes past the slot as zeros.
  Check(DATA_WriteRaw((d + "/out.oraw").c_str()) == 0, "ORAW export failed");
  std::string Expect;
  for (size_t r = 0; r < NumRecords; r++) {
    const U8* p = pRaw + r * RecordSize;
    Expect.append((const char*)p, 4);
    size_t Off = 4;
    for (const Var& v : Vars) {
      for (U32 k = 0; k < v.Size; k++)
        Expect += k < 8 ? (char)p[Off + k] : '\0';
      Off += v.Size;
    }
  }
  Check(ReadFile(d + "/out.oraw") == Expect, "ORAW round trip differs");

  // CSV: a field under every header, the names, the values.
  Check(DATA_WriteCSV((d + "/out.csv").c_str()) == 0, "CSV export failed");
  auto Rows = ParseCSV(ReadFile(d + "/out.csv"));
  Check(Rows.size() == NumRecords + 1, "CSV line count");
  Check(Rows[0].size() == Vars.size() + 1 && Rows[0][0] == "Timestamp", "CSV header fields");
  for (size_t k = 0; k < Vars.size(); k++)
    Check(Rows[0][k + 1] == Vars[k].Name, "CSV header name");
  for (size_t r = 0; r < NumRecords; r++) {
    const auto& Row = Rows[r + 1];
    Check(Row.size() == Vars.size() + 1, "CSV field count");
    const U8* p = pRaw + r * RecordSize;
    U32 Ts;
    memcpy(&Ts, p, 4);
    CheckUnsigned(Row[0], Ts);
    size_t Off = 4;
    for (size_t k = 0; k < Vars.size(); k++) {
      CheckField(Vars[k], Row[k + 1], Slot(Vars[k], p + Off));
      Off += Vars[k].Size;
    }
  }
  return 0;
}
