// Packet dispatch and the handlers that need nothing but the target device.
// Every handler runs on the session thread with the device lock held.
#include <cstring>
#include <string>

#include "server/dbg_log.h"
#include "server/gdb_session.h"
#include "server/result_codes.h"

namespace {

// Sent as is, whatever GDB offers. PacketSize is hex: up to 16384 bytes.
const char kSupportedFeatures[] =
    "PacketSize=4000;qXfer:memory-map:read+;qXfer:features:read+;QStartNoAckMode+;"
    "QNonStop+;qXfer:threads:read+;hwbreak+;swbreak+";

// Largest `m` length whose reply ("$", two digits a byte, "#", two checksum
// digits) fits the output buffer.
constexpr uint32_t kMaxMemoryReadLength = (kPacketBufferSize - 4) / 2;

// Largest qXfer chunk: "$", "m" or "l", the data, "#" and two digits.
constexpr uint32_t kMaxXferChunk = kPacketBufferSize - 5;

} // namespace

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

int GdbSession::handlePacket(PacketBuffer& in, PacketBuffer& out) {
  static const HandlerEntry kPackets[] = {
      {"!", &GdbSession::handle_extended},
      {"?", &GdbSession::handle_stopStatus},
      {"c", &GdbSession::handle_c},
      {"D", &GdbSession::handle_D},
      {"k", &GdbSession::handle_k},
      {"m", &GdbSession::handle_m},
      {"M", &GdbSession::handle_M},
      {"X", &GdbSession::handle_X},
      {"s", &GdbSession::handle_s},
      {"T", &GdbSession::handle_T},
      {"t", &GdbSession::handle_t},
      {"v", &GdbSession::handle_v},
      {"q", &GdbSession::handleQueryPacket},
      {"Q", &GdbSession::handleQueryPacket},
      {nullptr, nullptr},
  };
  if (in.data[0] != '$') {
    return -1;
  }
  const char letter[2] = {in.data[1], '\0'};
  const HandlerEntry* entry = letter[0] == '#' ? nullptr : findHandler(kPackets, letter, false);
  if (entry == nullptr) {
    packetEmpty(out); // the one place an unknown packet is answered
    return 0;
  }
  const int r = (this->*(entry->handler))(in, out, 2);
  if (r < 0) {
    packetError(out, 0x31);
  }
  return r;
}

int GdbSession::handle_extended(PacketBuffer&, PacketBuffer& out, int) {
  packetOk(out);
  return 0;
}

bool GdbSession::getThreadList(TargetThread& thread) {
  if (device_->Device_GetStatus() != kDeviceStatusHalted) {
    return false;
  }
  thread = TargetThread(1, device_->getApId());
  return true;
}

int GdbSession::handle_stopStatus(PacketBuffer&, PacketBuffer& out, int) {
  if (killed_) {
    packetText(out, "X09");
    return 0;
  }
  if (!nonStop_) {
    packetText(out, "S05");
    return 0;
  }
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

int GdbSession::performContinue(PacketBuffer&,
                                const Optional<EndianAwareType<unsigned int>>& address) {
  device_->setMaskInterrupts(false);
  if (address.hasValue()) {
    return GDBSRV_E_FAIL; // setting the PC needs the register module
  }
  platform::sleepMs(5);
  if (device_->Device_Run() != 0) {
    dbgLog(DBG_LOG_ERROR, "performContinue", "Error in executing 'cont' command ... \n");
    return GDBSRV_E_FAIL;
  }
  waitingForStop_ = 1;
  return 0;
}

int GdbSession::performStep(PacketBuffer&, const Optional<EndianAwareType<unsigned int>>& address) {
  const int status = device_->Device_GetStatus();
  if (status == kDeviceStatusRunning) {
    if (device_->Device_Halt() != 0) {
      dbgLog(DBG_LOG_ERROR, "performStep", "Error halting core for 'step' command ... \n");
      return GDBSRV_E_FAIL;
    }
    waitingForStop_ = 1;
    return 0;
  }
  if (status != kDeviceStatusHalted) {
    dbgLog(DBG_LOG_INFO, "performStep", "Unknown status for 'step' command %d\n", status);
    return GDBSRV_E_FAIL;
  }
  if (address.hasValue()) {
    return GDBSRV_E_FAIL; // setting the PC needs the register module
  }
  platform::sleepMs(5);
  if (device_->Device_Step() != 0) {
    dbgLog(DBG_LOG_ERROR, "performStep", "Error in executing 'step' command ... \n");
    return GDBSRV_E_FAIL;
  }
  waitingForStop_ = 1;
  return 0;
}

int GdbSession::handle_c(PacketBuffer& in, PacketBuffer&, int arg) {
  Optional<EndianAwareType<unsigned int>> address;
  if (parseResumeAddress(in, arg, address) != 0) {
    return -1;
  }
  return performContinue(in, address) == 0 ? 0 : -1;
}

int GdbSession::handle_s(PacketBuffer& in, PacketBuffer&, int arg) {
  Optional<EndianAwareType<unsigned int>> address;
  if (parseResumeAddress(in, arg, address) != 0) {
    return -1;
  }
  return performStep(in, address) == 0 ? 0 : -1;
}

int GdbSession::handle_D(PacketBuffer&, PacketBuffer& out, int) {
  if (device_->Device_Run() != 0) {
    dbgLog(DBG_LOG_ERROR, "handle_D", "Error in executing 'detach' command ... \n");
    return -1;
  }
  packetOk(out);
  killed_ = true;
  return 0;
}

int GdbSession::handle_k(PacketBuffer&, PacketBuffer&, int) {
  targetDescriptionSent_ = false;
  killed_ = true;
  return 0;
}

int GdbSession::handle_T(PacketBuffer&, PacketBuffer& out, int) {
  packetOk(out);
  return 0;
}

int GdbSession::handle_t(PacketBuffer&, PacketBuffer&, int) {
  return 0;
}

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

int GdbSession::handle_m(PacketBuffer& in, PacketBuffer& out, int arg) {
  uint32_t address = 0;
  uint32_t length = 0;
  int dataPos = 0;
  if (parseAddressLength(in, arg, '#', address, length, dataPos) != 0) {
    return -1;
  }
  dbgLogToFile(DBG_LOG_INFO, "handle_m", "Reading 0x%x bytes of memory from addr 0x%x \n", length,
               address);
  if (length > kMaxMemoryReadLength) {
    return -1;
  }
  if (device_->ReadMemory(address, scratch_, length) != 0) {
    return -1;
  }
  packetAppend(out, "$", 1);
  packetAppendHexBytes(out, scratch_, length);
  packetAppend(out, "#", 1);
  packetFinish(out);
  return 0;
}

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
    return -1;
  }
  packetOk(out);
  return 0;
}

int GdbSession::handle_X(PacketBuffer& in, PacketBuffer& out, int arg) {
  uint32_t address = 0;
  uint32_t length = 0;
  int dataPos = 0;
  if (parseAddressLength(in, arg, ':', address, length, dataPos) != 0) {
    return -1;
  }
  const int available = in.length - dataPos - 3;
  if (available < 0 || static_cast<uint32_t>(available) < length) {
    dbgLog(DBG_LOG_ERROR, "handle_X", "Insufficient bytes in buffer, exit\n");
    return -1;
  }
  if (length > sizeof scratch_ || unescapeBinaryExact(in.data + dataPos, scratch_, length,
                                                      static_cast<size_t>(available)) != 0) {
    dbgLog(DBG_LOG_ERROR, "handle_X", "Error in extracting binary data exiting\n");
    return -1;
  }
  if (length != 0 && device_->WriteMemory(address, scratch_, length) != 0) {
    return -1;
  }
  packetOk(out);
  return 0;
}

int GdbSession::handle_v(PacketBuffer& in, PacketBuffer& out, int arg) {
  static const HandlerEntry kVPackets[] = {
      {"MustReplyEmpty", &GdbSession::handle_vMustReplyEmpty},
      {"Stopped", &GdbSession::handle_vStopped},
      {"Kill", &GdbSession::handle_vKill},
      {"Cont?", &GdbSession::handle_vContQuery},
      {"Cont;c", &GdbSession::handle_vCont_c},
      {"Cont;s", &GdbSession::handle_vCont_s},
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

int GdbSession::handle_vMustReplyEmpty(PacketBuffer&, PacketBuffer& out, int) {
  packetEmpty(out);
  return 0;
}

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

int GdbSession::handle_vKill(PacketBuffer& in, PacketBuffer& out, int) {
  const std::string token = packetToken(in.data + 1);
  dbgLogToFile(DBG_LOG_ERROR, "handle_vKill",
               "Hidden/Unsupported v-command '%s', see RSP for details\n",
               toPrintable(token.data(), token.size()).c_str());
  packetEmpty(out);
  return 0;
}

int GdbSession::handle_vContQuery(PacketBuffer&, PacketBuffer& out, int) {
  packetText(out, "vCont;c;s;t");
  return 0;
}

int GdbSession::handle_vCont_c(PacketBuffer&, PacketBuffer& out, int) {
  const int status = device_->Device_GetStatus();
  if (status == kDeviceStatusRunning) {
    dbgLog(DBG_LOG_INFO, "handle_vCont_c", "handle_vCont_c, Thread already running\n");
  } else if (status == kDeviceStatusHalted) {
    platform::sleepMs(5);
    if (device_->Device_Run() != 0) {
      dbgLog(DBG_LOG_ERROR, "handle_vCont_c", "handle_vCont_c, Failed continue thread\n");
      packetError(out, 0x31);
      return 0;
    }
    dbgLog(DBG_LOG_INFO, "handle_vCont_c", "handle_vCont_c, continue thread\n");
  } else {
    dbgLog(DBG_LOG_INFO, "handle_vCont_c", "handle_vCont_c, Unknown status %d\n", status);
    packetError(out, 0x31);
    return 0;
  }
  waitingForStop_ = 1;
  // In all-stop mode the answer to a resume is the stop reply itself; an OK
  // here would be taken for it.
  if (nonStop_) {
    packetOk(out);
  }
  return 0;
}

int GdbSession::handle_vCont_s(PacketBuffer&, PacketBuffer& out, int) {
  const int status = device_->Device_GetStatus();
  if (status == kDeviceStatusRunning) {
    dbgLog(DBG_LOG_INFO, "handle_vCont_s", "handle_vCont_s, thread already running, try halt\n");
    if (device_->Device_Halt() != 0) {
      dbgLog(DBG_LOG_ERROR, "handle_vCont_s", "handle_vCont_s, failed halt thread\n");
      packetError(out, 0x31);
      return 0;
    }
  } else if (status == kDeviceStatusHalted) {
    platform::sleepMs(5);
    if (device_->Device_Step() != 0) {
      dbgLog(DBG_LOG_ERROR, "handle_vCont_s", "handle_vCont_s, Failed step thread\n");
      packetError(out, 0x31);
      return 0;
    }
    dbgLog(DBG_LOG_INFO, "handle_vCont_s", "handle_vCont_s, step thread\n");
  } else {
    dbgLog(DBG_LOG_INFO, "handle_vCont_s", "handle_vCont_s, Unknown status %d\n", status);
    packetError(out, 0x31);
    return 0;
  }
  waitingForStop_ = 1;
  if (nonStop_) {
    packetOk(out);
  }
  return 0;
}

int GdbSession::handle_vCont_t(PacketBuffer&, PacketBuffer& out, int) {
  const int status = device_->Device_GetStatus();
  if (status == kDeviceStatusRunning) {
    dbgLog(DBG_LOG_INFO, "handle_vCont_t", "handle_vCont_t, Halt thread\n");
    if (device_->Device_Halt() != 0) {
      dbgLog(DBG_LOG_ERROR, "handle_vCont_t", "handle_vCont_t, Failed halting thread\n");
      packetError(out, 0x31);
      return 0;
    }
    waitingForStop_ = 1;
  } else if (status == kDeviceStatusHalted) {
    dbgLog(DBG_LOG_ERROR, "handle_vCont_t", "handle_vCont_t, Thread already stopped\n");
  } else {
    dbgLog(DBG_LOG_INFO, "handle_vCont_t", "handle_vCont_t, Unknown status %d\n", status);
    packetError(out, 0x31);
    return 0;
  }
  packetOk(out);
  return 0;
}

int GdbSession::handle_vCtrlC(PacketBuffer&, PacketBuffer& out, int) {
  const int status = device_->Device_GetStatus();
  if (status == kDeviceStatusRunning) {
    dbgLog(DBG_LOG_INFO, "handle_vCtrlC", "handle_vCtrlC, Halt thread\n");
    if (device_->Device_Halt() != 0) {
      dbgLog(DBG_LOG_ERROR, "handle_vCtrlC", "handle_vCtrlC, Failed halting thread\n");
      packetError(out, 0x31);
      return 0;
    }
  } else if (status != kDeviceStatusHalted) {
    dbgLog(DBG_LOG_INFO, "handle_vCtrlC", "handle_vCtrlC, Unknown status %d\n", status);
    packetError(out, 0x31);
    return 0;
  }
  packetOk(out);
  return 0;
}

int GdbSession::handleQueryPacket(PacketBuffer& in, PacketBuffer& out, int arg) {
  static const HandlerEntry kQueries[] = {
      {"Supported", &GdbSession::handle_qSupported},
      {"Xfer", &GdbSession::handle_qXfer},
      {"StartNoAckMode", &GdbSession::handle_QStartNoAckMode},
      {"fThreadInfo", &GdbSession::handle_qfThreadInfo},
      {"sThreadInfo", &GdbSession::handle_qsThreadInfo},
      {"L", &GdbSession::handle_qsThreadInfo},
      {"NonStop:1", &GdbSession::handle_QNonStop1},
      {"NonStop:0", &GdbSession::handle_QNonStop0},
      {"C", &GdbSession::handle_qC},
      {"Attached", &GdbSession::handle_qAttached},
      {nullptr, nullptr},
  };
  const HandlerEntry* entry = findHandler(kQueries, in.data + arg, true);
  if (entry == nullptr) {
    packetEmpty(out);
    return 0;
  }
  (this->*(entry->handler))(in, out, arg);
  return 0; // queries make their own error replies
}

int GdbSession::handle_qSupported(PacketBuffer&, PacketBuffer& out, int) {
  packetText(out, kSupportedFeatures);
  return 0;
}

std::string GdbSession::threadsXml() {
  std::string xml = "<?xml version=\"1.0\"?><threads>";
  if (!killed_) {
    xml += "<thread id=\"1\" core=\"" + std::to_string(device_->getApId()) +
           "\" name=\"main\"></thread>";
  }
  xml += "</threads>";
  return xml;
}

int GdbSession::handle_qXfer(PacketBuffer& in, PacketBuffer& out, int arg) {
  // "Xfer:" object ":" operation ":" annex ":" offset "," length
  int pos = arg + 5;
  std::string object;
  std::string operation;
  std::string annex;
  pos += copyUntil(in.data + pos, ':', object) + 1;
  if (pos > in.length) {
    packetEmpty(out);
    return 0;
  }
  pos += copyUntil(in.data + pos, ':', operation) + 1;
  if (operation != "read") {
    dbgLog(DBG_LOG_ERROR, "handle_qXfer", "Unsupported operation %s for object '%s'\n",
           toPrintable(operation.data(), operation.size()).c_str(),
           toPrintable(object.data(), object.size()).c_str());
    packetEmpty(out);
    return 0;
  }
  pos += copyUntil(in.data + pos, ':', annex) + 1;
  uint32_t offset = 0;
  uint32_t length = 0;
  if (pos >= in.length) {
    return -1;
  }
  int n = parseHex32(in.data + pos, ',', offset);
  if (n == 0 || in.data[pos + n] != ',') {
    packetError(out, 0x00);
    return 0;
  }
  pos += n + 1;
  n = parseHex32(in.data + pos, '#', length);
  if (n == 0 || in.data[pos + n] != '#') {
    packetError(out, 0x00);
    return 0;
  }
  // The threads document needs only the device; the memory map and the
  // target description come with the loader files and the register modules.
  if (object != "threads" || !annex.empty()) {
    packetEmpty(out);
    return 0;
  }
  const std::string document = threadsXml();
  if (offset >= document.size()) {
    dbgLog(DBG_LOG_ERROR, "handle_qXfer", "Invalid offset %u for object '%s' with annex '%s'\n",
           offset, object.c_str(), annex.c_str());
    packetError(out, 0x01);
    return 0;
  }
  // The reply carries at most `length` document bytes, and no more than fit
  // the output buffer once escaped; GDB asks for the rest at its new offset.
  const std::string rest = document.substr(offset);
  size_t take = 0;
  size_t wire = 0;
  while (take < rest.size() && take < length) {
    const char c = rest[take];
    const size_t cost = (c == '$' || c == '#' || c == '}' || c == '*') ? 2 : 1;
    if (wire + cost > kMaxXferChunk) {
      break;
    }
    wire += cost;
    ++take;
  }
  packetAppend(out, "$", 1);
  packetAppendSum(out, take == rest.size() ? "l" : "m", 1);
  packetAppendBinarySum(out, rest.data(), take);
  packetAppend(out, "#", 1);
  packetFinish(out);
  return 0;
}

int GdbSession::handle_QStartNoAckMode(PacketBuffer&, PacketBuffer& out, int) {
  // The "+" for this very packet has already gone out.
  ackMode_ = false;
  packetOk(out);
  return 0;
}

int GdbSession::handle_qfThreadInfo(PacketBuffer&, PacketBuffer& out, int) {
  packetText(out, "m1");
  return 0;
}

int GdbSession::handle_qsThreadInfo(PacketBuffer&, PacketBuffer& out, int) {
  packetText(out, "l");
  return 0;
}

int GdbSession::handle_QNonStop1(PacketBuffer&, PacketBuffer& out, int) {
  nonStop_ = true;
  packetOk(out);
  return 0;
}

int GdbSession::handle_QNonStop0(PacketBuffer&, PacketBuffer& out, int) {
  nonStop_ = false;
  packetOk(out);
  return 0;
}

int GdbSession::handle_qC(PacketBuffer&, PacketBuffer& out, int) {
  packetText(out, "QC1");
  return 0;
}

int GdbSession::handle_qAttached(PacketBuffer&, PacketBuffer& out, int) {
  if (nonStop_) {
    packetText(out, "1");
  } else {
    packetEmpty(out);
  }
  return 0;
}
