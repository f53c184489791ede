// Probe session, VSR and HXT sampling against the fake probe DLL, driven
// through the real worker and the headless front end.
#include "app_test_support.h"

#include <string.h>

namespace {

class OndaraSampling : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    fp = Probe();
    ASSERT_NE(fp, nullptr);
    APP_InstallActions();
    ASSERT_EQ(SETTINGS_Init(), 0);
    ASSERT_EQ(PRJ_Create(nullptr), 0);
    PRJ_CORE c = {};
    UTIL_CopyString(c.acDevice, "KM4F-1024", sizeof(c.acDevice));
    c.Interface = PRJ_IF_SWD; c.Speed = 4000; c.SamplingPeriod = 1000;
    c.ConnectionKind = PRJ_CONN_USB;
    PRJ_SetCoreSettings(&c);
  }
  SYMBOL_NODE* Var(const char* name, U32 addr, U32 size, U32 type) {
    SYMBOL_NODE* n = APP_NewNode();
    APP_SetNodeName(n, name);
    APP_SetFullName(n, name);
    n->Addr = addr; n->Size = size; n->TypeId = type;
    n->IsOwnedBySelection = 1;
    APP_SelectSymbol(n);
    return n;
  }
  void SetCore(void (*edit)(PRJ_CORE*)) {
    PRJ_CORE c;
    PRJ_GetSettings(&c);
    edit(&c);
    PRJ_SetCoreSettings(&c);
  }
  // Posts the start with the trigger on a rising edge of the named
  // variable at the level (or off), the boxes seen so far forgotten.
  void StartWithTrigger(const char* symbol, int on, double level = 5) {
    {
      std::lock_guard<std::mutex> g(mutex);
      boxes.clear();
    }
    PRJ_TRIGGER t = {};
    UTIL_CopyString(t.acSymbol, symbol, sizeof(t.acSymbol));
    t.On = (U8)on; t.Rise = 1; t.Level = level;
    PRJ_SetTrigger(&t);
    ASSERT_EQ(APP_ReadStart(), 0);
    GUI_HEADLESS_Sync();
  }
  // A start that went ahead: the run on and no box; it is stopped again.
  void ExpectStartedThenStop() {
    EXPECT_TRUE(APP_IsSampling());
    EXPECT_TRUE(Boxes().empty());
    ASSERT_EQ(APP_ReadStop(), 0);
    GUI_HEADLESS_Sync();
  }
  // A refused start's one box: the warning, which begins with told (a
  // second box, "Failed to start data sampling.", only repeated it).
  void ExpectRefused(const std::string& told) {
    std::vector<Box> shown = Boxes();
    ASSERT_EQ(shown.size(), 1u) << (shown.empty() ? "no box" : shown.back().text);
    EXPECT_EQ(shown[0].text.rfind(told, 0), 0u) << shown[0].text;
  }
  // Waits (hang guard only) until the condition holds.
  template <class F> bool WaitFor(F f) {
    for (int i = 0; i < 20000; i++) {
      if (f()) return true;
      SYS_Sleep(1);
    }
    return false;
  }
  // The probe's read count and the records a read gives, taken and set
  // while the worker reads.
  int Reads() const { return __atomic_load_n(&fp->NumVSRRead, __ATOMIC_ACQUIRE); }
  void SetRecordsPerRead(U32 n) { __atomic_store_n(&fp->RecordsPerRead, n, __ATOMIC_RELEASE); }
  // A read's failure, its text stored before its result.
  void FailReads(int* pResult, const char* sError) {
    __atomic_store_n(&fp->sReadError, sError, __ATOMIC_RELEASE);
    __atomic_store_n(pResult, -1, __ATOMIC_RELEASE);
  }
  FAKEPROBE_STATE* fp = nullptr;
};

TEST_F(OndaraSampling, vsr_descriptors_layout_and_stored_records) {
  SYMBOL_NODE* a = Var("a", 0x20000010, 4, APP_TYPE_U32);
  SYMBOL_NODE* b = Var("b", 0x20000020, 2, APP_TYPE_U16);
  ASSERT_EQ(APP_ReadStart(), 0);
  ASSERT_TRUE(WaitFor([] { return APP_GetNumSamples() >= 30 && APP_GetSampleRate() > 0; }));
  ASSERT_EQ(APP_ReadStop(), 0);
  GUI_HEADLESS_Sync();
  EXPECT_EQ(APP_GetSampleRate(), 0u) << "no rate after the stop";
  EXPECT_EQ(fp->NumDescs, 2u);
  EXPECT_EQ(fp->PeriodUs, 1000u);
  U32 expect[3][4] = {{0x20000010, 4, 0, 0}, {0x20000020, 2, 0, 0}, {0, 0, 0, 0}};
  EXPECT_EQ(memcmp(fp->aDesc, expect, sizeof(expect)), 0);
  EXPECT_EQ(APP_GetRecordSize(), 10u);
  EXPECT_EQ(a->pVar->RecordOffset, 4u);
  EXPECT_EQ(b->pVar->RecordOffset, 8u);
  U32 n = APP_GetNumSamples();
  for (U32 i = 0; i < n; i++) {
    ASSERT_EQ(*APP_GetSample(a, i), i);
    ASSERT_EQ(APP_GetTimestamp(i), i * 1000);
  }
  EXPECT_EQ(fp->NumVSRStop, 1);
  EXPECT_FALSE(APP_IsSampling());
  EXPECT_EQ(fp->NumClose, 1);
}

TEST_F(OndaraSampling, vsr_start_failures) {
  Var("a", 0x20000010, 4, APP_TYPE_U32);
  struct { int result; const char* text; } cases[] = {
      {-4, "Failed to initialize VSR: Target hardware does not support VSR."},
      {-3, "Failed to initialize VSR: Too many variables specified."},
      {-2, "Failed to initialize VSR: Failed to allocate memory on debug probe."},
      {-9, "Failed to inititalize VSR."}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    fp->VSRStartResult = c.result;
    ASSERT_EQ(APP_ReadStart(), 0);
    GUI_HEADLESS_Sync();
    EXPECT_TRUE(SawBox(c.text));
    EXPECT_TRUE(SawBox("Failed to start data sampling."));
    EXPECT_FALSE(APP_IsSampling());
    EXPECT_FALSE(APP_IsConnected());
  }
}

// Search ranges the probe refuses end the connection with a box that says
// so; it was collected outside every log section and shown nowhere, and the
// start's failure came without a reason.
TEST_F(OndaraSampling, search_ranges_the_probe_refuses_are_told) {
  Var("a", 0x20000010, 4, APP_TYPE_U32);
  const char* argv[] = {"ondara", "-HXTSearchRanges,0x20000000,0x400", nullptr};
  ASSERT_EQ(APP_ParseCmdLine(2, (char**)argv, 1), 0);
  fp->ExecResult = -1;
  ASSERT_EQ(APP_ReadStart(), 0);
  GUI_HEADLESS_Sync();
  std::vector<Box> said = Boxes();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].text, "Wrong syntax for \"-HXTSearchRange\".\n");
  EXPECT_NE(said[0].caption.find("Error"), std::string::npos) << said[0].caption;
  EXPECT_EQ(said[1].text, "Failed to start data sampling.");
  EXPECT_FALSE(APP_IsSampling());
  EXPECT_FALSE(APP_IsConnected());
}

TEST_F(OndaraSampling, read_error_stops_the_run_and_stop_without_connection_gives_minus_one) {
  Var("a", 0x20000010, 4, APP_TYPE_U32);
  fp->VSRReadResult = -1;
  ASSERT_EQ(APP_ReadStart(), 0);
  GUI_HEADLESS_Sync();
  ASSERT_TRUE(WaitFor([this] { return Reads() > 0 && !APP_IsSampling(); }));
  GUI_HEADLESS_Sync();
  EXPECT_FALSE(APP_IsConnected());
  APP_JOB job = {};
  EXPECT_EQ(_APP_StopRun(&job), -1);
  EXPECT_EQ(job.Result, -1);
  EXPECT_TRUE(APP_IsFrozen());
}

// A lost probe ends the run with one warning: the probe library's own text
// when it gave one, else ours.
TEST_F(OndaraSampling, a_lost_probe_warns_once_with_the_read_error) {
  const char* kLost = "Communication with the probe failed (USB connection lost).";
  struct { const char* name; int hxt; const char* dllText; const char* warning; } cases[] = {
      {"VSR, text from the library", 0, kLost, kLost},
      {"VSR, no text", 0, nullptr, "Lost connection to Trovik"},
      {"HXT, text from the library", 1, kLost, kLost},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(mutex);
      boxes.clear();
    }
    APP_ClearVariables();
    SetCore(c.hxt ? +[](PRJ_CORE* k) { k->IsHXTSession = 1; k->IsHXTWithTimestamp = 1; }
                  : +[](PRJ_CORE* k) { k->IsHXTSession = 0; });
    if (!c.hxt) Var("a", 0x20000010, 4, APP_TYPE_U32);
    fp->VSRReadResult = 0;
    fp->HXTReadResult = 0;
    fp->sReadError = nullptr;
    ASSERT_EQ(APP_ReadStart(), 0);
    ASSERT_TRUE(WaitFor([] { return APP_GetNumSamples() > 0 || APP_GetNumSelected() > 0; }));
    GUI_HEADLESS_Sync();
    ASSERT_TRUE(APP_IsSampling());
    if (!c.hxt) {
      ASSERT_TRUE(WaitFor([] { return APP_GetSampleRate() > 0; }));
    }
    FailReads(c.hxt ? &fp->HXTReadResult : &fp->VSRReadResult, c.dllText);
    ASSERT_TRUE(WaitFor([] { return !APP_IsSampling(); }));
    GUI_HEADLESS_Sync();
    EXPECT_FALSE(APP_IsConnected());
    EXPECT_EQ(APP_GetSampleRate(), 0u) << "no rate after the loss";
    int shown = 0;
    for (const Box& b : Boxes()) {
      shown += b.text == c.warning;
      EXPECT_EQ(b.text.find("Lost connection"), c.dllText ? std::string::npos : 0u) << b.text;
    }
    EXPECT_EQ(shown, 1);
  }
}

TEST_F(OndaraSampling, pause_and_resume_keep_one_read_chain) {
  Var("a", 0x20000010, 4, APP_TYPE_U32);
  SetRecordsPerRead(1);
  ASSERT_EQ(APP_ReadStart(), 0);
  for (int i = 0; i < 32; i++) {
    ASSERT_EQ(APP_ReadPause(), 0);
    ASSERT_EQ(APP_ReadStart(), 0);
  }
  GUI_HEADLESS_Sync();
  EXPECT_LE(_APP_GetNumReadJobs(), 1) << "one read chain";
  // One chain sleeps at least 10 ms between its reads, so it cannot read
  // more often than that, however busy the machine; two chains would.
  int before = Reads();
  U64 t0 = SYS_TIME_GetTicks();
  ASSERT_TRUE(WaitFor([&] { return Reads() - before >= 20; }));
  int reads = Reads() - before;
  U64 ms = SYS_TIME_TicksToUs(SYS_TIME_GetTicks() - t0) / 1000;
  EXPECT_LE((U64)reads, ms / 10 + 2) << reads << " reads in " << ms << " ms";
  EXPECT_FALSE(APP_IsFrozen());
  ASSERT_EQ(APP_ReadStop(), 0);
  GUI_HEADLESS_Sync();
  EXPECT_EQ(fp->NumVSRStart, 1);
}

// The figure is the records stored over the last second (over the run's
// time while it is younger), however the probe spreads them over its reads.
TEST(OndaraSampleRate, counts_the_records_of_the_last_second) {
  struct Read { U64 afterUs; U32 records; };
  struct Case {
    const char* name;
    std::vector<Read> pattern; // repeated from the start for 3 s
    U32 rate;                  // the true rate
  } cases[] = {
      {"steady", {{10000, 836}}, 83600},
      {"bursts every third read", {{10000, 0}, {10000, 0}, {10000, 2508}}, 83600},
      {"a few records after 1 ms, the rest after 10 ms", {{1000, 6}, {10000, 914}}, 83600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const U64 start = 5000000;
    _APP_RateStart(start);
    U64 now = start;
    for (size_t i = 0; now - start < 3000000; i++) {
      const Read& r = c.pattern[i % c.pattern.size()];
      now += r.afterUs;
      U32 figure = _APP_RateAdd(now, r.records);
      ASSERT_EQ(APP_GetSampleRate(), figure);
      if (now - start >= 1000000) {
        EXPECT_NEAR(figure, c.rate, c.rate * 0.04) << "at " << now - start << " us";
      }
    }
  }
  // A run younger than a second: 1000 records 20 ms after the start.
  _APP_RateStart(0);
  EXPECT_EQ(_APP_RateAdd(20000, 1000), 50000u);
}

// A trigger edited while the run is paused is the one the resumed run waits
// for (the resume went on with the trigger of the start, which here never
// fires).
TEST_F(OndaraSampling, resume_takes_the_trigger_edited_while_paused) {
  SYMBOL_NODE* a = Var("a", 0x20000010, 4, APP_TYPE_U32);
  SetRecordsPerRead(10);
  PRJ_TRIGGER t = {};
  PRJ_SetTriggerSymbol(&t, a);
  t.On = 1; t.Rise = 1; t.Level = 1e9;
  PRJ_SetTrigger(&t);
  ASSERT_EQ(APP_ReadStart(), 0);
  ASSERT_TRUE(WaitFor([&] { return Reads() >= 3; }));
  SetRecordsPerRead(0); // the counter stands still until the resume
  ASSERT_EQ(APP_ReadPause(), 0);
  GUI_HEADLESS_Sync();
  EXPECT_EQ(APP_GetNumSamples(), 1u) << "waiting for the trigger";
  PRJ_GetTrigger(&t);
  t.Level = fp->Seq + 50.0;
  PRJ_SetTrigger(&t);
  SetRecordsPerRead(10);
  ASSERT_EQ(APP_ReadStart(), 0);
  EXPECT_TRUE(WaitFor([] { return APP_GetNumSamples() >= 5; })) << "the new level fired";
  PRJ_TRIGGER run;
  _APP_GetRunTrigger(&run);
  EXPECT_EQ(run.Level, t.Level);
  // A trigger that fired is not armed again by the next resume: the run
  // keeps what it stored (waiting again dropped it for the waiting pair).
  ASSERT_EQ(APP_ReadPause(), 0);
  GUI_HEADLESS_Sync();
  U32 n = APP_GetNumSamples(), edge = APP_GetTimestamp(1);
  ASSERT_EQ(APP_ReadStart(), 0);
  EXPECT_TRUE(WaitFor([n] { return APP_GetNumSamples() > n + 20; })) << APP_GetNumSamples();
  EXPECT_EQ(APP_GetTimestamp(1), edge) << "the ring still starts at the first edge";
  ASSERT_EQ(APP_ReadStop(), 0);
  GUI_HEADLESS_Sync();
  ASSERT_GE(APP_GetNumSamples(), 2u);
  EXPECT_LT(*APP_GetSample(a, 0), t.Level);
  EXPECT_GE(*APP_GetSample(a, 1), t.Level) << "the ring starts at the edge";
}

// A trigger on a static of one source file while only the static of the
// same name in another file is sampled: the start is refused and the box
// names the trigger's one by its file (the run waited for ever on the
// other one, or, with the name alone, said 'twin' was not sampled beside a
// sampled 'twin'). A trigger on the sampled one starts.
TEST_F(OndaraSampling, a_trigger_on_a_static_not_sampled_names_its_file) {
  SYMBOL_NODE* motor = Var("twin", 0x20000010, 4, APP_TYPE_U32);
  APP_SetNodeFile(motor, "src/motor.c");
  struct { const char* file; U32 addr; std::string told; } cases[] = {
      {"src/pump.c", 0x20000020,
       "The trigger waits for an edge of 'twin (pump.c)', which is not sampled.\nSelect it for "
       "sampling, choose another trigger variable or switch the trigger off."},
      {"src/motor.c", 0x20000010, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    {
      std::lock_guard<std::mutex> g(mutex);
      boxes.clear();
    }
    PRJ_TRIGGER t = {};
    UTIL_CopyString(t.acSymbol, "twin", sizeof(t.acSymbol));
    UTIL_CopyString(t.acFile, c.file, sizeof(t.acFile));
    t.Addr = c.addr;
    t.On = 1; t.Rise = 1; t.Level = 5;
    PRJ_SetTrigger(&t);
    ASSERT_EQ(APP_ReadStart(), 0);
    GUI_HEADLESS_Sync();
    if (c.told.empty()) {
      ExpectStartedThenStop();
    } else {
      ExpectRefused(c.told);
      EXPECT_FALSE(APP_IsSampling());
    }
  }
}

// A start whose trigger waits for a variable that is not sampled, for one
// whose type the trigger test never compares (64-bit, bool, bit field), or
// for none, is refused with one box that names it (the run waited for ever,
// the graph empty and nothing said); the probe is not
// opened for it, and the trigger keeps its variable's name. A type that
// fires starts, and so does a trigger that is off.
TEST_F(OndaraSampling, a_trigger_that_can_never_fire_refuses_the_start) {
  Var("a", 0x20000010, 4, APP_TYPE_U32);
  Var("big", 0x20000020, 8, APP_TYPE_U64);
  Var("flag", 0x20000028, 1, APP_TYPE_BOOL);
  Var("s64", 0x20000030, 8, APP_TYPE_I64);
  SYMBOL_NODE* bits = Var("bits", 0x20000038, 4, APP_TYPE_BITFIELD);
  bits->BitOffset = 3; bits->BitSize = 5;
  Var("s16", 0x2000003C, 2, APP_TYPE_I16);
  Var("d", 0x20000040, 8, APP_TYPE_DOUBLE);
  const std::string otherType =
      "', whose type cannot start a trigger.\nChoose a trigger variable of another type or "
      "switch the trigger off.";
  struct { const char* name; const char* symbol; int on; std::string told; } cases[] = {
      {"not sampled", "saw", 1,
       "The trigger waits for an edge of 'saw', which is not sampled.\nSelect it for sampling, "
       "choose another trigger variable or switch the trigger off."},
      {"no variable", "", 1,
       "The trigger is on but has no variable.\nChoose a trigger variable or switch the trigger "
       "off."},
      {"u64", "big", 1, "The trigger waits for an edge of 'big" + otherType},
      {"bool", "flag", 1, "The trigger waits for an edge of 'flag" + otherType},
      {"s64", "s64", 1, "The trigger waits for an edge of 's64" + otherType},
      {"bit field", "bits", 1, "The trigger waits for an edge of 'bits" + otherType},
      {"off", "saw", 0, ""},
      {"off on a u64", "big", 0, ""},
      {"u32", "a", 1, ""},
      {"s16", "s16", 1, ""},
      {"double", "d", 1, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int opens = fp->NumOpen;
    StartWithTrigger(c.symbol, c.on);
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    EXPECT_STREQ(t.acSymbol, c.symbol);
    if (c.told.empty()) {
      ExpectStartedThenStop();
      continue;
    }
    ExpectRefused(c.told);
    EXPECT_FALSE(APP_IsSampling());
    EXPECT_EQ(fp->NumOpen, opens);
  }
}

// A run paused while its trigger waits resumes with the trigger edited
// meanwhile, so the same refusal holds there: a trigger that can never fire
// leaves the run paused, with the one box; one that can
// fires the resumed run.
TEST_F(OndaraSampling, a_resume_whose_trigger_can_never_fire_stays_paused) {
  Var("a", 0x20000010, 4, APP_TYPE_U32);
  Var("big", 0x20000020, 8, APP_TYPE_U64);
  Var("flag", 0x20000028, 1, APP_TYPE_BOOL);
  Var("s64", 0x20000030, 8, APP_TYPE_I64);
  Var("bits", 0x20000038, 4, APP_TYPE_BITFIELD);
  struct { const char* name; const char* symbol; const char* told; } cases[] = {
      {"not sampled", "saw", "The trigger waits for an edge of 'saw', which is not sampled."},
      {"u64", "big", "The trigger waits for an edge of 'big', whose type cannot start a trigger."},
      {"bool", "flag", "The trigger waits for an edge of 'flag', whose type cannot start a trigger."},
      {"s64", "s64", "The trigger waits for an edge of 's64', whose type cannot start a trigger."},
      {"bit field", "bits",
       "The trigger waits for an edge of 'bits', whose type cannot start a trigger."},
      {"u32", "a", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetRecordsPerRead(10);
    int reads = Reads();
    StartWithTrigger("a", 1, 1e9);
    ASSERT_TRUE(WaitFor([&] { return Reads() >= reads + 2; }));
    SetRecordsPerRead(0); // the counter stands still until the resume
    ASSERT_EQ(APP_ReadPause(), 0);
    GUI_HEADLESS_Sync();
    StartWithTrigger(c.symbol, 1, fp->Seq + 50.0);
    SetRecordsPerRead(10);
    EXPECT_TRUE(APP_IsSampling());
    if (c.told == nullptr) {
      EXPECT_TRUE(Boxes().empty());
      EXPECT_FALSE(APP_IsFrozen());
      EXPECT_TRUE(WaitFor([] { return APP_GetNumSamples() >= 5; })) << "the new level fired";
    } else {
      ExpectRefused(c.told);
      EXPECT_TRUE(APP_IsFrozen()) << "still paused";
      PRJ_TRIGGER run;
      _APP_GetRunTrigger(&run);
      EXPECT_STREQ(run.acSymbol, "a") << "the run keeps the trigger it waits with";
    }
    ASSERT_EQ(APP_ReadStop(), 0);
    GUI_HEADLESS_Sync();
  }
}

TEST_F(OndaraSampling, read_buffer_holds_at_least_one_record_and_no_variable_reads_nothing) {
  SetRecordsPerRead(2);
  ASSERT_EQ(_APP_ReadVSR(), 0) << "nothing selected: no record size to divide by";
  EXPECT_EQ(fp->NumVSRRead, 0);
  // One variable larger than the usual read buffer.
  Var("big", 0x20000000, APP_READ_BUF_SIZE + 4, APP_TYPE_UNSUPPORTED);
  ASSERT_EQ(APP_ReadStart(), 0);
  ASSERT_TRUE(WaitFor([] { return APP_GetNumSamples() >= 2; }));
  ASSERT_EQ(APP_ReadStop(), 0);
  GUI_HEADLESS_Sync();
  EXPECT_EQ(APP_GetTimestamp(1), 1000u);
}

TEST_F(OndaraSampling, probe_warnings) {
  struct { const char* name; int cap; U32 version; U32 freq; U32 period; const char* text; } cases[] = {
      {"no capability 53", 0, 79610, 0, 10000, "maximum sampling frequency of up to 50 Hz."},
      {"1 kHz", 1, 79610, 1000, 500, "maximum sampling frequency of up to 1 kHz."},
      {"frequency 0", 1, 79610, 0, 1, nullptr},
      {"old DLL", 1, 51000, 0, 1, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    _APP_ResetProbeSession();
    fp->HasCap53 = c.cap; fp->DLLVersion = c.version; fp->MaxFreqHz = c.freq;
    PRJ_CORE core;
    PRJ_GetSettings(&core);
    core.SamplingPeriod = c.period;
    EXPECT_EQ(_APP_ConfigureTarget(&core), 0);
    EXPECT_EQ(_APP_ConfigureTarget(&core), 0);
    int n = 0;
    for (const Box& b : Boxes()) n += b.text.find("can only be used") != std::string::npos;
    EXPECT_EQ(n, c.text ? 1 : 0) << "once per session";
    if (c.text) {
      EXPECT_TRUE(SawBox(c.text));
    }
  }
}

TEST_F(OndaraSampling, existing_session_refuses_run_control_and_keeps_the_probe_open) {
  SetCore([](PRJ_CORE* c) { c->IsExistingSession = 1; });
  Var("a", 0x20000010, 4, APP_TYPE_U32);
  ASSERT_EQ(APP_ReadStart(), 0);
  GUI_HEADLESS_Sync();
  ASSERT_TRUE(APP_IsConnected());
  EXPECT_EQ(APP_ResetTarget(), -1);
  EXPECT_EQ(APP_HaltTarget(), -1);
  ASSERT_EQ(APP_ReadStop(), 0);
  GUI_HEADLESS_Sync();
  EXPECT_EQ(fp->NumVSRStop, 0) << "the other program's sampling goes on";
  EXPECT_EQ(fp->NumClose, 0);
  EXPECT_FALSE(APP_IsConnected());
}

TEST_F(OndaraSampling, unspecified_device_asks_and_a_cancel_leaves_the_probe_unconnected) {
  PRJ_CORE core;
  PRJ_GetSettings(&core);
  UTIL_CopyString(core.acDevice, "UNSPECIFIED", sizeof(core.acDevice));
  fp->DeviceDialogResult = -1;
  EXPECT_EQ(_APP_ConfigureTarget(&core), -1);
  EXPECT_TRUE(SawBox("User cancelled device selection."));
  fp->DeviceDialogResult = 3;
  EXPECT_EQ(_APP_ConfigureTarget(&core), 0);
  EXPECT_STREQ(core.acDevice, "KM4F-1024");
  EXPECT_STREQ(fp->acDevice, "KM4F-1024");
  PRJ_GetSettings(&core);
  EXPECT_STREQ(core.acDevice, "KM4F-1024");
}

TEST_F(OndaraSampling, hxt_channel_names) {
  struct { const char* name; int values; int ts; const char* label0; } cases[] = {
      {"Ondara_F4", 1, 0, "4 Byte float HXT Data 0"},
      {"Ondara_u3i4", 1, 0, "4 Byte signed HXT Data 0"},
      {"Ondara_t4", 0, 1, nullptr},
      {"Ondara_t4f4i2", 2, 1, "4 Byte float HXT Data 0"},
      {"Ondara_b1x2u8f", 2, 0, "1 Byte bool HXT Data 0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    APP_ClearVariables();
    PRJ_CORE core = {};
    EXPECT_EQ(_APP_ParseHXTName(c.name, &core), c.values);
    EXPECT_EQ(core.IsHXTWithTimestamp, c.ts);
    if (c.label0) {
      EXPECT_STREQ(APP_GetSelection()->pNode->acName, c.label0);
    }
  }
}

class OndaraHxt : public OndaraSampling {
protected:
  void SetUp() override {
    OndaraSampling::SetUp();
    SetCore([](PRJ_CORE* c) { c->IsHXTSession = 1; c->IsHXTWithTimestamp = 1; });
  }
  void Push(const void* p, U32 n) {
    memcpy(fp->abHXT + fp->HXTLen, p, n);
    fp->HXTLen += n;
  }
  // The bytes of a record begun, which only the worker's reads touch: read
  // there, in a job of no action between two reads of the chain.
  static U32 CarryOnWorker() {
    struct Ask {
      SYS_HANDLE hDone;
      U32 Carry;
    } a = {SYS_EVENT_Create(1, 0), 0};
    APP_JOB job = {};
    job.ActionIndex = 0xFFFFFFFFu;
    job.pParam = &a;
    job.pfCompletion = [](APP_JOB* p) {
      Ask* pAsk = (Ask*)p->pParam;
      pAsk->Carry = _APP_GetHXTCarry();
      SYS_EVENT_Set(pAsk->hDone);
    };
    if (WORKER_PostJob(&job) == 0) {
      SYS_EVENT_Wait(a.hDone, SYS_INFINITE);
    }
    SYS_CloseHandle(a.hDone);
    return a.Carry;
  }
};

TEST_F(OndaraHxt, block_found_at_poll_30_and_records_cut_with_carry) {
  fp->HXTPollsUntilFound = 30;
  strcpy(fp->aacChannel[0], "Ondara_t4f4i2");
  for (U32 i = 0; i < 7; i++) {
    U32 ts = 100 * i;
    float f = 0.5f * (float)i;
    I16 v = (I16)i;
    Push(&ts, 4); Push(&f, 4); Push(&v, 2);
  }
  fp->HXTChunk = 7; // records of 10 bytes arrive in pieces
  ASSERT_EQ(APP_ReadStart(), 0);
  ASSERT_TRUE(WaitFor([] { return APP_GetNumSamples() >= 7; }));
  ASSERT_EQ(APP_ReadStop(), 0);
  GUI_HEADLESS_Sync();
  EXPECT_EQ(fp->NumPolls, 30);
  EXPECT_FALSE(SawBox("HXT control block not found!"));
  APP_SEL_CELL* s = APP_GetSelection();
  ASSERT_EQ(APP_GetNumSelected(), 2u);
  for (U32 i = 0; i < 7; i++) {
    float f;
    memcpy(&f, APP_GetSample(s->pNode, i), 4);
    EXPECT_EQ(f, 0.5f * (float)(I16)*APP_GetSample(s->pNext->pNode, i));
    EXPECT_EQ(APP_GetTimestamp(i), 100 * i);
  }
}

TEST_F(OndaraHxt, start_failures) {
  struct { const char* name; int start; int pollError; const char* channel; const char* text; } cases[] = {
      {"start refused", -1, 0, "Ondara_f4", "Failed to start HXT."},
      {"poll error", 0, -5, "Ondara_f4", "Error while searching for HXT control block!"},
      {"no Ondara channel", 0, 0, "Terminal", "No HXT Channel named Ondara_%Format% found"},
      {"no values", 0, 0, "Ondara_t4", "did not contain a valid VarFormat"},
      // 32 bytes without a terminator: read no further than the field.
      {"unterminated name", 0, 0, "Ondara_t4zzzzzzzzzzzzzzzzzzzzzzzzz", "did not contain a valid VarFormat"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp->HXTStartResult = c.start; fp->HXTPollError = c.pollError;
    memset(fp->aacChannel[0], 0, 32);
    memcpy(fp->aacChannel[0], c.channel, std::min<size_t>(strlen(c.channel), 32));
    int closes = fp->NumClose;
    ASSERT_EQ(APP_ReadStart(), 0);
    GUI_HEADLESS_Sync();
    EXPECT_TRUE(SawBox(c.text));
    EXPECT_EQ(fp->NumClose, closes + 1);
    EXPECT_FALSE(APP_IsSampling());
  }
}

// An HXT session's values come with its connection: a trigger on a
// variable its channel lacks, or on a value of a type the trigger test
// never compares (u8, b1, i8), is refused then, and the probe closed again.
// A value that fires starts.
TEST_F(OndaraHxt, a_trigger_on_a_value_the_channel_lacks_refuses_the_start) {
  strcpy(fp->aacChannel[0], "Ondara_t4f4u8b1i8u4");
  const char* otherType = "', whose type cannot start a trigger.";
  struct { const char* symbol; std::string told; } cases[] = {
      {"saw", "The trigger waits for an edge of 'saw', which is not sampled."},
      {"8 Byte unsigned HXT Data 1",
       std::string("The trigger waits for an edge of '8 Byte unsigned HXT Data 1") + otherType},
      {"1 Byte bool HXT Data 2",
       std::string("The trigger waits for an edge of '1 Byte bool HXT Data 2") + otherType},
      {"8 Byte signed HXT Data 3",
       std::string("The trigger waits for an edge of '8 Byte signed HXT Data 3") + otherType},
      {"4 Byte float HXT Data 0", ""},
      {"4 Byte unsigned HXT Data 4", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    int closes = fp->NumClose;
    StartWithTrigger(c.symbol, 1);
    if (c.told.empty()) {
      ExpectStartedThenStop(); // a trigger on a value of the channel that fires
      continue;
    }
    ExpectRefused(c.told);
    EXPECT_FALSE(APP_IsSampling());
    EXPECT_FALSE(APP_IsConnected());
    EXPECT_EQ(fp->NumClose, closes + 1);
  }
}

TEST_F(OndaraHxt, records_longer_than_65_bytes_stay_in_step) {
  // Ondara_i8 x 9 = 72-byte values plus the timestamp: 76-byte records.
  strcpy(fp->aacChannel[0], "Ondara_t4i8i8i8i8i8i8i8i8i8");
  for (U32 r = 0; r < 40; r++) {
    U32 ts = r;
    Push(&ts, 4);
    for (int k = 0; k < 9; k++) { I64 v = r * 10 + k; Push(&v, 8); }
  }
  fp->HXTChunk = 100;
  ASSERT_EQ(APP_ReadStart(), 0);
  ASSERT_TRUE(WaitFor([] { return APP_GetNumSamples() >= 40; }));
  ASSERT_EQ(APP_ReadStop(), 0);
  GUI_HEADLESS_Sync();
  U32 i = 0;
  for (APP_SEL_CELL* s = APP_GetSelection(); s; s = s->pNext, i++) {
    for (U32 r = 0; r < 40; r++) ASSERT_EQ(*APP_GetSample(s->pNode, r), r * 10 + i);
  }
}

TEST_F(OndaraHxt, nine_byte_records_arriving_as_twenty_bytes) {
  strcpy(fp->aacChannel[0], "Ondara_t4f4b1");
  U8 bytes[20];
  for (int i = 0; i < 20; i++) bytes[i] = (U8)i;
  Push(bytes, 20);
  ASSERT_EQ(APP_ReadStart(), 0);
  ASSERT_TRUE(WaitFor([] { return APP_GetNumSamples() >= 2; }));
  GUI_HEADLESS_Sync();
  EXPECT_EQ(APP_GetNumSamples(), 2u);
  EXPECT_EQ(CarryOnWorker(), 2u);
  ASSERT_EQ(APP_ReadStop(), 0);
  GUI_HEADLESS_Sync();
}

} // namespace

namespace {

class OndaraStartUp : public AppTest {
protected:
  // A saved project at `prj`, closed: the last project of the run, and one
  // to open from the command line. A closed project keeps its open flag for
  // the run, hence the path put back.
  void SaveClosedProject(const std::string& prj) {
    ASSERT_EQ(SETTINGS_Init(), 0);
    ASSERT_EQ(PRJ_Create(prj.c_str()), 0);
    PRJ_CORE core = {};
    core.SamplingPeriod = 1000;
    PRJ_SetCoreSettings(&core);
    ASSERT_EQ(PRJ_Save(), 0);
    ASSERT_EQ(PRJ_Close(), 0);
    PRJ_SetPath("");
  }
};

TEST_F(OndaraStartUp, command_lines_and_start_options) {
  ASSERT_NE(Probe(), nullptr);
  std::string prj = dir / "motor.ondara";
  ASSERT_NO_FATAL_FAILURE(SaveClosedProject(prj));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int option; // -1: no registry value
    int close, welcome, newProject, startMode, open;
  } cases[] = {
      {"no value: welcome", {"ondara"}, -1, 0, 1, 0, 0, 0},
      {"option 2: new project", {"ondara"}, 2, 0, 0, 1, 0, 0},
      {"option 1: last project", {"ondara"}, 1, 0, 0, 0, 0, 1},
      {"project argument", {"ondara", prj}, 0, 0, 0, 0, 2, 1},
      {"-openprj", {"ondara", "-openprj" + prj}, 0, 0, 0, 0, 2, 1},
      {"unknown option", {"ondara", "-foo"}, 0, 0, 0, 0, 0, 0},
      {"search ranges with '/'", {"ondara", "/HXTSearchRanges,0x20000000,0x400"}, 0, 0, 0, 0, 0, 0},
      {"motor.txt", {"ondara", "motor.txt"}, 0, 1, 0, 0, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.option >= 0) {
      ASSERT_EQ(APP_SetStartOption(c.option), 0);
    }
    std::vector<char*> argv;
    for (auto& a : c.args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    APP_STARTUP* s = GUI_HEADLESS_Start((int)c.args.size(), argv.data());
    ASSERT_NE(s, nullptr);
    GUI_HEADLESS_Sync();
    EXPECT_EQ(s->Close, c.close);
    EXPECT_EQ(s->ShowWelcome, c.welcome);
    EXPECT_EQ(s->ShowNewProject, c.newProject);
    if (c.args.size() > 1) {
      EXPECT_EQ(s->StartMode, c.startMode);
    }
    EXPECT_EQ(PRJ_IsOpen() && PRJ_GetPath() && prj == PRJ_GetPath(), c.open == 1);
    if (PRJ_IsOpen()) {
      ASSERT_EQ(PRJ_Close(), 0);
      PRJ_SetPath("");
    }
  }
}

// Two projects on the command line, in either form: the start is refused as
// for an argument that is no option, and standard error names both, before
// anything is opened (the second one was opened and the first left without
// a word). One project alone, or again in the next start, opens as before.
TEST_F(OndaraStartUp, a_second_project_on_the_command_line_is_refused) {
  ASSERT_NE(Probe(), nullptr);
  std::string a = dir / "a.ondara", b = dir / "b.ondara";
  ASSERT_NO_FATAL_FAILURE(SaveClosedProject(a));
  ASSERT_NO_FATAL_FAILURE(SaveClosedProject(b));
  struct Case {
    std::vector<std::string> args;
    std::string first, second; // named on standard error; none: the start goes on
    std::string open;
  } cases[] = {
      {{a, b}, a, b, ""},
      {{"-openprj" + a, b}, a, b, ""},
      {{a, "/openprj" + b}, a, b, ""},
      {{"-openprj" + b, "-OPENPRJ" + a}, b, a, ""},
      {{a, a}, a, a, ""},
      {{a, "-foo", "-HXTSearchRanges,0x20000000,0x400"}, "", "", a},
      {{b}, "", "", b},
      {{a}, "", "", a}, // the start before refused none: its count starts again
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    std::vector<char*> argv = {(char*)"ondara"};
    for (auto& s : c.args) argv.push_back((char*)s.c_str());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    APP_STARTUP* s = GUI_HEADLESS_Start((int)argv.size() - 1, argv.data());
    GUI_HEADLESS_Sync();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(s, nullptr);
    const char* path = PRJ_IsOpen() ? PRJ_GetPath() : nullptr;
    EXPECT_EQ(std::string(path ? path : ""), c.open);
    EXPECT_EQ(s->Close, c.first.empty() ? 0 : 1);
    if (c.first.empty()) {
      EXPECT_EQ(err.find("CMDLINE:"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("CMDLINE: Second project [" + c.second + "] given after [" + c.first +
                         "] detected!"),
                std::string::npos)
          << err;
    }
    if (PRJ_IsOpen()) {
      ASSERT_EQ(PRJ_Close(), 0);
      PRJ_SetPath("");
    }
  }
}

// A settings file that could not be read at start-up (its own box says so)
// leaves the command line and the last project alone; a box after it names
// each thing the start left out and why, so that an empty window is not all
// the user learns of a project not opened. A start that asked for nothing
// of the kind says nothing more.
TEST_F(OndaraStartUp, a_settings_file_not_read_names_what_the_start_left_out) {
  ASSERT_NE(Probe(), nullptr);
  std::string prj = dir / "motor.ondara";
  ASSERT_NO_FATAL_FAILURE(SaveClosedProject(prj));
  const std::string file = dir / "config/Kelvane/OndaraSettings.ini";
  const std::string text = TempDir::Read(file) + std::string(30001, ' ');
  TempDir::Write(file, text);
  const std::string head = "Failed to initialize Ondara: its settings file could not be read.";
  const std::string notOpened = "\nNot opened: the project [" + prj + "] named on the command line.";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int option;
    std::string told; // "": no box after the settings file's
  } cases[] = {
      {"project argument", {"ondara", prj}, 0, head + notOpened},
      {"-openprj and search ranges",
       {"ondara", "-HXTSearchRanges,0x30000000,0x10", "-openprj" + prj}, 0,
       head + "\nNot set: the HXT search ranges [-HXTSearchRanges,0x30000000,0x10] of the "
              "command line." + notOpened},
      {"option 1: last project", {"ondara"}, 1,
       head + "\nNot opened: the last project, which that file names."},
      {"no value: welcome", {"ondara"}, 0, ""},
      {"unknown option", {"ondara", "-foo"}, 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(APP_SetStartOption(c.option), 0);
    std::vector<char*> argv;
    for (auto& a : c.args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    boxes.clear();
    APP_STARTUP* s = GUI_HEADLESS_Start((int)c.args.size(), argv.data());
    ASSERT_NE(s, nullptr);
    GUI_HEADLESS_Sync();
    EXPECT_EQ(s->Close, 0);
    EXPECT_FALSE(PRJ_IsOpen() && PRJ_GetPath() && prj == PRJ_GetPath());
    EXPECT_STRNE(APP_GetSearchRangeCmd(), "SetHXTSearchRanges 0x30000000 0x10");
    std::vector<Box> said = Boxes();
    ASSERT_EQ(said.size(), c.told.empty() ? 1u : 2u);
    EXPECT_NE(said[0].text.find("File too large"), std::string::npos) << said[0].text;
    if (!c.told.empty()) {
      EXPECT_EQ(said[1].text, c.told);
      EXPECT_NE(said[1].caption.find("Error"), std::string::npos) << said[1].caption;
    }
    EXPECT_EQ(TempDir::Read(file), text);
  }
}

} // namespace

namespace {

class OndaraExit : public AppTest {};

TEST_F(OndaraExit, a_refused_close_keeps_the_window_and_no_closes_it) {
  ASSERT_NE(Probe(), nullptr);
  const char* argv[] = {"ondara", nullptr};
  ASSERT_NE(GUI_HEADLESS_Start(1, (char**)argv), nullptr);
  ASSERT_EQ(APP_CreateProject((dir / "e.ondara").c_str()), 0);
  GUI_HEADLESS_Sync();
  ASSERT_GT(PRJ_GetModifiedCount(), 0u);
  Answer(SYS_IDCANCEL); // the prompt closed without an answer
  EXPECT_EQ(GUI_HEADLESS_Close(), 0);
  EXPECT_FALSE(WORKER_HasEnded());
  Answer(SYS_IDNO);
  EXPECT_EQ(GUI_HEADLESS_Close(), 2);
  EXPECT_TRUE(WORKER_HasEnded());
  APP_JOB late{nullptr, nullptr, nullptr, 0, 0};
  EXPECT_EQ(WORKER_PostJob(&late), -1);
}

} // namespace
