/*
 * Runs the command-line entry point PARVEX_Main in-process and checks its exit code, its captured
 * standard output and the files it leaves in a temporary folder. RunParvex turns a list of words
 * into an argv and switches the working directory for the call only, so each test can use relative
 * paths inside its own TempDir. The cases cover where the output goes by default, how -Out is
 * extended, hexadecimal option values, refusals that exit with 1 and touch nothing, read and save
 * failures, an output that is the input, and escaping of echoed input.
 */
#include "parvex.h"

#include "parvex_test_util.h"
#include "reader_test_util.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

using namespace parvex_test;

namespace {

// Exit code of PARVEX_Main and everything it printed to stdout during the call.
struct RunResult {
  int ExitCode;
  std::string Out;
};

/* Runs the main sequence in the folder Cwd with the given words after the
 * program name. */
RunResult RunParvex(const std::filesystem::path& Cwd, const std::vector<std::string>& Words) {
  // The program name fills argv[0], so the words start at index 1 and argc is Args.size().
  std::vector<std::string> Args{"Parvex"};
  Args.insert(Args.end(), Words.begin(), Words.end());
  // Argv points into the strings held by Args, so Args must stay alive and unresized until
  // PARVEX_Main returns.
  std::vector<char*> Argv;
  for (std::string& s : Args) {
    Argv.push_back(s.data());
  }
  // argv[argc] is a null pointer, as a real main receives it.
  Argv.push_back(nullptr);
  // Relative paths in Words resolve inside Cwd; the old folder is restored once the call returns.
  std::filesystem::path Old = std::filesystem::current_path();
  std::filesystem::current_path(Cwd);
  testing::internal::CaptureStdout();
  RunResult Res;
  Res.ExitCode = PARVEX_Main((int)Args.size(), Argv.data());
  // Flushes buffered output so that it lands in the capture before it is read back.
  fflush(stdout);
  Res.Out = testing::internal::GetCapturedStdout();
  std::filesystem::current_path(Old);
  return Res;
}

bool Contains(const std::string& s, const std::string& Part) {
  return s.find(Part) != std::string::npos;
}

// One 16-byte data record at 0x1000 followed by an end-of-file record; APP_SREC is its expected
// conversion: one S1 record and the S9 terminator.
const std::string APP_HEX = HexRecord(0, 0x1000, Seq(16)) + "\r\n" + HexRecord(1, 0, {}) + "\r\n";
const std::string APP_SREC = "S1131000000102030405060708090A0B0C0D0E0F64\r\nS9030000FC\r\n";

// The input lies in the subfolder "in" and the run starts from its parent, yet the output is
// written beside the input as in/app.srec.
TEST(ParvexCli, ConvertsAHexFileBesideIt) {
  TempDir Dir;
  std::filesystem::create_directory(Dir.Path / "in");
  WriteFile(Dir.File("in/app.hex"), APP_HEX);
  RunResult Res = RunParvex(Dir.Path, {"in/app.hex"});
  EXPECT_EQ(Res.ExitCode, 0);
  EXPECT_TRUE(Contains(Res.Out, "Kelvane conditioner for drag & drop programming files V1.00"));
  // Every option is listed, with the bound on how many may be given.
  EXPECT_TRUE(Contains(Res.Out, "Usage: Parvex [-BaseAddr <Addr>] <InputFile>\n"
                                "       Parvex [<Option> <Value> [<Option> <Value>]] <InputFile>\n"
                                "At most two options, each with its value (numbers are "
                                "hexadecimal):\n"))
      << Res.Out;
  for (const char* sLine :
       {"  -BaseAddr <Addr>     start address of a *.bin input file (default 0)\n",
        "  -Out <Path>          output file, \".srec\" appended (default:\n",
        "  -BlockAlign <Size>   block alignment in characters (default 2000)\n",
        "  -LineAlign <Size>    line alignment (default 8)\n"}) {
    EXPECT_TRUE(Contains(Res.Out, sLine)) << sLine;
  }
  EXPECT_TRUE(Contains(Res.Out, "Reading source file from in/app.hex.\n"
                                "Writing destination file to app.srec.\n"
                                "Conditioning done.\n"))
      << Res.Out;
  EXPECT_EQ(ReadFile(Dir.File("in/app.srec")), APP_SREC);
}

// Option names match in any case (-o, -OUT); ".srec" is appended even when the name already ends
// in it, and missing folders on the way are created.
TEST(ParvexCli, OutputOptionGetsTheExtensionAppended) {
  TempDir Dir;
  WriteFile(Dir.File("app.hex"), APP_HEX);
  RunResult Res = RunParvex(Dir.Path, {"-o", "out.srec", "app.hex"});
  EXPECT_EQ(Res.ExitCode, 0);
  EXPECT_TRUE(Contains(Res.Out, "Writing destination file to out.srec.srec.\n"));
  EXPECT_EQ(ReadFile(Dir.File("out.srec.srec")), APP_SREC);
  Res = RunParvex(Dir.Path, {"-OUT", "sub/dir/x", "app.hex"});
  EXPECT_EQ(Res.ExitCode, 0);
  EXPECT_EQ(ReadFile(Dir.File("sub/dir/x.srec")), APP_SREC);
}

// 64 records of 32 bytes. "200" is read as hex 0x200 = 512, and "0x4" shows that a 0x prefix is
// accepted; each multiple of 512 characters must then end a line.
TEST(ParvexCli, AlignmentOptionsAreHexadecimalAndAnnounced) {
  TempDir Dir;
  std::string Hex;
  for (U32 a = 0; a < 0x800; a += 32) {
    Hex += HexRecord(0, a, Seq(32, a)) + "\n";
  }
  WriteFile(Dir.File("app.hex"), Hex);
  RunResult Res = RunParvex(Dir.Path, {"-blockalign", "200", "-LALIGN", "0x4", "app.hex"});
  EXPECT_EQ(Res.ExitCode, 0);
  EXPECT_TRUE(Contains(Res.Out, "Set block alignment to 512.\nSet line alignment to 4.\n"))
      << Res.Out;
  std::string Text = ReadFile(Dir.File("app.srec"));
  // More than 2048 characters ensures that at least four block boundaries are checked.
  ASSERT_GT(Text.size(), 2048u);
  for (size_t Pos = 512; Pos < Text.size(); Pos += 512) {
    EXPECT_EQ(Text.substr(Pos - 2, 2), "\r\n") << Pos;
  }
}

// 8000000 is hex 0x08000000; data above 0xFFFFFF needs a 32-bit address, so an S3 record is
// expected.
TEST(ParvexCli, BaseAddressPlacesABinaryFile) {
  TempDir Dir;
  WriteFile(Dir.File("app.bin"), std::string("\x01\x02\x03\x04", 4));
  RunResult Res = RunParvex(Dir.Path, {"-a", "8000000", "app.bin"});
  EXPECT_EQ(Res.ExitCode, 0);
  EXPECT_EQ(ReadFile(Dir.File("app.srec")),
            MotRecord(3, 0x08000000, {1, 2, 3, 4}) + "\r\nS9030000FC\r\n");
}

TEST(ParvexCli, CommandLineErrorsFailWithExitCode1) {
  struct Case {
    const char* sName;
    std::vector<std::string> Words;
    std::string Message;
  };
  // Messages are matched by Contains, so a case may give only their start. For example, "-balign
  // 2001" is 0x2001 = 8193, which is odd, and "20" is 0x20 = 32, which is not above 32.
  const Case aCases[] = {
      // Each refusal names the argument and what it takes.
      {"first word is not an option",
       {"app.hex", "-a", "0"},
       "Invalid argument specified.\nUnknown option app.hex.\n"},
      {"unknown option",
       {"-x", "1", "app.hex"},
       "Invalid argument specified.\nUnknown option -x.\n"},
      {"value that does not parse",
       {"-a", "xyz", "app.bin"},
       "Invalid argument specified.\n-a xyz: must be a hexadecimal number of at most 32 bits.\n"},
      {"value with a tail",
       {"-BaseAddr", "8000000k", "app.bin"},
       "Invalid argument specified.\n-BaseAddr 8000000k: must be a hexadecimal number"},
      {"value beyond 32 bits",
       {"-a", "100000000", "app.bin"},
       "Invalid argument specified.\n-a 100000000: must be"},
      {"negative value",
       {"-balign", "-2000", "app.hex"},
       "Invalid argument specified.\n-balign -2000: must be"},
      {"option pair and no source", {"-o", "out"}, "No source file specified.\n"},
      // Three options are one too many, whatever they are.
      {"too many arguments",
       {"-a", "0", "-o", "x", "app.hex", "more"},
       "Too many arguments.\nAt most two options may come before <InputFile>.\n"},
      {"three options",
       {"-a", "0", "-o", "x", "-balign", "2000", "app.hex"},
       "Too many arguments.\nAt most two options may come before <InputFile>.\n"},
      {"unsupported extension",
       {"app.txt"},
       "Failed to open source file app.txt.\nUnsupported file extension.\n"},
      {"no extension in the file name",
       {"C:\\my.dir\\app"},
       "Failed to open source file C:\\my.dir\\app.\nUnsupported file extension.\n"},
      {"odd block alignment",
       {"-balign", "2001", "app.hex"},
       "Invalid block alignment 8193: must be an even number above 32.\n"},
      {"block alignment of 32",
       {"-balign", "20", "app.hex"},
       "Invalid block alignment 32: must be an even number above 32.\n"},
      {"line alignment of 0",
       {"-lalign", "0", "app.hex"},
       "Invalid line alignment 0: must be an even number, not 0.\n"},
      {"odd line alignment",
       {"-lalign", "7", "app.hex"},
       "Invalid line alignment 7: must be an even number, not 0.\n"},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.sName);
    TempDir Dir;
    // An existing app.srec is the file a run that went ahead would overwrite; together with the
    // missing "Reading source file" line it shows the refusal came before any reading or writing.
    WriteFile(Dir.File("app.hex"), APP_HEX);
    WriteFile(Dir.File("app.srec"), "keep");
    RunResult Res = RunParvex(Dir.Path, c.Words);
    EXPECT_EQ(Res.ExitCode, 1);
    EXPECT_TRUE(Contains(Res.Out, c.Message)) << Res.Out;
    EXPECT_FALSE(Contains(Res.Out, "Reading source file"));
    EXPECT_EQ(ReadFile(Dir.File("app.srec")), "keep"); /* nothing is touched */
  }
}

TEST(ParvexCli, UnreadableSourceFailsAndWritesNothing) {
  TempDir Dir;
  WriteFile(Dir.File("bad.hex"), APP_HEX + HexRecord(0, 0x1000, Seq(4)) + "\r\n");
  RunResult Res = RunParvex(Dir.Path, {"bad.hex"});
  EXPECT_EQ(Res.ExitCode, 1);
  EXPECT_TRUE(Contains(Res.Out, "Reading source file from bad.hex.\n"
                                "Failed with error code -1\n"
                                "Error in line 3: Areas overlap\n"))
      << Res.Out;
  EXPECT_FALSE(std::filesystem::exists(Dir.File("bad.srec")));
  Res = RunParvex(Dir.Path, {"missing.hex"});
  EXPECT_EQ(Res.ExitCode, 1);
  // A source that does not exist fails with its own message and exit code 1.
  EXPECT_TRUE(Contains(Res.Out, "Could not open file [missing.hex]\nFile not found!\n"));
}

TEST(ParvexCli, DestinationThatIsTheSourceIsRefused) {
  TempDir Dir;
  WriteFile(Dir.File("app.srec"), APP_SREC);
  WriteFile(Dir.File("x.hex"), APP_HEX);
  std::filesystem::create_symlink(Dir.File("x.hex"), Dir.File("link.srec"));
  struct Case {
    const char* sName;
    std::vector<std::string> Words;
    std::string Kept;
  };
  // Three routes to one file: the default output name of app.srec is app.srec itself; "-o app"
  // gains ".srec"; link.srec is a symbolic link that resolves to x.hex.
  const Case aCases[] = {
      {"default output of an .srec input", {"app.srec"}, "app.srec"},
      {"output named as the input", {"-o", "app", "app.srec"}, "app.srec"},
      {"output through a link to the input", {"-o", "link", "x.hex"}, "x.hex"},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.sName);
    // The kept file's contents are taken before the run and compared after it.
    std::string Before = ReadFile(Dir.File(c.Kept));
    RunResult Res = RunParvex(Dir.Path, c.Words);
    EXPECT_EQ(Res.ExitCode, 1);
    EXPECT_TRUE(Contains(Res.Out, "The destination file is the source file.")) << Res.Out;
    EXPECT_EQ(ReadFile(Dir.File(c.Kept)), Before);
  }
  /* Another name for the output converts the S-record file. */
  RunResult Res = RunParvex(Dir.Path, {"-o", "app2", "app.srec"});
  EXPECT_EQ(Res.ExitCode, 0);
  EXPECT_EQ(ReadFile(Dir.File("app2.srec")), APP_SREC);
}

// "d/.hex" has an empty base name, so there is no default output name. With -o the output goes to
// named.srec in the working folder, not in d.
TEST(ParvexCli, SourceWithoutABaseNameNeedsAnOutputName) {
  TempDir Dir;
  std::filesystem::create_directory(Dir.Path / "d");
  WriteFile(Dir.File("d/.hex"), APP_HEX);
  RunResult Res = RunParvex(Dir.Path, {"d/.hex"});
  EXPECT_EQ(Res.ExitCode, 1);
  EXPECT_TRUE(Contains(Res.Out, "No output file name. Specify one with -Out.\n")) << Res.Out;
  Res = RunParvex(Dir.Path, {"-o", "named", "d/.hex"});
  EXPECT_EQ(Res.ExitCode, 0);
  EXPECT_EQ(ReadFile(Dir.File("named.srec")), APP_SREC);
}

TEST(ParvexCli, FailedSaveKeepsTheExistingOutput) {
  TempDir Dir;
  WriteFile(Dir.File("app.hex"), APP_HEX);
  // A folder named app.srec blocks the save; the writer's message follows the error code, and the
  // folder is left in place.
  std::filesystem::create_directory(Dir.Path / "app.srec");
  RunResult Res = RunParvex(Dir.Path, {"app.hex"});
  EXPECT_EQ(Res.ExitCode, 1);
  EXPECT_TRUE(Contains(Res.Out, "Failed with error code -1\n"
                                "Could not write file. Access denied.\napp.srec\n"))
      << Res.Out;
  EXPECT_TRUE(std::filesystem::is_directory(Dir.Path / "app.srec"));
}

// Every message that echoes input (a file name, a byte of the file) shows
// bytes that are not text as escapes and a long name cut with a mark: names
// and bytes reached the terminal raw, control sequences included.
TEST(ParvexCli, EchoedInputIsCutAndEscaped) {
  TempDir Dir;
  // Control bytes and a byte above 0x7F, each expected back as an uppercase \x escape.
  const std::string Junk = "\x1b]0;x\x07\xff";
  std::string Deep = Junk;
  // Sixty 10-character components push the name beyond the 300-byte cut. Junk is 7 bytes, so Deep
  // is 7 + 600 + 6 = 613 bytes; the shown name keeps the first 300 raw bytes (escapes for the 7,
  // then 293 plain characters) followed by "... (613 bytes in all)".
  for (int i = 0; i < 60; i++) {
    Deep += "/nnnnnnnnn";
  }
  Deep += "/a.hex";
  const std::string DeepShown = "\\x1B]0;x\\x07\\xFF" +
                                Deep.substr(Junk.size(), 300 - Junk.size()) + "... (" +
                                std::to_string(Deep.size()) + " bytes in all)";
  // Behind a first record, which marks the file as Intel HEX.
  const std::string First = HexRecord(0, 0x1000, Seq(16)) + "\r\n";
  WriteFile(Dir.File("esc.hex"), First + "\x1b[2J" + APP_HEX);
  WriteFile(Dir.File("high.hex"), First + "\xff" + APP_HEX);
  WriteFile(Dir.File("app.hex"), APP_HEX);
  const struct {
    const char* What;
    std::vector<std::string> Words;
    std::string Shown;
  } Cases[] = {
      {"source name",
       {Deep},
       "Reading source file from " + DeepShown +
           ".\nFailed with error code -1\n"
           "Could not open file [" +
           DeepShown + "]\nPath not found!\n"},
      {"control byte in the file",
       {"esc.hex"},
       "Error in line 2: Unexpected character (Expected: :, Found: \\x1B)\n"},
      {"byte that is no text",
       {"high.hex"},
       "Error in line 2: Unexpected character (Expected: :, Found: \\xFF)\n"},
      {"output name",
       {"-o", Junk + "out", "app.hex"},
       "Writing destination file to \\x1B]0;x\\x07\\xFFout.srec.\n"},
  };
  // For each case the escaped text must appear and no raw 0x1B or 0xFF byte may reach the output.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    RunResult Res = RunParvex(Dir.Path, C.Words);
    EXPECT_TRUE(Contains(Res.Out, C.Shown)) << Res.Out;
    EXPECT_EQ(Res.Out.find('\x1b'), std::string::npos) << Res.Out;
    EXPECT_EQ(Res.Out.find('\xff'), std::string::npos) << Res.Out;
  }
}

} // namespace
