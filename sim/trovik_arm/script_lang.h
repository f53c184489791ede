// The stand-in probe library's script language: a tiny language of our own
// in which provisioning scripts are written, its compiler and the images it
// produces, and an interpreter that runs one function of a script against a
// target reached only through ScriptHost.
//
// A script is a list of functions without parameters that return an
// integer:
//
//   # a comment (also //)
//   int Provision() {
//     int sn = cfg("SerialNo");          // a registered value; a run error when absent
//     flash_write32(0x08010000, sn);     // persists like the programming tool's writes
//     if (read32(0x08010000) != sn) return -5;
//     log("serial written", sn);
//     return 0;
//   }
//
// Statements: "int NAME [= EXPR];", "NAME = EXPR;", "if (EXPR) STMT
// [else STMT]", "return EXPR;", "{ ... }" and "EXPR;". Expressions work on
// 64-bit signed integers (wrapping), with C's operators and precedence
// (unary - ! ~, * / %, + -, << >>, < <= > >=, == !=, &, ^, |, &&, ||),
// decimal and 0x numbers, variables, calls of the script's own functions
// ("Other()") and these built-ins:
//
//   read8/read16/read32(addr)            target memory, zero-extended
//   write8/write16/write32(addr, value)  target memory; 0
//   flash_write8/16/32(addr, value)      programs flash; 0
//   cfg("Key")                           the number registered for Key
//   error("text")                        reports text through the error output; 0
//   log("text" [, value])                a log line (the value appended); 0
//   delay(ms)                            waits on the target's clock; 0
//
// A memory fault, a missing or non-numeric value, a division by zero, a
// call chain deeper than kMaxCallDepth or a run longer than kMaxSteps stops
// the run with an error naming the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim::script {

// What a running script may reach. A faulting or misaligned access is
// reported as false and ends the run.
class ScriptHost {
public:
  virtual ~ScriptHost() = default;
  virtual bool read(uint32_t address, unsigned width, uint32_t& value) = 0;
  virtual bool write(uint32_t address, unsigned width, uint32_t value) = 0;
  // Programs flash; false with a reason (outside flash, not erased, ...).
  virtual bool flashWrite(uint32_t address, unsigned width, uint32_t value,
                          std::string& error) = 0;
  virtual void delay(uint32_t milliseconds) = 0;
  virtual void log(const std::string& text) = 0;
  // error("text") of a script; run errors are returned by Instance::run.
  virtual void error(const std::string& text) = 0;
};

// Bounds that keep a run finite and its recursion off the host's stack.
inline constexpr int kMaxCallDepth = 32;
inline constexpr uint64_t kMaxSteps = 10'000'000;
// Bounds the parser's recursion so a hostile text cannot overflow the stack.
inline constexpr int kMaxNesting = 100;

// Image layout: "PCV2", U32 format version, U32 payload length, U32 CRC-32
// (zlib's) of the payload, then the payload: the script text the compiler
// accepted. Numbers are little-endian.
inline constexpr char kImageMagic[4] = {'P', 'C', 'V', '2'};
inline constexpr uint32_t kImageVersion = 1;
inline constexpr size_t kImageHeaderSize = 16;
// Scripts are small; anything larger is refused before it sizes a buffer.
inline constexpr size_t kMaxScriptSize = 1u << 20;

struct Program; // the compiled form, shared by the instances made from it

// Compiles a script text; on failure `error` reads "Line N: what".
std::shared_ptr<const Program> Compile(std::string_view source, std::string& error);
// Compiles and wraps the text into an image.
bool BuildImage(std::string_view source, std::vector<uint8_t>& image, std::string& error);
// Checks an image (magic, version, length, checksum) and compiles its text.
std::shared_ptr<const Program> LoadImage(const uint8_t* image, size_t size, std::string& error);

// One instance of a program with its registered key-value pairs.
class Instance {
public:
  explicit Instance(std::shared_ptr<const Program> program);
  ~Instance();

  // A later value of the same key replaces the earlier one.
  void setValue(const std::string& key, const std::string& value);
  bool hasFunction(std::string_view name) const;
  // Runs a function; false with `error` set when it could not run to its
  // end (no such function, or a run error); `result` is its return value,
  // truncated to 32 bits.
  bool run(std::string_view name, ScriptHost& host, int32_t& result, std::string& error);

private:
  std::shared_ptr<const Program> program_;
  std::map<std::string, std::string> values_;
};

} // namespace sim::script
