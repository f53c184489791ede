// MonitorModule: the commands behind GDB's `monitor` (the qRcmd packet).
//
// The session picks a command from the module's table by its name (whole
// words only) and hands its index and the rest of the text (ending in the
// "\n" the session appends) to handle_target_monitor_command; the module
// runs it against the target device, the probe gate or the trace server and
// gives back the whole reply text, shown to the user by GDB.
//
// The device creates a QuorraMonitorModule on every connection and owns it;
// the session calls it with the device lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "target/target_device.h"

// Number of commands in the table of getMonitorCommands.
inline constexpr int kMonitorCommandCount = 10;

// Indexes of the command table.
enum MonitorCommand : int {
  MONITOR_HELP = 0,
  MONITOR_RESET = 1,
  MONITOR_FLASH_MASS_ERASE = 2,
  MONITOR_FLASH_SET_PARALLELISM_MODE = 3,
  MONITOR_LED_BLINK = 4,
  MONITOR_READ_AP_EX = 5,
  MONITOR_READ_MEM_AP = 6,
  MONITOR_VENDOR = 7,
  MONITOR_HALT = 8,
  MONITOR_SWV = 9,
};

// The trace server as the swv command drives it. The modules sit below the
// server, so the server registers its trace server here at start-up
// (MonitorModule::setTraceControl); until then swv start and swv stop fail
// with "SWV trace server not available".
class MonitorTraceControl {
public:
  // The SWV clock in Hz, used when trace reception next starts.
  virtual void setSwvClock(uint32_t clockHz) = 0;
  // Shuts the trace server down for the rest of the run; 0.
  virtual int deInit() = 0;

protected:
  ~MonitorTraceControl() = default; // never deleted through the interface
};

class MonitorModule : public TargetModule {
public:
  explicit MonitorModule(TargetDevice* device) : TargetModule(device) {}
  ~MonitorModule() override = default;
  MonitorModule(const MonitorModule&) = delete;
  MonitorModule& operator=(const MonitorModule&) = delete;

  // The command names, indexed by MonitorCommand (static storage); `count`
  // becomes kMonitorCommandCount.
  virtual const char* const* getMonitorCommands(int& count) = 0;
  // Runs command `index` with `args` (the text behind the name and its
  // separator); `reply` is replaced by the whole reply text. 0, or -1 when
  // the command failed or was refused (the reply says why).
  virtual int handle_target_monitor_command(int index, const std::string& args,
                                            std::string& reply) = 0;

  // The process-wide trace server for swv start/stop; null unregisters.
  // Set once by the server before sessions run.
  static void setTraceControl(MonitorTraceControl* control);
  static MonitorTraceControl* getTraceControl();
};

class QuorraMonitorModule : public MonitorModule {
public:
  // The chip-maker check of the "vendor" command: true when the connected
  // chip is the maker's, with its JEP106 identity code in `identity`.
  using VendorCheck = std::function<bool(uint32_t& identity)>;

  // `apId`: the core's access port. `vendorCheck`: the device's maker check
  // (QuorraDevice::getVendorId); without one the check fails.
  QuorraMonitorModule(TargetDevice* device, int apId, VendorCheck vendorCheck = {})
      : MonitorModule(device), apId_(apId), vendorCheck_(std::move(vendorCheck)) {}

  const char* const* getMonitorCommands(int& count) override;
  int handle_target_monitor_command(int index, const std::string& args,
                                    std::string& reply) override;
  int getApId() const { return apId_; }

private:
  void _Help(const std::string& args, std::string& reply);
  int _Reset(const std::string& args, std::string& reply);
  int _MassErase(std::string& reply);
  int _BlinkLed(std::string& reply);
  int _ReadAPEx(const std::string& args, std::string& reply);
  int _ReadMemAP(const std::string& args, std::string& reply);
  int _Vendor(std::string& reply);
  int _Halt(std::string& reply);
  int _Swv(const std::string& args, std::string& reply);

  int apId_; // kept for the device's bookkeeping; commands take theirs from the arguments
  VendorCheck vendorCheck_;
};

// Helpers of the argument parsing, shared with the tests.
// The words of `text` split at runs of white space: a leading run gives an
// empty first word, a trailing run gives no word, a text of white space
// alone gives none.
std::vector<std::string> monitor_split_words(const std::string& text);
// Reads `word` like strtoul into 32 bits (base 0: "0x" hex, leading 0
// octal, else decimal; base 16: hex with or without "0x"), stopping at the
// first character that is not a digit. False for a word without a digit
// or a value above 0xFFFFFFFF.
bool monitor_parse_u32(const std::string& word, int base, uint32_t& value);
