// libFuzzer target (CMake target kandrel_cli_fuzzer, binary kandrel_fuzzer):
// Kandrel's whole run, in process, over a command line and a script file
// (text, or a compiled image made around the text), against the stand-in
// probe library beside the binary.
//
// A reading of the command line of our own says whether the run may open
// the probe and with what; the program's output and the stand-in's call log
// must agree with it: a refused command line names the first fault and
// never opens the probe; an accepted one selects the interface and speed
// given, registers the pairs newest first, asks for the entry point given,
// frees what it made and closes the probe last.
//
// Input: 1 option byte, then the script's bytes and the command line's
// words, each ended by a NUL (the last one by the input's end).
//   [0] bit 0: the script is written as a compiled image ("PCV2", version,
//              length, CRC-32, text); bit 1: no script file is written.
// Words holding '/' are not run: every file the run may open is one of
// the scratch folder.
// Seed it with a few runs, e.g.
//   kandrel_fuzzer -max_total_time=600 corpus/ seeds/
#include "kandrel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern "C" const char* __asan_default_options() {
  // The sanitizer's walk of a loaded library's thread-local storage fails on
  // this C library.
  return "intercept_tls_get_addr=0";
}

extern "C" const char* __lsan_default_suppressions() {
  // The CPU emulator inside the stand-in keeps blocks it never frees.
  return "leak:libunicorn.so\nleak:_dlerror_run\nleak:_dl_map_object_deps\n";
}

namespace {

// A word as the program's messages show what the user gave, by the rule of
// every echo written out here again, apart from the console's helper: an
// oracle built on that helper would take its faults for the truth (one that
// ended every echo in a stray byte passed here for minutes). Printable
// ASCII and whole, shortest-form UTF-8 characters from U+00A0 stand as they
// are, every other byte is \xNN (upper-case), and after 300 bytes the word
// is cut at a character's end with "... (N bytes in all)".
std::string Echo(const std::string& w) {
  static const uint32_t kMin[5] = {0, 0, 0xA0, 0x800, 0x10000};
  std::string out;
  size_t i = 0;
  while (i < w.size()) {
    const unsigned char c = (unsigned char)w[i];
    size_t n = 1;
    bool text = c >= 0x20 && c < 0x7F;
    const size_t len = (c >= 0xC0 && c <= 0xDF)   ? 2
                       : (c >= 0xE0 && c <= 0xEF) ? 3
                       : (c >= 0xF0 && c <= 0xF4) ? 4
                                                  : 0;
    if (len != 0 && i + len <= w.size()) {
      uint32_t code = c & (0xFFu >> (len + 1));
      bool whole = true;
      for (size_t k = 1; k < len; k++) {
        const unsigned char t = (unsigned char)w[i + k];
        whole = whole && (t & 0xC0) == 0x80;
        code = (code << 6) | (t & 0x3Fu);
      }
      if (whole && code >= kMin[len] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
        text = true;
        n = len;
      }
    }
    if (i + n > 300) {
      break;
    }
    if (text) {
      out.append(w, i, n);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    i += n;
  }
  if (i < w.size()) {
    out += "... (" + std::to_string(w.size()) + " bytes in all)";
  }
  return out;
}

constexpr size_t kMaxWords = 40;
constexpr size_t kMaxWordLen = 600; // the echo of a word must not be cut
constexpr const char* kScriptName = "script";

void Check(bool ok, const std::string& what, const std::string& detail = "") {
  if (!ok) {
    fprintf(stderr, "kandrel_fuzzer: %s\n%s\n", what.c_str(), detail.c_str());
    std::abort();
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = (char)(c + 32);
    }
  }
  return out;
}

// ------------------------------------------------------- the command line

struct Reading {
  bool accepted = true;
  bool help = false; // the usage was asked for
  std::string fault; // the first fault's line, when refused
  bool hasOperation = false, hasScript = false;
  int tif = -1;
  uint32_t speed = 0xFFFE;
  std::string operation, script;
  std::vector<std::pair<std::string, std::string>> pairs; // newest first
};

// A speed in kHz the probe can be given: 0 to 0xFFFF but the no-speed mark
// 0xFFFE, written in decimal or 0x hexadecimal, blanks around it.
bool ReadSpeed(const std::string& w, uint32_t* speed) {
  if (Lower(w) == "adaptive") {
    *speed = 0xFFFF;
    return true;
  }
  size_t i = 0;
  while (i < w.size() && IsBlank(w[i])) {
    i++;
  }
  bool negative = i < w.size() && w[i] == '-';
  i += negative;
  int base = 10;
  if (i + 1 < w.size() && w[i] == '0' && (w[i + 1] == 'x' || w[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < w.size(); i++, digits++) {
    char c = w[i];
    int d = (c >= '0' && c <= '9')                 ? c - '0'
            : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
    if (d < 0) {
      break;
    }
    v = v * (uint64_t)base + (uint64_t)d;
    if (v > 0x10000) {
      v = 0x10000; // far enough: out of range either way
    }
  }
  while (i < w.size() && IsBlank(w[i])) {
    i++;
  }
  if (digits == 0 || i != w.size() || (negative && v != 0) || v > 0xFFFF || v == 0xFFFE) {
    return false;
  }
  *speed = (uint32_t)v;
  return true;
}

Reading Read(const std::vector<std::string>& words) {
  static const std::pair<const char*, int> tifs[] = {
      {"jtag", 0},  {"swd", 1},           {"bdm3", 2},
      {"uart", 3},  {"fine", 3},          {"2-wire-jtag-pic32", 4},
      {"icsp", 4},  {"spi", 5},           {"c2", 6},
      {"cjtag", 7}, {"mc2wjtag_tdi", 10}, {"2-wire", 10}};
  static const char* const names[] = {"-Operation", "-ScriptFile", "-SetConfigVal",
                                      "-TIF",       "-If",         "-Speed"};
  Reading r;
  auto refuse = [&](const std::string& line) {
    r.accepted = false;
    r.fault = line;
    return r;
  };
  for (size_t i = 0; i < words.size(); i++) {
    std::string w = words[i];
    size_t b = 0;
    while (b < w.size() && IsBlank(w[b])) {
      b++;
    }
    w = w.substr(b);
    const std::string l = Lower(w);
    if (l == "-h" || l == "-?" || l == "--help" || l == "/?") {
      r.help = true;
      return r;
    }
    const char* name = nullptr;
    for (const char* n : names) {
      if (Lower(w) == Lower(n)) {
        name = n;
      }
    }
    if (name == nullptr) {
      return refuse("Unknown command line option: " + Echo(w) + "\n");
    }
    if (i + 1 >= words.size()) {
      return refuse("Missing parameter after command line option '" + Echo(w) + "'\n");
    }
    const std::string& v = words[++i];
    std::string opt = name;
    if (opt == "-Operation" || opt == "-ScriptFile") {
      size_t max = opt == "-Operation" ? 127 : 259;
      if (v.size() > max) {
        return refuse("Option '" + opt + "': Value too long (at most " + std::to_string(max) +
                      " characters)\n");
      }
      (opt == "-Operation" ? r.operation : r.script) = v;
      (opt == "-Operation" ? r.hasOperation : r.hasScript) = true;
    } else if (opt == "-SetConfigVal") {
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
        return refuse("-SetConfigVal: Syntax error\n");
      }
      r.pairs.insert(r.pairs.begin(), {v.substr(0, eq), v.substr(eq + 1)});
    } else if (opt == "-TIF" || opt == "-If") {
      int found = -1;
      for (const auto& t : tifs) {
        if (Lower(v) == t.first) {
          found = t.second;
        }
      }
      if (found < 0) {
        return refuse("Option '" + opt + "': Unknown interface '" + Echo(v) + "'\n");
      }
      r.tif = found;
    } else if (!ReadSpeed(v, &r.speed)) {
      return refuse("Option '-Speed': Invalid value\n");
    }
  }
  return r;
}

// --------------------------------------------------------- the call log

// A text as the stand-in's call log writes it.
std::string Logged(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < 200; ++i) {
    char c = text[i];
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    if (c == '\n') {
      out += "\\n";
    } else if ((uint8_t)c < 0x20) {
      out += '?';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) {
    out.push_back(l);
  }
  return out;
}

bool Starts(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// ------------------------------------------------------------ the scratch

std::string gState;      // the stand-in's state folder
std::string gOutputPath; // the run's standard output

void Setup() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/kandrel_fuzz_XXXXXX";
  std::vector<char> path(base.begin(), base.end());
  path.push_back(0);
  char* dir = mkdtemp(path.data());
  Check(dir != nullptr, "no scratch folder");
  std::string root = dir;
  gState = root + "/state";
  std::string work = root + "/work";
  Check(mkdir(gState.c_str(), 0700) == 0 && mkdir(work.c_str(), 0700) == 0, "scratch folders");
  gOutputPath = root + "/stdout.txt";
  static std::string sRoot = root;
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(sRoot, ec);
  });
  // Nothing of the machine: its own registry files and probe folder.
  setenv("TROVIK_SIM_DIR", gState.c_str(), 1);
  setenv("KELVANE_REG_HKCU", (root + "/HKCU.reg").c_str(), 1);
  setenv("KELVANE_REG_HKLM", (root + "/HKLM.reg").c_str(), 1);
  Check(chdir(work.c_str()) == 0, "into the scratch folder");
}

// Runs the program with standard output going to a file: exit code and text.
int RunProgram(const std::vector<std::string>& words, std::string* out) {
  std::vector<std::string> store = {"Kandrel"};
  store.insert(store.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& s : store) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  fflush(stdout);
  int saved = dup(1);
  int fd = open(gOutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Check(saved >= 0 && fd >= 0, "standard output");
  dup2(fd, 1);
  close(fd);
  int code = KANDREL_Main((int)store.size(), argv.data());
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  *out = ReadFile(gOutputPath);
  return code;
}

std::string MakeImage(const std::string& text) {
  std::string img = "PCV2";
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) {
      img += (char)(v >> (8 * i));
    }
  };
  put(1);
  put((uint32_t)text.size());
  put((uint32_t)crc32(0, (const Bytef*)text.data(), (uInt)text.size()));
  return img + text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 1) {
    return 0;
  }
  const bool asImage = (data[0] & 1) != 0;
  const bool noFile = (data[0] & 2) != 0;
  std::vector<std::string> parts;
  parts.emplace_back();
  for (size_t i = 1; i < size; i++) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back() += (char)data[i];
    }
  }
  std::string text = parts[0];
  std::vector<std::string> words(parts.begin() + 1, parts.end());
  if (words.size() > kMaxWords) {
    return -1;
  }
  for (const std::string& w : words) {
    // The script language's delay() runs the target's clock for as long as
    // it is asked: no bound a run could keep to.
    if (w.size() > kMaxWordLen || w.find('/') != std::string::npos) {
      return -1;
    }
  }
  if (text.find("delay") != std::string::npos) {
    return -1;
  }

  unlink(kScriptName);
  std::string file = asImage ? MakeImage(text) : text;
  if (!noFile) {
    std::ofstream(kScriptName, std::ios::binary) << file;
  }
  // The stand-in keeps its call log open for appending: emptied, not removed.
  if (FILE* f = fopen((gState + "/calls.log").c_str(), "w")) {
    fclose(f);
  }
  // Each run starts from erased flash, as a fresh board would.
  for (const auto& e : std::filesystem::directory_iterator(gState)) {
    if (e.path().extension() == ".flash") {
      std::filesystem::remove(e.path());
    }
  }

  Reading want = Read(words);
  std::string out;
  int code = RunProgram(words, &out);
  std::string log = ReadFile(gState + "/calls.log");
  std::string detail = "--- output\n" + out + "--- calls\n" + log;
  std::vector<std::string> calls = Lines(log);
  auto count = [&](const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : calls) {
      n += Starts(l, prefix);
    }
    return n;
  };
  auto find = [&](const std::string& prefix) {
    for (size_t i = 0; i < calls.size(); i++) {
      if (Starts(calls[i], prefix)) {
        return (long)i;
      }
    }
    return -1L;
  };

  // The echo of the command line comes first, word for word as echoed.
  std::string echo;
  if (!words.empty()) {
    echo = "Command line: ";
    for (const auto& w : words) {
      echo += Echo(w) + " ";
    }
    echo += "\n";
  }
  size_t at = out.find("\n\n");
  Check(at != std::string::npos && out.compare(at + 2, echo.size(), echo) == 0,
        "the command line is not echoed as given", detail);
  std::string rest = out.substr(at + 2 + echo.size());

  if (want.help) {
    Check(code == 0 && Starts(rest, "Usage: Kandrel -Operation <EntryPoint>"),
          "the usage asked for was not given", detail);
    Check(calls.empty(), "the probe library was called for the usage", detail);
    return 0;
  }
  if (!want.accepted) {
    Check(code == -1, "a refused command line ran", detail);
    Check(rest == want.fault + "Error while parsing command line\nKandrel -h shows the usage.\n",
          "the refusal does not name the first fault: " + want.fault, detail);
    Check(count("TROVIK_OpenEx(") == 0, "the probe was opened for a refused command line", detail);
    return 0;
  }
  // Each required option missing is told, in this order, before the probe
  // is opened.
  std::string missing;
  if (!want.hasOperation) {
    missing += "No operation selected\n  Add -Operation <EntryPoint>.\n";
  }
  if (!want.hasScript) {
    missing += "No script file selected\n  Add -ScriptFile <Script>.\n";
  }
  if (want.tif < 0) {
    missing += "No TIF selected\n  Add -TIF <Interface>, such as -TIF SWD or -TIF JTAG.\n";
  }
  if (want.speed == 0xFFFE) {
    missing += "No TIF speed selected\n  Add -Speed <kHz>, such as -Speed 4000, or -Speed "
               "adaptive.\n";
  }
  if (!missing.empty()) {
    Check(code == -1 && Starts(rest, missing + "Usage: Kandrel "),
          "missing options not told as such", detail);
    Check(calls.empty(), "the probe library was called without the required options", detail);
    return 0;
  }
  Check(count("TROVIK_OpenEx(") == 1, "the probe was not opened once", detail);
  Check(count("TROVIK_Close(") == 1 && Starts(calls.back(), "TROVIK_Close("),
        "the probe was not closed once, last", detail);

  // Interface and speed as read.
  long tif = find("TROVIK_TIF_Select(");
  long speed = find("TROVIK_SetSpeed(");
  bool setUp = false;
  Check(tif >= 0 && Starts(calls[tif], "TROVIK_TIF_Select(" + std::to_string(want.tif) + ") = "),
        "another interface was selected", detail);
  bool selected = Starts(calls[tif], "TROVIK_TIF_Select(" + std::to_string(want.tif) + ") = 0");
  if (!selected) {
    Check(speed < 0, "a speed was set without an interface", detail);
  } else {
    char call[40];
    snprintf(call, sizeof(call), "TROVIK_SetSpeed(0x%X)", want.speed);
    Check(speed >= 0 && Starts(calls[speed], call), std::string("expected ") + call, detail);
    setUp = true;
  }

  // The script: compiled only when it is text that was found.
  struct stat st;
  bool found = !want.script.empty() && stat(want.script.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  bool isText = found && st.st_size >= 4 && ReadFile(want.script).compare(0, 4, "PCV2") != 0;
  Check(count("SCRIPT_Compile(") == (setUp && isText ? 1u : 0u), "compiled when it should not",
        detail);
  long made = find("SCRIPT_CreateInstance(");
  Check(count("SCRIPT_CreateInstance(") <= 1 && (made < 0 || (setUp && found)),
        "an instance without a script", detail);
  bool hasInstance = made >= 0 && calls[made].find(") = -") == std::string::npos;
  if (!hasInstance) {
    Check(count("SCRIPT_SetConfigVal(") == 0 && count("SCRIPT_HasFunction(") == 0 &&
              count("SCRIPT_Execute(") == 0 && count("SCRIPT_FreeInstance(") == 0,
          "the script was used without an instance", detail);
    Check(code == -1, "a run without an instance succeeded", detail);
    return 0;
  }
  std::string h = calls[made].substr(calls[made].rfind(" = ") + 3);
  Check(count("SCRIPT_FreeInstance(" + h + ")") == 1 &&
            find("SCRIPT_FreeInstance(") < find("TROVIK_Close("),
        "the instance was not freed once before the close", detail);
  // The pairs newest first, each once.
  std::vector<std::string> registered;
  for (const auto& l : calls) {
    if (Starts(l, "SCRIPT_SetConfigVal(")) {
      registered.push_back(l);
    }
  }
  Check(registered.size() == want.pairs.size(), "not every pair was registered", detail);
  for (size_t i = 0; i < registered.size(); i++) {
    std::string call = "SCRIPT_SetConfigVal(" + h + ", " + Logged(want.pairs[i].first) + ", " +
                       Logged(want.pairs[i].second) + ") = 0";
    Check(registered[i] == call, "pair " + std::to_string(i) + ": expected " + call, detail);
  }
  Check(count("SCRIPT_HasFunction(" + h + ", " + Logged(want.operation) + ") = ") == 1,
        "the entry point asked for is not the one given", detail);
  if (code == 0) {
    Check(count("SCRIPT_Execute(" + h + ", " + Logged(want.operation) + ", ptr, 0, 0) = 0") == 1,
          "a run succeeded without running its entry point", detail);
  }
  return 0;
}
