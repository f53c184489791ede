// Packet dispatch and the packet handlers (queries: gdb_session_queries.cpp).
// Every handler runs on the session thread with the device lock held.
#include <cstring>
#include <string>

#include "loaders/memory_map.h"
#include "modules/breakpoint_module.h"
#include "modules/hw_watchpt_module.h"
#include "modules/register_module.h"
#include "server/dbg_log.h"
#include "server/gdb_session.h"
#include "server/result_codes.h"

namespace {

// Device_Reset kind of the restart packet.
constexpr int kResetSystem = 1;

// Largest `m` length whose reply ("$", two digits a byte, "#", two checksum
// digits) fits the output buffer.
constexpr uint32_t kMaxMemoryReadLength = (kPacketBufferSize - 4) / 2;

} // namespace

// One registry shared by every session in the process, keyed by breakpoint or watchpoint, holding
// the sessions that asked for each point. A point armed by several sessions stays set on the
// device until the last of them removes it. The function-local static is built on first use.
std::map<GdbSession::PointKey, std::set<const GdbSession*>>& GdbSession::pointOwners() {
  static std::map<PointKey, std::set<const GdbSession*>> owners;
  return owners;
}

// Linear scan of a table that ends with a null prefix; the first entry whose prefix starts the
// text wins, so table order decides overlaps. Example with wholeName: for text "CRC#..", prefix
// "C" matches but the next char is 'R', so it is skipped and, with nothing later, nullptr is
// returned.
const GdbSession::HandlerEntry* GdbSession::findHandler(const HandlerEntry* table, const char* text,
                                                        bool wholeName) {
  for (const HandlerEntry* e = table; e->prefix != nullptr; ++e) {
    if (!packetStartsWith(text, e->prefix)) {
      continue;
    }
    // Queries are whole names ("qC" must not take "qCRC"); a name ends at
    // ":", ",", ";" or "#".
    const char next = text[std::strlen(e->prefix)];
    if (!wholeName || next == '\0' || next == '#' || next == ':' || next == ',' || next == ';') {
      return e;
    }
  }
  return nullptr;
}

// Checks that the packet starts with '$', then dispatches on the single letter behind it. Handlers
// get position 2, just past "$" and the letter. Z and z share handle_Z, and q and Q share
// handleQueryPacket. The handler's result is returned unchanged.
int GdbSession::handlePacket(PacketBuffer& in, PacketBuffer& out) {
  static const HandlerEntry kPackets[] = {
      {"!", &GdbSession::handle_extended},   {"?", &GdbSession::handle_stopStatus},
      {"c", &GdbSession::handle_c},          {"D", &GdbSession::handle_D},
      {"g", &GdbSession::handle_g},          {"G", &GdbSession::handle_G},
      {"k", &GdbSession::handle_k},          {"m", &GdbSession::handle_m},
      {"M", &GdbSession::handle_M},          {"p", &GdbSession::handle_p},
      {"P", &GdbSession::handle_P},          {"R", &GdbSession::handle_R},
      {"X", &GdbSession::handle_X},          {"s", &GdbSession::handle_s},
      {"T", &GdbSession::handle_T},          {"t", &GdbSession::handle_t},
      {"v", &GdbSession::handle_v},          {"Z", &GdbSession::handle_Z},
      {"z", &GdbSession::handle_Z},          {"q", &GdbSession::handleQueryPacket},
      {"Q", &GdbSession::handleQueryPacket}, {nullptr, nullptr},
  };
  if (in.data[0] != '$') {
    return -1;
  }
  // A one-character string makes each prefix in kPackets compare against the command letter alone.
  const char letter[2] = {in.data[1], '\0'};
  // An empty packet ("$#..") has no letter and gets the empty reply like an unknown one.
  const HandlerEntry* entry = letter[0] == '#' ? nullptr : findHandler(kPackets, letter, false);
  if (entry == nullptr) {
    packetEmpty(out); // the one place an unknown packet is answered
    return 0;
  }
  const int r = (this->*(entry->handler))(in, out, 2);
  // A handler that failed without writing anything still owes GDB an answer, so it gets E31.
  // Handlers that wrote their own error reply keep it.
  if (r < 0 && out.length == 0) {
    packetError(out, 0x31);
  }
  return r;
}

// Extended mode is acknowledged with OK and no state is kept.
int GdbSession::handle_extended(PacketBuffer&, PacketBuffer& out, int) {
  packetOk(out);
  return 0;
}

// Only a halted core is reported, as thread 1 on the core's AP id. When the core is running or its
// status is unknown, `thread` is left untouched and false is returned.
bool GdbSession::getThreadList(TargetThread& thread) {
  if (device_->Device_ReadStatus() != kDeviceStatusHalted) {
    return false;
  }
  thread = TargetThread(1, device_->getApId());
  return true;
}

// Order of cases: a killed target answers X09 first. All-stop mode always answers S05 whatever the
// core is doing. Only non-stop mode looks at the core, sending a stop reply when it is halted or
// OK when it is not.
int GdbSession::handle_stopStatus(PacketBuffer&, PacketBuffer& out, int) {
  if (killed_) {
    packetText(out, "X09");
    return 0;
  }
  if (!nonStop_) {
    packetText(out, "S05");
    return 0;
  }
  // A '?' in non-stop mode restarts the notification sequence, so stop events still queued are
  // dropped rather than replayed after it.
  if (notificationPending_) {
    notificationPending_ = false;
    stopQueue_.clear();
  }
  TargetThread thread(1, 0);
  if (getThreadList(thread)) {
    const ThreadEvent event(thread, 5, ThreadEvent::kReasonNotAsked, 0);
    packetStopText(out, 0, stopReplyText(true, event).c_str());
  } else {
    packetOk(out);
  }
  return 0;
}

// A resume packet with '#' right behind the letter means "resume where it is" and yields an empty
// Optional. Otherwise the hex digits must run exactly to '#': "c1000#" gives 0x1000, while "c10x#"
// parses n=2, finds 'x' and returns -1.
int GdbSession::parseResumeAddress(PacketBuffer& in, int arg,
                                   Optional<EndianAwareType<unsigned int>>& address) {
  if (in.data[arg] == '#') {
    address = Optional<EndianAwareType<unsigned int>>();
    return 0;
  }
  uint32_t value = 0;
  const int n = parseHex32(in.data + arg, '#', value);
  if (n == 0 || in.data[arg + n] != '#') {
    return -1;
  }
  address = Optional<EndianAwareType<unsigned int>>(
      EndianAwareType<unsigned int>::fromLittleEndian(value));
  return 0;
}

// Fails with -1 when the core has no register module or the write fails. resumeCore then gives up
// the resume instead of running from the old PC.
int GdbSession::setProgramCounter(const EndianAwareType<unsigned int>& address) {
  RegisterModule* registers = device_->getRegisterModule();
  // The target must not run from anywhere but the address GDB asked for.
  if (registers == nullptr || registers->setRegisterValue(GDB_REG_PC, address) != 0) {
    dbgLog(DBG_LOG_ERROR, "setProgramCounter", "Failed to set the PC to 0x%08x\n",
           address.toLittleEndian());
    return -1;
  }
  return 0;
}

// Writes the PC first when an address was given. It then marks every halt counted so far as seen
// and brackets the device call with resuming_. `resume` is a TargetDevice member such as
// Device_Run or Device_Step. Any failure comes back as GDBSRV_E_FAIL, and the core is not resumed
// at all if the PC write failed.
int GdbSession::resumeCore(const Optional<EndianAwareType<unsigned int>>& address,
                           int (TargetDevice::*resume)(), const char* name, const char* failed) {
  EndianAwareType<unsigned int> pc;
  if (address.get(pc) && setProgramCounter(pc) != 0) {
    return GDBSRV_E_FAIL;
  }
  platform::sleepMs(5);
  // Set just before the resume, so a halt counted earlier is not taken for the stop of this one.
  stopMark_.store(haltsSeen_.load());
  resuming_.store(true);
  const int r = (device_->*resume)();
  resuming_.store(false);
  if (r != 0) {
    dbgLog(DBG_LOG_ERROR, name, "%s", failed);
    return GDBSRV_E_FAIL;
  }
  return 0;
}

// Reads the status once and takes one branch. A running core gets whenRunning (for example a
// halt), a halted core is resumed through whenHalted, and any other status fails. Returns the
// status it read, so callers can tell which branch ran, or GDBSRV_E_FAIL; callers treat a negative
// result as failure. A null action means that state is left as found.
int GdbSession::runControl(const RunControl& rc,
                           const Optional<EndianAwareType<unsigned int>>& address) {
  // A core found running is awaited until its next halt; one resumed here
  // moves the mark on when its resume begins.
  stopMark_.store(haltsSeen_.load());
  const int status = device_->Device_ReadStatus();
  if (status == kDeviceStatusRunning) {
    if (rc.running != nullptr) {
      dbgLog(DBG_LOG_INFO, rc.name, "%s", rc.running);
    }
    if (rc.whenRunning != nullptr && (device_->*rc.whenRunning)() != 0) {
      dbgLog(DBG_LOG_ERROR, rc.name, "%s", rc.runningFailed);
      return GDBSRV_E_FAIL;
    }
  } else if (status == kDeviceStatusHalted) {
    if (rc.whenHalted != nullptr) {
      if (resumeCore(address, rc.whenHalted, rc.name, rc.haltedFailed) != 0) {
        return GDBSRV_E_FAIL;
      }
      if (rc.halted != nullptr) {
        dbgLog(DBG_LOG_INFO, rc.name, "%s", rc.halted);
      }
    }
  } else {
    // unknownStatus is a format string whose %d receives the status value.
    dbgLog(DBG_LOG_INFO, rc.name, rc.unknownStatus, status);
    return GDBSRV_E_FAIL;
  }
  return status;
}

// Unmasks interrupts before running. waitingForStop_ is set only after a successful resume, so a
// failed continue never waits for a stop.
int GdbSession::performContinue(PacketBuffer&,
                                const Optional<EndianAwareType<unsigned int>>& address) {
  device_->setMaskInterrupts(false);
  if (resumeCore(address, &TargetDevice::Device_Run, "performContinue",
                 "Error in executing 'cont' command ... \n") != 0) {
    return GDBSRV_E_FAIL;
  }
  waitingForStop_ = 1;
  return 0;
}

// The address is applied only in the halted branch, inside resumeCore. When the core was running
// it is only halted, yet a stop is still awaited.
int GdbSession::performStep(PacketBuffer&, const Optional<EndianAwareType<unsigned int>>& address) {
  // A running core is only halted: the step is for after the stop.
  static const RunControl kStep = {
      .name = "performStep",
      .whenRunning = &TargetDevice::Device_Halt,
      .runningFailed = "Error halting core for 'step' command ... \n",
      .whenHalted = &TargetDevice::Device_Step,
      .haltedFailed = "Error in executing 'step' command ... \n",
      .unknownStatus = "Unknown status for 'step' command %d\n",
  };
  if (runControl(kStep, address) < 0) {
    return GDBSRV_E_FAIL;
  }
  waitingForStop_ = 1;
  return 0;
}

// Writes no reply itself: with waitingForStop_ set, the answer is the later stop reply. A
// malformed address gives -1, which handlePacket turns into E31. A device failure gives
// kProbeFailed.
int GdbSession::handle_c(PacketBuffer& in, PacketBuffer&, int arg) {
  Optional<EndianAwareType<unsigned int>> address;
  if (parseResumeAddress(in, arg, address) != 0) {
    return -1;
  }
  return performContinue(in, address) == 0 ? 0 : kProbeFailed;
}

int GdbSession::handle_s(PacketBuffer& in, PacketBuffer&, int arg) {
  Optional<EndianAwareType<unsigned int>> address;
  if (parseResumeAddress(in, arg, address) != 0) {
    return -1;
  }
  return performStep(in, address) == 0 ? 0 : kProbeFailed;
}

// The core is set running before OK is sent; if that fails, kProbeFailed returns with no reply.
// detached_ makes removeOwnPoints leave this session's points on the device.
int GdbSession::handle_D(PacketBuffer&, PacketBuffer& out, int) {
  if (device_->Device_Run() != 0) {
    dbgLog(DBG_LOG_ERROR, "handle_D", "Error in executing 'detach' command ... \n");
    return kProbeFailed;
  }
  packetOk(out);
  killed_ = true;
  detached_ = true;
  // A client that has left is owed no stop.
  waitingForStop_ = 0;
  return 0;
}

// 'k' has no reply. killed_ makes '?' answer X09 and empties the qXfer thread list. Clearing
// targetDescriptionSent_ sends 'g' back to its default layout until target.xml is fetched again.
int GdbSession::handle_k(PacketBuffer&, PacketBuffer&, int) {
  targetDescriptionSent_ = false;
  killed_ = true;
  return 0;
}

int GdbSession::handle_T(PacketBuffer&, PacketBuffer& out, int) {
  packetOk(out);
  return 0;
}

// No reply is written for 't'.
int GdbSession::handle_t(PacketBuffer&, PacketBuffer&, int) {
  return 0;
}

// Parses "addr,len<stop>" in hex. Each number needs at least one digit and must be followed by its
// separator inside in.length. dataPos lands one past the stop char. Example "$m2000,10#": arg 2,
// "2000" ends at the ',' at 6, "10" ends at the '#' at 9, so dataPos is 10.
int GdbSession::parseAddressLength(PacketBuffer& in, int arg, char lengthStop, uint32_t& address,
                                   uint32_t& length, int& dataPos) {
  int pos = arg;
  int n = parseHex32(in.data + pos, ',', address);
  if (n == 0 || pos + n >= in.length || in.data[pos + n] != ',') {
    return -1;
  }
  pos += n + 1;
  n = parseHex32(in.data + pos, lengthStop, length);
  if (n == 0 || pos + n >= in.length || in.data[pos + n] != lengthStop) {
    return -1;
  }
  dataPos = pos + n + 1;
  return 0;
}

// The reply is built with run-length encoding. A request longer than kMaxMemoryReadLength gives -1
// and then E31. A failed read gives kProbeFailed and no data.
int GdbSession::handle_m(PacketBuffer& in, PacketBuffer& out, int arg) {
  uint32_t address = 0;
  uint32_t length = 0;
  int dataPos = 0;
  if (parseAddressLength(in, arg, '#', address, length, dataPos) != 0) {
    return -1;
  }
  dbgLogToFile(DBG_LOG_INFO, "handle_m", "Reading 0x%x bytes of memory from addr 0x%x \n", length,
               address);
  // Checked after logging, so even refused requests appear in the log.
  if (length > kMaxMemoryReadLength) {
    return -1;
  }
  if (device_->ReadMemory(address, scratch_, length) != 0) {
    return kProbeFailed;
  }
  packetAppend(out, "$", 1);
  packetAppendHexBytesRle(out, scratch_, length);
  packetAppend(out, "#", 1);
  packetFinish(out);
  return 0;
}

// The data is two hex digits per byte, checked against scratch_ before it is decoded. Example
// "M100,2:abcd#": the '#' must sit at dataPos+4. With "abcdef#" that position holds 'e', so the
// packet is refused and nothing is written.
int GdbSession::handle_M(PacketBuffer& in, PacketBuffer& out, int arg) {
  uint32_t address = 0;
  uint32_t length = 0;
  int dataPos = 0;
  if (parseAddressLength(in, arg, ':', address, length, dataPos) != 0) {
    return -1;
  }
  if (length > sizeof scratch_ || hexToBin(in.data + dataPos, scratch_, length) != 0) {
    return -1;
  }
  // The data must end at "#": more digits than the length is malformed too.
  if (in.data[dataPos + 2 * static_cast<int>(length)] != '#') {
    return -1;
  }
  if (device_->WriteMemory(address, scratch_, length) != 0) {
    return kProbeFailed;
  }
  packetOk(out);
  return 0;
}

// Data is binary with escapes, so its wire size is at least its decoded size. A length of zero,
// which GDB sends to test for X support, answers OK without touching memory.
int GdbSession::handle_X(PacketBuffer& in, PacketBuffer& out, int arg) {
  uint32_t address = 0;
  uint32_t length = 0;
  int dataPos = 0;
  if (parseAddressLength(in, arg, ':', address, length, dataPos) != 0) {
    return -1;
  }
  // Bytes between the data start and the three-character "#cs" trailer. Example "$X100,2:ab#cs":
  // in.length 13, dataPos 8, so 13-8-3 = 2 bytes are available.
  const int available = in.length - dataPos - 3;
  if (available < 0 || static_cast<uint32_t>(available) < length) {
    dbgLog(DBG_LOG_ERROR, "handle_X", "Insufficient bytes in buffer, exit\n");
    return -1;
  }
  // All the data up to "#" is the write: more than the length is as
  // malformed as less, and nothing of it is written (as for M).
  size_t decoded = 0;
  if (length > sizeof scratch_ ||
      unescapeBinary(in.data + dataPos, scratch_, sizeof scratch_, static_cast<size_t>(available),
                     decoded) != 0 ||
      decoded != length) {
    dbgLog(DBG_LOG_ERROR, "handle_X", "Error in extracting binary data exiting\n");
    return -1;
  }
  if (length != 0 && device_->WriteMemory(address, scratch_, length) != 0) {
    return kProbeFailed;
  }
  packetOk(out);
  return 0;
}

// Matches the text behind 'v' against a subtable in which the first prefix wins. "Cont;c" also
// takes "Cont;c:1", and the thread part is not read. Unknown commands get the empty reply, which
// GDB takes as unsupported. arg is passed on unchanged, so subhandlers still see the text from
// just past 'v'.
int GdbSession::handle_v(PacketBuffer& in, PacketBuffer& out, int arg) {
  static const HandlerEntry kVPackets[] = {
      {"Flash", &GdbSession::handle_vFlash},
      {"MustReplyEmpty", &GdbSession::handle_vMustReplyEmpty},
      {"Stopped", &GdbSession::handle_vStopped},
      {"Kill", &GdbSession::handle_vKill},
      {"Cont?", &GdbSession::handle_vContQuery},
      {"Cont;c", &GdbSession::handle_vCont_c},
      {"Cont;C", &GdbSession::handle_vCont_c},
      {"Cont;s", &GdbSession::handle_vCont_s},
      {"Cont;S", &GdbSession::handle_vCont_s},
      {"Cont;t", &GdbSession::handle_vCont_t},
      {"CtrlC", &GdbSession::handle_vCtrlC},
      {nullptr, nullptr},
  };
  const HandlerEntry* entry = findHandler(kVPackets, in.data + arg, false);
  if (entry == nullptr) {
    // The token is the peer's text: log it printable, never raw.
    const std::string token = packetToken(in.data + 1);
    dbgLog(DBG_LOG_ERROR, "handle_v", "Unsupported v-command '%s', see RSP for details\n",
           toPrintable(token.data(), token.size()).c_str());
    packetEmpty(out);
    return 0;
  }
  return (this->*(entry->handler))(in, out, arg);
}

// Returning 0 keeps handlePacket from adding E31 behind the error handleFlashPacket already wrote.
int GdbSession::handle_vFlash(PacketBuffer& in, PacketBuffer& out, int arg) {
  // Its failures carry their own E05, but one that found the probe gone
  // (the device told the loss) ends the session as any request does that
  // meets the loss.
  if (handleFlashPacket(in, out, arg) != 0 && deviceLost_.load()) {
    return kProbeFailed;
  }
  return 0;
}

int GdbSession::handle_vMustReplyEmpty(PacketBuffer&, PacketBuffer& out, int) {
  packetEmpty(out);
  return 0;
}

// Hands out one queued stop event per call. OK comes when nothing is pending, or when the queue is
// empty; the latter also ends the notification sequence.
int GdbSession::handle_vStopped(PacketBuffer&, PacketBuffer& out, int) {
  if (!notificationPending_) {
    packetOk(out);
    return 0;
  }
  if (stopQueue_.empty()) {
    notificationPending_ = false;
    packetOk(out);
    return 0;
  }
  const ThreadEvent event = stopQueue_.front();
  stopQueue_.pop_front();
  packetStopText(out, 0, stopReplyText(nonStop_, event).c_str());
  return 0;
}

// Answered empty so GDB treats vKill as unsupported. The token is only logged to the file.
int GdbSession::handle_vKill(PacketBuffer& in, PacketBuffer& out, int) {
  const std::string token = packetToken(in.data + 1);
  dbgLogToFile(DBG_LOG_ERROR, "handle_vKill",
               "Hidden/Unsupported v-command '%s', see RSP for details\n",
               toPrintable(token.data(), token.size()).c_str());
  packetEmpty(out);
  return 0;
}

int GdbSession::handle_vContQuery(PacketBuffer&, PacketBuffer& out, int) {
  // C and S are offered so that GDB steps with vCont (it does only when all
  // four are); a bare-metal target has no signal to deliver, so they act as
  // c and s.
  packetText(out, "vCont;c;C;s;S;t");
  return 0;
}

// vCont is resumed without an address (an empty Optional). waitingForStop_ is also set when the
// core was found already running, so its next stop is still reported.
int GdbSession::vContResume(const RunControl& rc, PacketBuffer& out) {
  if (runControl(rc, {}) < 0) {
    return kProbeFailed;
  }
  waitingForStop_ = 1;
  // In all-stop mode the answer to a resume is the stop reply itself; an OK
  // here would be taken for it.
  if (nonStop_) {
    packetOk(out);
  }
  return 0;
}

// A running core is only logged and left running; a halted one is resumed.
int GdbSession::handle_vCont_c(PacketBuffer&, PacketBuffer& out, int) {
  static const RunControl kContinue = {
      .name = "handle_vCont_c",
      .running = "handle_vCont_c, Thread already running\n",
      .whenHalted = &TargetDevice::Device_Run,
      .halted = "handle_vCont_c, continue thread\n",
      .haltedFailed = "handle_vCont_c, Failed continue thread\n",
      .unknownStatus = "handle_vCont_c, Unknown status %d\n",
  };
  return vContResume(kContinue, out);
}

int GdbSession::handle_vCont_s(PacketBuffer&, PacketBuffer& out, int) {
  static const RunControl kStep = {
      .name = "handle_vCont_s",
      .whenRunning = &TargetDevice::Device_Halt,
      .running = "handle_vCont_s, thread already running, try halt\n",
      .runningFailed = "handle_vCont_s, failed halt thread\n",
      .whenHalted = &TargetDevice::Device_Step,
      .halted = "handle_vCont_s, step thread\n",
      .haltedFailed = "handle_vCont_s, Failed step thread\n",
      .unknownStatus = "handle_vCont_s, Unknown status %d\n",
  };
  return vContResume(kStep, out);
}

// Issues a halt only to a running core. Only then is a stop awaited; a halted core is only logged.
// OK is sent in both cases.
int GdbSession::handle_vCont_t(PacketBuffer&, PacketBuffer& out, int) {
  static const RunControl kStop = {
      .name = "handle_vCont_t",
      .whenRunning = &TargetDevice::Device_Halt,
      .running = "handle_vCont_t, Halt thread\n",
      .runningFailed = "handle_vCont_t, Failed halting thread\n",
      .unknownStatus = "handle_vCont_t, Unknown status %d\n",
  };
  const int status = runControl(kStop, {});
  if (status < 0) {
    return kProbeFailed;
  }
  if (status == kDeviceStatusRunning) {
    waitingForStop_ = 1;
  } else {
    dbgLog(DBG_LOG_ERROR, "handle_vCont_t", "handle_vCont_t, Thread already stopped\n");
  }
  packetOk(out);
  return 0;
}

// Halts a running core and answers OK. Unlike vCont;t it sets no waitingForStop_.
int GdbSession::handle_vCtrlC(PacketBuffer&, PacketBuffer& out, int) {
  static const RunControl kInterrupt = {
      .name = "handle_vCtrlC",
      .whenRunning = &TargetDevice::Device_Halt,
      .running = "handle_vCtrlC, Halt thread\n",
      .runningFailed = "handle_vCtrlC, Failed halting thread\n",
      .unknownStatus = "handle_vCtrlC, Unknown status %d\n",
  };
  if (runControl(kInterrupt, {}) < 0) {
    return kProbeFailed;
  }
  packetOk(out);
  return 0;
}

// scratch_ is reused as the text buffer for the register hex. printAllRegisters returns the text
// length, with 0 meaning failure. The layout follows targetDescriptionSent_. Only a running core
// falls back to the cached values (last argument true); any other failed read gives kProbeFailed.
int GdbSession::handle_g(PacketBuffer&, PacketBuffer& out, int) {
  RegisterModule* registers = device_->getRegisterModule();
  if (registers == nullptr) {
    dbgLog(DBG_LOG_ERROR, "handle_g", "Failed to read registers from target\n");
    return -1;
  }
  char* text = reinterpret_cast<char*>(scratch_);
  int n = registers->printAllRegisters(text, sizeof scratch_, targetDescriptionSent_, false);
  if (n == 0) {
    // A running core cannot be read; GDB then gets the last values read.
    const int status = device_->Device_ReadStatus();
    if (status != kDeviceStatusRunning) {
      dbgLog(DBG_LOG_ERROR, "handle_g", "Failed to read registers from target\n");
      return kProbeFailed;
    }
    n = registers->printAllRegisters(text, sizeof scratch_, targetDescriptionSent_, true);
    if (n == 0) {
      dbgLog(DBG_LOG_ERROR, "handle_g", "Failed to read register cache\n");
      return kProbeFailed;
    }
  }
  packetAppend(out, "$", 1);
  packetAppendSum(out, text, static_cast<size_t>(n));
  packetAppend(out, "#", 1);
  packetFinish(out);
  return 0;
}

// No register module gives -1 and so E31. A write that fails gives kProbeFailed without an OK.
int GdbSession::handle_G(PacketBuffer& in, PacketBuffer& out, int arg) {
  RegisterModule* registers = device_->getRegisterModule();
  if (registers == nullptr) {
    return -1;
  }
  // Every result but 0 (malformed text, a failed probe write, no probe)
  // leaves registers GDB believes written unchanged: it must hear of it.
  const int r = registers->writeAllRegisters(in.data + arg);
  if (r != 0) {
    dbgLog(DBG_LOG_ERROR, "handle_G", "Failed to write registers (%d)\n", r);
    return kProbeFailed;
  }
  packetOk(out);
  return 0;
}

// A malformed number gets the empty reply, not an error. A register the core lacks gives -1. A
// failed read gives kProbeFailed.
int GdbSession::handle_p(PacketBuffer& in, PacketBuffer& out, int arg) {
  uint32_t number = 0;
  const int n = parseHex32(in.data + arg, '#', number);
  if (n == 0 || in.data[arg + n] != '#') {
    packetEmpty(out);
    return 0;
  }
  RegisterModule* registers = device_->getRegisterModule();
  EndianAwareType<unsigned long long> value;
  // A value that could not be read, or a register the core lacks, is an
  // error, never a 0 shown as the register's contents.
  if (registers == nullptr || !registers->hasRegister(number)) {
    dbgLog(DBG_LOG_ERROR, "handle_p", "Failed to read register %u\n", number);
    return -1;
  }
  if (registers->getRegisterValue(number, value) != 0) {
    dbgLog(DBG_LOG_ERROR, "handle_p", "Failed to read register %u\n", number);
    return kProbeFailed;
  }
  // Bytes go out least significant first. Example: a 32-bit register holding 0x12345678 yields 4
  // bytes, 78 56 34 12, sent as "78563412". raw has room for 8 bytes.
  const size_t bytes = RegisterModule::registerBitSize(number) / 8;
  uint8_t raw[8];
  const unsigned long long v = value.toLittleEndian();
  for (size_t i = 0; i < bytes; ++i) {
    raw[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  packetAppend(out, "$", 1);
  packetAppendHexBytes(out, raw, bytes);
  packetAppend(out, "#", 1);
  packetFinish(out);
  return 0;
}

// "P<number>=<value>" in hex. A malformed number or value gets the empty reply, like 'p'. A
// missing register gives -1 and a failed write gives kProbeFailed.
int GdbSession::handle_P(PacketBuffer& in, PacketBuffer& out, int arg) {
  uint32_t number = 0;
  int n = parseHex32(in.data + arg, '=', number);
  if (n == 0 || in.data[arg + n] != '=') {
    packetEmpty(out);
    return 0;
  }
  const int valuePos = arg + n + 1;
  uint64_t digits = 0;
  n = parseHex64(in.data + valuePos, '#', digits);
  if (n == 0 || in.data[valuePos + n] != '#') {
    packetEmpty(out);
    return 0;
  }
  RegisterModule* registers = device_->getRegisterModule();
  // The digits are the register's bytes in target order.
  const auto value = EndianAwareType<unsigned long long>::fromBigEndian(digits);
  if (registers == nullptr || !registers->hasRegister(number)) {
    dbgLog(DBG_LOG_ERROR, "handle_P", "Failed to write register %u\n", number);
    return -1;
  }
  if (registers->setRegisterValue(number, value) != 0) {
    dbgLog(DBG_LOG_ERROR, "handle_P", "Failed to write register %u\n", number);
    return kProbeFailed;
  }
  packetOk(out);
  return 0;
}

// A successful reset clears killed_, so '?' reports a stop again. A failed one is only logged.
int GdbSession::handle_R(PacketBuffer&, PacketBuffer&, int) {
  // "R" never has a reply, not even on failure.
  if (device_->Device_Reset(kResetSystem) != 0) {
    dbgLog(DBG_LOG_ERROR, "handle_R", "Failed to reset Pravel device\n");
    return 0;
  }
  killed_ = false;
  return 0;
}

// Serves both Z and z. An unsupported type gets the empty reply. -1 from a malformed packet
// becomes E31 in handlePacket, and kProbeFailed is passed on.
int GdbSession::handle_Z(PacketBuffer& in, PacketBuffer& out, int arg) {
  const int r = handleAddBpWpPacket(in.data, out, arg);
  if (r == kBpWpUnsupported) {
    packetEmpty(out); // GDB then knows the type is not offered
    return 0;
  }
  if (r != 0) {
    dbgLog(DBG_LOG_ERROR, "handle_Z", "Error: Failed to set more breakpoints\n");
    return r;
  }
  packetOk(out);
  return 0;
}

// The letter before arg tells insert (Z) from remove (z). Each insert is applied to the device,
// while a removal reaches the device only when the last owner leaves. Example: sessions A and B
// insert Z0 at 0x100 and owners are {A,B}. A's z0 leaves {B} and touches nothing. B's z0 erases
// the entry and removes the breakpoint.
int GdbSession::handleAddBpWpPacket(const char* packet, PacketBuffer&, int arg) {
  const bool insert = packet[arg - 1] == 'Z';
  uint32_t type = 0;
  uint32_t address = 0;
  uint32_t kind = 0;
  int pos = arg;
  int n = parseHex32(packet + pos, ',', type);
  if (n == 0 || packet[pos + n] != ',') {
    dbgLog(DBG_LOG_ERROR, "handleAddBpWpPacket", "Incorrect break/watch point packet received\n");
    return -1;
  }
  pos += n + 1;
  n = parseHex32(packet + pos, ',', address);
  if (n == 0 || packet[pos + n] != ',') {
    dbgLog(DBG_LOG_ERROR, "handleAddBpWpPacket", "Incorrect break/watch point packet received\n");
    return -1;
  }
  pos += n + 1;
  // GDB may append conditions (";X...") behind the kind; they are not used.
  n = parseHex32(packet + pos, '#', kind);
  if (n == 0 || (packet[pos + n] != '#' && packet[pos + n] != ';')) {
    dbgLog(DBG_LOG_ERROR, "handleAddBpWpPacket", "Incorrect break/watch point packet received\n");
    return -1;
  }
  // Types 0 to 4 are the ones applyPoint handles; anything larger is declined before the registry
  // is touched.
  if (type > 4) {
    return kBpWpUnsupported;
  }
  const PointKey point{type, address, kind};
  // operator[] creates an empty owner set when the point is new. That empty entry is erased again
  // if arming fails, so a failed insert leaves no trace.
  std::set<const GdbSession*>& owners = pointOwners()[point];
  if (insert) {
    if (applyPoint(point, true) != 0) {
      if (owners.empty()) {
        pointOwners().erase(point);
      }
      return kProbeFailed;
    }
    owners.insert(this);
    detached_ = false; // a point set after a detach is this client's again
    return 0;
  }
  owners.erase(this);
  if (!owners.empty()) {
    return 0; // another session still wants it armed
  }
  pointOwners().erase(point);
  return applyPoint(point, false) == 0 ? 0 : kProbeFailed;
}

// Types 0 and 1 are software and hardware breakpoints, where kind is not used. Types 2, 3 and 4
// index kAccessKinds as write, read and access watchpoints, with kind as the watch length.
// Example: type 3 gives index 1, HW_WATCH_READ. The caller's type > 4 check keeps the index within
// 0 to 2.
int GdbSession::applyPoint(const PointKey& point, bool insert) {
  if (point.type <= 1) {
    BreakpointModule* breakpoints = device_->getBreakpointModule();
    if (breakpoints == nullptr) {
      return -1;
    }
    const bool software = point.type == 0;
    const int r = insert ? breakpoints->addBreakpoint(point.address, software)
                         : breakpoints->removeBreakpoint(point.address, software);
    return r == 0 ? 0 : -1;
  }
  HwWatchPtModule* watchpoints = device_->getHwWatchPtModule();
  if (watchpoints == nullptr) {
    return -1;
  }
  static const int kAccessKinds[] = {HW_WATCH_WRITE, HW_WATCH_READ, HW_WATCH_ACCESS};
  const int access = kAccessKinds[point.type - 2];
  const int length = static_cast<int>(point.kind);
  const int r = insert ? watchpoints->add_hw_wtchpoint(point.address, length, access)
                       : watchpoints->delete_hw_wtchpoint(point.address, length, access);
  return r == 0 ? 0 : -1;
}

// Drops this session from every point. Only points left with no owner are erased, and their device
// removal is skipped after a detach. The erase result advances the iterator. A failed removal is
// not reported and still counts.
void GdbSession::removeOwnPoints() {
  std::map<PointKey, std::set<const GdbSession*>>& all = pointOwners();
  unsigned removed = 0;
  for (auto it = all.begin(); it != all.end();) {
    if (it->second.erase(this) == 0 || !it->second.empty()) {
      ++it;
      continue;
    }
    const PointKey point = it->first;
    it = all.erase(it);
    // After a detach the client has removed what it wanted removed.
    if (!detached_) {
      applyPoint(point, false);
      ++removed;
    }
  }
  if (removed != 0) {
    dbgLog(DBG_LOG_INFO, "removeOwnPoints",
           "Removed %u breakpoints and watchpoints the session left set\n", removed);
  }
}

void GdbSession::discardFlashImage() {
  // Blocks of a download that never reached vFlashDone must not be
  // programmed with the next one.
  device_->DiscardFlash();
  flashPhase_ = FLASH_IDLE;
}

// The flash regions are cached. They are re-read whenever no download is in progress, or after
// FlashDone cleared flashMapRead_; during a download the cached list is used. A range must lie
// wholly inside one region, so a span across two adjacent regions is refused.
bool GdbSession::insideFlash(uint32_t address, uint32_t length) {
  if (flashPhase_ == FLASH_IDLE || !flashMapRead_) {
    MemoryMap map;
    device_->getMemoryMap(map);
    flashRegions_.clear();
    for (const MemoryRegion& r : map.getRegions()) {
      if (r.type == kMemoryTypeFlash) {
        flashRegions_.push_back(r);
      }
    }
    flashMapRead_ = true;
  }
  // Computed in 64 bits so address+length cannot wrap. Example: 0xFFFFFFF0 + 0x20 gives
  // 0x100000010, beyond any 32-bit region end.
  const uint64_t end = uint64_t{address} + length;
  for (const MemoryRegion& r : flashRegions_) {
    if (address >= r.startAddress && end <= uint64_t{r.startAddress} + r.length) {
      return true;
    }
  }
  return false;
}

int GdbSession::refuseOutsideFlash(const char* what, uint32_t address, uint32_t length,
                                   PacketBuffer& out) {
  dbgLog(DBG_LOG_ERROR, "handleFlashPacket",
         "%s of %u bytes at 0x%x is not inside a flash region of the memory map\n", what, length,
         address);
  packetError(out, 0x05);
  return -1;
}

// arg points just past 'v', and "FlashErase:" and "FlashWrite:" are 11 chars each, so the address
// starts at arg+11. Each failure writes E05 and returns -1. Forms not matched get the empty reply.
int GdbSession::handleFlashPacket(PacketBuffer& in, PacketBuffer& out, int arg) {
  const char* text = in.data + arg;
  if (packetStartsWith(text, "FlashErase:")) {
    // Only what GDB was told is flash may be erased or written: anything
    // else must be refused before it can touch the download.
    const int addressPos = arg + 11;
    uint32_t address = 0;
    uint32_t length = 0;
    int n = parseHex32(in.data + addressPos, ',', address);
    // lengthPos is computed before n is checked, but it is read only after the first parse
    // succeeded, by short-circuit evaluation.
    const int lengthPos = addressPos + n + 1;
    if (n == 0 || in.data[addressPos + n] != ',' ||
        (n = parseHex32(in.data + lengthPos, '#', length)) == 0 || in.data[lengthPos + n] != '#') {
      dbgLog(DBG_LOG_ERROR, "handleFlashPacket", "Incorrect flash erase packet received\n");
      packetError(out, 0x05);
      return -1;
    }
    if (!insideFlash(address, length)) {
      return refuseOutsideFlash("Flash erase", address, length, out);
    }
    // The first erase opens a download: whatever an aborted one left goes.
    if (flashPhase_ != FLASH_ERASING) {
      discardFlashImage();
      flashPhase_ = FLASH_ERASING;
    }
    dbgLogToFile(DBG_LOG_INFO, "handleFlashPacket",
                 "FlashErase skipped (Will be performed at flash done)\n");
    packetOk(out);
    return 0;
  }
  if (packetStartsWith(text, "FlashWrite:")) {
    const int addressPos = arg + 11;
    uint32_t address = 0;
    const Optional<int> n = parseHex32Opt(in.data + addressPos, ':', address);
    int count = 0;
    if (!n.get(count) || count == 0) {
      dbgLog(DBG_LOG_ERROR, "handleFlashPacket", "Incorrect flash erase packet received\n");
      packetError(out, 0x05);
      return -1;
    }
    const int dataPos = addressPos + count + 1;
    // Bytes between the data start and the "#cs" trailer; a negative value means the packet ends
    // before any data.
    const int escaped = in.length - dataPos - 3;
    size_t decoded = 0;
    if (escaped < 0 || unescapeBinary(in.data + dataPos, scratch_, sizeof scratch_,
                                      static_cast<size_t>(escaped), decoded) != 0) {
      dbgLog(DBG_LOG_ERROR, "handleFlashPacket", "Error in extracting binary data exiting\n");
      packetError(out, 0x05);
      return -1;
    }
    // The range is checked with the decoded length, which is what will really be stored.
    if (!insideFlash(address, static_cast<uint32_t>(decoded))) {
      return refuseOutsideFlash("Flash write", address, static_cast<uint32_t>(decoded), out);
    }
    dbgLogToFile(DBG_LOG_INFO, "handleFlashPacket", "Flash write: Address= 0x%0x, Length=%d\n",
                 address, static_cast<int>(decoded));
    // Set before the store, so even a failed block makes the next erase open a fresh download.
    flashPhase_ = FLASH_WRITING;
    // A block that was not stored would silently be missing from the image.
    const int r = device_->WriteFlash(address, scratch_, static_cast<uint32_t>(decoded));
    if (r != 0) {
      dbgLog(DBG_LOG_ERROR, "handleFlashPacket", "Failed to store flash block at 0x%x (%d)\n",
             address, r);
      packetError(out, 0x05);
      return -1;
    }
    packetOk(out);
    return 0;
  }
  if (packetStartsWith(text, "FlashDone")) {
    // Phase and the cached map are reset before the commit, so the next erase opens a fresh
    // download whether or not WriteFlashDone succeeds.
    flashPhase_ = FLASH_IDLE;
    flashMapRead_ = false; // a download may change the loaders' view
    if (device_->WriteFlashDone() != 0) {
      packetError(out, 0x05);
      return -1;
    }
    packetOk(out);
    return 0;
  }
  packetEmpty(out);
  return 0;
}
