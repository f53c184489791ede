// Ondara application-core benchmark (run on demand, never a test).
//
//   ondara_bench store            1,048,576 records of 8 and 32 variables into
//                                 the rings, trigger armed, statistics on:
//                                 nanoseconds per value
//   ondara_bench vsr <elf> <dir>  VSR through the stand-in probe library
//                                 (found through "InstallPath" = <dir>) on the
//                                 sampling firmware in real-time pace, at 1000,
//                                 100 and 10 us with 1, 8 and 32 variables, 10 s
//                                 each (or one case: [period vars seconds]):
//                                 records per second delivered and
//                                 stored, records missing by the timestamps,
//                                 the worker's CPU share
//   ondara_bench parse <elf>      the variable tree of a (large) ELF file: time
//                                 and peak memory, in a child process
//   ondara_bench project          loading project files: nested 10,000 to
//                                 400,000 levels deep behind each kind of
//                                 markup (refused), flat ones of 1,000 to
//                                 40,000 variables and of elements of 64
//                                 attributes up to the 16 MB a project may
//                                 have, and one element of 100,000
//                                 attributes (refused): seconds and MB/s
#include "app.h"
#include "app_private.h"
#include "gui_headless.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

SYMBOL_NODE* Loose(const char* name, U32 size, U32 type) {
  SYMBOL_NODE* n = APP_NewNode();
  APP_SetNodeName(n, name);
  n->Size = size;
  n->TypeId = type;
  n->IsOwnedBySelection = 1;
  APP_SelectSymbol(n);
  return n;
}

int Store() {
  for (int numVars : {8, 32}) {
    APP_ClearVariables();
    std::vector<SYMBOL_NODE*> vars;
    for (int i = 0; i < numVars; i++) {
      vars.push_back(Loose("v", 4, i % 2 ? APP_TYPE_FLOAT : APP_TYPE_I32));
    }
    PRJ_TRIGGER t = {};
    PRJ_SetTriggerSymbol(&t, vars[0]); t.Level = 1; t.On = 1; t.Rise = 1;
    _APP_SetRunTrigger(&t);
    _APP_CalcRecordLayout();
    _APP_AllocSampleBuffers();
    _APP_ClearSampleBuffers();
    _APP_SetFrozen(0);
    U32 recordSize = APP_GetRecordSize();
    const U32 batch = 4096;
    std::vector<U8> buf((size_t)recordSize * batch);
    // The records are made once; a batch is stored again and again, so the
    // figure is the store alone.
    for (U32 r = 0; r < batch; r++) {
      U8* p = &buf[(size_t)r * recordSize];
      U32 ts = r * 100;
      memcpy(p, &ts, 4);
      for (int v = 0; v < numVars; v++) {
        U32 value = r + (U32)v;
        memcpy(p + 4 + 4 * v, &value, 4);
      }
    }
    double best = 1e9;
    for (int rep = 0; rep < 3; rep++) {
      _APP_ClearSampleBuffers();
      t.Triggered = 0;
      _APP_SetRunTrigger(&t);
      double t0 = Now();
      for (U32 done = 0; done < APP_RING_LEN; done += batch) {
        _APP_StoreRecords((U32)buf.size(), buf.data());
      }
      double s = Now() - t0;
      best = std::min(best, s);
    }
    printf("store: %d variables, %u records: %.3f s, %.2f ns per value (aim <= 20)\n", numVars,
           APP_RING_LEN, best, best * 1e9 / ((double)APP_RING_LEN * numVars));
  }
  return 0;
}

// User and system time of the thread named WORKER, in seconds.
double WorkerCpu() {
  DIR* d = opendir("/proc/self/task");
  double cpu = 0;
  while (dirent* e = d ? readdir(d) : nullptr) {
    std::string base = std::string("/proc/self/task/") + e->d_name;
    FILE* f = fopen((base + "/comm").c_str(), "r");
    char comm[64] = "";
    if (f) {
      if (!fgets(comm, sizeof(comm), f)) comm[0] = 0;
      fclose(f);
    }
    if (strncmp(comm, "WORKER", 6) != 0) continue;
    f = fopen((base + "/stat").c_str(), "r");
    char stat[1024] = "";
    if (f) {
      if (!fgets(stat, sizeof(stat), f)) stat[0] = 0;
      fclose(f);
    }
    const char* p = strrchr(stat, ')');
    unsigned long ut = 0, st = 0;
    if (p && sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st) == 2) {
      cpu = (double)(ut + st) / (double)sysconf(_SC_CLK_TCK);
    }
  }
  if (d) closedir(d);
  return cpu;
}

SYMBOL_NODE* Find(SYMBOL_NODE* n, const char* name) {
  for (; n; n = n->pNextSibling) {
    if (n->sFullName && strcmp(n->sFullName, name) == 0 && !n->pFirstChild) return n;
    if (SYMBOL_NODE* f = Find(n->pFirstChild, name)) return f;
  }
  return nullptr;
}

// The headless program on a new VSR project of the sampling firmware, with
// the stand-in probe library of dllDir on a simulated chip in real-time pace,
// the variable tree parsed.
void StartOnStandIn(const char* elf, const char* dllDir) {
  char tmp[] = "/tmp/ondara-bench-XXXXXX";
  if (!mkdtemp(tmp)) exit(1);
  std::string dir = tmp;
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, (dir + "/HKCU.reg").c_str());
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
  SYS_REG_SetValue(k, "InstallPath", SYS_REG_SZ, dllDir, (U32)strlen(dllDir) + 1);
  SYS_REG_CloseKey(k);
  std::string sim = dir + "/sim";
  mkdir(sim.c_str(), 0700);
  FILE* f = fopen((sim + "/a.trovik").c_str(), "w");
  fprintf(f, "serial = 600012345\nchip = m4f.chip\ntarget_voltage = 3.3\n"
             "firmware = sampling_m4f.elf\ncaps_ex = 53\npace = realtime\n");
  fclose(f);
  setenv("TROVIK_SIM_DIR", sim.c_str(), 1);
  const char* argv[] = {"ondara", nullptr};
  GUI_HEADLESS_Start(1, (char**)argv);
  APP_CreateProject((dir + "/b.ondara").c_str());
  PROJECT_SETTINGS s = {};
  UTIL_CopyString(s.Core.acDevice, "QM4F-1024", sizeof(s.Core.acDevice));
  UTIL_CopyString(s.Core.acELFFile, elf, sizeof(s.Core.acELFFile));
  s.Core.Interface = PRJ_IF_SWD; s.Core.Speed = 4000; s.Core.ConnectionKind = PRJ_CONN_USB;
  s.Core.SamplingPeriod = 1000; s.Core.IsHXTWithTimestamp = 1;
  APP_InitProjSettings(&s);
  APP_ParseELFFile(elf, 0);
  GUI_HEADLESS_Sync();
}

int Vsr(const char* elf, const char* dllDir, U32 onlyPeriod, int onlyVars, int seconds) {
  StartOnStandIn(elf, dllDir);
  const char* names[32];
  char buf[32][32];
  for (int i = 0; i < 32; i++) {
    snprintf(buf[i], sizeof(buf[i]), "history[%d]", i % 8);
    names[i] = buf[i];
  }
  const char* scalars[8] = {"counter", "ramp", "watched", "saw", "u32", "s32", "f32", "u16"};
  for (U32 period : {1000u, 100u, 10u}) {
    for (int numVars : {1, 8, 32}) {
      if ((onlyPeriod && period != onlyPeriod) || (onlyVars && numVars != onlyVars)) {
        continue;
      }
      GUI_Lock();
      APP_ClearSelection();
      for (int i = 0; i < numVars; i++) {
        // Beyond the eight scalars, history's elements again and again: a
        // variable may be sampled twice.
        SYMBOL_NODE* n = Find(APP_GetTreeRoot(), i < 8 ? scalars[i] : names[i]);
        if (n) {
          APP_SelectSymbol(n);
        }
      }
      GUI_Unlock();
      PRJ_CORE c;
      PRJ_GetSettings(&c);
      c.SamplingPeriod = period;
      PRJ_SetCoreSettings(&c);
      double cpu0 = WorkerCpu();
      double t0 = Now();
      APP_ReadStart();
      GUI_HEADLESS_Sync();
      // The steady rate is taken from the first stored record on, apart from
      // the start (connection, VSR set-up), and beside it the simulated
      // clock's pace: the timestamps' advance over the wall time.
      while (APP_GetNumSamples() == 0 && Now() - t0 < 30) SYS_Sleep(1);
      double tFirst = Now();
      U32 n0 = APP_GetNumSamples();
      U32 ts0 = n0 ? APP_GetTimestamp(n0 - 1) : 0;
      SYS_Sleep((U32)seconds * 1000);
      double tEnd = Now();
      U32 n1 = APP_GetNumSamples();
      U32 ts1 = n1 ? APP_GetTimestamp(n1 - 1) : 0;
      APP_ReadStop();
      GUI_HEADLESS_Sync();
      double wall = Now() - t0;
      double cpu = WorkerCpu() - cpu0;
      U32 n = APP_GetNumSamples();
      U64 span = n > 1 ? (U64)APP_GetTimestamp(n - 1) - APP_GetTimestamp(0) : 0;
      U64 expected = n > 1 ? span / period + 1 : n;
      double steady = tEnd - tFirst;
      bool wrapped = n1 >= APP_RING_LEN;
      printf("vsr: %5u us, %2d variables: %8.0f records/s stored%s (%u in %.1f s, start %.2f s), "
             "simulated clock %.0f %% of real time, %llu missing by timestamp, worker CPU %.1f %%\n",
             period, (int)APP_GetNumSelected(), wrapped ? 0.0 : (n1 - n0) / steady,
             wrapped ? " (ring full)" : "", n, wall, tFirst - t0,
             100.0 * (double)(U32)(ts1 - ts0) / 1e6 / steady,
             (unsigned long long)(expected > n ? expected - n : 0), 100.0 * cpu / wall);
      fflush(stdout);
    }
  }
  PRJ_SetModified(0);
  GUI_HEADLESS_Close();
  return 0;
}

// Resident memory in kB (VmRSS of /proc/self/status).
long ResidentKB() {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kb = -1;
  while (f && fgets(line, sizeof(line), f)) {
    if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  }
  if (f) fclose(f);
  return kb;
}

// Switches between VSR (three variables, a trigger) and HXT (the firmware's
// channel) as the options dialog does, `switches` times, with a short run of
// `samples` records in each session (none for 0); the resident memory after
// each, as the first switch, the tenth and the last, and the growth per
// switch from the tenth to the last, where it should be near 0.
int Switch(const char* elf, const char* dllDir, int switches, U32 samples) {
  StartOnStandIn(elf, dllDir);
  GUI_Lock();
  APP_ClearSelection();
  for (const char* name : {"counter", "ramp", "sample.value"}) {
    if (SYMBOL_NODE* n = Find(APP_GetTreeRoot(), name)) APP_SelectSymbol(n);
  }
  // ramp rises through 10 every 200 ticks of the firmware.
  SYMBOL_NODE* trig = Find(APP_GetTreeRoot(), "ramp");
  GUI_Unlock();
  PRJ_TRIGGER t = {};
  PRJ_SetTriggerSymbol(&t, trig); t.On = 1; t.Rise = 1; t.Level = 10;
  PRJ_SetTrigger(&t);
  std::vector<long> rss{ResidentKB()};
  double t0 = Now();
  for (int i = 0; i < switches; i++) {
    PROJECT_SETTINGS s;
    PRJ_GetAllSettings(&s);
    s.Core.IsHXTSession = !s.Core.IsHXTSession;
    APP_UpdateProjSettings(&s);
    GUI_HEADLESS_Sync();
    if (samples) {
      APP_ReadStart();
      GUI_HEADLESS_Sync();
      double tStart = Now();
      while (APP_GetNumSamples() < samples && Now() - tStart < 30) SYS_Sleep(1);
      APP_ReadStop();
      GUI_HEADLESS_Sync();
    }
    rss.push_back(ResidentKB());
  }
  double wall = Now() - t0;
  PROJECT_SETTINGS s;
  PRJ_GetAllSettings(&s);
  int last = (int)rss.size() - 1;
  int from = last > 10 ? 10 : 0;
  printf("switch: %d VSR/HXT switches (runs of %u records) in %.1f s, now %s with %u variables; "
         "resident %.1f MB "
         "before, %.1f MB after the first, %.1f MB after the %dth, %.1f MB after the last: "
         "%.1f kB per switch from the %dth on\n",
         switches, samples, wall, s.Core.IsHXTSession ? "HXT" : "VSR", APP_GetNumSelected(),
         rss[0] / 1024.0, rss[1] / 1024.0, rss[from] / 1024.0, from, rss[last] / 1024.0,
         last > from ? (double)(rss[last] - rss[from]) / (last - from) : 0.0, from);
  fflush(stdout);
  PRJ_SetModified(0);
  GUI_HEADLESS_Close();
  return 0;
}

int Parse(const char* elf) {
  auto t0 = Now();
  pid_t p = fork();
  if (p == 0) {
    _exit(APP_ParseELF(elf, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  struct rusage ru = {};
  wait4(p, &status, 0, &ru);
  printf("parse: %s: %.2f s, peak %.0f MiB, result %d\n", elf, Now() - t0, ru.ru_maxrss / 1024.0,
         WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  while (n-- > 0) r += s;
  return r;
}

// Loads the text as a project file; prints its size, the time and the
// result.
void LoadProject(const char* label, const std::string& text) {
  char path[] = "/tmp/ondara_bench_projectXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
    fprintf(stderr, "project: cannot write %s\n", path);
    exit(1);
  }
  close(fd);
  // The processor time as well: on a busy machine the wall time says
  // more of the others.
  auto cpu = [] {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
  };
  double t0 = Now(), c0 = cpu();
  int r = PRJFILE_Load(path);
  double s = Now() - t0, c = cpu() - c0;
  unlink(path);
  printf("project: %-40s %6.2f MB %7.3f s (CPU %7.3f s) %7.1f MB/s  %s\n", label,
         text.size() / 1e6, s, c, text.size() / 1e6 / c, r == 0 ? "loaded" : PRJFILE_GetError());
}

int Project() {
  GUI_HEADLESS_Install();
  SYS_MessageBoxSetHook([](void*, const char*, const char*, U32 style) {
    return SYS_MessageBoxGetDefaultAnswer(style);
  }, nullptr);
  const std::string head =
      "<?xml version=\"1.0\" ?><OndaraProject><FileVersion major=\"1\" minor=\"1\"/><Project>"
      "<Configuration><Trovik><Options Connection=\"4\"/></Trovik><Scope>"
      "<Options TimeResolutionUs=\"5\"/></Scope></Configuration><Windows/>";
  const std::string tail = "</Project></OndaraProject>";
  for (const char* before : {"", "<!---->", "<![CDATA[]]>", "<?pi > <!-- ?>", "&#x<!--x;"}) {
    for (size_t levels : {10000, 20000, 40000, 400000}) {
      std::string label = std::to_string(levels) + " levels behind \"" + before + "\"";
      LoadProject(label.c_str(), before + Repeat("<a>", levels) + Repeat("</a>", levels));
    }
  }
  const std::string symbol =
      "<Symbol><Options Name=\"a\" Address=\"0x20000010\" Type=\"unsigned int\" TypeID=\"8\" "
      "Size=\"4\" GraphColorRed=\"255\" GraphColorGreen=\"0\" GraphColorBlue=\"0\" "
      "YMinSampled=\"0\" YMaxSampled=\"0\" YAvgSampled=\"0\" Offset=\"4\" ShowInGraph=\"1\" "
      "YOffset=\"0.5\" IsAutoConfig=\"0\" YResolution=\"1\" MaxValue=\"4294967295\" "
      "File=\"main.c\" DrawStyle=\"0\" NameWithParents=\"g.a\"/></Symbol>\n";
  for (size_t n : {1000, 5000, 20000, 40000}) {
    std::string label = std::to_string(n) + " variables";
    LoadProject(label.c_str(),
                head + "<SelectedSymbols>" + Repeat(symbol, n) + "</SelectedSymbols>" + tail);
  }
  std::string wide = "<b";
  for (int i = 0; i < 64; i++) wide += " a" + std::to_string(i) + "=\"\"";
  wide += "/>\n";
  for (size_t mb : {1, 4, 15}) {
    std::string label = std::to_string(mb) + " MB of elements of 64 attributes";
    LoadProject(label.c_str(), head + "<c>" + Repeat(wide, mb * 1000000 / wide.size()) + "</c>" +
                                   tail);
  }
  std::string many = "<b";
  for (int i = 0; i < 100000; i++) many += " a" + std::to_string(i) + "=\"\"";
  LoadProject("an element of 100,000 attributes", head + many + "/>" + tail);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "store") == 0) return Store();
  if (argc >= 4 && strcmp(argv[1], "vsr") == 0) {
    // A single case for a profile: period in us, number of variables, seconds.
    return Vsr(argv[2], argv[3], argc > 4 ? (U32)atoi(argv[4]) : 0, argc > 5 ? atoi(argv[5]) : 0,
               argc > 6 ? atoi(argv[6]) : 10);
  }
  if (argc >= 4 && strcmp(argv[1], "switch") == 0) {
    return Switch(argv[2], argv[3], argc > 4 ? atoi(argv[4]) : 100,
                  argc > 5 ? (U32)atoi(argv[5]) : 200);
  }
  if (argc >= 3 && strcmp(argv[1], "parse") == 0) return Parse(argv[2]);
  if (argc >= 2 && strcmp(argv[1], "project") == 0) return Project();
  fprintf(stderr, "usage: ondara_bench store | vsr <elf> <probe-dll-dir> [period vars seconds] | "
                  "switch <elf> <probe-dll-dir> [switches samples] | parse <elf> | project\n");
  return 2;
}
