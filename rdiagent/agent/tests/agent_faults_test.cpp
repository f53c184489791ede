// Faults the agent must survive: a probe error in the middle of a register
// read or a run, semihosting calls whose target memory or host side fails
// or that ask for more than they should, the CP15 view asked before a probe
// answered, and RDI log lines written from two threads at once.
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "agent_fixture.h"

namespace rdiagent_test {
namespace {

// The stand-in reports an error on its first JTAG shift with this profile
// line; the shift is made through the library the agent loaded.
const char kJtagFails[] = "fault.jtag_after = 0\n";
void MakeProbeReportAnError() {
  std::string path = std::string(SIM_TROVIK_FULL_DIR) + "/libTrovikARM.so";
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr) << dlerror();
  using Shift = int (*)(const U8*, U8*, const U8*, U32);
  auto f = reinterpret_cast<Shift>(dlsym(h, "TROVIK_JTAG_StoreGetRaw"));
  ASSERT_NE(f, nullptr);
  U8 tdi = 0, tdo = 0, tms = 0;
  EXPECT_LT(f(&tdi, &tdo, &tms, 1), 0);
  dlclose(h);
  ASSERT_EQ(probe::TROVIKARM_HasError(), 1);
}

class ProbeErrorTest : public AgentTest {};

TEST_F(ProbeErrorTest, StopsACPUReadWithError) {
  makeState(kJtagFails);
  defaults();
  ASSERT_EQ(openAgent(), 0);
  ASSERT_EQ(openArm(), 0);
  U32 a[2] = {0x11111111, 0x22222222};
  ASSERT_EQ(TROVIK_CPUReadProc(AGENT_HANDLE_ARM, 255, 0x3, a), 0);
  MakeProbeReportAnError();
  EXPECT_EQ(TROVIK_CPUReadProc(AGENT_HANDLE_ARM, 255, 0x3, a), RDIError_Error);
}

TEST_F(ProbeErrorTest, EndsARunWithError) {
  makeState(kJtagFails);
  defaults();
  ASSERT_EQ(openAgent(), 0);
  ASSERT_EQ(openArm(), 0);
  MakeProbeReportAnError();
  RDI_ModuleHandle h = AGENT_HANDLE_ARM;
  RDI_PointHandle hp = 0;
  EXPECT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, &hp), RDIError_Error);
  EXPECT_EQ(AGENT_Get(AGENT_State.Executing), 0u);
}

// Semihosting calls served directly, with the parameter block in RAM.
class SemihostCallTest : public AgentTest {
protected:
  static constexpr U32 kBlock = 0x0021E100, kName = 0x0021E000, kData = 0x00200000;
  static constexpr U32 kUnmapped = 0x70000000;
  std::string folder;
  void SetUp() override {
    AgentTest::SetUp();
    folder = enterTempFolder("rdiagent-semicall");
    open();
  }
  void TearDown() override {
    AgentTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  U32 call(U32 op, std::vector<U32> words) {
    EXPECT_EQ(probe::TROVIKARM_WriteMem(kBlock, (U32)(words.size() * 4), words.data()), 0);
    probe::TROVIKARM_WriteReg(0, op);
    probe::TROVIKARM_WriteReg(1, kBlock);
    EXPECT_EQ(SEMIHOST_HandleSWI(), 0);
    return probe::TROVIKARM_ReadReg(0);
  }
  U32 openFile(const char* name, U32 mode) {
    probe::TROVIKARM_WriteMem(kName, (U32)strlen(name) + 1, name);
    return call(0x01, {kName, mode, (U32)strlen(name)});
  }
  static std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
      s[i] = char('a' + (i * 7 + i / 251) % 26);
    return s;
  }
  static std::string FileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream t;
    t << f.rdbuf();
    return t.str();
  }
  static std::string ReadMem(U32 addr, size_t n) {
    std::string s(n, 0);
    EXPECT_EQ(probe::TROVIKARM_ReadMem(addr, (U32)n, s.data()), 0);
    return s;
  }
};

TEST_F(SemihostCallTest, WriteAnswersTheBytesNotWritten) {
  // The host takes three bytes at a time.
  host.os.pfWrite = [](void* a, const char* p, int n) {
    int k = n < 3 ? n : 3;
    static_cast<Host*>(a)->console.append(p, (size_t)k);
    return k;
  };
  probe::TROVIKARM_WriteMem(kData, 10, "0123456789");
  EXPECT_EQ(call(0x05, {AGENT_CONSOLE_HANDLE, kData, 10}), 7u);
  EXPECT_EQ(host.console, "012");

  // A target buffer that cannot be read: nothing written, everything left.
  U32 h = openFile("out.bin", 5 /* wb */);
  ASSERT_NE(h, 0xFFFFFFFFu);
  EXPECT_EQ(call(0x05, {h, kUnmapped, 100}), 100u);
  EXPECT_EQ(std::filesystem::file_size(folder + "/out.bin"), 0u);

  // More than one host buffer's worth, byte for byte.
  std::string text = Pattern(70000);
  ASSERT_EQ(probe::TROVIKARM_WriteMem(kData, (U32)text.size(), text.data()), 0);
  EXPECT_EQ(call(0x05, {h, kData, (U32)text.size()}), 0u);
  EXPECT_EQ(call(0x02, {h}), 0u);
  std::string got = FileText(folder + "/out.bin");
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text) << "first difference at " << std::mismatch(got.begin(), got.end(), text.begin()).first - got.begin();
}

TEST_F(SemihostCallTest, Write0ReadsOnToTheNul) {
  std::string text = Pattern(300);
  ASSERT_EQ(probe::TROVIKARM_WriteMem(kData, (U32)text.size() + 1, text.c_str()), 0);
  probe::TROVIKARM_WriteReg(0, 0x04);
  probe::TROVIKARM_WriteReg(1, kData);
  EXPECT_EQ(SEMIHOST_HandleSWI(), 0);
  EXPECT_EQ(host.console, text);
}

TEST_F(SemihostCallTest, ReadInChunksWhateverTheTargetAsks) {
  std::string text = Pattern(70000);
  std::ofstream(folder + "/in.bin", std::ios::binary) << text;
  U32 h = openFile("in.bin", 1 /* rb */);
  ASSERT_NE(h, 0xFFFFFFFFu);
  EXPECT_EQ(call(0x06, {h, kData, (U32)text.size()}), 0u);
  EXPECT_TRUE(ReadMem(kData, text.size()) == text);
  // At the end: a length far beyond RAM is answered, nothing is read.
  EXPECT_EQ(call(0x06, {h, kData, 0xFFFFFF00u}), 0xFFFFFF00u);
  EXPECT_EQ(call(0x0A, {h, 69990}), 0u);
  EXPECT_EQ(call(0x06, {h, kData, 0xFFFFFF00u}), 0xFFFFFF00u - 10);
  EXPECT_EQ(ReadMem(kData, 10), text.substr(69990));
#if !defined(__SANITIZE_ADDRESS__)
  // Served within a bounded address space: the host never holds what the
  // target asks for, only a chunk of it (the sanitizer reserves too much
  // address space to be bounded).
  EXPECT_EQ(call(0x0A, {h, 69990}), 0u);
  EXPECT_EXIT(
      {
        long pages = 0;
        FILE* f = fopen("/proc/self/statm", "r");
        if (f == nullptr || fscanf(f, "%ld", &pages) != 1)
          _exit(2);
        fclose(f);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (256u << 20);
        setrlimit(RLIMIT_AS, &limit);
        _exit(call(0x06, {h, kData, 0xFFFFFF00u}) == 0xFFFFFF00u - 10 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#endif
  EXPECT_EQ(call(0x02, {h}), 0u);
}

// Target memory the probe cannot write takes nothing from the file: R0
// says nothing was read and the next read gets the same bytes. RAM ends at
// 0x220000, so a read to 0x21F000 runs past its end.
TEST_F(SemihostCallTest, ReadIntoUnwritableMemoryKeepsTheFileData) {
  std::string text = Pattern(0x4000);
  std::ofstream(folder + "/in.bin", std::ios::binary) << text;
  U32 h = openFile("in.bin", 1 /* rb */);
  ASSERT_NE(h, 0xFFFFFFFFu);
  EXPECT_EQ(call(0x06, {h, 0x0021F000u, 0x2000}), 0x2000u);
  EXPECT_EQ(call(0x06, {h, kUnmapped, 0x100}), 0x100u);
  EXPECT_EQ(call(0x06, {h, kData, 0x2000}), 0u);
  EXPECT_TRUE(ReadMem(kData, 0x2000) == text.substr(0, 0x2000));
  EXPECT_EQ(call(0x02, {h}), 0u);
}

// So is a console line: the host has given it up once, and the next
// console read gets it without asking the host again, in parts when the
// read is shorter; the host's next line comes after it.
TEST_F(SemihostCallTest, ConsoleLineTheTargetCannotTakeIsKept) {
  host.input = "typed\n";
  EXPECT_EQ(call(0x06, {AGENT_CONSOLE_HANDLE, kUnmapped, 64}), 64u);
  EXPECT_EQ(host.input, "");
  host.input = "second\n";
  EXPECT_EQ(call(0x06, {AGENT_CONSOLE_HANDLE, kUnmapped, 64}), 64u);
  EXPECT_EQ(call(0x06, {AGENT_CONSOLE_HANDLE, kData, 4}), 1u);
  EXPECT_EQ(ReadMem(kData, 4), std::string("typ\0", 4));
  EXPECT_EQ(call(0x06, {AGENT_CONSOLE_HANDLE, kData, 64}), 61u);
  EXPECT_EQ(ReadMem(kData, 4), std::string("ed\n\0", 4));
  EXPECT_EQ(host.input, "second\n");
  EXPECT_EQ(call(0x06, {AGENT_CONSOLE_HANDLE, kData, 64}), 57u);
  EXPECT_EQ(ReadMem(kData, 8), std::string("second\n\0", 8));
  // Closing the agent ends the session and the line kept with it.
  host.input = "lost\n";
  EXPECT_EQ(call(0x06, {AGENT_CONSOLE_HANDLE, kUnmapped, 64}), 64u);
  ASSERT_EQ(TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT), 0);
  ASSERT_EQ(openAgent(), 0);
  host.input = "fresh\n";
  EXPECT_EQ(call(0x06, {AGENT_CONSOLE_HANDLE, kData, 64}), 58u);
  EXPECT_EQ(ReadMem(kData, 7), std::string("fresh\n\0", 7));
}

// A character read takes the kept line's next character before it asks the
// host (it returned the host's next key, and the line came only later), and
// a line read takes what is left of it; the host is asked once the kept line
// is used up.
TEST_F(SemihostCallTest, CharacterReadTakesTheKeptLineFirst) {
  host.input = "typed\n";
  EXPECT_EQ(call(0x06, {AGENT_CONSOLE_HANDLE, kUnmapped, 64}), 64u);
  host.input = "k";
  EXPECT_EQ(call(0x07, {0}), (U32)'t');
  EXPECT_EQ(call(0x06, {AGENT_CONSOLE_HANDLE, kData, 4}), 1u);
  EXPECT_EQ(ReadMem(kData, 4), std::string("ype\0", 4));
  EXPECT_EQ(call(0x07, {0}), (U32)'d');
  EXPECT_EQ(call(0x07, {0}), (U32)'\n');
  EXPECT_EQ(host.input, "k");
  EXPECT_EQ(call(0x07, {0}), (U32)'k');
  host.input = "next\n";
  EXPECT_EQ(call(0x06, {AGENT_CONSOLE_HANDLE, kData, 64}), 59u);
  EXPECT_EQ(ReadMem(kData, 6), std::string("next\n\0", 6));
}

// A call whose result the probe does not write into R0 is not done for the
// target: the agent says so and stops the target in the SWI, and what the
// call took from the host is there for the target's next call: a console
// character or line goes before the kept line, bytes read stay in the file,
// a file opened is closed again. The same call made again once the probe
// writes R0 gets what the first one took.
TEST_F(SemihostCallTest, ResultTheProbeDoesNotWriteGivesBackWhatTheCallTook) {
  std::ofstream(folder + "/data.txt") << "0123456789";
  struct Case {
    const char* name;
    const char* input; // the host's console input
    bool keep;         // a line kept before the call (the host's "kept\n")
    bool file;         // data.txt open as handle 1 before the call
    U32 op;
    std::vector<U32> block;
    U32 result;        // of the call made again
    std::string data;  // at kData after the call made again
  } cases[] = {
      {"SYS_READC from the host", "k", false, false, 0x07, {0}, 'k', ""},
      {"SYS_READC from the kept line", "x", true, false, 0x07, {0}, 'k', ""},
      {"SYS_READ of the console", "line\n", false, false, 0x06, {AGENT_CONSOLE_HANDLE, kData, 64},
       59, std::string("line\n\0", 6)},
      {"SYS_READ of the kept line", "x", true, false, 0x06, {AGENT_CONSOLE_HANDLE, kData, 3}, 1,
       std::string("ke\0", 3)},
      {"SYS_READ of a file", "", false, true, 0x06, {1, kData, 4}, 0, "0123"},
      // Handle 1 again: the first open took no slot.
      {"SYS_OPEN", "", false, false, 0x01, {kName, 0, 8}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe::TROVIKARM_WriteMem(kName, 9, "data.txt");
    probe::TROVIKARM_WriteMem(kData, 8, "........");
    if (c.keep) {
      host.input = "kept\n";
      ASSERT_EQ(call(0x06, {AGENT_CONSOLE_HANDLE, kUnmapped, 64}), 64u);
    }
    if (c.file) {
      ASSERT_EQ(openFile("data.txt", 0), 1u);
    }
    host.input = c.input;
    ASSERT_EQ(probe::TROVIKARM_WriteMem(kBlock, (U32)(c.block.size() * 4), c.block.data()), 0);
    probe::TROVIKARM_WriteReg(0, c.op);
    probe::TROVIKARM_WriteReg(1, kBlock);
    refuseWrites("reg:0");
    Boxes().clear();
    EXPECT_EQ(SEMIHOST_HandleSWI(), SEMIHOST_NOT_RETURNED);
    ASSERT_EQ(Boxes().size(), 1u);
    char box[96];
    snprintf(box, sizeof(box),
             "Semi hosting error: Could not write the result of operation 0x%.2X to R0.", c.op);
    EXPECT_EQ(Boxes()[0].text, box);
    refuseWrites("");
    EXPECT_EQ(probe::TROVIKARM_ReadReg(0), c.op);
    host.input = "";
    EXPECT_EQ(call(c.op, c.block), c.result);
    if (!c.data.empty()) {
      EXPECT_EQ(ReadMem(kData, c.data.size()), c.data);
    }
    // The session ends with its files and what is left of the kept line.
    ASSERT_EQ(TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT), 0);
    ASSERT_EQ(openAgent(), 0);
  }
}

// Only a file on a disk opens, in any mode: a FIFO (whose open waited for
// its other end, and the host's run loop with it, so that not even a stop
// reached the agent) and a folder are the open error at once, and the FIFO
// stays as it was. A plain file and the console open as before.
TEST_F(SemihostCallTest, OnlyAFileOnADiskOpens) {
  const std::string fifo = folder + "/classic_test.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder + "/sub");
  struct Case {
    const char* name;
    U32 mode;
  } cases[] = {{"classic_test.txt", 0 /* r */},
               {"classic_test.txt", 1 /* rb */},
               {"classic_test.txt", 2 /* r+ */},
               {"classic_test.txt", 5 /* wb */},
               {"classic_test.txt", 7 /* w+b */},
               {"classic_test.txt", 9 /* ab */},
               {"sub", 0 /* r */}};
  for (const Case& c : cases) {
    U32 h = 0;
    EXPECT_TRUE(EndsWithoutWaitingOn(fifo, [&] { h = openFile(c.name, c.mode); }))
        << c.name << " mode " << c.mode << ": the open waited for the other end";
    EXPECT_EQ(h, 0xFFFFFFFFu) << c.name << " mode " << c.mode;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  std::ofstream(folder + "/plain.txt") << "text";
  U32 h = openFile("plain.txt", 0);
  ASSERT_NE(h, 0xFFFFFFFFu);
  EXPECT_EQ(call(0x06, {h, kData, 4}), 0u);
  EXPECT_EQ(ReadMem(kData, 4), "text");
  EXPECT_EQ(call(0x02, {h}), 0u);
  EXPECT_EQ(openFile(":tt", 0), AGENT_CONSOLE_HANDLE);
}

// Lengths and positions are the target's unsigned 32-bit words. A file
// length the word cannot hold answers the failure, -1 (its low 32 bits named
// another length: 0x40000000 for 5 GiB); positions past 2 GiB reach the
// file. The files are sparse: only their last bytes take room.
TEST_F(SemihostCallTest, FileLengthsPastTheTargetsWord) {
  const U64 kGiB = 1ull << 30;
  struct Case {
    U64 size;
    U32 length; // SYS_FLEN's answer
  } cases[] = {
      {5 * kGiB, 0xFFFFFFFFu},
      {4 * kGiB, 0xFFFFFFFFu},
      {4 * kGiB - 2, 0xFFFFFFFEu},
      {3 * kGiB, 0xC0000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = folder + "/big.bin";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)c.size), 0);
    ASSERT_EQ(pwrite(fd, "tail", 4, (off_t)c.size - 4), 4);
    close(fd);
    U32 h = openFile("big.bin", 1 /* rb */);
    ASSERT_NE(h, 0xFFFFFFFFu);
    EXPECT_EQ(call(0x0C, {h}), c.length);
    if (c.size - 4 <= 0xFFFFFFFFu) {
      EXPECT_EQ(call(0x0A, {h, (U32)(c.size - 4)}), 0u);
      EXPECT_EQ(call(0x06, {h, kData, 8}), 4u);
      EXPECT_EQ(ReadMem(kData, 4), "tail");
    }
    EXPECT_EQ(call(0x02, {h}), 0u);
  }
}

// SYS_CLOCK counts on when the host's millisecond counter wraps at 2^32
// during the run: a run started 5 s before the wrap has run 5 s more than
// the counter reads now.
TEST_F(SemihostCallTest, ClockCountsOnOverTheMillisecondWrap) {
  AGENT_Globals.RunStartTime = (0u - 5000u) / 10;
  U32 before = SYS_TIME_GetMs();
  U32 clock = call(0x10, {0});
  U32 after = SYS_TIME_GetMs();
  EXPECT_GE(clock, (before + 5000) / 10);
  EXPECT_LE(clock, (after + 5010) / 10);
}

TEST_F(SemihostCallTest, NameNotReadFailsTheOpen) {
  // "ab" at the end of RAM, the name's other three bytes beyond it.
  const U32 end = 0x00220000;
  ASSERT_EQ(probe::TROVIKARM_WriteMem(end - 2, 2, "ab"), 0);
  EXPECT_EQ(call(0x01, {end - 2, 4 /* w */, 5}), 0xFFFFFFFFu);
  EXPECT_EQ(call(0x01, {kUnmapped, 4, 5}), 0xFFFFFFFFu);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

class CP15Test : public AgentTest {};

TEST_F(CP15Test, ViewTakenOnlyOnceAProbeAnswered) {
  makeState("fault.open = Probe is gone\n");
  defaults();
  EXPECT_EQ(openAgent(), RDIError_SoftInitialiseError);
  EXPECT_EQ(CP15_Init(), 0);
  TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  open();
  ASSERT_EQ(CP15_Init(), 1);
  // The ID register is the model's.
  U32 id = 0, model = 0;
  ASSERT_EQ(CP15_ReadReg(0, 0, &id), 0);
  ASSERT_EQ(probe::TROVIKARM_CP15_ReadEx(0, 0, 0, 0, &model), 0);
  EXPECT_EQ(id, model);
  EXPECT_EQ((id >> 4) & 0xFFF, 0x926u);
  EXPECT_GT(CP15_GetNumRegs(), 0);
}

// The RDI log file: one line per write ending in LF, prefixed by thread and
// time, closed with a note at its size cap.
class RdiLogTest : public ::testing::Test {
protected:
  std::string path;
  void SetUp() override {
    Scratch::Get();
    char tmpl[] = "/tmp/rdiagent-log-XXXXXX";
    path = std::string(mkdtemp(tmpl)) + "/rdi.log";
  }
  void TearDown() override {
    RDILOG_Open(nullptr);
    RDILOG_SetMaxBytes(RDILOG_MAX_BYTES);
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> v;
    std::ifstream f(path, std::ios::binary);
    std::string l;
    while (std::getline(f, l))
      v.push_back(l);
    return v;
  }
};

TEST_F(RdiLogTest, TwoThreadsNeverShareALine) {
  RDILOG_Open(path.c_str());
  auto writer = [](char c) {
    std::string text(40, c);
    for (int i = 0; i < 2000; ++i)
      RDILOG_Printf("%s and the rest\n", text.c_str());
  };
  std::thread a(writer, 'A'), b(writer, 'B');
  a.join();
  b.join();
  RDILOG_Open(nullptr);
  std::regex form("T[0-9A-F]{4} [0-9]{3}:[0-9]{3} ([AB])\\1{39} and the rest \\([0-9]{4}ms\\)\r");
  int n = 0;
  for (auto& l : lines())
    if (l.size() > 20 && (l[14] == 'A' || l[14] == 'B')) {
      ++n;
      EXPECT_TRUE(std::regex_match(l, form)) << l;
    }
  EXPECT_EQ(n, 4000);
}

TEST_F(RdiLogTest, LineFormAndSizeCap) {
  RDILOG_Open(path.c_str());
  RDILOG_Printf("TROVIK_CloseProc(h = %s)", "ARM");
  RDILOG_Write(" - OK\n");
  RDILOG_SetMaxBytes(2000);
  for (int i = 0; i < 300; ++i)
    RDILOG_Printf("line %d\n", i);
  RDILOG_Write("after the cap\n");
  EXPECT_FALSE(RDILOG_IsOpen());
  auto v = lines();
  ASSERT_GE(v.size(), 4u);
  EXPECT_EQ(v[0], "T" + v[0].substr(1, 4) + " " + v[0].substr(6, 7) + " Kelvane Trovik RDI Log File (" +
                      v[0].substr(v[0].size() - 8, 6) + ")\r");
  bool found = false;
  for (auto& l : v)
    if (std::regex_match(l, std::regex("T[0-9A-F]{4} [0-9]{3}:[0-9]{3} TROVIK_CloseProc\\(h = ARM\\) - OK "
                                       "\\([0-9]{4}ms\\)\r")))
      found = true;
  EXPECT_TRUE(found);
  EXPECT_EQ(v.back(), "*** Max log file size reached, file closed. ***");
  for (auto& l : v)
    EXPECT_EQ(l.find("after the cap"), std::string::npos);
  // The cap counts each file afresh: a log opened again takes lines.
  RDILOG_Open(path.c_str());
  RDILOG_Printf("line %d\n", 1);
  EXPECT_TRUE(RDILOG_IsOpen());
  RDILOG_Open(nullptr);
  bool again = false;
  for (auto& l : lines())
    again = again || l.find(" line 1 (") != std::string::npos;
  EXPECT_TRUE(again);
}

} // namespace
} // namespace rdiagent_test
