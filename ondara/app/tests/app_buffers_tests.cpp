// Sample rings, trigger, statistics, and the ORAW and CSV files written from
// them (read back by Python's csv and struct modules).
#include "app_test_support.h"

#include <float.h>
#include <locale.h>
#include <math.h>
#include <sstream>
#include <string.h>

namespace {

SYMBOL_NODE* Var(const char* name, U32 size, U32 type) {
  SYMBOL_NODE* n = APP_NewNode();
  APP_SetNodeName(n, name);
  APP_SetFullName(n, name);
  n->Size = size;
  n->TypeId = type;
  n->IsOwnedBySelection = 1;
  APP_SelectSymbol(n);
  return n;
}

// Records of {timestamp, values...} for the current layout.
std::vector<U8> Records(const std::vector<std::vector<U64>>& rows) {
  std::vector<U8> out;
  for (const auto& row : rows) {
    U32 ts = (U32)row[0];
    out.insert(out.end(), (U8*)&ts, (U8*)&ts + 4);
    size_t i = 1;
    for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext, i++) {
      U64 v = row[i];
      for (U32 k = 0; k < c->pNode->Size; k++) out.push_back(k < 8 ? (U8)(v >> (8 * k)) : 0);
    }
  }
  return out;
}

class OndaraBuffers : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    PRJ_TRIGGER off = {};
    _APP_SetRunTrigger(&off);
  }
  void Start() {
    _APP_CalcRecordLayout();
    _APP_AllocSampleBuffers();
    _APP_ClearSampleBuffers();
    _APP_SetFrozen(0);
  }
  void Store(const std::vector<std::vector<U64>>& rows) {
    std::vector<U8> r = Records(rows);
    _APP_StoreRecords((U32)r.size(), r.data());
  }
  // An ORAW file of five records {timestamp 100 + i, U16 7 * i}.
  std::string FiveU16Records(const char* name) {
    std::string raw = dir / name;
    std::ofstream out(raw, std::ios::binary);
    for (U32 i = 0; i < 5; i++) {
      U32 ts = 100 + i;
      U16 v = (U16)(7 * i);
      out.write((const char*)&ts, 4);
      out.write((const char*)&v, 2);
    }
    return raw;
  }
  // The run's trigger, rising through the level.
  static void ArmRising(SYMBOL_NODE* t, double level) {
    PRJ_TRIGGER trig = {};
    PRJ_SetTriggerSymbol(&trig, t); trig.Level = level; trig.On = 1; trig.Rise = 1;
    _APP_SetRunTrigger(&trig);
  }
  void StoreSequence(U32 first, U32 count) {
    std::vector<std::vector<U64>> rows;
    for (U32 i = 0; i < count; i++) rows.push_back({first + i, first + i});
    Store(rows);
  }
};

TEST_F(OndaraBuffers, ring_offers_stored_samples_oldest_to_newest_before_and_after_wrap) {
  SYMBOL_NODE* v = Var("v", 4, APP_TYPE_U32);
  Start();
  struct Case { U32 total; U32 count; U32 oldest; } cases[] = {
      {10, 10, 0}, {APP_RING_LEN, APP_RING_LEN, 0}, {APP_RING_LEN + 1, APP_RING_LEN, 1},
      {APP_RING_LEN + 5, APP_RING_LEN, 5}};
  U32 stored = 0;
  for (const Case& c : cases) {
    // Each case continues the stream of the one before.
    while (stored < c.total) {
      U32 n = std::min<U32>(c.total - stored, 65536);
      StoreSequence(stored, n);
      stored += n;
    }
    SCOPED_TRACE(c.total);
    ASSERT_EQ(APP_GetNumSamples(), c.count);
    EXPECT_EQ(*APP_GetSample(v, 0), c.oldest);
    EXPECT_EQ(APP_GetTimestamp(0), c.oldest);
    EXPECT_EQ(*APP_GetSample(v, c.count - 1), c.total - 1) << "newest sample included";
    EXPECT_EQ(APP_GetTimestamp(c.count - 1), c.total - 1);
    EXPECT_EQ(APP_GetSample(v, c.count), nullptr);
  }
  EXPECT_EQ(APP_GetFillPercent(), 100.0);
}

TEST_F(OndaraBuffers, accessors_refuse_indexes_at_or_beyond_the_ring) {
  SYMBOL_NODE* v = Var("v", 4, APP_TYPE_U32);
  Start();
  StoreSequence(1, 3);
  EXPECT_EQ(APP_GetSample(v, APP_RING_LEN), nullptr);
  EXPECT_EQ(APP_GetSample(v, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(APP_GetTimestamp(APP_RING_LEN), 0u);
  EXPECT_EQ(APP_GetTimestamp(APP_RING_LEN + 7), 0u);
}

TEST_F(OndaraBuffers, trigger_is_decided_per_record_before_any_variable_is_stored) {
  // a is listed before the trigger variable t; both keep their pre-trigger value.
  SYMBOL_NODE* a = Var("a", 4, APP_TYPE_I32);
  SYMBOL_NODE* t = Var("t", 4, APP_TYPE_I32);
  ArmRising(t, 10);
  Start();
  Store({{100, 105, 5}, {200, 108, 8}, {300, 112, 12}, {400, 115, 15}});
  ASSERT_EQ(APP_GetNumSamples(), 3u);
  EXPECT_EQ(*APP_GetSample(t, 0), 8u);
  EXPECT_EQ(*APP_GetSample(t, 1), 12u);
  EXPECT_EQ(*APP_GetSample(a, 0), 108u) << "a's sample 0 from the same record as t's";
  EXPECT_EQ(*APP_GetSample(a, 1), 112u);
  EXPECT_EQ(APP_GetTimestamp(0), 200u);
  EXPECT_EQ(APP_GetTimestamp(1), 300u);
  EXPECT_EQ(APP_GetTimestamp(2), 400u);
}

TEST_F(OndaraBuffers, trigger_cases) {
  struct Case { const char* name; U32 type; U8 rise, fall; double level;
                std::vector<U64> values; U32 expectCount; };
  Case cases[] = {
      {"rising", APP_TYPE_I32, 1, 0, 10, {5, 8, 12, 13}, 3},
      {"rising at the level", APP_TYPE_I32, 1, 0, 10, {9, 10, 11}, 3},
      {"falling", APP_TYPE_I32, 0, 1, 10, {12, 11, 10, 9}, 3},
      {"bool never fires", APP_TYPE_BOOL, 1, 1, 0.5, {0, 1, 0, 1}, 1},
      {"u64 never fires", APP_TYPE_U64, 1, 1, 10, {5, 20, 5}, 1},
      {"level 0.5 between steps", APP_TYPE_FLOAT, 1, 0, 0.5, {0, 0x3F800000u /*1.0f*/}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    APP_ClearVariables();
    SYMBOL_NODE* t = Var("t", c.type == APP_TYPE_BOOL ? 1 : c.type == APP_TYPE_U64 ? 8 : 4, c.type);
    PRJ_TRIGGER trig = {};
    PRJ_SetTriggerSymbol(&trig, t); trig.Level = c.level; trig.On = 1; trig.Rise = c.rise; trig.Fall = c.fall;
    _APP_SetRunTrigger(&trig);
    Start();
    std::vector<std::vector<U64>> rows;
    U64 ts = 0;
    for (U64 v : c.values) rows.push_back({ts += 10, v});
    Store(rows);
    EXPECT_EQ(APP_GetNumSamples(), c.expectCount);
  }
}

// Unselecting the trigger variable drops the trigger's variable; freeing the
// variables (a session reset, a parse) keeps it by name for the variable of
// that name selected later.
TEST_F(OndaraBuffers, trigger_variable_is_cleared_when_unselected_and_kept_by_name_over_a_reset) {
  PRJ_Create(nullptr);
  SYMBOL_NODE* t = Var("t", 4, APP_TYPE_I32);
  PRJ_TRIGGER trig = {};
  PRJ_SetTriggerSymbol(&trig, t); trig.On = 1;
  PRJ_SetTrigger(&trig);
  _APP_SetRunTrigger(&trig);
  APP_UnselectSymbol(t);
  PRJ_GetTrigger(&trig);
  EXPECT_STREQ(trig.acSymbol, "");
  _APP_GetRunTrigger(&trig);
  EXPECT_STREQ(trig.acSymbol, "");
  SYMBOL_NODE* u = Var("u", 4, APP_TYPE_I32);
  PRJ_SetTriggerSymbol(&trig, u);
  PRJ_SetTrigger(&trig);
  APP_ClearVariables();
  PRJ_GetTrigger(&trig);
  EXPECT_STREQ(trig.acSymbol, "u");
  SYMBOL_NODE* again = Var("u", 4, APP_TYPE_I32);
  EXPECT_EQ(APP_FindSelected(trig.acSymbol), again);
}

TEST_F(OndaraBuffers, statistics_count_the_values_taken_and_leave_out_non_finite_floats) {
  SYMBOL_NODE* t = Var("t", 4, APP_TYPE_I32);
  SYMBOL_NODE* f = Var("f", 4, APP_TYPE_FLOAT);
  ArmRising(t, 10);
  Start();
  float nan = NAN, two = 2.0f, four = 4.0f;
  U32 bnan, btwo, bfour;
  memcpy(&bnan, &nan, 4); memcpy(&btwo, &two, 4); memcpy(&bfour, &four, 4);
  // Many waiting records, then the trigger, then values 20 and 30.
  std::vector<std::vector<U64>> rows;
  for (int i = 0; i < 50; i++) rows.push_back({(U64)i, 1, bnan});
  rows.push_back({50, 12, btwo});
  rows.push_back({51, 20, bnan});
  rows.push_back({52, 30, bfour});
  Store(rows);
  EXPECT_DOUBLE_EQ(t->pVar->Avg, (12 + 20 + 30) / 3.0);
  EXPECT_EQ(t->pVar->NumStat, 3u);
  EXPECT_DOUBLE_EQ(f->pVar->Avg, 3.0);
  EXPECT_EQ(f->pVar->Max, 4.0);
  EXPECT_EQ(f->pVar->Min, 2.0);
  // Paused records add no values.
  _APP_SetFrozen(1);
  Store({{60, 1000, btwo}});
  EXPECT_EQ(t->pVar->NumStat, 3u);
  EXPECT_EQ(APP_GetNumSamples(), 5u) << "time advances while paused";
  EXPECT_EQ(APP_GetTimestamp(4), 60u);
  EXPECT_EQ(*APP_GetSample(t, 4), 30u) << "the paused slot repeats the last value";
}

// While paused, time goes on and every variable stands at its last value:
// the slots written then never show what they held before (zeros of a new
// ring, samples of a ring ago).
TEST_F(OndaraBuffers, paused_records_repeat_each_variables_last_value) {
  struct Case { const char* name; U32 before; U32 paused; } cases[] = {
      {"fresh ring", 3, 4},
      {"after a wrap", APP_RING_LEN + 2, 5},
      {"paused before the first record", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    APP_ClearVariables();
    SYMBOL_NODE* a = Var("a", 4, APP_TYPE_U32);
    SYMBOL_NODE* b = Var("b", 2, APP_TYPE_I16);
    Start();
    // a counts from 1000, b from -1 down; the timestamp is the record number.
    auto rows = [](U32 first, U32 n) {
      std::vector<std::vector<U64>> r;
      for (U32 i = first; i < first + n; i++) r.push_back({i, 1000 + i, (U64)(U16)(-1 - (int)i)});
      return r;
    };
    for (U32 done = 0; done < c.before;) {
      U32 n = std::min<U32>(c.before - done, 65536);
      Store(rows(done, n));
      done += n;
    }
    double maxBefore = a->pVar->Max;
    _APP_SetFrozen(1);
    Store(rows(c.before, c.paused));
    _APP_SetFrozen(0);
    if (c.before == 0) {
      EXPECT_EQ(APP_GetNumSamples(), 0u) << "no value to repeat, so no sample";
      continue;
    }
    U32 n = APP_GetNumSamples();
    ASSERT_EQ(n, std::min<U32>(c.before + c.paused, APP_RING_LEN));
    for (U32 k = n - c.paused; k < n; k++) {
      EXPECT_EQ(*APP_GetSample(a, k), 1000 + c.before - 1) << k;
      EXPECT_EQ((I16)*APP_GetSample(b, k), (I16)(-(int)c.before)) << k;
      EXPECT_EQ(APP_GetTimestamp(k), c.before + k - (n - c.paused)) << "time goes on";
    }
    EXPECT_EQ(*a->pVar->pCurSample, 1000 + c.before - 1);
    EXPECT_EQ(a->pVar->Max, maxBefore) << "paused records add no statistics";
    // Resumed: values again.
    Store(rows(c.before + c.paused, 1));
    EXPECT_EQ(*APP_GetSample(a, APP_GetNumSamples() - 1), 1000 + c.before + c.paused);
  }
}

TEST_F(OndaraBuffers, bit_fields_use_64_bit_arithmetic) {
  SYMBOL_NODE n = {};
  n.BitSize = 32; n.BitOffset = 0;
  EXPECT_EQ(APP_GetBitFieldValue(0xFFFFFFFFu, &n), 0xFFFFFFFFu);
  n.BitSize = 3; n.BitOffset = 5;
  EXPECT_EQ(APP_GetBitFieldValue(0xE0u, &n), 7u);
  n.BitSize = 32; n.BitOffset = 32;
  EXPECT_EQ(APP_GetBitFieldValue(0x1234567800000000ull, &n), 0x12345678u);
  EXPECT_EQ(APP_GetBitFieldValue(5, nullptr), 0u);
}

// A bit field of a signed type holds a signed number of its width; every
// reader takes it so: the value, the statistics, the CSV and the type's
// largest value. A field of an unsigned type keeps the bits it holds. The
// words around each field are all ones, so no bit of them leaks in.
TEST_F(OndaraBuffers, bit_fields_of_signed_types_read_as_signed_numbers) {
  struct Case {
    const char* name;
    U8 isSigned, bitSize;
    U32 bitOffset;
    U64 fields[2]; // the field's bits in the two records
    I64 values[2];
    double maxValue;
  } cases[] = {
      {"s1", 1, 1, 0, {1, 0}, {-1, 0}, 0.0},
      {"s6_at_16", 1, 6, 16, {59, 31}, {-5, 31}, 31.0},
      {"s6_min", 1, 6, 16, {32, 1}, {-32, 1}, 31.0},
      {"s31_at_1", 1, 31, 1, {0x40000000, 0x3FFFFFFF}, {-1073741824, 1073741823}, 1073741823.0},
      {"s32", 1, 32, 0, {0xFFFFFFFB, 0x7FFFFFFF}, {-5, 2147483647}, 2147483647.0},
      {"u6_at_16", 0, 6, 16, {59, 31}, {59, 31}, 63.0},
      {"u32", 0, 32, 0, {0xFFFFFFFB, 7}, {4294967291, 7}, 4294967295.0},
  };
  auto Word = [](const Case& c, int k) {
    U64 mask = ((1ull << c.bitSize) - 1) << c.bitOffset;
    return (0xFFFFFFFFull & ~mask) | (c.fields[k] << c.bitOffset);
  };
  std::vector<SYMBOL_NODE*> vars;
  for (const Case& c : cases) {
    SYMBOL_NODE* n = Var(c.name, 4, APP_TYPE_BITFIELD);
    n->IsSigned = c.isSigned;
    n->BitSize = c.bitSize;
    n->BitOffset = c.bitOffset;
    _APP_SetTypeID(n);
    vars.push_back(n);
  }
  std::vector<std::vector<U64>> rows = {{10}, {20}};
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vars[i]->pVar->MaxValue, c.maxValue);
    for (int k = 0; k < 2; k++) {
      U64 w = Word(c, k);
      EXPECT_EQ(APP_GetBitFieldValue(w, vars[i]), (U64)c.values[k]) << k;
      EXPECT_EQ(APP_GetBitFieldNumber(w, vars[i]), (double)c.values[k]) << k;
      EXPECT_EQ(APP_GetSlotValue(vars[i], &w, nullptr), (double)c.values[k]) << k;
      rows[k].push_back(w);
    }
  }
  Start();
  Store(rows);
  std::string csv = dir / "bits.csv";
  ASSERT_EQ(DATA_WriteCSV(csv.c_str()), 0);
  std::string want = "Timestamp";
  for (const Case& c : cases) want += std::string(";") + c.name;
  for (int k = 0; k < 2; k++) {
    want += "\r\n" + std::to_string(rows[k][0]);
    for (const Case& c : cases) want += ";" + std::to_string(c.values[k]);
  }
  EXPECT_EQ(TempDir::Read(csv), want + "\r\n");
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The run's first sample is in no statistics.
    EXPECT_EQ(vars[i]->pVar->Min, (double)c.values[1]);
    EXPECT_EQ(vars[i]->pVar->Max, (double)c.values[1]);
    EXPECT_EQ(vars[i]->pVar->Avg, (double)c.values[1]);
  }
  APP_ClearVariables();
}

std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

TEST_F(OndaraBuffers, csv_and_oraw_hold_every_stored_sample_with_a_field_under_every_header) {
  // German number forms must not reach the files: a German locale of our
  // own, built from the system's locale sources.
  std::string loc = dir / "locale";
  std::filesystem::create_directories(loc);
  ASSERT_EQ(system(("localedef -i de_DE -f UTF-8 " + loc + "/de_DE.UTF-8 2>/dev/null").c_str()), 0);
  setenv("LOCPATH", loc.c_str(), 1);
  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char probe[16];
  snprintf(probe, sizeof(probe), "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5") << "the locale writes decimal commas";
  Var("f", 4, APP_TYPE_FLOAT);
  Var("s8", 1, APP_TYPE_I8);
  Var("u32", 4, APP_TYPE_U32);
  Var("u64", 8, APP_TYPE_U64);
  Var("i64", 8, APP_TYPE_I64);
  SYMBOL_NODE* bf = Var("bf", 4, APP_TYPE_BITFIELD);
  bf->BitSize = 32;
  Var("x", 3, APP_TYPE_UNSUPPORTED);
  Start();
  float onefive = 1.5f;
  U32 b;
  memcpy(&b, &onefive, 4);
  // Past a wrap, so the oldest sample is not in slot 0.
  std::vector<std::vector<U64>> rows;
  const U32 total = APP_RING_LEN + 3;
  for (U32 i = 0; i < total; i++) {
    rows.push_back({i, b, (U64)(U8)-3, 0xFFFFFFF0u, 0xFFFFFFFFFFFFFFFFull,
                    (U64)-5, 0xFFFFFFFFu, 7});
    if (rows.size() == 65536 || i == total - 1) { Store(rows); rows.clear(); }
  }
  std::string csv = dir / "d.csv", raw = dir / "d.oraw";
  ASSERT_EQ(DATA_WriteCSV(csv.c_str()), 0);
  ASSERT_EQ(DATA_WriteRaw(raw.c_str()), 0);
  setlocale(LC_ALL, "C");
  std::string py =
      "import csv,struct,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],newline=''),delimiter=';'))\n"
      "h=rows[0]; body=rows[1:]\n"
      "assert all(len(r)==len(h) for r in body), 'field count'\n"
      "print(len(h), len(body), body[0][0], body[-1][0], ';'.join(body[-1][1:]))\n"
      "d=open(sys.argv[2],'rb').read(); rs=4+4+1+4+8+8+4+3\n"
      "assert len(d)%rs==0\n"
      "ts=[struct.unpack_from('<I',d,i)[0] for i in range(0,len(d),rs)]\n"
      "assert ts==[int(r[0]) for r in body], 'oraw timestamps equal csv'\n"
      "f=struct.unpack_from('<f',d,len(d)-rs+4)[0]\n"
      "print(len(d)//rs, ts[0], ts[-1], f)\n";
  TempDir::Write(dir / "check.py", py);
  std::string out = RunCommand("/usr/bin/python3 " + (dir / "check.py") + " " + csv + " " + raw + " 2>&1");
  EXPECT_EQ(out, "8 1048576 3 1048578 1.500000;-3;4294967280;18446744073709551615;-5;4294967295;\n"
                 "1048576 3 1048578 1.5\n");
  EXPECT_EQ(TempDir::Read(csv).substr(0, 34), "Timestamp;f;s8;u32;u64;i64;bf;x\r\n3");
}

// "%f" writes every digit before the point: up to 309 for a double.
TEST_F(OndaraBuffers, csv_fields_hold_the_whole_number) {
  Var("d", 8, APP_TYPE_DOUBLE);
  Var("f", 4, APP_TYPE_FLOAT);
  Start();
  const double doubles[] = {-DBL_MAX, 3.9983228907388387e+267, 1e95, 0.25};
  const float floats[] = {-FLT_MAX, FLT_MAX, 1e30f, 0.5f};
  std::vector<std::vector<U64>> rows;
  for (int i = 0; i < 4; i++) {
    U64 bd; U32 bf;
    memcpy(&bd, &doubles[i], 8); memcpy(&bf, &floats[i], 4);
    rows.push_back({(U64)i, bd, bf});
  }
  Store(rows);
  std::string csv = dir / "big.csv";
  ASSERT_EQ(DATA_WriteCSV(csv.c_str()), 0);
  std::istringstream in(TempDir::Read(csv));
  std::string line;
  std::getline(in, line);
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(std::getline(in, line));
    size_t a = line.find(';'), b = line.find(';', a + 1);
    ASSERT_NE(b, std::string::npos) << line;
    EXPECT_EQ(strtod(line.substr(a + 1, b - a - 1).c_str(), nullptr), doubles[i]) << line;
    EXPECT_EQ((float)strtod(line.substr(b + 1).c_str(), nullptr), floats[i]) << line;
  }
}

// Names come from project files too, where they may hold anything.
TEST_F(OndaraBuffers, csv_header_quotes_names_a_reader_would_split) {
  struct { const char* name; const char* field; } cases[] = {
      {"s.g", "s.g"}, {"a;b", "\"a;b\""}, {"q\"x", "\"q\"\"x\""}, {"l\r\nm", "\"l\r\nm\""}};
  std::string header = "Timestamp";
  for (auto& c : cases) {
    Var(c.name, 1, APP_TYPE_U8);
    header += std::string(";") + c.field;
  }
  Start();
  Store({{7, 1, 2, 3, 4}});
  std::string csv = dir / "names.csv";
  ASSERT_EQ(DATA_WriteCSV(csv.c_str()), 0);
  EXPECT_EQ(TempDir::Read(csv), header + "\r\n7;1;2;3;4\r\n");
}

TEST_F(OndaraBuffers, import_reads_at_most_the_newest_ring_full) {
  Var("v", 4, APP_TYPE_U32);
  std::string raw = dir / "big.oraw";
  {
    std::ofstream out(raw, std::ios::binary);
    for (U32 i = 0; i < APP_RING_LEN + 10; i++) {
      U32 rec[2] = {i, i * 2};
      out.write((const char*)rec, 8);
    }
    out.write("xyz", 3); // not a whole record
  }
  ASSERT_EQ(DATA_ImportRaw(raw.c_str()), 0);
  EXPECT_TRUE(SawBox("File size does not align with selected symbols!"));
  SYMBOL_NODE* v = APP_GetSelection()->pNode;
  ASSERT_EQ(APP_GetNumSamples(), APP_RING_LEN);
  EXPECT_EQ(APP_GetTimestamp(0), 10u);
  EXPECT_EQ(*APP_GetSample(v, APP_RING_LEN - 1), (APP_RING_LEN + 9) * 2);
}

// An import runs on the worker while the symbol selection dialog, open on
// the window's thread, holds the window lock and replaces the selection
// (freeing the variables it owned): the import reads the selection the
// dialog leaves, never one it is changing (ThreadSanitizer tells the race).
// The lock is taken before the post, as the open dialog holds it.
TEST_F(OndaraBuffers, an_import_on_the_worker_reads_the_selection_the_dialog_leaves) {
  APP_InstallActions();
  Var("old", 4, APP_TYPE_U32);
  // Five records of the new selection (2 bytes after the timestamp): they
  // do not fill whole records of the old one (4 bytes).
  std::string raw = FiveU16Records("new.oraw");
  GUI_Lock();
  ASSERT_EQ(APP_ImportRaw(raw.c_str()), 0);
  APP_ClearSelection();
  SYMBOL_NODE* n = Var("new", 2, APP_TYPE_U16);
  GUI_Unlock();
  ASSERT_EQ(GUI_HEADLESS_Sync(), 0);
  EXPECT_FALSE(SawBox("File size does not align")) << Boxes()[0].text;
  GUI_Lock();
  EXPECT_EQ(APP_GetNumSamples(), 5u);
  EXPECT_EQ(APP_GetTimestamp(4), 104u);
  EXPECT_EQ(*APP_GetSample(n, 4), 28u);
  GUI_Unlock();
}

// The selection changes while an import has let go of the window lock (its
// size box is up, or it reads the file): the records it read were split by
// the old selection's layout, so none is stored under the new one.
TEST_F(OndaraBuffers, an_import_whose_selection_changes_while_it_reads_stores_nothing) {
  Var("old", 4, APP_TYPE_U32);
  // 30 bytes, no whole number of the old selection's 8-byte records, so
  // the size box comes up.
  std::string raw = FiveU16Records("six.oraw");
  struct Swap {
    AppTest* test;
    bool done;
  } swap = {this, false};
  auto hook = [](void* ctx, const char* text, const char* caption, U32 style) -> int {
    Swap* s = (Swap*)ctx;
    if (!s->done && strstr(text, "File size does not align")) {
      s->done = true;
      // What the symbol dialog does, open beside the box.
      GUI_Lock();
      APP_ClearSelection();
      Var("new", 2, APP_TYPE_U16);
      GUI_Unlock();
    }
    return AppTest::Hook(s->test, text, caption, style);
  };
  SYS_MessageBoxSetHook(hook, &swap);
  int r = DATA_ImportRaw(raw.c_str());
  SYS_MessageBoxSetHook(&AppTest::Hook, this);
  ASSERT_TRUE(swap.done);
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(SawBox("nothing was imported"));
  GUI_Lock();
  EXPECT_EQ(APP_GetNumSamples(), 0u);
  GUI_Unlock();
  // With the selection left as it is, the same file goes in whole.
  ASSERT_EQ(DATA_ImportRaw(raw.c_str()), 0);
  SYMBOL_NODE* n = APP_GetSelection()->pNode;
  EXPECT_EQ(APP_GetNumSamples(), 5u);
  EXPECT_EQ(*APP_GetSample(n, 4), 28u);
}

// The note after the export lists the fields by the variables' full names
// (it named a member "value" where the CSV header says "sample.value").
TEST_F(OndaraBuffers, oraw_round_trip_of_three_samples) {
  SYMBOL_NODE* u = Var("u", 2, APP_TYPE_U16);
  SYMBOL_NODE* f = Var("f", 4, APP_TYPE_FLOAT);
  APP_SetFullName(f, "sample.f");
  Start();
  Store({{10, 1, 0x3F800000u}, {20, 2, 0x40000000u}, {30, 3, 0x40400000u}});
  std::string raw = dir / "r.oraw";
  ASSERT_EQ(DATA_WriteRaw(raw.c_str()), 0);
  EXPECT_EQ(TempDir::Read(raw).size(), 30u);
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes().back().text, "Raw data exported in the order:\nTimestamp\nu\nsample.f");
  _APP_ClearSampleBuffers();
  ASSERT_EQ(DATA_ImportRaw(raw.c_str()), 0);
  ASSERT_EQ(APP_GetNumSamples(), 3u);
  EXPECT_EQ(APP_GetTimestamp(2), 30u);
  EXPECT_EQ(*APP_GetSample(u, 1), 2u);
  EXPECT_EQ(*APP_GetSample(f, 2), 0x40400000u);
}

// The watch table's Min, Max and Average of a run are those of its samples
// exported and imported again: the first sample (before the edge, on a
// triggered run), which the file holds, is in neither.
TEST_F(OndaraBuffers, a_run_and_its_samples_read_back_have_the_same_statistics) {
  for (int triggered : {1, 0}) {
    SCOPED_TRACE(triggered ? "triggered" : "not triggered");
    APP_ClearVariables();
    SYMBOL_NODE* t = Var("t", 4, APP_TYPE_I32);
    PRJ_TRIGGER off = {};
    _APP_SetRunTrigger(&off);
    if (triggered) {
      ArmRising(t, 10);
    }
    Start();
    // Triggered: 5 is the sample before the edge, 12 the first on it.
    Store({{1, 1}, {2, 5}, {3, 12}, {4, 20}, {5, 30}});
    const double live[3] = {t->pVar->Min, t->pVar->Max, t->pVar->Avg};
    const U32 liveCount = t->pVar->NumStat;
    EXPECT_EQ(live[0], triggered ? 12.0 : 5.0);
    std::string raw = dir / "stats.oraw";
    ASSERT_EQ(DATA_WriteRaw(raw.c_str()), 0);
    ASSERT_EQ(DATA_ImportRaw(raw.c_str()), 0);
    EXPECT_EQ(APP_GetNumSamples(), triggered ? 4u : 5u);
    EXPECT_EQ(t->pVar->Min, live[0]);
    EXPECT_EQ(t->pVar->Max, live[1]);
    EXPECT_EQ(t->pVar->Avg, live[2]);
    EXPECT_EQ(t->pVar->NumStat, liveCount);
  }
}

TEST_F(OndaraBuffers, failed_export_shows_an_error_naming_the_file) {
  Var("v", 4, APP_TYPE_U32);
  Start();
  std::string bad = dir / "missing-dir/x.csv";
  EXPECT_EQ(DATA_WriteCSV(bad.c_str()), -1);
  EXPECT_TRUE(SawBox(bad));
  EXPECT_EQ(DATA_WriteRaw((dir / "missing-dir/x.oraw").c_str()), -1);
  EXPECT_TRUE(SawBox("missing-dir/x.oraw"));
}

} // namespace
