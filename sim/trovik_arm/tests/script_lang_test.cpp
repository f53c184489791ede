// The stand-in's script language on its own: compiler, images and the
// interpreter against a fake target (a memory array with a flash range and
// a hole that faults).
#include "script_lang.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace sim::script {
namespace {

// The fake target maps 64 KiB of flash at 0x08000000 and 4 KiB of RAM at 0x20000000; any other
// address faults.
constexpr uint32_t kFlashBase = 0x08000000, kFlashSize = 0x10000;
constexpr uint32_t kRamBase = 0x20000000, kRamSize = 0x1000;

// Serves as the interpreter's host: memory and flash accesses hit the two arrays, and delays, logs
// and errors are kept in fields that the tests check after a run.
class FakeTarget : public ScriptHost {
public:
  // Flash starts erased to 0xFF, so bytes a narrow write does not touch read back as 0xFF, as in
  // 0xFFFF0003 after a 16-bit write.
  std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize, 0xFF);
  std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize, 0);
  std::vector<std::string> logs, errors;
  std::vector<uint32_t> delays;
  int flashWrites = 0;

  // Gives a pointer into flash or RAM for an aligned access of width bytes, or null. The bound is
  // offset <= size - width, so a + width can never wrap: with width 4, 0x0800FFFC (offset 0xFFFC)
  // passes and 0x08010000 fails.
  uint8_t* at(uint32_t a, unsigned width) {
    if (a % width != 0) {
      return nullptr;
    }
    if (a >= kFlashBase && a - kFlashBase <= kFlashSize - width) {
      return flash.data() + (a - kFlashBase);
    }
    if (a >= kRamBase && a - kRamBase <= kRamSize - width) {
      return ram.data() + (a - kRamBase);
    }
    return nullptr;
  }
  bool read(uint32_t a, unsigned width, uint32_t& v) override {
    uint8_t* p = at(a, width);
    if (!p) {
      return false;
    }
    // Bytes are combined little-endian and zero-extended, so read8 of 0xD4 gives 0xD4, never a
    // negative value.
    v = 0;
    for (unsigned i = 0; i < width; i++) {
      v |= uint32_t(p[i]) << (8 * i);
    }
    return true;
  }
  bool write(uint32_t a, unsigned width, uint32_t v) override {
    uint8_t* p = at(a, width);
    if (!p || a < kRamBase) { // flash only through its controller
      return false;
    }
    for (unsigned i = 0; i < width; i++) {
      p[i] = uint8_t(v >> (8 * i));
    }
    return true;
  }
  // The error text goes back to the interpreter, which quotes it in the run error, as in "failed:
  // not in flash".
  bool flashWrite(uint32_t a, unsigned width, uint32_t v, std::string& error) override {
    uint8_t* p = at(a, width);
    if (!p || a >= kRamBase) {
      error = "not in flash";
      return false;
    }
    for (unsigned i = 0; i < width; i++) {
      p[i] = uint8_t(v >> (8 * i));
    }
    flashWrites++;
    return true;
  }
  void delay(uint32_t ms) override { delays.push_back(ms); }
  void log(const std::string& text) override { logs.push_back(text); }
  void error(const std::string& text) override { errors.push_back(text); }

  // Goes through read, so an unmapped or misaligned address fails the expectation and yields 0.
  uint32_t flash32(uint32_t a) {
    uint32_t v = 0;
    EXPECT_TRUE(read(a, 4, v));
    return v;
  }
};

// Uses EXPECT rather than ASSERT so it can still return the null program; callers check it
// themselves.
std::shared_ptr<const Program> MustCompile(const std::string& source) {
  std::string error;
  auto p = Compile(source, error);
  EXPECT_TRUE(p) << error << "\n" << source;
  return p;
}

// Runs `name` of `source` with the given values; the run error in `error`.
bool RunScript(const std::string& source, const std::string& name, FakeTarget& target,
         int32_t& result, std::string& error,
         const std::map<std::string, std::string>& values = {}) {
  auto p = MustCompile(source);
  if (!p) {
    error = "did not compile";
    return false;
  }
  // Each run gets a new Instance, so registered values never carry over between RunScript calls,
  // while the target and its memory do.
  Instance inst(p);
  for (const auto& [k, v] : values) {
    inst.setValue(k, v);
  }
  return inst.run(name, target, result, error);
}

const char* const kProvisionScript = R"(# provisioning of a board
int Provision() {
  int sn = cfg("SerialNo");
  int rev = cfg("BoardRev");
  flash_write32(0x08008000, sn);
  flash_write16(0x08008004, rev);
  log("serial", sn);
  return Verify();
}

int Verify() {
  if (read32(0x08008000) != cfg("SerialNo")) return -5;
  if (read16(0x08008004) != cfg("BoardRev")) {
    error("board revision differs");
    return -6;
  }
  return 0;
}
)";

TEST(ScriptLang, ProvisionWritesFlashAndVerifyFindsACorruptedWord) {
  FakeTarget t;
  int32_t result = 99;
  std::string error;
  std::map<std::string, std::string> values = {{"SerialNo", "0x12345678"}, {"BoardRev", "3"}};
  // Provision returns Verify's result, so 0 means both words read back equal to the registered
  // values.
  ASSERT_TRUE(RunScript(kProvisionScript, "Provision", t, result, error, values)) << error;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(t.flash32(0x08008000), 0x12345678u);
  EXPECT_EQ(t.flash32(0x08008004), 0xFFFF0003u); // a 16-bit write leaves its neighbours
  EXPECT_EQ(t.logs, std::vector<std::string>{"serial 305419896"});

  ASSERT_TRUE(RunScript(kProvisionScript, "Verify", t, result, error, values)) << error;
  EXPECT_EQ(result, 0);
  // Byte 0x8001 is the second byte of the serial word at 0x08008000; one flipped bit makes
  // Verify's first check return -5, and the flip is undone before the next case.
  t.flash[0x8001] ^= 0x01;
  ASSERT_TRUE(RunScript(kProvisionScript, "Verify", t, result, error, values)) << error;
  EXPECT_EQ(result, -5);
  t.flash[0x8001] ^= 0x01;
  // The revision's low byte becomes 4, so the second check reports through error() and returns -6;
  // t.errors holds that message alone because the earlier runs reported none.
  t.flash[0x8004] = 4;
  ASSERT_TRUE(RunScript(kProvisionScript, "Verify", t, result, error, values)) << error;
  EXPECT_EQ(result, -6);
  EXPECT_EQ(t.errors, std::vector<std::string>{"board revision differs"});
}

TEST(ScriptLang, ExpressionsFollowCPrecedenceOn64BitIntegersAndReturn32Bits) {
  // Worked cases: 0x10 | 0x01 ^ 0x03 & 0x02 groups as 0x10 | (0x01 ^ (0x03 & 0x02)) = 0x10 | 3 =
  // 0x13; -7 / 2 truncates to -3; -16 >> 2 keeps the sign, -4; !5 + !0 + ~0 is 0 + 1 - 1 = 0.
  struct Case {
    const char* expr;
    int32_t result;
  } cases[] = {
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"10 - 4 - 3", 3},
      {"7 / 2 + 7 % 2", 4},
      {"-7 / 2", -3},
      {"0x10 | 0x01 ^ 0x03 & 0x02", 0x13},
      {"1 << 4 >> 2", 4},
      {"-16 >> 2", -4},
      {"3 < 4 == 1", 1},
      {"4 <= 3 || 2 >= 2", 1},
      {"!5 + !0 + ~0", 0},
      {"5 > 3 && 3 > 5", 0},
      {"0xFFFFFFFF", -1},
      {"0x100000005", 5},
      {"0x7FFFFFFFFFFFFFFF + 1 < 0", 1},
      {"0 && read32(0x60000000)", 0}, // the fault on the right is never reached
      {"1 || read32(0x60000000)", 1},
      {"Seven() * 2", 14},
  };
  for (const Case& c : cases) {
    FakeTarget t;
    int32_t result = 0;
    std::string error;
    // Seven is defined after F, so a call may name a function defined later in the text.
    std::string src = std::string("int F() { return ") + c.expr + "; }\nint Seven() { return 7; }\n";
    ASSERT_TRUE(RunScript(src, "F", t, result, error)) << c.expr << ": " << error;
    // Arithmetic is 64-bit and only the returned value is cut to 32 bits: 0xFFFFFFFF comes back as
    // -1, 0x100000005 as 5, while 0x7FFFFFFFFFFFFFFF + 1 wraps negative before the compare.
    EXPECT_EQ(result, c.result) << c.expr;
  }
}

TEST(ScriptLang, VariablesBranchesAndFallingOffTheEnd) {
  FakeTarget t;
  int32_t result = 1;
  std::string error;
  const char* src = R"(
int F() {
  int a = 2;
  int b;
  b = a * 10;
  if (b == 20) { a = a + 1; } else a = 100;
  if (a != 3) return 1;
  if (a == 3) if (b == 21) return 2; else { b = 0; }
  return b;
}
int Nothing() { write32(0x20000000, 5); }
)";
  // Trace: a = 2, b = 20, so a becomes 3; the first check passes, and since b is not 21 the inner
  // else sets b to 0, which is returned.
  ASSERT_TRUE(RunScript(src, "F", t, result, error)) << error;
  EXPECT_EQ(result, 0); // the else binds to the nearest if
  result = 1;
  ASSERT_TRUE(RunScript(src, "Nothing", t, result, error)) << error;
  // A function that ends without return gives 0.
  EXPECT_EQ(result, 0);
}

TEST(ScriptLang, MemoryWidthsAreZeroExtendedAndWritesKeepTheirNeighbours) {
  FakeTarget t;
  int32_t result = 0;
  std::string error;
  // After write32 the bytes from 0x20000010 are D4 C3 B2 A1, and write8 at 0x11 makes them D4 5A
  // B2 A1, so read16 of 0x10 is 0x5AD4 and read8 of 0x10 is 0xD4.
  const char* src = R"(
int F() {
  write32(0x20000010, 0xA1B2C3D4);
  write8(0x20000011, 0x5A);
  write16(0x20000012, 0x1234F);
  if (read8(0x20000013) != 0x12) return 1;
  if (read16(0x20000010) != 0x5AD4) return 2;
  if (read8(0x20000010) != 0xD4) return 3;
  return read32(0x20000010) == 0x12345AD4;
}
)";
  ASSERT_TRUE(RunScript(src, "F", t, result, error)) << error;
  EXPECT_EQ(result, 1);
}

TEST(ScriptLang, BuiltInsReachTheHost) {
  FakeTarget t;
  int32_t result = 7;
  std::string error;
  const char* src = R"(
int F() {
  log("start");
  delay(25);
  error("first");
  error("second \"quoted\"\n");
  log("value", -3);
  return 0;
}
)";
  ASSERT_TRUE(RunScript(src, "F", t, result, error)) << error;
  EXPECT_EQ(result, 0); // error() reports and the run goes on
  // With a second argument, log appends it in decimal after a space; the escapes \" and \n in the
  // script's strings reach the host already decoded.
  EXPECT_EQ(t.logs, (std::vector<std::string>{"start", "value -3"}));
  EXPECT_EQ(t.errors, (std::vector<std::string>{"first", "second \"quoted\"\n"}));
  // Each delay() hands its milliseconds to the host once.
  EXPECT_EQ(t.delays, std::vector<uint32_t>{25});
}

TEST(ScriptLang, CompileErrorsNameTheirLine) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"int F() {\n  return 1\n}\n", "Line 2: expected ';' before '}'"},
      {"int F() {\n  int a = 1\n  return a;\n}\n", "Line 2: expected ';' before 'return'"},
      {"int F(\n{", "Line 1: expected ')' before '{'"},
      {"int F() {\n  return x;\n}", "Line 2: unknown variable 'x'"},
      {"int F() {\n\n  y = 1;\n}", "Line 3: unknown variable 'y'"},
      {"int F() {\n  return G();\n}", "Line 2: unknown function 'G'"},
      {"int F() { return 0; }\n\nint F() { return 1; }", "Line 3: function 'F' is defined twice"},
      {"int F() {\n  int a;\n  int a;\n}", "Line 3: variable 'a' is declared twice"},
      {"int F() {\n int a = a;\n}", "Line 2: unknown variable 'a'"},
      {"int F() { return read32(1, 2); }", "Line 1: read32() takes 1 argument, not 2"},
      {"int F() { return log(); }", "Line 1: log() takes 1 or 2 arguments, not 0"},
      {"int F() {\n return cfg(Key);\n}", "Line 2: cfg() takes a string first, not 'Key'"},
      {"int F() {\n error(\"open\n); }", "Line 2: unterminated string"},
      {"int F() {\n return 1 @ 2;\n}", "Line 2: unexpected character '@'"},
      {"int F() { return 0x; }", "Line 1: malformed number"},
      {"int F() { return 12ab; }", "Line 1: malformed number"},
      {"int F() { return 0x10000000000000000; }", "Line 1: number too large"},
      {"int F() {\n  else return 1;\n}", "Line 2: 'else' without 'if'"},
      {"\n\nreturn 1;", "Line 3: expected 'int' to begin a function but found 'return'"},
      {"int F() {\n  return 1;\n", "Line 3: missing '}' at the end of the file"},
      {"int read8() { return 0; }", "Line 1: 'read8' is a reserved name"},
      {"int F() { int if = 1; }", "Line 1: 'if' is a reserved name"},
      {"int F() { return 1 + ; }", "Line 1: expected a value but found ';'"},
      {"# nothing\n", "Line 1: the script defines no function"},
      {"", "Line 1: the script defines no function"},
      {"int F() { return \"text\"; }", "Line 1: expected a value but found a string"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Compile(c.source, error)) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
}

// Deep parentheses, a long operator chain, nested blocks and repeated unary minus must each end
// with a "nested too deeply" message rather than a crash.
TEST(ScriptLang, HostileNestingIsACompileErrorNotACrash) {
  std::string parens = "int F() { return " + std::string(5000, '(') + "1" + std::string(5000, ')') +
                       "; }";
  std::string chain = "int F() { return 1";
  for (int i = 0; i < 20000; i++) {
    chain += "+1";
  }
  chain += "; }";
  std::string blocks = "int F() " + std::string(5000, '{') + std::string(5000, '}');
  std::string negations = "int F() { return " + std::string(5000, '-') + "1; }";
  for (const std::string* src : {&parens, &chain, &blocks, &negations}) {
    std::string error;
    EXPECT_FALSE(Compile(*src, error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
  }
  std::string error;
  // The explicit length 22 keeps the NUL after the 21-character source, and the compiler refuses
  // the whole text for it.
  EXPECT_FALSE(Compile(std::string("int F() { return 0; }\0", 22), error));
  EXPECT_EQ(error, "script holds a NUL byte");
}

TEST(ScriptLang, RunErrorsStopTheRunAndNameTheirLine) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"int F() {\n  return cfg(\"Missing\");\n}", "Line 2: no value registered for 'Missing'"},
      {"int F() {\n  return cfg(\"Text\");\n}", "Line 2: value of 'Text' is not a number: 'abc'"},
      {"int F() {\n\n  return read32(0x60000000);\n}",
       "Line 3: memory fault reading 32 bits at 0x60000000"},
      {"int F() {\n  write16(0x20000001, 1);\n}",
       "Line 2: memory fault writing 16 bits at 0x20000001"},
      {"int F() { flash_write32(0x20000000, 1); }",
       "Line 1: flash write of 32 bits at 0x20000000 failed: not in flash"},
      {"int F() {\n  return read8(0x100000000);\n}", "Line 2: address 0x100000000 out of range"},
      {"int F() {\n  int z = 0;\n  return 5 / z;\n}", "Line 3: division by zero"},
      {"int F() { return 5 % 0; }", "Line 1: division by zero"},
      {"int F() { delay(-1); }", "Line 1: delay of -1 ms out of range"},
      {"int F() { return F(); }", "Line 1: calls nested deeper than 32"},
  };
  // Every case registers Text = abc, but only the cfg("Text") case reads it. read8 of 0x100000000
  // is refused as out of range rather than as a memory fault, and F calling itself stops at a call
  // depth of 32.
  for (const Case& c : cases) {
    FakeTarget t;
    int32_t result = 0;
    std::string error;
    EXPECT_FALSE(RunScript(c.source, "F", t, result, error, {{"Text", "abc"}})) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
}

TEST(ScriptLang, ARunawayScriptIsStopped) {
  // Every function calls the next twice: 2^25 calls without the step bound.
  std::string src;
  // F0 through F24 each call the next twice and F25 returns, so the depth never exceeds 26 frames,
  // under the limit of 32; only the step bound can stop the run.
  for (int i = 0; i < 25; i++) {
    src += "int F" + std::to_string(i) + "() { F" + std::to_string(i + 1) + "(); F" +
           std::to_string(i + 1) + "(); }\n";
  }
  src += "int F25() { return 0; }\n";
  FakeTarget t;
  int32_t result = 0;
  std::string error;
  EXPECT_FALSE(RunScript(src, "F0", t, result, error));
  EXPECT_NE(error.find("the run takes too long"), std::string::npos) << error;
}

TEST(ScriptLang, RegisteredValuesAreNumbersAndTheLatestWins) {
  const char* src = "int F() { return cfg(\"K\"); }";
  // Values take decimal or hex with one optional sign and either case of 0x; an empty string, a
  // bare 0x, a trailing space, a doubled sign or a value past the 64-bit range fails the run.
  struct Case {
    const char* value;
    bool ok;
    int32_t result;
  } cases[] = {{"42", true, 42},    {"0x2A", true, 42},  {"-7", true, -7},   {"+3", true, 3},
               {"0XfF", true, 255}, {"", false, 0},      {"0x", false, 0},   {"1 ", false, 0},
               {"12a", false, 0},   {"--1", false, 0},   {"99999999999999999999", false, 0}};
  for (const Case& c : cases) {
    FakeTarget t;
    int32_t result = 0;
    std::string error;
    EXPECT_EQ(RunScript(src, "F", t, result, error, {{"K", c.value}}), c.ok) << c.value << error;
    if (c.ok) {
      EXPECT_EQ(result, c.result) << c.value;
    }
  }
  auto p = MustCompile(src);
  // a and b share one compiled program but keep separate values.
  Instance a(p), b(p);
  a.setValue("K", "1");
  a.setValue("K", "2");
  FakeTarget t;
  int32_t result = 0;
  std::string error;
  ASSERT_TRUE(a.run("F", t, result, error));
  EXPECT_EQ(result, 2);
  EXPECT_FALSE(b.run("F", t, result, error)); // values belong to their instance
  EXPECT_TRUE(a.hasFunction("F"));
  EXPECT_FALSE(a.hasFunction("f")); // names are case-sensitive
  EXPECT_FALSE(a.run("G", t, result, error));
  // Asking for an undefined function fails with this exact message and no line number.
  EXPECT_EQ(error, "no function 'G'");
}

TEST(ScriptLang, ImagesCarryTheTextBehindACheckedHeader) {
  std::vector<uint8_t> image;
  std::string error;
  // BuildImage compiles the text first; its image is a fixed header followed by the unchanged
  // source text.
  ASSERT_TRUE(BuildImage(kProvisionScript, image, error)) << error;
  const std::string text = kProvisionScript;
  ASSERT_EQ(image.size(), kImageHeaderSize + text.size());
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "PCV2");
  // The header words are little-endian: the magic at 0, the value 1 at 4, the text length at 8 and
  // zlib's crc32 of the text at 12.
  auto u32 = [&](size_t at) {
    return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
           uint32_t(image[at + 3]) << 24;
  };
  EXPECT_EQ(u32(4), 1u);
  EXPECT_EQ(u32(8), text.size());
  EXPECT_EQ(u32(12), uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                    uInt(text.size()))));

  auto program = LoadImage(image.data(), image.size(), error);
  ASSERT_TRUE(program) << error;
  Instance inst(program);
  inst.setValue("SerialNo", "0x12345678");
  inst.setValue("BoardRev", "3");
  FakeTarget t;
  int32_t result = 1;
  ASSERT_TRUE(inst.run("Provision", t, result, error)) << error;
  EXPECT_EQ(t.flash32(0x08008000), 0x12345678u);

  // Any changed byte, a cut or an appended byte is refused.
  for (size_t i = 0; i < image.size(); i++) {
    std::vector<uint8_t> bad = image;
    bad[i] ^= 0x20;
    EXPECT_FALSE(LoadImage(bad.data(), bad.size(), error)) << "byte " << i;
  }
  std::vector<uint8_t> longer = image;
  longer.push_back(' ');
  EXPECT_FALSE(LoadImage(longer.data(), longer.size(), error));
  // The message gives the length from the header, then the number of bytes actually present after
  // it.
  EXPECT_EQ(error, "script image length " + std::to_string(text.size()) +
                       " does not match its size " + std::to_string(text.size() + 1));
  // Sizes shorter than the header, or than header plus text, are refused, as is a null pointer.
  for (size_t n : {size_t(0), size_t(3), size_t(15), image.size() - 1}) {
    EXPECT_FALSE(LoadImage(image.data(), n, error)) << n;
  }
  EXPECT_FALSE(LoadImage(nullptr, 100, error));
  EXPECT_EQ(error, "not a script image");

  // A well-formed image whose text does not compile is refused as well.
  std::string broken = "int F() {";
  // The header is built by hand with the right magic, version, length and checksum, so only the
  // compile step can refuse it; one length byte is enough because the text is 9 bytes long and the
  // vector starts zeroed.
  std::vector<uint8_t> forged(kImageHeaderSize);
  std::memcpy(forged.data(), "PCV2", 4);
  forged[4] = 1;
  forged[8] = uint8_t(broken.size());
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(broken.data()), uInt(broken.size())));
  for (int i = 0; i < 4; i++) {
    forged[12 + size_t(i)] = uint8_t(crc >> (8 * i));
  }
  forged.insert(forged.end(), broken.begin(), broken.end());
  EXPECT_FALSE(LoadImage(forged.data(), forged.size(), error));
  EXPECT_EQ(error, "script image does not compile: Line 1: missing '}' at the end of the file");

  // BuildImage also refuses text that does not compile.
  EXPECT_FALSE(BuildImage("int F() {", image, error));
}

} // namespace
} // namespace sim::script
