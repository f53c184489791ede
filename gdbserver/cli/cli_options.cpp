/*
 * Builds the server's option table and turns the parsed values into a CliSettings. The constructor
 * registers every option with cmd through the initialiser list and then replaces the default texts
 * that help shows. After cmd has parsed, readInto copies the values into the settings and derives
 * the trace port and the loader entries. writeListing logs every argument the command line object
 * holds, marking the set ones and rendering each value by its concrete type through _listingValue.
 * Both readInto and writeListing read parsed state, so they only give meaningful output after
 * parsing.
 */
#include "cli_options.h"

#include "server/echo_text.h"

#include <cstdio>

#include "loaders/loader_locators.h"
#include "server/dbg_log.h"
#include "server/platform.h"

namespace {

// Parser-side defaults of the two trace clock options; readInto never reads swoClockDiv or
// cpuClock, so these values reach no setting through it.
constexpr int kDefaultSwoClockDiv = 128;
constexpr int kDefaultCpuClock = 8000000;

// The GDB port is served on the loopback address only (see
// platform::kDefaultListenAddress); the help says so.
const std::string kPortNumberHelp = std::string("TCP port number for GDB client (listens on ") +
                                    platform::kDefaultListenAddress + " only)";

// The value text of the option listing.
std::string _listingValue(const Arg* a) {
  // The casts are tried in this order and the first that succeeds decides the text; an argument of
  // none of these five types is listed with an empty value.
  if (const auto* s = dynamic_cast<const SwitchArg*>(a)) {
    return s->getValue() ? "true" : "false";
  }
  if (const auto* v = dynamic_cast<const ValueArg<int>*>(a)) {
    return std::to_string(v->getValue());
  }
  if (const auto* v = dynamic_cast<const ValueArg<double>*>(a)) {
    // %g keeps at most six significant digits and drops trailing zeros, so the default timeout
    // -1.0 is listed as -1; 64 bytes hold any double printed this way.
    char text[64];
    std::snprintf(text, sizeof text, "%g", v->getValue());
    return text;
  }
  if (const auto* v = dynamic_cast<const ValueArg<std::string>*>(a)) {
    // Quoted, so an empty string still shows as a pair of quotes and can be told apart from a
    // value-less argument.
    return "\"" + echoText(v->getValue()) + "\"";
  }
  if (const auto* m = dynamic_cast<const MultiArg<std::string>*>(a)) {
    std::string text;
    for (const std::string& value : m->getValues()) {
      // Each value is quoted and the values are separated by one blank: values a and b give "a"
      // "b". No values give empty text.
      text += (text.empty() ? "\"" : " \"") + echoText(value) + "\"";
    }
    return text;
  }
  return "";
}

} // namespace

// Members are initialised in their declaration order in the header, with cmd first, so every
// option can register with an already built cmd; that order is also the order of registration.
CliOptions::CliOptions(const std::string& version, const CliSettings& defaults)
    : cmd(kCliProgramTitle, ' ', version, true),
      licenses("", "licenses", "List of used tools and licenses", cmd, false),
      frequency("", "frequency", "Select com frequency in kHz", false, 0, "max freq kHz", cmd),
      preserveTemps("", "preserve-temps", "Will not remove used temporary files", cmd, false),
      tempPath("", "temp-path",
               "Temporary files for starting a debug session are stored in the provided path",
               false, defaults.tempPath, "path", cmd),
      programmerPath("qp", "quorratessaroprogrammer-path",
                     "Path to QuorraTessaroProgrammer installation", false,
                     getDefaultProgrammerDir(), "path", cmd),
      extload("el", "extload", "Custom external memory-loader", false, "file_path", cmd),
      extloadInit("ei", "extload_init",
                  "Custom external memory-loader with initialization after reset", false,
                  "file_path", cmd),
      extMemoryLoaders("", "ext-memory-loaders", "List of available external memory-loaders",
                       cmd, false),
      memoryMap("", "memory-map", "Show memory map for device id", false, "", "device id", cmd),
      eraseAll("", "erase-all", "Erase all memories", cmd, false),
      shared("t", "shared", "Shareable Pravel\t[using Pravel server]", cmd, false),
      attach("g", "attach", "Attach to running target", cmd, false),
      apid("m", "apid", "Select core on multi-core devices", false, 0, "apID", cmd),
      serialNumber("i", "serial-number", "Pravel serial number", false, defaults.serialNumber,
                   "Pravel S/N", cmd),
      debuggers("q", "debuggers", "List serial number for connected Pravel devices", cmd, false),
      initializeReset("k", "initialize-reset", "Initialize the device under reset condition", cmd,
                      false),
      swoClockDiv("b", "swo-clock-div", "Divide CPU clock by SWO CLOCKDIV", false,
                  kDefaultSwoClockDiv, "SWO CLOCKDIV", cmd),
      cpuClock("a", "cpu-clock", "CPU clock speed in Hz\t[use for SWV]", false, kDefaultCpuClock,
               "cpu clock", cmd),
      swoPort("z", "swo-port", "SWO output port number\t[use for SWV]", false,
              defaults.portNumber, "port number", cmd),
      swd("d", "swd", "Enable SWD debug mode\t[use for SWV]", cmd, false),
      verify("s", "verify", "Turn ON flash download verify", cmd, false),
      refreshDelay("r", "refresh-delay", "Minimum delay in seconds for hardware status refresh",
                   false, defaults.refreshDelay, "refresh delay", cmd),
      verbose("v", "verbose", "Turn ON verbose mode", cmd, false),
      portNumber("p", "port-number", kPortNumberHelp, false, defaults.portNumber, "port number",
                 cmd),
      logLevel("l", "log-level", "Logging level between 0 to 31", false, defaults.logLevel,
               "log level", cmd),
      logFile("f", "log-file", "Path to log file", false, defaults.logFile, "log file", cmd),
      persistent("e", "persistent", "Enable persistent mode", cmd, false),
      configFile("c", "config-file", "Read the config params from config file", false, "",
                 "config file", cmd),
      halt("", "halt", "Halt all cores during reset", cmd, false),
      pendHaltTimeout("", "pend-halt-timeout", "Maximum time to wait for core to halt", false,
                      -1.0, "Pending halt timeout", cmd),
      externalInit("", "external-init", "Run Init() from external loader after reset", cmd,
                   false) {
  // The defaults a user needs to know; the SWO clock's two are used only
  // when both options are given, so they are not shown as defaults.
  portNumber.setDefaultText(std::to_string(defaults.portNumber));
  // The real default is derived in readInto from whatever port number was given, so help describes
  // the rule instead of a number.
  swoPort.setDefaultText("the GDB port number + 1");
  logLevel.setDefaultText(std::to_string(defaults.logLevel));
  refreshDelay.setDefaultText(std::to_string(defaults.refreshDelay));
  // The directory text comes from getDefaultProgrammerDir, the same call that supplies the
  // option's default value.
  programmerPath.setDefaultText(getDefaultProgrammerDir() + ", from the working folder");
  tempPath.setDefaultText("$TEMP, $TMP or $TMPDIR, else the system's temporary folder");
  apid.setDefaultText(std::to_string(0));
  // 0 takes the probe's own list of frequencies; a negative timeout the
  // probe layer's own 2 s.
  frequency.setDefaultText("0, the frequencies the probe offers");
  pendHaltTimeout.setDefaultText("2 seconds");
}

// Copies option values field by field. tempPath, the programming tool's path and the SWV clock
// fields are not written here, so whatever the settings held for them stays.
void CliOptions::readInto(CliSettings& s) const {
  s.frequency = frequency.getValue();
  s.preserveTemps = preserveTemps.getValue();
  s.eraseAll = eraseAll.getValue();
  s.shared = shared.getValue();
  s.attach = attach.getValue();
  s.apid = apid.getValue();
  s.initializeReset = initializeReset.getValue();
  // The switch becomes the numeric flag 1 or 0 that the uint16_t field holds.
  s.swd = swd.getValue() ? 1 : 0;
  s.verify = verify.getValue();
  s.refreshDelay = refreshDelay.getValue();
  s.verbose = verbose.getValue();
  s.portNumber = portNumber.getValue();
  s.logLevel = logLevel.getValue();
  s.logFile = logFile.getValue();
  s.persistent = persistent.getValue();
  s.halt = halt.getValue();
  s.pendHaltTimeout = pendHaltTimeout.getValue();
  // A given trace port is taken as it is (the checks refuse a bad one);
  // the derived one is computed wide so that the largest int cannot wrap.
  if (swoPort.isSet()) {
    s.swoPort = swoPort.getValue();
  } else {
    // Port 65535 gives 65536, which is kept so that the checks can name it as "port number + 1".
    // Port 2147483647 gives 2147483648, which is past 0x7FFFFFFF, so the trace port becomes 0
    // instead of wrapping negative.
    const long long next = static_cast<long long>(s.portNumber) + 1;
    s.swoPort = next <= 0x7FFFFFFFLL ? static_cast<int>(next) : 0;
  }
  // Kept whole: the checks refuse a serial number that is too long.
  s.serialNumber = serialNumber.getValue();
  // Cleared first, so a second call does not append twice. All -el entries (run-Init off) come
  // before all -ei entries (on), whatever their order on the command line.
  s.extload.clear();
  for (const std::string& path : extload.getValues()) {
    s.extload.emplace_back(path, false);
  }
  for (const std::string& path : extloadInit.getValues()) {
    s.extload.emplace_back(path, true);
  }
}

void CliOptions::writeListing() {
  static const char kName[] = "initConfigParams";
  dbgLogToFile(DBG_LOG_INFO, kName, "Configuration flags start\n");
  // Walked through the command line object's own list, so the parser's
  // switches appear too, in the order help shows them.
  for (const Arg* a : cmd.getArgs()) {
    // A '+' marks an option that was set. The name is padded to 30 columns and followed by one
    // blank and the value, so port-number given as 4000 becomes "+port-number", then blanks, then
    // "4000".
    dbgLogToFile(DBG_LOG_INFO, kName, "%c%-30s %s\n", a->isSet() ? '+' : ' ',
                 a->getName().c_str(), _listingValue(a).c_str());
  }
  dbgLogToFile(DBG_LOG_INFO, kName, "Configuration flags end\n");
}
