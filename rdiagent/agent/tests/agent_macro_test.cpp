// Setup files against the stand-in's call log, lexer errors with line and
// column, and semihosting file names kept inside the semihosting folder.
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <iterator>

#include "agent_fixture.h"
#include "bytes_read.h"

namespace rdiagent_test {
namespace {

class MacroTest : public AgentTest {
protected:
  std::string file;
  // `size`: the file made that long (sparse past the text), 0 the text's.
  void runSetup(const std::string& text, U64 size = 0) {
    file = dir + "/setup.txt";
    std::ofstream(file) << text;
    if (size) {
      ASSERT_EQ(truncate(file.c_str(), (off_t)size), 0);
    }
    setInt("INIT", "UseSetupFile", 1);
    setString("INIT", "SetupFile", file);
    SETTINGS_Load();
    MACRO_RunSetupFile();
    setInt("INIT", "UseSetupFile", 0);
  }
  // Runs the text as the setup file: the stand-in's calls it made, which
  // hold `want` in this order.
  std::vector<std::string> runSetupCalling(const std::string& text,
                                           const std::vector<std::string>& want) {
    size_t before = calls().size();
    Boxes().clear();
    runSetup(text);
    auto all = calls();
    std::vector<std::string> after(all.begin() + (long)before, all.end());
    int at = 0;
    for (auto& w : want) {
      at = find(after, w, at);
      EXPECT_GE(at, 0) << text << ": " << w;
      if (at < 0)
        break;
    }
    return after;
  }
};

TEST_F(MacroTest, StatementsAsProbeCalls) {
  struct Case {
    const char* text;
    std::vector<std::string> calls;
  } cases[] = {
      {"ResetWP();", {"TROVIKARM_SetResetType(4)", "TROVIKARM_ResetPullsRESET(0x1)", "TROVIKARM_Reset()"}},
      {"reset(100);", {"TROVIKARM_SetResetType(0)", "TROVIKARM_SetResetDelay(100)", "TROVIKARM_Reset()"}},
      {"reset(1, 20000);", {"TROVIKARM_SetResetType(1)", "TROVIKARM_SetResetDelay(10000)", "TROVIKARM_Reset()"}},
      {"WriteRegister(pc, 0x100);", {"TROVIKARM_WriteReg(0x9, 0x100)"}},
      {"// note\nWrite32(0x200000, 0x11223344); /* c */ Verify16(0x200000, 0x3344);",
       {"TROVIKARM_WriteU32(0x200000, 0x11223344)", "TROVIKARM_ReadMemU16(0x200000, 0x1"}},
  };
  for (auto& c : cases) {
    open();
    runSetupCalling(c.text, c.calls);
    EXPECT_TRUE(Boxes().empty()) << c.text << ": " << Boxes()[0].text;
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
  }
}

// A setup file is read whole or not at all, and only up to its bound: a
// larger one is refused by its size before any of it is read (one of
// 1.9 GB took the host's memory and seconds before the lexer stopped at its
// first line; one past 4 GiB was read as its size's low 32 bits). The
// large files are sparse: the statement, then nothing up to their size;
// the one at the bound is padded with blanks and runs.
TEST_F(MacroTest, FileLargerThanItsBoundIsRefusedUnread) {
  const std::string text = "WriteRegister(3, 7);";
  const U64 bound = MACRO_MAX_FILE_SIZE;
  struct Case {
    U64 size; // 0: the text alone
    bool padded;
    bool runs;
  } cases[] = {{0, false, true},
               {bound, true, true},
               {bound + 1, false, false},
               {64ull << 20, false, false},
               {(3ull << 30) / 2, false, false},
               {(1ull << 32) + text.size(), false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    open();
    size_t before = calls().size();
    Boxes().clear();
    long long readBefore = BytesReadSoFar();
    if (c.padded) {
      runSetup(text + std::string(c.size - text.size(), ' '));
    } else {
      runSetup(text, c.size);
    }
    long long read = BytesReadSoFar() - readBefore;
    EXPECT_EQ(find(calls(), "TROVIKARM_WriteReg(0x3, 0x7)", (int)before) >= 0, c.runs);
    std::vector<std::string> texts;
    for (const Box& b : Boxes())
      texts.push_back(b.text);
    EXPECT_EQ(texts, c.runs ? std::vector<std::string>{}
                            : std::vector<std::string>{
                                  "Could not read file " + file +
                                  "\nFile too large - maximum file size (1048576 bytes) "
                                  "exceeded!"});
    // What was read besides the settings file: none of a refused file.
    if (!c.runs && readBefore >= 0) {
      EXPECT_LT(read, (long long)INI_IMAGE_SIZE * 4) << "bytes read";
    }
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
  }
}

// A register write the probe refuses is a failed command, reported as a
// memory read that fails, and the file goes on with the next statement (it
// was taken as done). DisableMMU does not start the core from where it
// stood when the probe refuses its CPSR or PC.
TEST_F(MacroTest, RegisterTheProbeDoesNotWriteIsReported) {
  struct Case {
    const char* text;
    const char* refuse;
    const char* box;
    std::vector<std::string> calls; // in order
    const char* notCalled;
  } cases[] = {
      {"WriteRegister(pc, 0x100);\nHalt();", "reg:9",
       "line 1, column 26:\nCould not write register R15 (PC)\nduring execution of macro "
       "file\nWriteRegister(pc, 0x100);",
       {"TROVIKARM_WriteReg(0x9, 0x100) = 1", "TROVIKARM_Halt()"}, nullptr},
      {"WriteRegister(3, 7); Halt();", "reg:3",
       "Could not write register R3\nduring execution of macro file",
       {"TROVIKARM_WriteReg(0x3, 0x7) = 1", "TROVIKARM_Halt()"}, nullptr},
      {"DisableMMU(0x200000); Halt();", "reg:8",
       "Failed to write register CPSR when disabling MMU.",
       {"TROVIKARM_WriteReg(0x8, 0xD3) = 1", "TROVIKARM_Halt()"}, "TROVIKARM_GoIntDis"},
      {"DisableMMU(0x200000); Halt();", "reg:9",
       "Failed to write register R15 (PC) when disabling MMU.",
       {"TROVIKARM_WriteReg(0x8, 0xD3) = 0", "TROVIKARM_WriteReg(0x9, 0x200000) = 1",
        "TROVIKARM_Halt()"},
       "TROVIKARM_GoIntDis"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    open(0, std::string("fault.refuse_write = ") + c.refuse + "\n");
    auto after = runSetupCalling(c.text, c.calls);
    if (c.notCalled) {
      EXPECT_EQ(find(after, c.notCalled), -1);
    }
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].text.find(c.box), std::string::npos) << Boxes()[0].text;
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
  }
}

// Delay() asks for its sleep through the seam: what it asked is what a
// setup file can hold the host up for.
std::vector<U32>& Slept() {
  static std::vector<U32> v;
  return v;
}

TEST_F(MacroTest, DelayIsCappedAtTenSeconds) {
  struct Case {
    const char* text;
    std::vector<U32> slept;
  } cases[] = {
      {"Delay(20000);", {10000}},
      {"Delay(10000); Delay(10001);", {10000, 10000}},
      {"delay(0x2710);", {10000}},
      {"Delay(5);", {5}},
      {"Delay(0);", {0}},
      {"Delay(0xFFFFFFFF);", {10000}},
      // A number wider than 32 bits is an error, not its low 32 bits.
      {"Delay(0x100000005);", {}},
      {"Delay(99999999999);", {}},
      {"Delay(4294967295);", {10000}},
      // A statement that does not parse sleeps not at all.
      {"Delay(20000 ;", {}},
  };
  open();
  MACRO_SLEEP_FUNC pfOld = MACRO_SetSleepFunc([](U32 ms) { Slept().push_back(ms); });
  for (auto& c : cases) {
    Slept().clear();
    runSetup(c.text);
    EXPECT_EQ(Slept(), c.slept) << c.text;
  }
  MACRO_SetSleepFunc(pfOld);
}

TEST_F(MacroTest, UpperCaseXIsNoHexPrefix) {
  open();
  Boxes().clear();
  runSetup("Halt();\nWrite32(0x200000, 0X10);");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].text.find(", line 2, column 20:\nExpected ')', Found 'X'\nWrite32(0x200000, 0X10);"),
            std::string::npos)
      << Boxes()[0].text;
  EXPECT_EQ(find(calls(), "TROVIKARM_WriteU32("), -1);
}

// A byte that is no text (DEL, a control, a byte of no character) is named
// by its code where an error says what was found; the line shown with it is
// echoed.
TEST_F(MacroTest, AByteThatIsNoTextIsNamedByItsCode) {
  open();
  for (const char* b : {"\x7f", "\x1b", "\x9b"}) {
    SCOPED_TRACE(int((unsigned char)b[0]));
    Boxes().clear();
    runSetup(std::string("Halt(") + b + ");");
    ASSERT_EQ(Boxes().size(), 1u);
    char want[64];
    snprintf(want, sizeof(want), "Expected ')', Found char with code 0x%X\nHalt(\\x%X);",
             (unsigned)(unsigned char)b[0], (unsigned)(unsigned char)b[0]);
    EXPECT_NE(Boxes()[0].text.find(want), std::string::npos) << Boxes()[0].text;
    EXPECT_EQ(Boxes()[0].text.find(b[0]), std::string::npos) << Boxes()[0].text;
  }
}

TEST_F(MacroTest, UnknownIdentifierAndOpenComment) {
  open();
  Boxes().clear();
  runSetup("Resetx();");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].text.find("Unknown identifier"), std::string::npos);
  Boxes().clear();
  runSetup("Halt(); /* open");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].text.find("line 1, column 16:\nUnexpected end-of-file in comment"), std::string::npos)
      << Boxes()[0].text;
}

// A setup file an editor saved as UTF-8 begins with a byte order mark: its
// statements run, and an error on its first line counts columns behind it.
TEST_F(MacroTest, AByteOrderMarkIsNoPartOfTheFirstLine) {
  open();
  runSetupCalling("\xEF\xBB\xBFHalt();\r\nGo();\r\n", {"TROVIKARM_Halt()", "TROVIKARM_Go()"});
  EXPECT_TRUE(Boxes().empty()) << Boxes()[0].text;
  runSetup("\xEF\xBB\xBFHalt(); /* open");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].text.find("line 1, column 16:\nUnexpected end-of-file in comment"),
            std::string::npos)
      << Boxes()[0].text;
}

// CR LF, LF and CR alone (old Mac files) each end one line: an error on
// the third line is reported there, whatever the file's line ends, also
// after a line comment and a block comment that spans a line end.
TEST_F(MacroTest, EveryKindOfLineEndCountsOneLine) {
  const struct {
    const char* what;
    const char* end;
  } ends[] = {{"LF", "\n"}, {"CR LF", "\r\n"}, {"CR", "\r"}};
  for (const auto& e : ends) {
    SCOPED_TRACE(e.what);
    const std::string nl = e.end;
    const struct {
      std::string text;
      std::string box;
    } cases[] = {
        {"Halt();" + nl + "Go();" + nl + "Resetx();" + nl + "Go();",
         "line 3, column 1:\nUnknown identifier"},
        {"// a note" + nl + "Halt();" + nl + "  Resetx();", "line 3, column 3:\nUnknown identifier"},
        {"Halt(); /* a" + nl + "note */" + nl + "Resetx();" + nl,
         "line 3, column 1:\nUnknown identifier"},
        {nl + nl + "Write32(0x100200010, 0);", "line 3, column 9:\nInteger value does not fit"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      open();
      Boxes().clear();
      runSetup(c.text);
      ASSERT_EQ(Boxes().size(), 1u);
      EXPECT_NE(Boxes()[0].text.find(c.box), std::string::npos) << Boxes()[0].text;
      TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
    }
  }
}

// With no window a box is a line on standard error: the file's line and
// the file's name are shown as every input is echoed (controls, C1 too, as
// \xNN), so that a setup file that would
// retitle and clear the terminal does not, nor does a name of raw bytes.
TEST_F(MacroTest, MessagesWithoutAWindowShowInputEscaped) {
  void* context = nullptr;
  SYS_MSGBOX_HOOK hook = SYS_MessageBoxGetHook(&context);
  open();
  // A line that holds controls, with its error.
  SYS_MessageBoxSetHook(nullptr, nullptr);
  testing::internal::CaptureStderr();
  runSetup("Halt();\nGo(); \x1b]0;TITLE\x07\x1b[2J\xc2\x9b\x9b Resetx();\n");
  std::string err = testing::internal::GetCapturedStderr();
  SYS_MessageBoxSetHook(hook, context);
  const std::string shownFile = file; // plain ASCII in the test's folder
  EXPECT_NE(err.find("Error in file " + shownFile + ", line 2, column 7:\nNo identifier"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("\nGo(); \\x1B]0;TITLE\\x07\\x1B[2J\\xC2\\x9B\\x9B Resetx();\n"),
            std::string::npos)
      << err;
  // Names of raw bytes that cannot be opened (the settings field holds
  // 259 bytes, short of the echo's cut).
  std::string manyShown;
  for (int i = 0; i < 100; i++)
    manyShown += "\\x9B";
  const std::string names[] = {
      dir + "/no-such\x1b]0;TITLE\x07\x1b[2J\x9b.setup",
      dir + "/" + std::string(100, '\x9b') + ".setup",
  };
  const std::string shown[] = {
      dir + "/no-such\\x1B]0;TITLE\\x07\\x1B[2J\\x9B.setup",
      dir + "/" + manyShown + ".setup",
  };
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    setInt("INIT", "UseSetupFile", 1);
    setString("INIT", "SetupFile", names[i]);
    SETTINGS_Load();
    SYS_MessageBoxSetHook(nullptr, nullptr);
    testing::internal::CaptureStderr();
    MACRO_RunSetupFile();
    err = testing::internal::GetCapturedStderr();
    SYS_MessageBoxSetHook(hook, context);
    setInt("INIT", "UseSetupFile", 0);
    EXPECT_NE(err.find("Could not open file " + shown[i] + "\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(err.find('\x9b'), std::string::npos) << err;
  }
  TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
}

// A number wider than 32 bits stops the file where the number starts: its
// low 32 bits named an address the file never names, written in silence.
// Leading zeros are no width; the statements before it have run.
TEST_F(MacroTest, NumberWiderThan32BitsStopsTheFile) {
  struct Case {
    const char* text;
    const char* box; // nullptr: runs without a box
    std::vector<std::string> calls;
    const char* notCalled;
  } cases[] = {
      {"Write32(0x100200010, 0xDEADBEEF);",
       "line 1, column 9:\nInteger value does not fit in 32 bits\nWrite32(0x100200010, 0xDEADBEEF);",
       {}, "TROVIKARM_WriteU32("},
      {"Halt();\n/* a note */ Write32(0x200010, 4294967296); Go();",
       "line 2, column 32:\nInteger value does not fit in 32 bits",
       {"TROVIKARM_Halt()"}, "TROVIKARM_WriteU32("},
      {"Halt(); WriteRegister(3, 0x1FFFFFFFFFFFFFFFFFFFFFFFF); Go();",
       "line 1, column 26:\nInteger value does not fit in 32 bits",
       {"TROVIKARM_Halt()"}, "TROVIKARM_WriteReg("},
      // Past 64 bits too: the sum wrapped there before.
      {"Write8(18446744073709551617, 1);", "column 8:\nInteger value does not fit in 32 bits",
       {}, "TROVIKARM_WriteU8("},
      {"Write32(0x00000000FFFFFFFC, 0xFFFFFFFF); Write8(000004294967295, 0x1);", nullptr,
       {"TROVIKARM_WriteU32(0xFFFFFFFC, 0xFFFFFFFF)", "TROVIKARM_WriteU8(0xFFFFFFFF, 0x1)"}, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    open();
    auto after = runSetupCalling(c.text, c.calls);
    if (c.notCalled) {
      EXPECT_EQ(find(after, c.notCalled), -1);
      EXPECT_EQ(find(after, "TROVIKARM_Go()"), -1);
    }
    if (c.box) {
      ASSERT_EQ(Boxes().size(), 1u);
      EXPECT_NE(Boxes()[0].text.find(c.box), std::string::npos) << Boxes()[0].text;
    } else {
      EXPECT_TRUE(Boxes().empty());
    }
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
  }
}

// A NUL byte does not end the file: it is a bad byte of its line, reported
// with the line, and what stands behind it is not run.
TEST_F(MacroTest, NulByteIsABadByteOfItsLine) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* box;
  } cases[] = {
      {"Halt();\0Go();"s, "line 1, column 8:\nUnexpected NUL byte"},
      {"Halt();\n// a note\0\nGo();"s, "line 2, column 10:\nUnexpected NUL byte"},
      // Inside a statement: in a number, a name, after "0x", between
      // arguments, before the end of a statement, in a comment.
      {"Halt();\nGo(\0);"s, "line 2, column 4:\nUnexpected NUL byte"},
      {"Halt();\nWrite32(0x2000\0 0000, 0x1); Go();"s, "line 2, column 15:\nUnexpected NUL byte"},
      {"Halt();\nWri\0te32(0x20000000, 0x1); Go();"s, "line 2, column 4:\nUnexpected NUL byte"},
      {"Halt();\nWrite32(0x\0 20000000, 0x1); Go();"s, "line 2, column 11:\nUnexpected NUL byte"},
      {"Halt();\nWrite32(0x20000000,\0 0x1); Go();"s, "line 2, column 20:\nUnexpected NUL byte"},
      {"Halt();\nDelay(\0 10); Go();"s, "line 2, column 7:\nUnexpected NUL byte"},
      {"Halt();\nWriteRegister(R\0 1, 0x1); Go();"s, "line 2, column 16:\nUnexpected NUL byte"},
      {"Halt();\nReset(1\0, 0); Go();"s, "line 2, column 8:\nUnexpected NUL byte"},
      {"Halt();\n/* a \0 note */ Go();"s, "line 2, column 6:\nUnexpected NUL byte"},
      {"Halt();\nGo()\0;"s, "line 2, column 5:\nUnexpected NUL byte"},
      {"Halt();\nWrite8(1, 2)\0"s, "line 2, column 13:\nUnexpected NUL byte"},
  };
  open();
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto after = runSetupCalling(c.text, {"TROVIKARM_Halt()"});
    EXPECT_EQ(find(after, "TROVIKARM_Go()"), -1);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].text.find(c.box), std::string::npos) << Boxes()[0].text;
  }
}

// A setup file's name the settings file does not give whole names no file:
// the box says why nothing runs, with the settings file's error, and no
// file is tried, not even the one the start of the name names. Once the
// line is mended the file runs.
TEST_F(MacroTest, NameNotReadWholeRunsNoFile) {
  open();
  file = dir + "/setup.txt";
  std::ofstream(file) << "Halt();";
  struct Case {
    const char* what;
    std::string line;
  } cases[] = {
      {"no closing quote", "SetupFile=\"" + file},
      {"longer than a path", "SetupFile=\"" + file + std::string(5000, 'x') + "\""},
      {"a NUL byte", "SetupFile=\"" + file + std::string(1, '\0') + "\""},
      {"no quotes", "SetupFile=" + file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setInt("INIT", "UseSetupFile", 1);
    setString("INIT", "SetupFile", "mended.later");
    // The damaged line put into the file, which the load reads again.
    char acPath[SYS_MAX_PATH];
    INI_GetFileName(acPath, sizeof(acPath));
    std::string image;
    {
      std::ifstream in(acPath, std::ios::binary);
      image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string placeholder = "SetupFile=\"mended.later\"";
    size_t at = image.find(placeholder);
    ASSERT_NE(at, std::string::npos) << image;
    image.replace(at, placeholder.size(), c.line);
    ASSERT_LE(image.size(), (size_t)INI_IMAGE_SIZE);
    std::ofstream(acPath, std::ios::binary | std::ios::trunc) << image;
    SETTINGS_Load();
    Boxes().clear();
    size_t before = calls().size();
    MACRO_RunSetupFile();
    auto all = calls();
    std::vector<std::string> after(all.begin() + (long)before, all.end());
    EXPECT_EQ(find(after, "TROVIKARM_Halt()"), -1);
    ASSERT_EQ(Boxes().size(), 1u);
    const std::string& caption = Boxes()[0].caption;
    EXPECT_TRUE(caption.size() >= 6 && caption.compare(caption.size() - 6, 6, " Error") == 0)
        << caption;
    EXPECT_EQ(Boxes()[0].text.rfind("The setup file is not run: its name could not be read.\n"
                                    "Error while parsing subkey \"SetupFile\" in settings file.",
                                    0),
              0u)
        << Boxes()[0].text;

    setString("INIT", "SetupFile", file);
    SETTINGS_Load();
    Boxes().clear();
    before = calls().size();
    MACRO_RunSetupFile();
    all = calls();
    after.assign(all.begin() + (long)before, all.end());
    EXPECT_GE(find(after, "TROVIKARM_Halt()"), 0);
    EXPECT_TRUE(Boxes().empty());
  }
  setInt("INIT", "UseSetupFile", 0);
}

// Only a regular file is a setup file; anything else is the open error at
// once, with its kind, where opening a FIFO would wait for a writer that
// never comes.
TEST_F(MacroTest, OnlyARegularFileIsRun) {
  open();
  std::string fifo = dir + "/setup.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string folder = dir + "/setup.folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct {
    std::string path;
    const char* kind;
  } cases[] = {{fifo, "a named pipe"}, {"/dev/null", "a device"}, {folder, "a directory"}};
  for (const auto& [path, kind] : cases) {
    Boxes().clear();
    setInt("INIT", "UseSetupFile", 1);
    setString("INIT", "SetupFile", path);
    SETTINGS_Load();
    EXPECT_TRUE(EndsWithoutWaitingOn(fifo, MACRO_RunSetupFile))
        << path << ": the open waited for a writer";
    ASSERT_EQ(Boxes().size(), 1u) << path;
    EXPECT_EQ(Boxes()[0].text,
              "Could not open file " + path + "\nNot a regular file but " + kind);
  }
  rmdir(folder.c_str());
  setInt("INIT", "UseSetupFile", 0);
}

TEST_F(MacroTest, SemihostingOpenStaysInsideItsFolder) {
  char buf[4096];
  cwd = getcwd(buf, sizeof(buf));
  makeState();
  std::string inside = dir + "/semi";
  std::filesystem::create_directories(inside);
  ASSERT_EQ(chdir(inside.c_str()), 0);
  defaults();
  ASSERT_EQ(openAgent(), 0);
  ASSERT_EQ(openArm(), 0);
  std::filesystem::create_symlink("/etc", inside + "/out");
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"ok.txt", true}, {"../escape.txt", false}, {"/tmp/abs.txt", false},
               {"out/passwd", false}, {":tt", true}};
  for (auto& c : cases) {
    U32 name = 0x00210000, block = 0x00210100;
    U32 words[3] = {name, 4, (U32)strlen(c.name)};
    probe::TROVIKARM_WriteMem(name, (U32)strlen(c.name) + 1, c.name);
    probe::TROVIKARM_WriteMem(block, sizeof(words), words);
    probe::TROVIKARM_WriteReg(0, 1);
    probe::TROVIKARM_WriteReg(1, block);
    EXPECT_EQ(SEMIHOST_HandleSWI(), 0);
    U32 r0 = probe::TROVIKARM_ReadReg(0);
    EXPECT_EQ(r0 != 0xFFFFFFFFu, c.ok) << c.name;
  }
  EXPECT_TRUE(std::filesystem::exists(inside + "/ok.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/escape.txt"));
}

} // namespace
} // namespace rdiagent_test
