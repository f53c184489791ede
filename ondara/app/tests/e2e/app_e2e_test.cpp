// Ondara headless end to end: the real worker and bridge, the stand-in probe
// library TrovikARM on a simulated Cortex-M4F running the sampling firmware.
// A VSR run (trigger rising on saw, pause, resume, halt, stop) is exported,
// checked by Python's csv and struct, saved; a second process started with
// the project as its argument reopens it and imports the ORAW. A run of a
// signed bit field. Then an HXT run over the firmware's channel
// "Ondara_t4f4i2".
#include "app_test_support.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>

namespace {

const char* kProfile = "serial = 600012345\nchip = m4f.chip\ntarget_voltage = 3.3\n"
                       "firmware = sampling_m4f.elf\ncaps_ex = 53\n";

class OndaraE2E : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    simDir = dir / "sim";
    std::filesystem::create_directories(simDir);
    TempDir::Write(simDir + "/a.trovik", kProfile);
    setenv("TROVIK_SIM_DIR", simDir.c_str(), 1);
    SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(SYS_REG_SetValue(k, "InstallPath", SYS_REG_SZ, TROVIK_DIR, strlen(TROVIK_DIR) + 1), 0);
    SYS_REG_CloseKey(k);
  }
  template <class F> bool WaitFor(F f, int ms = 240000) { // hang guard only
    for (int i = 0; i < ms; i++) {
      if (f()) return true;
      SYS_Sleep(1);
    }
    return false;
  }
  SYMBOL_NODE* Leaf(const char* name) {
    return FindLeaf(APP_GetTreeRoot(), name);
  }
  static SYMBOL_NODE* FindLeaf(SYMBOL_NODE* n, const char* name) {
    for (; n; n = n->pNextSibling) {
      if (n->sFullName && strcmp(n->sFullName, name) == 0 && !n->pFirstChild) return n;
      if (SYMBOL_NODE* f = FindLeaf(n->pFirstChild, name)) return f;
    }
    return nullptr;
  }
  // The stand-in's own memory read, beside Ondara's samples.
  static U32 ReadTarget(U32 addr) {
    void* h = dlopen(TROVIK_DIR "/libTrovikARM.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(h, nullptr);
    auto read = (int (*)(U32, U32, void*))dlsym(h, "TROVIKARM_ReadMem");
    U32 v = 0;
    EXPECT_EQ(read(addr, 4, &v), 0);
    return v;
  }
  PROJECT_SETTINGS NewSettings(int hxt) {
    PROJECT_SETTINGS s = {};
    UTIL_CopyString(s.Core.acDevice, "QM4F-1024", sizeof(s.Core.acDevice));
    UTIL_CopyString(s.Core.acELFFile, SAMPLING_ELF, sizeof(s.Core.acELFFile));
    s.Core.Interface = PRJ_IF_SWD; s.Core.Speed = 4000; s.Core.SamplingPeriod = 1000;
    s.Core.ConnectionKind = PRJ_CONN_USB; s.Core.IsHXTSession = (U8)hxt;
    s.Core.IsHXTWithTimestamp = 1;
    return s;
  }
  // Started as the program starts without options, with a new project of
  // the sampling firmware at that path.
  void StartWithProject(const std::string& prj, int hxt) {
    const char* argv[] = {"ondara", nullptr};
    ASSERT_NE(GUI_HEADLESS_Start(1, (char**)argv), nullptr);
    ASSERT_EQ(APP_CreateProject(prj.c_str()), 0);
    PROJECT_SETTINGS s = NewSettings(hxt);
    ASSERT_EQ(APP_InitProjSettings(&s), 0); // an HXT one connects and finds the channel
  }
  // Pauses the run, resumes it, and lets it store 200 further samples.
  void PauseResumeAndRun() {
    ASSERT_EQ(APP_ReadPause(), 0);
    GUI_HEADLESS_Sync();
    EXPECT_TRUE(APP_IsFrozen());
    ASSERT_EQ(APP_ReadStart(), 0);
    GUI_HEADLESS_Sync();
    EXPECT_FALSE(APP_IsFrozen());
    U32 n = APP_GetNumSamples();
    ASSERT_TRUE(WaitFor([n] { return APP_GetNumSamples() > n + 200; }));
  }
  // Runs the reopening case in a child process started like the program.
  static int Reopen(const std::string& prj, const std::string& raw, const char* names,
                    const char* trigger, const char* child = "DISABLED_OndaraE2EChild.*") {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("ONDARA_E2E_PROJECT", prj.c_str(), 1);
      setenv("ONDARA_E2E_RAW", raw.c_str(), 1);
      setenv("ONDARA_E2E_NAMES", names, 1);
      setenv("ONDARA_E2E_TRIGGER", trigger, 1);
      std::string filter = std::string("--gtest_filter=") + child;
      execl("/proc/self/exe", "ondara_app_e2e_tests", filter.c_str(),
            "--gtest_also_run_disabled_tests", nullptr);
      _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string simDir;
};

TEST_F(OndaraE2E, vsr_run_export_save_and_reopen_by_argument) {
  const char* argv[] = {"ondara", nullptr};
  APP_STARTUP* start = GUI_HEADLESS_Start(1, (char**)argv);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->ShowWelcome, 1) << "no start option: the welcome dialog";
  std::string prj = dir / "x.ondara";
  ASSERT_EQ(APP_CreateProject(prj.c_str()), 0);
  PROJECT_SETTINGS s = NewSettings(0);
  ASSERT_EQ(APP_InitProjSettings(&s), 0);
  ASSERT_EQ(APP_ParseELFFile(SAMPLING_ELF, 0), 0);
  GUI_HEADLESS_Sync();
  const char* names[] = {"counter", "ramp", "watched", "sample.value", "saw"};
  GUI_Lock();
  for (const char* n : names) {
    SYMBOL_NODE* leaf = Leaf(n);
    ASSERT_NE(leaf, nullptr) << n;
    APP_SelectSymbol(leaf);
  }
  GUI_Unlock();
  SYMBOL_NODE* saw = Leaf("saw");
  PRJ_TRIGGER t = {};
  PRJ_SetTriggerSymbol(&t, saw); t.Level = 10; t.On = 1; t.Rise = 1;
  PRJ_SetTrigger(&t);
  ASSERT_EQ(APP_ReadStart(), 0);
  ASSERT_TRUE(WaitFor([] { return APP_GetNumSamples() > 300; })) << APP_GetNumSamples();
  // Trigger: logical sample 0 below the level, sample 1 at or above it.
  EXPECT_LT(*APP_GetSample(saw, 0), 10u);
  EXPECT_GE(*APP_GetSample(saw, 1), 10u);
  SYMBOL_NODE* counter = Leaf("counter");
  EXPECT_LT(*APP_GetSample(counter, 0), *APP_GetSample(counter, 1));
  // Every variable's samples 0 and 1 come from the records before and on the
  // edge (the firmware's relations hold within one tick of skew).
  for (U32 i = 0; i < 2; i++) {
    I64 c = (I64)*APP_GetSample(counter, i);
    I64 w = (I64)*APP_GetSample(Leaf("watched"), i);
    I64 v = (I32)*APP_GetSample(Leaf("sample.value"), i);
    EXPECT_LE(std::llabs(w - 3 * c), 3) << i;
    EXPECT_LE(std::llabs(v + c), 1) << i;
    EXPECT_LE(std::llabs(c / 1000 % 1000 - (I64)*APP_GetSample(saw, i)), 1) << i;
  }
  PauseResumeAndRun();
  // Halted: the newest samples are what the target's memory holds.
  EXPECT_EQ(APP_HaltTarget(), 0);
  U32 after = APP_GetNumSamples();
  ASSERT_TRUE(WaitFor([after] { return APP_GetNumSamples() > after + 50; }));
  U32 last = APP_GetNumSamples() - 1;
  EXPECT_EQ(*APP_GetSample(counter, last), ReadTarget(counter->Addr));
  EXPECT_EQ(*APP_GetSample(Leaf("watched"), last), ReadTarget(Leaf("watched")->Addr));
  APP_GoTarget();
  ASSERT_EQ(APP_ReadStop(), 0);
  GUI_HEADLESS_Sync();
  EXPECT_FALSE(APP_IsSampling());
  // The frozen part of the run (pause) is in the rings as repeated values,
  // so the exports are checked over the whole run.
  std::string csv = dir / "run.csv", raw = dir / "run.oraw";
  GUI_HEADLESS_PushFileAnswer(csv.c_str());
  ASSERT_EQ(DATA_ExportCSV(), 0);
  GUI_HEADLESS_PushFileAnswer(raw.c_str());
  ASSERT_EQ(DATA_ExportRaw(), 0);
  ASSERT_EQ(APP_SaveProject(), 0);
  GUI_HEADLESS_Sync();
  EXPECT_EQ(PRJ_GetModifiedCount(), 0u);
  EXPECT_EQ(system(("xmllint --noout --relaxng " ONDARA_SCHEMA " " + prj).c_str()), 0);
  EXPECT_EQ(GUI_HEADLESS_Close(), 2);
  std::string check = "LANG=de_DE.UTF-8 /usr/bin/python3 " CHECK_SAMPLES " " + csv + " " + raw +
                      " 1000 2>&1";
  FILE* p = popen(check.c_str(), "r");
  char out[4096] = "";
  size_t k = fread(out, 1, sizeof(out) - 1, p);
  out[k] = 0;
  pclose(p);
  EXPECT_EQ(std::string(out).substr(0, 3), "ok ") << out;
  // Reopen by the argument x.ondara in a process of its own, and import.
  EXPECT_EQ(Reopen(prj, raw, "counter,ramp,watched,sample.value,saw", "saw"), 0);
}

// Two file-scope statics `twin`, one in sampling.c (below 100), one in
// sampling_twin.c (1000 and above), and two statics `count` of two functions
// of sampling_twin.c (f_a's 2000 to 2099, f_b's 3000 to 3099): the run
// triggers on the one chosen, and so does the run of the project reopened
// by its argument, which saves it again at its address. (The trigger named
// the full name alone, and the run waited for ever on the other one; the
// open took the first `count` of the file, whichever function's it was.)
class OndaraE2ETwins : public OndaraE2E {
protected:
  // The selected statics of that name, the one of sampling.c (or f_a) first.
  static std::vector<SYMBOL_NODE*> Statics(const char* name) {
    std::vector<SYMBOL_NODE*> v;
    for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext) {
      if (strcmp(APP_GetFullName(c->pNode), name) == 0) v.push_back(c->pNode);
    }
    if (v.size() == 2 &&
        ((strstr(v[0]->acFile, "sampling_twin.c") && !strstr(v[1]->acFile, "sampling_twin.c")) ||
         strcmp(APP_GetFunction(v[0]), "f_b") == 0)) {
      std::swap(v[0], v[1]);
    }
    return v;
  }
  // The level each static rises through, which the others never reach.
  static double LevelOf(const SYMBOL_NODE* n) {
    const char* f = APP_GetFunction(n);
    return strcmp(f, "f_a") == 0   ? 2005
           : strcmp(f, "f_b") == 0 ? 3005
           : strstr(n->acFile, "sampling_twin.c") ? 1005
                                                  : 5;
  }
  // A run until it has fired and stored more: sample 0 below the level,
  // sample 1 at or above it, for the trigger's static.
  void RunFiresOn(SYMBOL_NODE* n) {
    ASSERT_EQ(APP_ReadStart(), 0);
    bool Fired = WaitFor([] { return APP_GetNumSamples() > 50; }, 120000); // hang guard only
    ASSERT_EQ(APP_ReadStop(), 0);
    GUI_HEADLESS_Sync();
    ASSERT_TRUE(Fired) << "the run waits for an edge of " << n->acFile << " "
                       << APP_GetFunction(n);
    double level = LevelOf(n);
    EXPECT_LT((double)*APP_GetSample(n, 0), level);
    EXPECT_GE((double)*APP_GetSample(n, 1), level);
  }
  // The static chosen of that name (0: of sampling.c or f_a) with the
  // trigger on it, the other one selected beside it or not.
  void Case(const char* name, int chosen, bool both) {
    TempDir::Write(simDir + "/a.trovik",
                   std::regex_replace(kProfile, std::regex("sampling_m4f"), "sampling_twins_m4f"));
    std::string prj = dir / "twins.ondara";
    const char* argv[] = {"ondara", nullptr};
    ASSERT_NE(GUI_HEADLESS_Start(1, (char**)argv), nullptr);
    ASSERT_EQ(APP_CreateProject(prj.c_str()), 0);
    PROJECT_SETTINGS s = NewSettings(0);
    UTIL_CopyString(s.Core.acELFFile, SAMPLING_TWINS_ELF, sizeof(s.Core.acELFFile));
    ASSERT_EQ(APP_InitProjSettings(&s), 0);
    ASSERT_EQ(APP_ParseELFFile(SAMPLING_TWINS_ELF, 0), 0);
    GUI_HEADLESS_Sync();
    GUI_Lock();
    APP_SelectSymbol(Leaf("counter"));
    for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling) {
      for (SYMBOL_NODE* n = f->pFirstChild; n; n = n->pNextSibling) {
        if (strcmp(n->acName, name) == 0) APP_SelectSymbol(n);
      }
    }
    std::vector<SYMBOL_NODE*> statics = Statics(name);
    if (statics.size() == 2 && !both) {
      APP_UnselectSymbol(statics[1 - chosen]);
    }
    GUI_Unlock();
    ASSERT_EQ(statics.size(), 2u);
    SYMBOL_NODE* n = statics[chosen];
    PRJ_TRIGGER t = {};
    PRJ_SetTriggerSymbol(&t, n);
    t.Level = LevelOf(n); t.On = 1; t.Rise = 1;
    PRJ_SetTrigger(&t);
    RunFiresOn(n);
    if (HasFatalFailure()) return;
    ASSERT_EQ(APP_SaveProject(), 0);
    GUI_HEADLESS_Sync();
    EXPECT_EQ(system(("xmllint --noout --relaxng " ONDARA_SCHEMA " " + prj).c_str()), 0);
    std::string file = n->acFile;
    std::string trigger = std::string(name) + ":" + APP_GetFunction(n);
    char address[32];
    snprintf(address, sizeof(address), "SymbolAddress=\"0x%.8X\"", n->Addr);
    ASSERT_NE(TempDir::Read(prj).find(address), std::string::npos);
    EXPECT_EQ(GUI_HEADLESS_Close(), 2);
    EXPECT_EQ(Reopen(prj, "", file.c_str(), trigger.c_str(), "DISABLED_OndaraE2ETwinsChild.*"),
              0);
    // Saved again by the reopened program: at the address it was saved at.
    std::string again = TempDir::Read(prj);
    EXPECT_NE(again.find(address), std::string::npos) << again;
  }
};

TEST_F(OndaraE2ETwins, a_run_triggers_on_the_first_static_of_one_name) {
  Case("twin", 0, true);
}

TEST_F(OndaraE2ETwins, a_run_triggers_on_the_second_static_of_one_name) {
  Case("twin", 1, true);
}

TEST_F(OndaraE2ETwins, a_run_triggers_on_the_first_function_static_of_one_name) {
  Case("count", 0, true);
}

TEST_F(OndaraE2ETwins, a_run_triggers_on_the_second_function_static_of_one_name) {
  Case("count", 1, true);
}

TEST_F(OndaraE2ETwins, a_run_triggers_on_the_first_function_static_selected_alone) {
  Case("count", 0, false);
}

TEST_F(OndaraE2ETwins, a_run_triggers_on_the_second_function_static_selected_alone) {
  Case("count", 1, false);
}

class DISABLED_OndaraE2EChild : public OndaraE2E {};

// The project of two statics of one name reopened by its argument: its
// trigger is on the static of the file and function it was saved with
// (ONDARA_E2E_NAMES holds that file, ONDARA_E2E_TRIGGER the name and the
// function as "count:f_a"), the run fires on that one, and the project is
// saved again.
class DISABLED_OndaraE2ETwinsChild : public OndaraE2ETwins {};

TEST_F(DISABLED_OndaraE2ETwinsChild, reopen_by_argument_and_run) {
  const char* prj = getenv("ONDARA_E2E_PROJECT");
  const char* file = getenv("ONDARA_E2E_NAMES");
  const char* trigger = getenv("ONDARA_E2E_TRIGGER");
  ASSERT_TRUE(prj && file && trigger && strchr(trigger, ':'));
  std::string name(trigger, strchr(trigger, ':'));
  std::string function = strchr(trigger, ':') + 1;
  TempDir::Write(simDir + "/a.trovik",
                 std::regex_replace(kProfile, std::regex("sampling_m4f"), "sampling_twins_m4f"));
  const char* argv[] = {"ondara", prj, nullptr};
  APP_STARTUP* start = GUI_HEADLESS_Start(2, (char**)argv);
  ASSERT_NE(start, nullptr);
  ASSERT_TRUE(WaitFor([] { return !APP_IsELFParsePending(); }));
  GUI_HEADLESS_Sync();
  ASSERT_TRUE(PRJ_IsOpen());
  EXPECT_TRUE(Boxes().empty()) << "no word: the file says which one it is; "
                               << Boxes()[0].text;
  PRJ_TRIGGER t;
  PRJ_GetTrigger(&t);
  GUI_Lock();
  SYMBOL_NODE* n = APP_FindTriggerVariable(&t);
  GUI_Unlock();
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->acFile, file);
  EXPECT_EQ(APP_GetFullName(n), name);
  EXPECT_EQ(APP_GetFunction(n), function);
  EXPECT_EQ(t.Level, LevelOf(n));
  RunFiresOn(n);
  if (HasFatalFailure()) return;
  ASSERT_EQ(APP_SaveProject(), 0);
  GUI_HEADLESS_Sync();
  EXPECT_EQ(GUI_HEADLESS_Close(), 2);
}

TEST_F(DISABLED_OndaraE2EChild, reopen_by_argument_and_import) {
  const char* prj = getenv("ONDARA_E2E_PROJECT");
  const char* raw = getenv("ONDARA_E2E_RAW");
  const char* names = getenv("ONDARA_E2E_NAMES");
  const char* trigger = getenv("ONDARA_E2E_TRIGGER");
  ASSERT_TRUE(prj && raw && names && trigger);
  const char* argv[] = {"ondara", prj, nullptr};
  APP_STARTUP* start = GUI_HEADLESS_Start(2, (char**)argv);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->StartMode, 2);
  EXPECT_EQ(start->Close, 0);
  ASSERT_TRUE(WaitFor([] { return !APP_IsELFParsePending(); }));
  GUI_HEADLESS_Sync();
  ASSERT_TRUE(PRJ_IsOpen());
  EXPECT_STREQ(PRJ_GetPath(), prj);
  std::string got;
  U32 recordSize = 4;
  for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext) {
    got += std::string(got.empty() ? "" : ",") + c->pNode->sFullName;
    recordSize += c->pNode->Size;
  }
  EXPECT_EQ(got, names);
  PRJ_TRIGGER t;
  PRJ_GetTrigger(&t);
  EXPECT_EQ(std::string(t.acSymbol), std::string(trigger));
  ASSERT_EQ(APP_ImportRaw(raw), 0);
  GUI_HEADLESS_Sync();
  EXPECT_FALSE(SawBox("File size does not align"));
  std::string data = TempDir::Read(raw);
  ASSERT_EQ(APP_GetNumSamples() * recordSize, data.size());
  // Every imported record, field by field, as the file holds it.
  for (U32 i = 0; i < APP_GetNumSamples(); i++) {
    const char* rec = data.data() + (size_t)i * recordSize;
    U32 ts;
    memcpy(&ts, rec, 4);
    ASSERT_EQ(APP_GetTimestamp(i), ts) << i;
    U32 off = 4;
    for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext) {
      U64 v = 0;
      memcpy(&v, rec + off, c->pNode->Size < 8 ? c->pNode->Size : 8);
      ASSERT_EQ(*APP_GetSample(c->pNode, i), v) << i << " " << c->pNode->sFullName;
      off += c->pNode->Size;
    }
  }
  EXPECT_EQ(GUI_HEADLESS_Close(), 2);
}

// bits.delta is a signed field of 6 bits that the firmware sets to
// (counter & 63) - 32: the CSV holds it as such, negative values too, and
// so do its statistics and the largest value the project saves for it.
TEST_F(OndaraE2E, signed_bit_field_exports_its_negative_values) {
  std::string prj = dir / "bits.ondara";
  StartWithProject(prj, 0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(APP_ParseELFFile(SAMPLING_ELF, 0), 0);
  GUI_HEADLESS_Sync();
  GUI_Lock();
  SYMBOL_NODE* counter = Leaf("counter");
  SYMBOL_NODE* delta = Leaf("bits.delta");
  ASSERT_TRUE(counter && delta);
  EXPECT_EQ(delta->TypeId, (U32)APP_TYPE_BITFIELD);
  APP_SelectSymbol(counter);
  APP_SelectSymbol(delta);
  GUI_Unlock();
  ASSERT_EQ(APP_ReadStart(), 0);
  ASSERT_TRUE(WaitFor([] { return APP_GetNumSamples() > 300; })) << APP_GetNumSamples();
  ASSERT_EQ(APP_ReadStop(), 0);
  GUI_HEADLESS_Sync();
  std::string csv = dir / "bits.csv";
  GUI_HEADLESS_PushFileAnswer(csv.c_str());
  ASSERT_EQ(DATA_ExportCSV(), 0);
  std::istringstream in(TempDir::Read(csv));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "Timestamp;counter;bits.delta\r");
  int rows = 0, negative = 0;
  while (std::getline(in, line)) {
    long long c = 0, d = 0;
    ASSERT_EQ(sscanf(line.c_str(), "%*u;%lld;%lld", &c, &d), 2) << line;
    // Within one tick of skew between the two reads.
    bool ok = false;
    for (long long k = c - 1; k <= c + 1; k++) ok |= d == (k & 63) - 32;
    ASSERT_TRUE(ok) << line;
    negative += d < 0;
    rows++;
  }
  EXPECT_GT(rows, 300);
  EXPECT_GT(negative, 0) << "values below zero are in the CSV";
  EXPECT_LT(negative, rows);
  EXPECT_GE(delta->pVar->Min, -32.0);
  EXPECT_LT(delta->pVar->Min, 0.0);
  EXPECT_LE(delta->pVar->Max, 31.0);
  EXPECT_GT(delta->pVar->Avg, -32.0);
  EXPECT_LT(delta->pVar->Avg, 31.0);
  ASSERT_EQ(APP_SaveProject(), 0);
  GUI_HEADLESS_Sync();
  std::smatch m;
  std::string text = TempDir::Read(prj);
  std::regex saved("MaxValue=\"(-?[0-9]+)\"[^>]*NameWithParents=\"bits.delta\"");
  ASSERT_TRUE(std::regex_search(text, m, saved));
  EXPECT_EQ(m[1].str(), "31");
  EXPECT_EQ(GUI_HEADLESS_Close(), 2);
}

// The probe's USB link goes while the run reads: the run stops and the
// user is told why, once, in the probe library's words.
TEST_F(OndaraE2E, lost_probe_stops_the_run_with_one_warning) {
  TempDir::Write(simDir + "/a.trovik", std::string(kProfile) + "fault.usb_after = 60\n");
  StartWithProject(dir / "l.ondara", 0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(APP_ParseELFFile(SAMPLING_ELF, 0), 0);
  GUI_HEADLESS_Sync();
  GUI_Lock();
  APP_SelectSymbol(Leaf("counter"));
  GUI_Unlock();
  ASSERT_EQ(APP_ReadStart(), 0);
  ASSERT_TRUE(WaitFor([] { return APP_GetNumSamples() > 0; }));
  ASSERT_TRUE(WaitFor([] { return !APP_IsSampling(); }));
  GUI_HEADLESS_Sync();
  EXPECT_FALSE(APP_IsConnected());
  int shown = 0;
  for (const Box& b : Boxes()) {
    shown += b.text.find("USB connection lost") != std::string::npos;
  }
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(GUI_HEADLESS_Close(), 2);
}

TEST_F(OndaraE2E, hxt_run) {
  std::string prj = dir / "h.ondara";
  StartWithProject(prj, 1);
  if (HasFatalFailure()) return;
  GUI_HEADLESS_Sync();
  ASSERT_EQ(APP_GetNumSelected(), 2u);
  SYMBOL_NODE* f = APP_GetSelection()->pNode;
  SYMBOL_NODE* i16 = APP_GetSelection()->pNext->pNode;
  EXPECT_STREQ(f->acName, "4 Byte float HXT Data 0");
  EXPECT_STREQ(i16->acName, "2 Byte signed HXT Data 1");
  PRJ_TRIGGER t = {};
  PRJ_SetTriggerSymbol(&t, i16); t.Level = 100; t.On = 1; t.Rise = 1;
  PRJ_SetTrigger(&t);
  ASSERT_EQ(APP_ReadStart(), 0);
  ASSERT_TRUE(WaitFor([] { return APP_GetNumSamples() > 500; })) << APP_GetNumSamples();
  EXPECT_LT((I16)*APP_GetSample(i16, 0), 100);
  EXPECT_GE((I16)*APP_GetSample(i16, 1), 100);
  PauseResumeAndRun();
  ASSERT_EQ(APP_ReadStop(), 0);
  GUI_HEADLESS_Sync();
  U32 n = APP_GetNumSamples();
  for (U32 k = 0; k < n; k++) {
    float v;
    memcpy(&v, APP_GetSample(f, k), 4);
    ASSERT_EQ(v, 0.5f * (float)(I16)*APP_GetSample(i16, k)) << k;
    if (k) {
      ASSERT_GE(APP_GetTimestamp(k), APP_GetTimestamp(k - 1)) << k;
    }
  }
  std::string raw = dir / "h.oraw", csv = dir / "h.csv";
  GUI_HEADLESS_PushFileAnswer(raw.c_str());
  ASSERT_EQ(DATA_ExportRaw(), 0);
  EXPECT_EQ(TempDir::Read(raw).size(), (size_t)n * 10);
  GUI_HEADLESS_PushFileAnswer(csv.c_str());
  ASSERT_EQ(DATA_ExportCSV(), 0);
  EXPECT_EQ(TempDir::Read(csv).substr(0, 60),
            "Timestamp;4 Byte float HXT Data 0;2 Byte signed HXT Data 1\r\n");
  ASSERT_EQ(APP_SaveProject(), 0);
  GUI_HEADLESS_Sync();
  EXPECT_EQ(PRJ_GetModifiedCount(), 0u);
  EXPECT_EQ(system(("xmllint --noout --relaxng " ONDARA_SCHEMA " " + prj).c_str()), 0);
  EXPECT_EQ(GUI_HEADLESS_Close(), 2);
  EXPECT_EQ(Reopen(prj, raw, "4 Byte float HXT Data 0,2 Byte signed HXT Data 1",
                   "2 Byte signed HXT Data 1"),
            0);
}

} // namespace
