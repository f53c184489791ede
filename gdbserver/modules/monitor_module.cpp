/*
 * Answers GDB "monitor" commands for a target device. handle_target_monitor_command takes the
 * index of a name in kCommandNames. It refuses the index when it is out of range or when no target
 * device is set, and otherwise hands it to one handler that fills a text reply and returns 0 or
 * -1. Handlers split their words with monitor_split_words, parse numbers with monitor_parse_u32,
 * and act through the target device, the DbgDevAccess singleton, the vendor check, or the trace
 * control that setTraceControl stores for the whole process.
 */
#include "modules/monitor_module.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "probe/dbgdev_access.h"
#include "server/dbg_log.h"

namespace {

// The order is the MONITOR_* index order: handle_target_monitor_command dispatches by position and
// kSyntax is indexed the same way, so moving an entry here means moving it in both.
const char* const kCommandNames[kMonitorCommandCount] = {
    "help",      "reset",    "flash mass_erase", "flash set_parallelism_mode",
    "led blink", "ReadAPEx", "ReadMemAP",        "vendor",
    "halt",      "swv",
};

// Each command's syntax (its name first) and what it does, indexed like
// kCommandNames: "monitor help <command>" shows them, and a command that
// refuses its words shows its own syntax.
struct CommandSyntax {
  const char* syntax;
  const char* purpose;
};
const CommandSyntax kSyntax[kMonitorCommandCount] = {
    {"help [<command>]", "Lists the commands, or shows the syntax of one."},
    {"reset [hardware|core]",
     "Resets the target: a system reset without a word, else a hardware or a core reset."},
    {"flash mass_erase", "Erases the whole flash through the programming tool."},
    {"flash set_parallelism_mode", "Accepted for older clients; does nothing."},
    {"led blink", "Blinks the probe's LED."},
    {"ReadAPEx apBaseAddress regAddr",
     "Reads register regAddr (at most 0xFFFF) of the access port in bits 31:24 of "
     "apBaseAddress. Numbers are decimal, 0x-prefixed hexadecimal or 0-prefixed octal."},
    {"ReadMemAP apBaseAddress address numItems flags",
     "Reads numItems (at most 255) 32-bit words from address through the access port in bits "
     "31:24 of apBaseAddress; flags must be 0. Numbers as for ReadAPEx."},
    {"vendor", "Checks the chip maker."},
    {"halt", "Halts the core."},
    {"swv start <clock>|stop|info",
     "start: the SWV clock for the next trace client, in kHz and hexadecimal (3e8 is 1 MHz); "
     "stop: ends the trace server; info: the SWO rates the probe serves."},
};

// "Usage: monitor <syntax>\n" of a command.
std::string _Usage(int index) {
  return std::string("Usage: monitor ") + kSyntax[index].syntax + "\n";
}

// The DAP register field of the probe's read command is 16 bits wide.
constexpr uint32_t kMaxDapRegister = 0xFFFF;
// Most words one ReadMemAP may ask for.
constexpr uint32_t kMaxMemAPItems = 255;
// swv start takes the clock in kHz.
constexpr uint32_t kHzPerKHz = 1000;

// The rates shown by swv info when the probe firmware cannot be asked
// (kHz): the probe's highest SWO rate, then the list of rates it serves.
constexpr uint32_t kDefaultSwoMaxRate = 2000;
constexpr uint32_t kDefaultSwoRates[] = {2000, 1000, 500, 250, 125, 25};

// This pointer is shared by every monitor module. It is atomic so that a store and a load on
// different threads do not race on the pointer; nothing here deletes the object.
std::atomic<MonitorTraceControl*> g_traceControl{nullptr};

// ECMAScript's \s, as the word splitting has always used it.
bool _IsSpace(char c) {
  // These are the same six characters std::isspace accepts in the C locale.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string _Hex(uint32_t value) {
  char text[16];
  // Eight hex digits plus the terminator fit in the buffer; callers add any 0x prefix themselves.
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

int _DigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  // Any non-digit yields 99, which is above every base, so monitor_parse_u32 stops there.
  return 99;
}

uint32_t _LoadU32LE(const uint8_t* p) {
  // Example: the bytes 78 56 34 12 become 0x12345678.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

std::vector<std::string> monitor_split_words(const std::string& text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < text.size() && !_IsSpace(text[pos]))
    ++pos;
  if (pos == text.size()) { // no run of white space at all
    if (!text.empty())
      words.push_back(text);
    return words;
  }
  bool onlySpace = true;
  for (char c : text)
    onlySpace = onlySpace && _IsSpace(c);
  if (onlySpace)
    return words;
  // The piece before the first run counts even when empty; the piece after
  // the last run counts only when it is not.
  words.push_back(text.substr(0, pos));
  while (pos < text.size()) {
    while (pos < text.size() && _IsSpace(text[pos]))
      ++pos;
    const size_t start = pos;
    while (pos < text.size() && !_IsSpace(text[pos]))
      ++pos;
    if (pos > start)
      words.push_back(text.substr(start, pos - start));
  }
  return words;
}

// Parses like std::strtoul without a sign. Leading space is skipped, base 0 chooses the base by
// prefix, parsing stops at the first non-digit and ignores trailing text, at least one digit is
// needed, and values above 0xFFFFFFFF fail. Examples: "0x1F" gives 31, "017" gives 15, "12ab" in
// base 10 gives 12, and "-1" fails.
bool monitor_parse_u32(const std::string& word, int base, uint32_t& value) {
  size_t pos = 0;
  while (pos < word.size() && _IsSpace(word[pos]))
    ++pos;
  const bool hexPrefix = pos + 1 < word.size() && word[pos] == '0' &&
                         (word[pos + 1] == 'x' || word[pos + 1] == 'X') &&
                         _DigitValue(pos + 2 < word.size() ? word[pos + 2] : '\0') < 16;
  if (base == 0) {
    if (hexPrefix) {
      base = 16;
    } else if (pos < word.size() && word[pos] == '0') {
      base = 8;
    } else {
      base = 10;
    }
  }
  if (base == 16 && hexPrefix)
    pos += 2;
  uint64_t result = 0;
  bool digits = false;
  for (; pos < word.size(); ++pos) {
    const int digit = _DigitValue(word[pos]);
    if (digit >= base)
      break;
    digits = true;
    result = result * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked in 64 bits after each digit, so "4294967296" is refused rather than wrapped.
    if (result > 0xFFFFFFFFull)
      return false;
  }
  if (!digits)
    return false;
  value = static_cast<uint32_t>(result);
  return true;
}

void MonitorModule::setTraceControl(MonitorTraceControl* control) {
  g_traceControl.store(control);
}

MonitorTraceControl* MonitorModule::getTraceControl() {
  return g_traceControl.load();
}

const char* const* QuorraMonitorModule::getMonitorCommands(int& count) {
  count = kMonitorCommandCount;
  return kCommandNames;
}

int QuorraMonitorModule::handle_target_monitor_command(int index, const std::string& args,
                                                       std::string& reply) {
  reply.clear();
  if (index < 0 || index >= kMonitorCommandCount) {
    dbgLog(DBG_LOG_ERROR, "handle_target_monitor_command", "Monitor command out of range\n");
    reply = "Monitor command out of range: id = " + std::to_string(index) + "\n";
    return -1;
  }
  // No command runs without a target device, not even help.
  if (getTargetDevice() == nullptr) {
    dbgLog(DBG_LOG_ERROR, "handle_target_monitor_command", "TargetDev == NULL\n");
    reply = "Reset operation failure\n";
    return -1;
  }
  switch (index) {
  case MONITOR_HELP:
    _Help(args, reply);
    return 0;
  case MONITOR_RESET:
    return _Reset(args, reply);
  case MONITOR_FLASH_MASS_ERASE:
    return _MassErase(reply);
  case MONITOR_FLASH_SET_PARALLELISM_MODE:
    reply = "Redundant argument set parallelism\n";
    return 0;
  case MONITOR_LED_BLINK:
    return _BlinkLed(reply);
  case MONITOR_READ_AP_EX:
    return _ReadAPEx(args, reply);
  case MONITOR_READ_MEM_AP:
    return _ReadMemAP(args, reply);
  case MONITOR_VENDOR:
    return _Vendor(reply);
  case MONITOR_HALT:
    return _Halt(reply);
  // Only index 9, swv, reaches this case, since the range check above admits no other index.
  default:
    return _Swv(args, reply);
  }
}

void QuorraMonitorModule::_Help(const std::string& args, std::string& reply) {
  const std::vector<std::string> words = monitor_split_words(args);
  std::string name;
  for (const std::string& word : words) {
    // Words are joined with single spaces, so "flash   mass_erase" matches its name. An empty
    // first word from a leading space adds nothing, because the name is still empty when the next
    // word is joined.
    name += (name.empty() ? "" : " ") + word;
  }
  for (int i = 0; i < kMonitorCommandCount && !name.empty(); ++i) {
    // The vendor entry is neither described nor listed, so "help vendor" takes the not-found
    // branch.
    if (i != MONITOR_VENDOR && name == kCommandNames[i]) {
      reply = _Usage(i) + kSyntax[i].purpose + "\n";
      return;
    }
  }
  reply.clear();
  if (!name.empty()) {
    // Cut, so that a long text still leaves room for the list in the packet.
    constexpr size_t kMaxEchoedName = 64;
    if (name.size() > kMaxEchoedName) {
      // Example: a 100-character name is echoed as its first 64 characters followed by "...".
      name = name.substr(0, kMaxEchoedName) + "...";
    }
    reply = "No monitor command \"" + name + "\"\n";
  }
  reply += "Supported monitor commands are:\n";
  for (int i = 0; i < kMonitorCommandCount; ++i) {
    if (i != MONITOR_VENDOR) // the maker check is for the maker's own tools
      reply += std::string(kCommandNames[i]) + "\n";
  }
  reply += "Type \"monitor help <command>\" for a command's syntax.\n";
}

int QuorraMonitorModule::_Reset(const std::string& args, std::string& reply) {
  std::string option;
  // Only newlines are dropped, so "core " with a trailing space matches no entry and gets the
  // usage text.
  for (char c : args) {
    if (c != '\n')
      option += c;
  }
  struct ResetKind {
    const char* option;
    int kind; // Device_Reset: 0 core, 1 system, 2 hardware
    const char* name;
  };
  // The empty option, "monitor reset" with nothing after it, is the system reset.
  static const ResetKind kKinds[] = {
      {"", 1, "System reset"},
      {"hardware", 2, "Hardware reset"},
      {"core", 0, "Core reset"},
  };
  for (const ResetKind& k : kKinds) {
    if (option != k.option)
      continue;
    if (getTargetDevice()->Device_Reset(k.kind) == 0) {
      reply = std::string("Quorra Successfully completed reset operation (") + k.name + ")\n";
      return 0;
    }
    reply = std::string("Reset operation failure (") + k.name + ")\n";
    return -1;
  }
  reply = "Unknown reset option\n" + _Usage(MONITOR_RESET);
  return -1;
}

int QuorraMonitorModule::_MassErase(std::string& reply) {
  if (getTargetDevice()->EraseFlash() == 0) {
    reply = "Completed Mass erase of all pages\n";
    return 0;
  }
  reply = "Mass erase failure\n";
  return -1;
}

int QuorraMonitorModule::_BlinkLed(std::string& reply) {
  // A probe without the command is not an error: the user only loses the blink.
  reply = DbgDevAccess::getInstance().BlinkLed() == DBGDEV_OK ? "LED Blink\n"
                                                              : "LED Blink not supported\n";
  return 0;
}

int QuorraMonitorModule::_ReadAPEx(const std::string& args, std::string& reply) {
  const std::vector<std::string> words = monitor_split_words(args);
  if (words.size() != 2) {
    reply = std::string("ERROR: ReadAPEx, wrong number of parameters.\n") +
            "Usage: " + kSyntax[MONITOR_READ_AP_EX].syntax + "\n";
    return -1;
  }
  uint32_t apBase = 0;
  uint32_t regAddr = 0;
  if (!monitor_parse_u32(words[0], 0, apBase) || !monitor_parse_u32(words[1], 0, regAddr) ||
      regAddr > kMaxDapRegister) {
    reply = std::string("ERROR: ReadAPEx, parameter error.\n") +
            "Usage: " + kSyntax[MONITOR_READ_AP_EX].syntax + "\n";
    return -1;
  }
  uint32_t value = 0;
  // Only bits 31:24 of apBaseAddress choose the access port, so 0x02000000 selects port 2. regAddr
  // fits the 16-bit field because of the bound checked above.
  if (DbgDevAccess::getInstance().ReadDapRegister(static_cast<uint16_t>(apBase >> 24),
                                                  static_cast<uint16_t>(regAddr),
                                                  &value) != DBGDEV_OK) {
    reply = "ERROR: ReadAPEx, failed read DAP register:\n";
    return -1;
  }
  reply = "O.K.:0x" + _Hex(value) + "\n";
  return 0;
}

int QuorraMonitorModule::_ReadMemAP(const std::string& args, std::string& reply) {
  const std::vector<std::string> words = monitor_split_words(args);
  if (words.size() != 4) {
    reply = std::string("ERROR: ReadMemAP, wrong number of parameters.\n") +
            "Usage: " + kSyntax[MONITOR_READ_MEM_AP].syntax + "\n";
    return -1;
  }
  uint32_t apBase = 0;
  uint32_t address = 0;
  uint32_t count = 0;
  uint32_t flags = 0;
  if (!monitor_parse_u32(words[0], 0, apBase) || !monitor_parse_u32(words[1], 0, address) ||
      !monitor_parse_u32(words[2], 0, count) || !monitor_parse_u32(words[3], 0, flags) ||
      count > kMaxMemAPItems || flags != 0) {
    reply = std::string("ERROR: ReadMemAP, parameter error.\n") +
            "Usage: " + kSyntax[MONITOR_READ_MEM_AP].syntax + "\n";
    return -1;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 4);
  // With count 0 no read is made, and the reply is just "O.K.:\n".
  if (count > 0 && DbgDevAccess::getInstance().ReadMemory(
                       address, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr,
                       static_cast<int>(apBase >> 24)) != DBGDEV_OK) {
    reply = "ERROR: ReadMemAP, failed reading memory.\n";
    return -1;
  }
  reply = "O.K.:";
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0)
      reply += ",";
    // Words are separated by commas; two words give, for example, "O.K.:0x1234,0xabcd\n".
    reply += "0x" + _Hex(_LoadU32LE(&bytes[4 * i]));
  }
  reply += "\n";
  return 0;
}

int QuorraMonitorModule::_Vendor(std::string& reply) {
  uint32_t identity = 0;
  // An empty vendorCheck_ counts as a failure, and identity is shown only when the check returns
  // true.
  if (vendorCheck_ && vendorCheck_(identity)) {
    reply = "Vendor JEP106ID = 0x" + _Hex(identity) + "\n";
    return 0;
  }
  reply = "Could not verify Orvandt device! Abort connection.\n";
  return -1;
}

int QuorraMonitorModule::_Halt(std::string& reply) {
  // The opening line stays in the reply on both outcomes; a failure appends a second line.
  reply = "Trying to halt core...\n";
  if (getTargetDevice()->Device_Halt() != 0) {
    reply += "Halt operation failure\n";
    return -1;
  }
  return 0;
}

int QuorraMonitorModule::_Swv(const std::string& args, std::string& reply) {
  const std::vector<std::string> words = monitor_split_words(args);
  if (words.empty()) {
    reply = "Missing argument\n" + _Usage(MONITOR_SWV);
    // This returns 0, unlike an invalid argument, even though the reply carries the usage text.
    return 0;
  }
  const std::string& what = words[0];
  if (what == "start") {
    // The clock comes in kHz, written in hex. Zero would leave the trace
    // server waiting for a clock for ever, and a product beyond 32 bits
    // would wrap to some other clock.
    uint32_t kHz = 0;
    // Example: "3e8" is 1000 kHz and is set as 1000000 Hz. The bound 0xFFFFFFFF / 1000 = 4294967
    // kHz keeps the product within 32 bits.
    if (words.size() < 2 || !monitor_parse_u32(words[1], 16, kHz) || kHz == 0 ||
        kHz > 0xFFFFFFFFu / kHzPerKHz) {
      reply = "Invalid argument\n" + _Usage(MONITOR_SWV);
      return -1;
    }
    MonitorTraceControl* trace = getTraceControl();
    // The control stays null until setTraceControl stores one, so start and stop fail while no
    // trace server exists.
    if (trace == nullptr) {
      reply = "SWV trace server not available\n";
      return -1;
    }
    trace->setSwvClock(kHz * kHzPerKHz);
    reply = "OK\n";
    return 0;
  }
  if (what == "stop") {
    MonitorTraceControl* trace = getTraceControl();
    if (trace == nullptr) {
      reply = "SWV trace server not available\n";
      return -1;
    }
    trace->deInit();
    reply = "OK\n";
    return 0;
  }
  if (what == "info") {
    UartParamSets sets{};
    const int r = DbgDevAccess::getInstance().GetUartParam(0, &sets);
    if (r == DBGDEV_OK) {
      // The reply is hex fields: "OK:<leading>;<count>;" followed by one "a,b,c;" triple per
      // parameter set.
      reply = "OK:" + _Hex(sets.leading) + ";" + _Hex(sets.count) + ";";
      // The loop stops at kUartMaxParamSets even when count reports more, so sets.set is never
      // read past its end.
      for (uint32_t i = 0; i < sets.count && i < kUartMaxParamSets; ++i)
        reply +=
            _Hex(sets.set[i][0]) + "," + _Hex(sets.set[i][1]) + "," + _Hex(sets.set[i][2]) + ";";
      reply += "\n";
      return 0;
    }
    if (r == DBGDEV_E_NOT_SUPPORTED) {
      // Firmware without the query: the rates every trace-capable probe serves.
      const uint32_t rates = sizeof kDefaultSwoRates / sizeof kDefaultSwoRates[0];
      // With the six default rates the reply begins "OK:7d0;6;7d0,1,1;3e8,1,1;" and goes on
      // through the list.
      reply = "OK:" + _Hex(kDefaultSwoMaxRate) + ";" + _Hex(rates) + ";";
      for (uint32_t rate : kDefaultSwoRates)
        reply += _Hex(rate) + ",1,1;";
      reply += "\n";
      return 0;
    }
    // Any other probe error is reported with its code in decimal.
    reply = "Unable to get info (" + std::to_string(r) + ")\n";
    return -1;
  }
  reply = "Invalid argument \"" + what + "\"\n" + _Usage(MONITOR_SWV);
  return -1;
}
