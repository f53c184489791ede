// The script functions of TROVIK_GetpFunc through the loaded library: the
// compile record, images and their checksum, instances, key-value pairs,
// runs against the simulated Cortex-M4F with flash that persists in the
// state directory, run errors through the error-out callback, the knobs,
// and the image writer tool.
#include "trovik_harness.h"

#include "script_compile_record.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>

namespace sim::trovik::test {
namespace {

using CompilePara = ScriptCompileRecord;

using CompileFn = int(SYS_STDCALL*)(CompilePara*);
using CreateFn = int(SYS_STDCALL*)(const void*, U32);
using FreeFn = void(SYS_STDCALL*)(int);
using HasFn = int(SYS_STDCALL*)(int, const char*);
using ExecuteFn = int(SYS_STDCALL*)(int, const char*, int*, int, int);
using SetValFn = int(SYS_STDCALL*)(int, const char*, const char*);

// kCell is the word Provision writes, 0xFF800 bytes above kFlashBase, and kSerial names the
// probe's flash file in the state directory, "<serial>.flash", which flashFileWord opens.
constexpr const char* kSerial = "600012345"; // default.trovik
constexpr uint32_t kFlashBase = 0x08000000, kCell = 0x080FF800;

// A function-local static so the list exists before any callback runs and SetUp can clear it
// between tests.
std::vector<std::string>& CompileErrors() {
  static std::vector<std::string> v;
  return v;
}
// A null message is stored as an empty string, so the push never reads through a null pointer.
void SYS_STDCALL OnCompileError(const char* s) {
  CompileErrors().push_back(s ? s : "");
}
// Counts each allocation the compiler makes through the record; SetUp resets it, and the tests
// expect one on a successful compile and none on a failed one.
int gAllocs = 0;
void* SYS_STDCALL OnAlloc(U32 n) {
  gAllocs++;
  // A zero-byte request still gets a one-byte block, since malloc(0) may return NULL; compile()
  // releases the block with std::free, matching this malloc.
  return std::malloc(n ? n : 1);
}

// Provision stores cfg values at kCell and kCell+4 and a RAM word, then returns read16 of kCell+4
// plus 1000 when the RAM word reads back: with BoardRev 3 that is 3 + 1000 = 1003. Fault reads an
// address that faults, Missing asks for a key only one test registers, Complain reports through
// error(), and Wait only delays.
const char* const kScript = R"(int Provision() {
  flash_write32(0x080FF800, cfg("SerialNo"));
  flash_write16(0x080FF804, cfg("BoardRev"));
  write32(0x20010000, 0xCAFE);
  log("written", read32(0x080FF800));
  return read16(0x080FF804) + (read32(0x20010000) == 0xCAFE) * 1000;
}
int Fault() {
  return read32(0x60000000);
}
int Complain() { error("refused"); return -2; }
int Missing() { return cfg("Nope"); }
int Wait() { delay(5); return 0; }
)";

// Each test gets its own state directory and loaded library; the script functions are reached only
// through TROVIK_GetpFunc by index.
class ScriptFunctions : public ::testing::Test {
protected:
  void SetUp() override {
    // Callbacks, compile errors and the allocation count are process-wide, so each is cleared to
    // keep one test's output out of the next.
    Callbacks::Clear();
    CompileErrors().clear();
    gAllocs = 0;
    ASSERT_NE(lib.TROVIK_GetpFunc, nullptr);
  }
  // The call log pairs index 61 with SCRIPT_Compile, 62 CreateInstance, 63 FreeInstance, 64
  // HasFunction, 65 Execute and 71 SetConfigVal.
  template <class F> F fn(int index) { return reinterpret_cast<F>(lib.TROVIK_GetpFunc(index)); }

  // Execute needs an open probe (a run after TROVIK_Close is refused), so tests that run scripts
  // call this first; the log shows the speed in hex, 0xFA0.
  void open() {
    ASSERT_EQ(lib.TROVIK_OpenEx(Callbacks::StdLog, Callbacks::StdError), nullptr);
    ASSERT_EQ(lib.TROVIK_TIF_Select(1), 0);
    lib.TROVIK_SetSpeed(4000);
  }
  // Compiles a script text written to the state directory; the image
  // (malloc'ed) or NULL, and the result in r.
  std::vector<uint8_t> compile(const std::string& text, int& r) {
    dir.write("script.txt", text);
    std::string path = dir.path + "/script.txt";
    CompilePara para = {path.c_str(), OnCompileError, OnAlloc, nullptr, 0x1234};
    // The compiler opens the file itself, reports through OnCompileError and allocates the image
    // with OnAlloc, leaving it in para.image with its size in para.imageSize.
    r = fn<CompileFn>(61)(&para);
    std::vector<uint8_t> image;
    // On success the bytes are copied out so the block can be freed right away; on failure no
    // image exists and the size must stay zero.
    if (para.image) {
      auto* p = static_cast<uint8_t*>(para.image);
      image.assign(p, p + para.imageSize);
      std::free(para.image);
    } else {
      EXPECT_EQ(para.imageSize, 0u);
    }
    return image;
  }
  int instance(const std::vector<uint8_t>& image) {
    return fn<CreateFn>(62)(image.data(), U32(image.size()));
  }
  // The flash file starts at kFlashBase, so an address maps to its offset from there, and the four
  // bytes are put together little-endian.
  uint32_t flashFileWord(uint32_t address) {
    std::ifstream f(dir.path + "/" + kSerial + ".flash", std::ios::binary);
    f.seekg(address - kFlashBase);
    uint8_t b[4] = {};
    f.read(reinterpret_cast<char*>(b), 4);
    EXPECT_TRUE(f.good()) << "flash file";
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }

  StateDir dir;
  TrovikLib lib;
};

TEST_F(ScriptFunctions, ProvisionWritesFlashThatOutlivesTheProcessState) {
  open();
  int r = 0;
  auto image = compile(kScript, r);
  ASSERT_EQ(r, 0) << (CompileErrors().empty() ? "" : CompileErrors()[0]);
  EXPECT_EQ(gAllocs, 1);
  ASSERT_GE(image.size(), 16u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "PCV2");
  int h = instance(image);
  ASSERT_GE(h, 0);
  // cfg turns these strings into numbers, so the hex string 0x12345678 becomes the word written at
  // kCell.
  EXPECT_EQ(fn<SetValFn>(71)(h, "BoardRev", "3"), 0);
  EXPECT_EQ(fn<SetValFn>(71)(h, "SerialNo", "0x12345678"), 0);
  EXPECT_EQ(fn<HasFn>(64)(h, "Provision"), 1);
  // Function lookup is case-sensitive.
  EXPECT_EQ(fn<HasFn>(64)(h, "provision"), 0);
  int result = -99;
  EXPECT_EQ(fn<ExecuteFn>(65)(h, "Provision", &result, 0, 0), 0);
  EXPECT_EQ(result, 1003);
  EXPECT_EQ(Callbacks::errors(), std::vector<std::string>{});
  // log prints the value in decimal: 0x12345678 is 305419896.
  EXPECT_NE(std::find(Callbacks::logs().begin(), Callbacks::logs().end(), "written 305419896"),
            Callbacks::logs().end());
  fn<FreeFn>(63)(h);
  EXPECT_EQ(fn<HasFn>(64)(h, "Provision"), -1); // freed
  U32 word = 0;
  U8 status = 0;
  // The word the script wrote is still readable through the probe after its instance has been
  // freed.
  EXPECT_EQ(lib.TROVIKARM_ReadMemU32(kCell, 1, &word, &status), 1);
  EXPECT_EQ(word, 0x12345678u);
  // The flash file is read only after Close; the 16-bit write of 3 at kCell+4 leaves the upper
  // half erased, giving 0xFFFF0003.
  lib.TROVIK_Close();
  EXPECT_EQ(flashFileWord(kCell), 0x12345678u);
  EXPECT_EQ(flashFileWord(kCell + 4), 0xFFFF0003u);

  // The call log names each function with its arguments, in call order.
  std::vector<std::string> want = {
      "TROVIK_OpenEx(ptr, ptr) = NULL",
      "TROVIK_TIF_Select(1) = 0",
      "TROVIK_SetSpeed(0xFA0) = 0",
      "SCRIPT_Compile(ptr) = 0",
      "SCRIPT_CreateInstance(ptr, 0x" + [&] {
        char b[16];
        // %zX gives upper-case hex with no leading zeros, the form the log uses, as 0xFA0 for
        // 4000.
        std::snprintf(b, sizeof b, "%zX", image.size());
        return std::string(b);
      }() + ") = " + std::to_string(h),
      "SCRIPT_SetConfigVal(" + std::to_string(h) + ", \"BoardRev\", \"3\") = 0",
      "SCRIPT_SetConfigVal(" + std::to_string(h) + ", \"SerialNo\", \"0x12345678\") = 0",
      "SCRIPT_HasFunction(" + std::to_string(h) + ", \"Provision\") = 1",
      "SCRIPT_Execute(" + std::to_string(h) + ", \"Provision\", ptr, 0, 0) = 0",
      "SCRIPT_FreeInstance(" + std::to_string(h) + ") = 0",
  };
  std::vector<std::string> got;
  for (const auto& l : dir.calls()) {
    // Lookups through TROVIK_GetpFunc, the probe read, the lower-case HasFunction call and Close
    // are dropped so the remaining lines match want in call order.
    if (l.rfind("TROVIK_GetpFunc", 0) != 0 && l.rfind("TROVIKARM_ReadMemU32", 0) != 0 &&
        l.rfind("SCRIPT_HasFunction(" + std::to_string(h) + ", \"provision\")", 0) != 0 &&
        l.rfind("TROVIK_Close", 0) != 0) {
      got.push_back(l);
    }
  }
  // Only the first want.size() lines are compared; anything logged after them is ignored.
  ASSERT_GE(got.size(), want.size());
  got.resize(want.size());
  EXPECT_EQ(got, want);
}

TEST_F(ScriptFunctions, CompileErrorsGoToTheRecordsCallbackWithTheirLine) {
  int r = 0;
  auto image = compile("int F() {\n  return 1;\n}\nint G() {\n  return H();\n}\n", r);
  EXPECT_LT(r, 0);
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(CompileErrors(), std::vector<std::string>{"Line 5: unknown function 'H'"});
  EXPECT_EQ(gAllocs, 0);
  EXPECT_TRUE(Callbacks::errors().empty()); // not the probe's error output

  CompileErrors().clear();
  // A missing file, a null record and a record without an allocator are each refused with a
  // negative result.
  std::string missing = dir.path + "/none.txt";
  CompilePara para = {missing.c_str(), OnCompileError, OnAlloc, nullptr, 0};
  EXPECT_LT(fn<CompileFn>(61)(&para), 0);
  EXPECT_EQ(CompileErrors(), std::vector<std::string>{"Cannot open script file '" + missing + "'"});
  EXPECT_LT(fn<CompileFn>(61)(nullptr), 0);
  CompilePara noAlloc = {missing.c_str(), OnCompileError, nullptr, nullptr, 0};
  EXPECT_LT(fn<CompileFn>(61)(&noAlloc), 0);
}

TEST_F(ScriptFunctions, InstancesComeOnlyFromIntactImages) {
  int r = 0;
  auto image = compile(kScript, r);
  ASSERT_EQ(r, 0);
  int good = instance(image);
  EXPECT_GE(good, 0);
  // The flipped bytes fall in the magic, in the words at offsets 4, 8 and 12, and in the script
  // text after the header; each must make CreateInstance fail.
  for (size_t at : {size_t(0), size_t(5), size_t(9), size_t(13), size_t(20), image.size() - 1}) {
    auto bad = image;
    bad[at] ^= 0x04;
    EXPECT_LT(instance(bad), 0) << "byte " << at;
  }
  // A size one byte short is refused, as is a null image.
  EXPECT_LT(fn<CreateFn>(62)(image.data(), U32(image.size() - 1)), 0);
  EXPECT_LT(fn<CreateFn>(62)(nullptr, 100), 0);
  // Two instances of one image keep their own values.
  int other = instance(image);
  EXPECT_NE(other, good);
  // Only good gets Nope, so Missing returns 1 there and fails on other.
  EXPECT_EQ(fn<SetValFn>(71)(good, "Nope", "1"), 0);
  open();
  int result = 0;
  EXPECT_EQ(fn<ExecuteFn>(65)(good, "Missing", &result, 0, 0), 0);
  EXPECT_EQ(result, 1);
  EXPECT_LT(fn<ExecuteFn>(65)(other, "Missing", &result, 0, 0), 0);
  // Unknown handles and bad arguments are refused.
  EXPECT_LT(fn<HasFn>(64)(999, "Provision"), 0);
  EXPECT_LT(fn<HasFn>(64)(good, nullptr), 0);
  EXPECT_LT(fn<SetValFn>(71)(999, "A", "1"), 0);
  EXPECT_LT(fn<SetValFn>(71)(good, "", "1"), 0);
  EXPECT_LT(fn<SetValFn>(71)(good, nullptr, "1"), 0);
  EXPECT_LT(fn<ExecuteFn>(65)(999, "Provision", &result, 0, 0), 0);
  EXPECT_LT(fn<ExecuteFn>(65)(good, "NoSuch", &result, 0, 0), 0);
  fn<FreeFn>(63)(good);
  fn<FreeFn>(63)(good); // a second free of the same handle does nothing
  fn<FreeFn>(63)(other);
}

TEST_F(ScriptFunctions, RunErrorsGoToTheErrorOutputAndFailTheRun) {
  open();
  int r = 0;
  int h = instance(compile(kScript, r));
  ASSERT_GE(h, 0);
  // ok is 1 where Execute must return 0, and result is checked only then. Fault and Missing end
  // the run with the line of the failing statement in kScript; Complain's error() is reported, yet
  // the run succeeds with -2.
  struct Case {
    const char* function;
    int ok; // 65 returns 0
    int result;
    std::vector<std::string> errors;
  } cases[] = {
      {"Fault", 0, 0, {"Line 9: memory fault reading 32 bits at 0x60000000"}},
      {"Missing", 0, 0, {"Line 12: no value registered for 'Nope'"}},
      {"Complain", 1, -2, {"refused"}},
      {"Wait", 1, 0, {}},
  };
  for (const Case& c : cases) {
    Callbacks::Clear();
    int result = 77;
    int ran = fn<ExecuteFn>(65)(h, c.function, &result, 0, 0);
    EXPECT_EQ(ran == 0, c.ok == 1) << c.function;
    if (c.ok) {
      EXPECT_EQ(result, c.result) << c.function;
    }
    EXPECT_EQ(Callbacks::errors(), c.errors) << c.function;
  }
  // The event log holds one error line per reported error: the two run errors and Complain's, none
  // for Wait.
  EXPECT_EQ(dir.events("! error: ").size(), 3u);
  fn<FreeFn>(63)(h);
  // Without an open probe nothing runs.
  lib.TROVIK_Close();
  // After Close, compiling and creating an instance still work; only Execute is refused.
  h = instance(compile(kScript, r));
  int result = 0;
  EXPECT_LT(fn<ExecuteFn>(65)(h, "Wait", &result, 0, 0), 0);
  fn<FreeFn>(63)(h);
}

TEST_F(ScriptFunctions, KnobsHideFunctionsAndRefuseKeys) {
  // script.missing appears twice and both indexes end up hidden, so repeated keys add up rather
  // than the last one winning; refuse_key makes SetConfigVal refuse just that key.
  dir.write("a.trovik", "serial = 600000001\nchip = m4f.chip\nscript.missing = 63\n"
                        "script.missing = 64\nscript.refuse_key = BoardRev\n");
  for (int i : {61, 62, 63, 64, 65, 71}) {
    EXPECT_EQ(lib.TROVIK_GetpFunc(i) == nullptr, i == 63 || i == 64) << i;
  }
  int r = 0;
  int h = instance(compile(kScript, r));
  ASSERT_GE(h, 0);
  EXPECT_LT(fn<SetValFn>(71)(h, "BoardRev", "3"), 0);
  EXPECT_EQ(fn<SetValFn>(71)(h, "SerialNo", "3"), 0);
  auto calls = dir.calls();
  // A hidden index is still logged, with NULL as its result.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "TROVIK_GetpFunc(63) = NULL"), calls.end());
}

TEST_F(ScriptFunctions, TheInterfaceIsJtagOrSwdOnCortexM) {
  ASSERT_EQ(lib.TROVIK_OpenEx(Callbacks::StdLog, Callbacks::StdError), nullptr);
  for (int tif = -1; tif <= 10; tif++) {
    // Only 0 and 1 are accepted among -1 through 10; a refused choice is logged with -1.
    EXPECT_EQ(lib.TROVIK_TIF_Select(tif) == 0, tif == 0 || tif == 1) << tif;
  }
  // A speed of 0xFFFF is accepted and logged with 0.
  lib.TROVIK_SetSpeed(0xFFFF);
  auto calls = dir.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "TROVIK_TIF_Select(2) = -1"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "TROVIK_SetSpeed(0xFFFF) = 0"), calls.end());
  lib.TROVIK_Close();
}

// Runs the writer tool; its exit status.
int RunWriter(const std::string& script, const std::string& image, std::string& err) {
  // The tool's standard error goes to a file next to the image, so it can be shown or searched
  // afterwards.
  std::string errFile = image + ".err";
  // The sanitizer's walk of a loaded library's dynamic TLS crashes on this
  // C library at the writer's exit; the option is inert elsewhere.
  std::string cmd = std::string("ASAN_OPTIONS=intercept_tls_get_addr=0 '") + TROVIK_PCV2_WRITER + "' '" + SIM_TROVIK_FULL + "' '" +
                    script + "' '" + image + "' 2>'" + errFile + "'";
  int status = std::system(cmd.c_str());
  std::ifstream f(errFile);
  std::stringstream s;
  s << f.rdbuf();
  err = s.str();
  // A tool ended by a signal gives -1 instead of an exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ScriptFunctions, TheWriterToolSavesTheCompilersImage) {
  int r = 0;
  auto image = compile(kScript, r);
  ASSERT_EQ(r, 0);
  std::string err;
  std::string out = dir.path + "/script.pcv2";
  ASSERT_EQ(RunWriter(dir.path + "/script.txt", out, err), 0) << err;
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The tool's file must equal, byte for byte, what SCRIPT_Compile returned for the same text.
  EXPECT_EQ(written, image);

  dir.write("broken.txt", "int F() {\n  return 1\n}\n");
  // A compile error makes the tool exit with 3, print the compiler's line message to standard
  // error and leave no output file.
  EXPECT_EQ(RunWriter(dir.path + "/broken.txt", dir.path + "/broken.pcv2", err), 3);
  EXPECT_NE(err.find("Line 2: expected ';' before '}'"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/broken.pcv2"));
  EXPECT_EQ(RunWriter(dir.path + "/broken.txt", dir.path + "/x", err), 3);
}

} // namespace
} // namespace sim::trovik::test
