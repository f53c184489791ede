// The Kandrel program against the stand-in probe library on a simulated
// Cortex-M4F: standard output, exit code, the stand-in's call log and the
// flash image it keeps in its state directory.
//
// Each run uses a copy of the program in a folder of its own, beside a link
// to the stand-in (full or partial) or none, and a "Script/" folder there.
#include "../../../base/tests/probe_text_cases.h"
#include "../../../base/tests/reader_kinds.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kDllName = "libTrovikARM.so";
constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kSerialAddr = 0x080FF800, kRevAddr = 0x080FF804;

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
  ASSERT_TRUE(f.good()) << p;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    n++;
  }
  return n;
}

struct RunOutput {
  int exitCode = -1;
  long peakKb = -1; // the program's peak resident size
  std::string out, err, calls;
};

enum class Dll { Full, Partial, None };

class KandrelRun : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kandrel_run_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    state_ = root_ / "state";
    work_ = root_ / "work";
    fs::create_directories(state_);
    fs::create_directories(work_);
    for (const char* f : {"prov.txt", "syntax_error.txt", "short.txt"}) {
      fs::copy_file(fs::path(KANDREL_FIXTURES) / f, work_ / f);
    }
    fs::copy_file(KANDREL_PCV2_IMAGE, work_ / "prov.pcv2");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The program's folder for a stand-in variant, made on first use.
  fs::path binDir(Dll dll) {
    const char* name = dll == Dll::Full ? "bin_full" : dll == Dll::Partial ? "bin_partial" : "bin";
    fs::path dir = root_ / name;
    if (!fs::exists(dir)) {
      fs::create_directories(dir / "Script");
      fs::copy_file(KANDREL_EXE, dir / "Kandrel");
      fs::permissions(dir / "Kandrel", fs::perms::owner_all);
      if (dll != Dll::None) {
        fs::create_symlink(fs::path(dll == Dll::Full ? TROVIK_FULL_DIR : TROVIK_PARTIAL_DIR) /
                               kDllName,
                           dir / kDllName);
      }
      fs::copy_file(fs::path(KANDREL_FIXTURES) / "prov.txt", dir / "Script" / "bare.txt");
    }
    return dir;
  }

  // A probe profile with the given knobs.
  void profile(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) {
      text += l + "\n";
    }
    WriteFile(state_ / "knobs.trovik", text);
  }

  RunOutput run(const std::vector<std::string>& args, Dll dll = Dll::Full) {
    RunOutput r;
    fs::path bin = binDir(dll);
    fs::path out = root_ / "stdout.txt", err = root_ / "stderr.txt";
    std::vector<std::string> argStore = {(bin / "Kandrel").string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // The environment of the test minus whatever names a probe or a
    // registry of the machine.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; e++) {
      std::string v = *e;
      if (v.rfind("TROVIK_SIM_DIR=", 0) != 0 && v.rfind("KELVANE_REG_", 0) != 0 &&
          v.rfind("LSAN_OPTIONS=", 0) != 0 && v.rfind("ASAN_OPTIONS=", 0) != 0) {
        envStore.push_back(v);
      }
    }
    // In the sanitizer build: the emulator inside the stand-in keeps blocks
    // it never frees, and the sanitizer's walk of the dynamic TLS of a
    // loaded library crashes on this C library; leak reports are about the
    // program's own memory. The child's file takes the place of the one
    // the sanitizer tree passes, so it repeats that file's entry.
    WriteFile(root_ / "lsan.supp", "leak:libunicorn.so\nleak:_dlerror_run\n");
    // The options the test runs with come first: where both name an option
    // the later one counts, and these two must.
    std::string lsan = "LSAN_OPTIONS=";
    std::string asan = "ASAN_OPTIONS=";
    if (const char* old = std::getenv("LSAN_OPTIONS")) {
      lsan += std::string(old) + ":";
    }
    if (const char* old = std::getenv("ASAN_OPTIONS")) {
      asan += std::string(old) + ":";
    }
    lsan += "print_suppressions=0:suppressions=" + (root_ / "lsan.supp").string();
    asan += "intercept_tls_get_addr=0";
    envStore.push_back(lsan);
    envStore.push_back(asan);
    envStore.push_back("TROVIK_SIM_DIR=" + state_.string());
    envStore.push_back("KELVANE_REG_HKCU=" + (root_ / "HKCU.reg").string());
    envStore.push_back("KELVANE_REG_HKLM=" + (root_ / "HKLM.reg").string());
    std::vector<char*> envp;
    for (auto& e : envStore) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, work_.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << argv[0];
    if (rc != 0) {
      return r;
    }
    // A hang guard only: the program ends on its own in well under a second.
    int status = 0;
    struct rusage usage = {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "Kandrel did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    r.peakKb = usage.ru_maxrss;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    r.calls = fs::exists(state_ / "calls.log") ? ReadFile(state_ / "calls.log") : "";
    fs::remove(state_ / "calls.log");
    return r;
  }

  // The flash image the stand-in keeps for the probe.
  fs::path flashFile() {
    for (const auto& e : fs::directory_iterator(state_)) {
      if (e.path().extension() == ".flash") {
        return e.path();
      }
    }
    return {};
  }
  uint32_t flashWord(uint32_t address) {
    std::string image = ReadFile(flashFile());
    size_t at = address - kFlashBase;
    if (image.size() < at + 4) {
      ADD_FAILURE() << "flash image of " << image.size() << " bytes";
      return 0;
    }
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) {
      v = v << 8 | uint8_t(image[at + size_t(i)]);
    }
    return v;
  }

  fs::path root_, state_, work_;
};

const std::vector<std::string> kProvision = {
    "-Operation", "Provision",    "-ScriptFile", "prov.txt", "-SetConfigVal", "SerialNo=0x12345678",
    "-SetConfigVal", "BoardRev=3", "-TIF",      "SWD",      "-Speed",        "4000"};

std::vector<std::string> With(std::vector<std::string> args, const std::string& option,
                              const std::string& value) {
  for (size_t i = 0; i + 1 < args.size(); i++) {
    if (args[i] == option) {
      args[i + 1] = value;
      return args;
    }
  }
  args.push_back(option);
  args.push_back(value);
  return args;
}

TEST_F(KandrelRun, BannerAndEchoedCommandLine) {
  RunOutput r = run(kProvision);
  std::regex banner("Kelvane Kandrel V7\\.96j\n"
                    "Compiled [A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d\n"
                    "'q' to quit '\\?' for help\n"
                    "\n"
                    "Command line: -Operation Provision -ScriptFile prov\\.txt -SetConfigVal "
                    "SerialNo=0x12345678 -SetConfigVal BoardRev=3 -TIF SWD -Speed 4000 \n"
                    "[^]*");
  EXPECT_TRUE(std::regex_match(r.out, banner)) << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST_F(KandrelRun, ProvisionsFlashThatVerifyAcceptsUntilAWordIsCorrupted) {
  RunOutput r = run(kProvision);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Opened script file: 'prov.txt'\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Trovik log: provisioned serial 305419896\n"), std::string::npos) << r.out;
  EXPECT_EQ(flashWord(kSerialAddr), 0x12345678u);
  EXPECT_EQ(flashWord(kRevAddr), 3u);
  // Probe set-up in the order the program makes it, the interface and the
  // speed as given.
  size_t open = r.calls.find("TROVIK_OpenEx("), tif = r.calls.find("TROVIK_TIF_Select(1) = 0"),
         speed = r.calls.find("TROVIK_SetSpeed(0xFA0)"), close = r.calls.find("TROVIK_Close(");
  ASSERT_NE(open, std::string::npos) << r.calls;
  ASSERT_NE(tif, std::string::npos) << r.calls;
  ASSERT_NE(speed, std::string::npos) << r.calls;
  ASSERT_NE(close, std::string::npos) << r.calls;
  EXPECT_LT(open, tif);
  EXPECT_LT(tif, speed);
  EXPECT_LT(speed, close);

  RunOutput v = run(With(kProvision, "-Operation", "Verify"));
  EXPECT_EQ(v.exitCode, 0) << v.out;

  // Another process corrupts the word in the saved image.
  std::string image = ReadFile(flashFile());
  image[kSerialAddr - kFlashBase + 1] ^= 0x40;
  WriteFile(flashFile().string() + ".new", image);
  fs::rename(flashFile().string() + ".new", flashFile());
  v = run(With(kProvision, "-Operation", "Verify"));
  EXPECT_EQ(v.exitCode, 255);
  EXPECT_NE(v.out.find("Script file function 'Verify' returned with error code -5\n"),
            std::string::npos)
      << v.out;
}

TEST_F(KandrelRun, ThePrecompiledImageGivesTheSameFlashWithoutTheCompiler) {
  RunOutput text = run(kProvision);
  ASSERT_EQ(text.exitCode, 0) << text.out;
  std::string fromText = ReadFile(flashFile());
  EXPECT_EQ(Count(text.calls, "SCRIPT_Compile("), 1u) << text.calls;
  fs::remove(flashFile());

  RunOutput image = run(With(kProvision, "-ScriptFile", "prov.pcv2"));
  ASSERT_EQ(image.exitCode, 0) << image.out;
  EXPECT_EQ(ReadFile(flashFile()), fromText);
  EXPECT_EQ(Count(image.calls, "SCRIPT_Compile("), 0u) << image.calls;
  EXPECT_EQ(Count(image.calls, "SCRIPT_CreateInstance("), 1u) << image.calls;

  // Without the compiler in the DLL a text script cannot run, an image can.
  profile({"script.missing = 61"});
  fs::remove(flashFile());
  RunOutput missing = run(kProvision);
  EXPECT_EQ(missing.exitCode, 255);
  EXPECT_NE(missing.out.find("The probe DLL does not provide script function 61\n"),
            std::string::npos)
      << missing.out;
  image = run(With(kProvision, "-ScriptFile", "prov.pcv2"));
  EXPECT_EQ(image.exitCode, 0) << image.out;
  EXPECT_EQ(ReadFile(flashFile()), fromText);
}

TEST_F(KandrelRun, PairsAreRegisteredNewestFirst) {
  RunOutput r = run({"-Operation", "Echo", "-ScriptFile", "prov.txt", "-SetConfigVal", "A=1",
               "-SetConfigVal", "B=2", "-SetConfigVal", "A=3", "-TIF", "SWD", "-Speed", "1000"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  size_t a3 = r.calls.find("SCRIPT_SetConfigVal(1, \"A\", \"3\") = 0");
  size_t b2 = r.calls.find("SCRIPT_SetConfigVal(1, \"B\", \"2\") = 0");
  size_t a1 = r.calls.find("SCRIPT_SetConfigVal(1, \"A\", \"1\") = 0");
  ASSERT_NE(a3, std::string::npos) << r.calls;
  ASSERT_NE(b2, std::string::npos) << r.calls;
  ASSERT_NE(a1, std::string::npos) << r.calls;
  EXPECT_LT(a3, b2);
  EXPECT_LT(b2, a1);
  // The oldest pair came last, so A is 1 when the function runs: 1*100+2.
  EXPECT_NE(r.calls.find("SCRIPT_Execute(1, \"Echo\", ptr, 0, 0) = 0"), std::string::npos)
      << r.calls;
}

// What must be true of the call log after a run.
enum class Probe {
  NeverOpened, // the probe was never opened
  OpenedNotClosed,
  Closed,      // opened and closed, no script instance
  Instance,    // an instance was made and freed once
};

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> knobs; // lines of the probe profile
  std::vector<std::string> messages; // lines standard output must hold
  int exitCode;
  Probe probe;
  Dll dll = Dll::Full;
  std::vector<std::string> absent = {}; // texts standard output must not hold
};

std::string Long(size_t n) {
  return std::string(n, 'a');
}

// programDir: the folder of the program run with the full stand-in.
std::vector<Case> Cases(const fs::path& programDir) {
  auto p = kProvision;
  return {
      // A missing option is told, with what to add, before the probe is
      // opened; each one that is missing, and no other.
      {"NoArguments",
       {},
       {},
       {"No operation selected", "  Add -Operation <EntryPoint>.", "No script file selected",
        "  Add -ScriptFile <Script>.", "No TIF selected",
        "  Add -TIF <Interface>, such as -TIF SWD or -TIF JTAG.", "No TIF speed selected",
        "  Add -Speed <kHz>, such as -Speed 4000, or -Speed adaptive.",
        "Usage: Kandrel -Operation <EntryPoint> -ScriptFile <Script> -TIF <Interface>"},
       255,
       Probe::NeverOpened,
       Dll::Full,
       {"Error while parsing command line"}},
      {"NoScriptFile",
       {"-Operation", "Provision", "-TIF", "SWD", "-Speed", "4000"},
       {},
       {"No script file selected", "  Add -ScriptFile <Script>."},
       255,
       Probe::NeverOpened,
       Dll::Full,
       {"No TIF selected", "No operation selected", "No TIF speed selected"}},
      {"NoOperation",
       {"-ScriptFile", "prov.txt", "-TIF", "SWD", "-Speed", "4000"},
       {},
       {"No operation selected", "  Add -Operation <EntryPoint>."},
       255,
       Probe::NeverOpened,
       Dll::Full,
       {"No TIF selected", "No script file selected", "No TIF speed selected"}},
      // The usage on its own asks for no run, and no probe library.
      {"Help",
       {"-h"},
       {},
       {"Usage: Kandrel -Operation <EntryPoint> -ScriptFile <Script> "
        "-TIF <Interface>",
        "-Operation, -ScriptFile, -TIF and -Speed are "
        "required. Exit code 0 on"},
       0,
       Probe::NeverOpened},
      {"HelpAsQuestionMark",
       {"-Operation", "Provision", "-?"},
       {},
       {"               -Speed <kHz>|adaptive [-SetConfigVal <Key>=<Value>]..."},
       0,
       Probe::NeverOpened,
       Dll::Full,
       {"No script file selected", "Unknown command line option"}},
      {"HelpWithoutTheProbeLibrary",
       {"--help"},
       {},
       {"  -TIF           the target interface (-If for short): JTAG, SWD, BDM3, UART,"},
       0,
       Probe::NeverOpened,
       Dll::None,
       {"ERROR: Failed to load the probe DLL"}},
      {"TypoWithoutTheProbeLibrary",
       With(kProvision, "-Sped", "4000"),
       {},
       {"Unknown command line option: -Sped", "Error while parsing command line"},
       255,
       Probe::NeverOpened,
       Dll::None,
       {"ERROR: Failed to load the probe DLL"}},
      {"UnknownOption",
       {"-Operation", "Provision", "-Bogus", "1"},
       {},
       {"Unknown command line option: -Bogus", "Error while parsing command line",
        "Kandrel -h shows the usage."},
       255,
       Probe::NeverOpened},
      {"OptionWithoutValueAtTheEnd",
       {"-Operation", "Provision", "-TIF"},
       {},
       {"Missing parameter after command line option '-TIF'", "Error while parsing command line"},
       255,
       Probe::NeverOpened},
      {"PairWithoutValue",
       With(p, "-SetConfigVal", "A="),
       {},
       {"-SetConfigVal: Syntax error", "Error while parsing command line"},
       255,
       Probe::NeverOpened},
      {"PairWithoutKey",
       With(p, "-SetConfigVal", "=1"),
       {},
       {"-SetConfigVal: Syntax error"},
       255,
       Probe::NeverOpened},
      {"PairWithoutEqualsSign",
       With(p, "-SetConfigVal", "A"),
       {},
       {"-SetConfigVal: Syntax error"},
       255,
       Probe::NeverOpened},
      {"UnknownInterface",
       With(p, "-TIF", "USB"),
       {},
       {"Option '-TIF': Unknown interface 'USB'", "Error while parsing command line"},
       255,
       Probe::NeverOpened},
      {"InterfaceUnderItsOtherName",
       {"-operation", "Provision", "-SCRIPTFILE", "prov.txt", "-SetConfigVal", "SerialNo=1",
        "-SetConfigVal", "BoardRev=2", "-If", "swd", "-speed", "100"},
       {},
       {},
       0,
       Probe::Instance},
      {"InvalidSpeed",
       With(p, "-Speed", "x"),
       {},
       {"Option '-Speed': Invalid value"},
       255,
       Probe::NeverOpened},
      {"SpeedWithTrailingText",
       With(p, "-Speed", "4000x"),
       {},
       {"Option '-Speed': Invalid value"},
       255,
       Probe::NeverOpened},
      // Outside the probe's 16-bit kHz field a speed would reach the probe
      // as another one; 0xFFFE is the "no speed" mark.
      {"NegativeSpeed",
       With(p, "-Speed", "-5"),
       {},
       {"Option '-Speed': Invalid value"},
       255,
       Probe::NeverOpened},
      {"SpeedBeyond32Bits",
       With(p, "-Speed", "99999999999"),
       {},
       {"Option '-Speed': Invalid value"},
       255,
       Probe::NeverOpened},
      {"SpeedThatWraps64Bits",
       With(p, "-Speed", "18446744073709555616"),
       {},
       {"Option '-Speed': Invalid value"},
       255,
       Probe::NeverOpened},
      {"SpeedAbove16Bits",
       With(p, "-Speed", "0x10000"),
       {},
       {"Option '-Speed': Invalid value"},
       255,
       Probe::NeverOpened},
      {"SpeedOfTheNoSpeedMark",
       With(p, "-Speed", "65534"),
       {},
       {"Option '-Speed': Invalid value"},
       255,
       Probe::NeverOpened},
      {"OperationTooLong",
       With(p, "-Operation", Long(128)),
       {},
       {"Option '-Operation': Value too long (at most 127 characters)",
        "Error while parsing command line"},
       255,
       Probe::NeverOpened},
      {"OperationOfTheLongestLength",
       With(p, "-Operation", Long(127)),
       {},
       {"Specified script file does not have an entry point with name '" + Long(127) + "'"},
       255,
       Probe::Instance},
      {"ScriptPathTooLong",
       With(p, "-ScriptFile", Long(260)),
       {},
       {"Option '-ScriptFile': Value too long (at most 259 characters)"},
       255,
       Probe::NeverOpened},
      {"NoInterface",
       {"-Operation", "Provision", "-ScriptFile", "prov.txt", "-Speed", "4000"},
       {},
       {"No TIF selected", "  Add -TIF <Interface>, such as -TIF SWD or -TIF JTAG."},
       255,
       Probe::NeverOpened,
       Dll::Full,
       {"No TIF speed selected", "No script file selected"}},
      {"RefusedInterface",
       With(p, "-TIF", "UART"),
       {},
       {"Failed to select TIF"},
       255,
       Probe::Closed},
      {"NoSpeed",
       {"-Operation", "Provision", "-ScriptFile", "prov.txt", "-TIF", "JTAG"},
       {},
       {"No TIF speed selected", "  Add -Speed <kHz>, such as -Speed 4000, or -Speed adaptive."},
       255,
       Probe::NeverOpened,
       Dll::Full,
       {"No TIF selected"}},
      {"EmptyScriptPath",
       With(p, "-ScriptFile", ""),
       {},
       {"Failed to open script file: '<Empty>'"},
       255,
       Probe::Closed},
      // Neither in the working folder nor under "Script/" beside the program.
      {"MissingRelativeScriptPath",
       With(p, "-ScriptFile", "missing.txt"),
       {},
       {"Failed to open script file: 'missing.txt' (also tried '" +
        (programDir / "Script" / "missing.txt").string() + "'): File not found"},
       255,
       Probe::Closed},
      {"ShortFile",
       With(p, "-ScriptFile", "short.txt"),
       {},
       {"Opened script file: 'short.txt'", "Invalid file size (< 4) of script file"},
       255,
       Probe::Closed},
      {"CompileError",
       With(p, "-ScriptFile", "syntax_error.txt"),
       {},
       {"Failed to compile script file: 'Line 3: expected ';' before 'return''"},
       255,
       Probe::Closed},
      {"NoSuchEntryPoint",
       With(p, "-Operation", "Program"),
       {},
       {"Specified script file does not have an entry point with name 'Program'"},
       255,
       Probe::Instance},
      {"RunFails",
       With(p, "-Operation", "Fault"),
       {},
       {"Trovik error: Line 21: memory fault reading 32 bits at 0x60000000",
        "Failed to execute function 'Fault' from script file"},
       255,
       Probe::Instance},
      {"FunctionReturnsMinusFive",
       With(With(p, "-Operation", "Verify"), "-SetConfigVal", "SerialNo=1"),
       {},
       {"Script file function 'Verify' returned with error code -5"},
       255,
       Probe::Instance},
      {"ProbeErrorDuringASuccessfulRun",
       With(p, "-Operation", "Complain"),
       {},
       {"Trovik error: board refused the settings"},
       255,
       Probe::Instance},
      {"ProbeFailsToOpen",
       p,
       {"fault.open = Cannot connect to the probe via USB"},
       {"ERROR: Cannot connect to the probe via USB"},
       255,
       Probe::OpenedNotClosed},
      {"PairRefused",
       p,
       {"script.refuse_key = BoardRev"},
       {"Failed to register key-value pair BoardRev=3"},
       255,
       Probe::Instance},
      {"NoInstanceFunction",
       p,
       {"script.missing = 62"},
       {"The probe DLL does not provide script function 62"},
       255,
       Probe::Closed},
      {"NoFreeFunction",
       p,
       {"script.missing = 63"},
       {"The probe DLL does not provide script function 63"},
       255,
       Probe::Closed},
      {"NoEntryQuery",
       p,
       {"script.missing = 64"},
       {"The probe DLL does not provide script function 64"},
       255,
       Probe::Instance},
      {"NoExecute",
       p,
       {"script.missing = 65"},
       {"The probe DLL does not provide script function 65"},
       255,
       Probe::Instance},
      {"NoRegistration",
       p,
       {"script.missing = 71"},
       {"The probe DLL does not provide script function 71"},
       255,
       Probe::Instance},
      {"NoRegistrationNeeded",
       {"-Operation", "Complain", "-ScriptFile", "prov.txt", "-TIF", "SWD", "-Speed", "100"},
       {"script.missing = 71"},
       {"Trovik error: board refused the settings"},
       255,
       Probe::Instance},
      {"NoScriptFunctionsAtAll",
       p,
       {},
       {"The probe DLL does not provide script function 61"},
       255,
       Probe::Closed,
       Dll::Partial},
  };
}

void CheckCallLog(const Case& c, const RunOutput& r) {
  size_t opens = Count(r.calls, "TROVIK_OpenEx("), closes = Count(r.calls, "TROVIK_Close(");
  size_t made = Count(r.calls, "SCRIPT_CreateInstance("),
         freed = Count(r.calls, "SCRIPT_FreeInstance(");
  switch (c.probe) {
  case Probe::NeverOpened:
    EXPECT_EQ(opens, 0u) << r.calls;
    EXPECT_EQ(closes, 0u) << r.calls;
    break;
  case Probe::OpenedNotClosed:
    EXPECT_EQ(opens, 1u) << r.calls;
    EXPECT_EQ(closes, 0u) << r.calls;
    break;
  case Probe::Closed:
    EXPECT_EQ(opens, 1u) << r.calls;
    EXPECT_EQ(closes, 1u) << r.calls;
    EXPECT_EQ(freed, 0u) << r.calls;
    break;
  case Probe::Instance:
    EXPECT_EQ(opens, 1u) << r.calls;
    EXPECT_EQ(closes, 1u) << r.calls;
    EXPECT_EQ(made, 1u) << r.calls;
    EXPECT_EQ(freed, 1u) << r.calls;
    // Freed before the probe closes.
    EXPECT_LT(r.calls.find("SCRIPT_FreeInstance("), r.calls.find("TROVIK_Close(")) << r.calls;
    break;
  }
}

TEST_F(KandrelRun, CommandLinesAndFailures) {
  for (const Case& c : Cases(binDir(Dll::Full))) {
    SCOPED_TRACE(c.name);
    fs::remove(state_ / "knobs.trovik");
    if (!c.knobs.empty()) {
      profile(c.knobs);
    }
    RunOutput r = run(c.args, c.dll);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    for (const std::string& m : c.messages) {
      EXPECT_NE(r.out.find(m + "\n"), std::string::npos) << m << "\n---\n" << r.out;
    }
    for (const std::string& m : c.absent) {
      EXPECT_EQ(r.out.find(m), std::string::npos) << m << "\n---\n" << r.out;
    }
    CheckCallLog(c, r);
    // Nothing but the loader's boxes goes to standard error; a sanitizer's
    // report would.
    if (c.dll == Dll::Full) {
      EXPECT_EQ(r.err, "") << r.err;
    }
  }
}

TEST_F(KandrelRun, SpeedsReachTheProbeAsGivenAdaptiveAs0xFFFF) {
  RunOutput r = run(With(kProvision, "-Speed", "adaptive"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.calls.find("TROVIK_SetSpeed(0xFFFF)"), std::string::npos) << r.calls;
  // The ends of the probe's range reach it as given: 0 asks for its
  // automatic speed, 0xFFFF is adaptive under its number too.
  const struct {
    const char* given;
    const char* call;
  } speeds[] = {{"0x10", "TROVIK_SetSpeed(0x10)"},
                {"0", "TROVIK_SetSpeed(0x0)"},
                {"65533", "TROVIK_SetSpeed(0xFFFD)"},
                {"0xFFFF", "TROVIK_SetSpeed(0xFFFF)"},
                {" 00000000000000000000004000", "TROVIK_SetSpeed(0xFA0)"},
                {"-0x00000000000000000000000", "TROVIK_SetSpeed(0x0)"}};
  for (const auto& sp : speeds) {
    r = run(With(kProvision, "-Speed", sp.given));
    EXPECT_NE(r.calls.find(sp.call), std::string::npos) << sp.given << "\n" << r.out << r.calls;
  }
}

TEST_F(KandrelRun, AScriptFileNamedWithoutFolderIsLookedForBesideTheProgram) {
  RunOutput r = run(With(kProvision, "-ScriptFile", "bare.txt"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  fs::path found = binDir(Dll::Full) / "Script" / "bare.txt";
  EXPECT_NE(r.out.find("Opened script file: '" + found.string() + "'\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(flashWord(kSerialAddr), 0x12345678u);

  // An absolute path is never looked for under "Script/".
  std::string absolute = (work_ / "bare.txt").string();
  r = run(With(kProvision, "-ScriptFile", absolute));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.out.find("Failed to open script file: '" + absolute + "': File not found\n"),
            std::string::npos)
      << r.out;
}

// A script file that cannot be opened is told with the reason, as the other
// readers tell it; a name that is there (a link to a missing file) is not
// looked for under "Script/", where the user did not mean it.
TEST_F(KandrelRun, AScriptFileThatCannotBeOpenedIsToldWithTheReason) {
  fs::create_symlink(work_ / "gone.txt", work_ / "dangling.txt");
  const std::string absolute = (work_ / "dangling.txt").string();
  const struct {
    const char* name;
    std::string path, told;
  } cases[] = {
      {"relative link to a missing file", "dangling.txt", "'dangling.txt': Link to a missing file"},
      {"absolute link to a missing file", absolute, "'" + absolute + "': Link to a missing file"},
      {"a folder that is a file", (work_ / "prov.txt" / "x.txt").string(),
       "'" + (work_ / "prov.txt" / "x.txt").string() + "': Path not found"},
      {"missing absolute file", (work_ / "none.txt").string(),
       "'" + (work_ / "none.txt").string() + "': File not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOutput r = run(With(kProvision, "-ScriptFile", c.path));
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.out.find("Failed to open script file: " + c.told + "\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(Count(r.calls, "SCRIPT_"), 0u) << r.calls;
  }
}

// A script file that is no regular file is refused at once with its kind
// named (a named pipe without a writer held the program for ever); the
// control, a 3-byte script, is opened and found too short.
TEST_F(KandrelRun, AScriptFileThatIsNoRegularFileIsRefusedByItsKind) {
  const std::string kinds = (work_ / "kinds").string();
  for (const auto& k : reader_kinds::Make(kinds, "three.txt", "abc")) {
    SCOPED_TRACE(k.name);
    RunOutput r;
    reader_kinds::RunBounded(kinds + "/fifo",
                             [&] { r = run(With(kProvision, "-ScriptFile", k.path)); });
    EXPECT_EQ(r.exitCode, 255) << r.out;
    if (k.told == nullptr) {
      EXPECT_NE(r.out.find("Opened script file: '" + k.path + "'"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Invalid file size (< 4) of script file"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_NE(r.out.find("Failed to open script file: '" + k.path +
                         "': Not a regular file but " + k.told + "\n"),
              std::string::npos)
        << r.out;
  }
}

// Input a message echoes (the command line, an option, a value, a path)
// shows its bytes that are not text as escapes and is cut after a few
// hundred bytes with a mark: a word of 100,000 bytes came back whole, and
// twice (the command line is echoed too).
TEST_F(KandrelRun, EchoedInputIsCutAndEscaped) {
  const std::string word(100000, 'x');
  const std::string cut = std::string(300, 'x') + "... (100000 bytes in all)";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } cases[] = {
      {"unknown option",
       {word},
       {"Command line: " + cut + " \n", "Unknown command line option: " + cut + "\n"}},
      {"interface",
       With(kProvision, "-TIF", "\x1b[2J\xff"),
       {"Option '-TIF': Unknown interface '\\x1B[2J\\xFF'\n"}},
      {"script path",
       With(kProvision, "-ScriptFile", "/\x1b]0;x\x07.txt"),
       {"Failed to open script file: '/\\x1B]0;x\\x07.txt': File not found\n"}},
      {"option without its value",
       {"-Operation", "Provision", "-TIF", "SWD", "-SetConfigVal", "a=b", "-ScriptFile", "prov.txt",
        "-Speed", "1", "-If"},
       {"Missing parameter after command line option '-If'\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunOutput r = run(c.args);
    EXPECT_EQ(r.exitCode, 255);
    for (const std::string& s : c.shown) {
      EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n---\n" << r.out.substr(0, 3000);
    }
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_LT(r.out.size(), 4000u);
  }
}

// A script's log() and error() texts reach the terminal through the probe
// library's callbacks: each is shown by the rule of every echo, its lines
// kept, and no control byte reaches the terminal.
TEST_F(KandrelRun, TheLibrarysTextsAreEchoedWithTheirLines) {
  // A string of the script language: its escapes are \n, \t, \" and \\.
  auto Quoted = [](const std::string& text) {
    std::string q = "\"";
    for (char ch : text) {
      q += ch == '\n'   ? "\\n"
           : ch == '\t' ? "\\t"
           : ch == '"'  ? "\\\""
           : ch == '\\' ? "\\\\"
                        : std::string(1, ch);
    }
    return q + "\"";
  };
  std::string script = "int Texts() {\n";
  for (const auto& c : probe_text_cases::Cases()) {
    script += "  log(" + Quoted(c.text) + ");\n  error(" + Quoted(c.text) + ");\n";
  }
  WriteFile(work_ / "texts.txt", script + "  return 0;\n}\n");
  RunOutput r = run(With(With(kProvision, "-ScriptFile", "texts.txt"), "-Operation", "Texts"));
  ASSERT_NE(r.out.find("Opened script file: 'texts.txt'"), std::string::npos) << r.out;
  size_t at = 0;
  for (const auto& c : probe_text_cases::Cases()) {
    SCOPED_TRACE(c.what);
    for (const char* kind : {"Trovik log: ", "Trovik error: "}) {
      size_t found = r.out.find(kind + c.shown + "\n", at);
      EXPECT_NE(found, std::string::npos) << kind << c.shown << "\n---\n" << r.out;
      at = found == std::string::npos ? at : found + 1;
    }
  }
  for (unsigned char ch : r.out) {
    EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch != 0x7F)) << "raw byte " << int(ch);
  }
  for (const char* c1 : {"\xc2\x9b", "\x9b"}) {
    EXPECT_EQ(r.out.find(c1), std::string::npos);
  }
}

TEST_F(KandrelRun, AMissingProbeLibraryStopsTheRunBeforeAnyProbeCall) {
  RunOutput r = run(kProvision, Dll::None);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.err.find("Target DLL "), std::string::npos) << r.err; // the loader's message
  EXPECT_NE(r.out.find("ERROR: Failed to load the probe DLL libTrovikARM.so\n"),
            std::string::npos)
      << r.out;
  // The command line was read first: it was good.
  EXPECT_EQ(r.out.find("Error while parsing command line"), std::string::npos) << r.out;
  EXPECT_EQ(r.calls, "");
}

TEST_F(KandrelRun, ADamagedImageIsRefusedByTheProbe) {
  std::string image = ReadFile(work_ / "prov.pcv2");
  ASSERT_GT(image.size(), 40u);
  image[30] ^= 0x01;
  WriteFile(work_ / "bad.pcv2", image);
  RunOutput r = run(With(kProvision, "-ScriptFile", "bad.pcv2"));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.out.find("Failed to load script file instance: 'bad.pcv2'\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(Count(r.calls, "SCRIPT_FreeInstance("), 0u);
  EXPECT_EQ(Count(r.calls, "TROVIK_Close("), 1u);
}

// A precompiled image is read whole, so its size is checked before any of
// it is read: one far larger than a script's image took the memory of its
// size (or, past 4 GiB, had its low 32 bits read as if they were all of
// it). The images are sparse: the fixture's image, then nothing up to the
// size. The child's peak resident size shows what it read: the refused
// ones stay near the control's, where reading one would add its size.
TEST_F(KandrelRun, AnImageLargerThanItsBoundIsRefusedUnread) {
  const std::string image = ReadFile(work_ / "prov.pcv2");
  const uint64_t bound = 16u << 20;
  const struct {
    const char* name;
    uint64_t size;
    std::string told; // the line after "Opened script file"
  } cases[] = {
      {"at the bound", bound, "Failed to load script file instance: 'big.pcv2'"},
      {"one byte past it", bound + 1, "Invalid file size (> 16777216) of script file"},
      {"64 MiB", 64u << 20, "Invalid file size (> 16777216) of script file"},
      {"past 4 GiB", (uint64_t(1) << 32) + image.size(),
       "Invalid file size (> 16777216) of script file"},
  };
  RunOutput control = run(With(kProvision, "-ScriptFile", "prov.pcv2"));
  ASSERT_EQ(control.exitCode, 0) << control.out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path big = work_ / "big.pcv2";
    WriteFile(big, image);
    std::error_code ec;
    fs::resize_file(big, c.size, ec);
    ASSERT_FALSE(ec) << ec.message();
    RunOutput r = run(With(kProvision, "-ScriptFile", "big.pcv2"));
    EXPECT_EQ(r.exitCode, 255);
    const size_t opened = r.out.find("Opened script file: 'big.pcv2'\n");
    EXPECT_NE(opened, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.told + "\n", opened), std::string::npos) << r.out;
    EXPECT_EQ(Count(r.calls, "TROVIK_Close("), 1u) << r.calls;
    if (c.size > bound) {
      EXPECT_EQ(Count(r.calls, "SCRIPT_CreateInstance("), 0u) << r.calls;
      EXPECT_LT(r.peakKb, control.peakKb + 8 * 1024) << "control " << control.peakKb << " kB";
    }
    fs::remove(big);
  }
}

} // namespace
