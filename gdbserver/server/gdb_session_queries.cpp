// The general query packets (q and Q): features, qXfer documents, monitor
// commands, thread queries and the mode switches. Every query makes its own
// reply, errors included.
#include <cstring>
#include <string>

#include "loaders/memory_map.h"
#include "modules/monitor_module.h"
#include "modules/register_module.h"
#include "server/dbg_log.h"
#include "server/gdb_session.h"

namespace {

// Sent as is, whatever GDB offers. PacketSize is hex: up to 16384 bytes.
// vContSupported+ tells GDB that the vCont? answer lists what the server
// really does; without it GDB steps by inserting breakpoints of its own.
const char kSupportedFeatures[] =
    "PacketSize=4000;qXfer:memory-map:read+;qXfer:features:read+;QStartNoAckMode+;"
    "QNonStop+;qXfer:threads:read+;hwbreak+;swbreak+;vContSupported+";

// Largest qXfer chunk on the wire: "$", "m" or "l", the data, "#" and two digits.
constexpr uint32_t kMaxXferChunk = kPacketBufferSize - 5;

// A qRcmd error after the command's output.
constexpr unsigned kMonitorError = 0x05;

} // namespace

int GdbSession::handleQueryPacket(PacketBuffer& in, PacketBuffer& out, int arg) {
  static const HandlerEntry kQueries[] = {
      {"Supported", &GdbSession::handle_qSupported},
      {"Xfer", &GdbSession::handle_qXfer},
      {"Rcmd", &GdbSession::handle_qRcmd},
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
  // Queries make their own error replies; a failure in the probe is told on.
  const int r = (this->*(entry->handler))(in, out, arg);
  return r == kProbeFailed ? kProbeFailed : 0;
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
    packetError(out, 0x00); // no offset and length: GDB must still get an answer
    return 0;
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
  std::string document;
  if (object == "memory-map" && annex.empty()) {
    MemoryMap map;
    device_->getMemoryMap(map);
    if (!hasRegionType(map, kMemoryTypeFlash)) {
      dbgLog(DBG_LOG_ERROR, "handle_qXfer", "No flash region defined for device id 0x%x\n",
             device_->getDeviceId());
    }
    document = output(map, false);
  } else if (object == "features") {
    if (annex != "target.xml") {
      dbgLog(DBG_LOG_ERROR, "handle_qXfer", "Unsupported annex '%s' for object %s\n",
             toPrintable(annex.data(), annex.size()).c_str(), object.c_str());
      packetError(out, 0x00);
      return 0;
    }
    RegisterModule* registers = device_->getRegisterModule();
    const char* description = registers != nullptr ? registers->getTargetDescription() : nullptr;
    if (description != nullptr && description[0] != '\0') {
      document = description;
      targetDescriptionSent_ = true; // "g" now sends the described layout
    }
  } else if (object == "threads" && annex.empty()) {
    document = threadsXml();
  } else {
    dbgLog(DBG_LOG_ERROR, "handle_qXfer", "Unknown object '%s' with annex '%s'\n",
           toPrintable(object.data(), object.size()).c_str(),
           toPrintable(annex.data(), annex.size()).c_str());
    packetEmpty(out);
    return 0;
  }
  if (document.empty()) {
    dbgLog(DBG_LOG_ERROR, "handle_qXfer", "Unknown object '%s' with annex '%s' for CPU %d\n",
           object.c_str(), annex.c_str(), static_cast<int>(device_->getCoreId()));
    packetError(out, 0x00);
    return 0;
  }
  if (offset >= document.size()) {
    dbgLog(DBG_LOG_ERROR, "handle_qXfer", "Invalid offset %u for object '%s' with annex '%s'\n",
           offset, object.c_str(), toPrintable(annex.data(), annex.size()).c_str());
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

int GdbSession::handle_qRcmd(PacketBuffer& in, PacketBuffer& out, int arg) {
  const int pos = arg + 5; // behind "Rcmd,"
  const std::string command =
      pos <= in.length ? hexToText(in.data + pos, static_cast<size_t>(in.length - pos)) : "\n";
  std::string text;
  const int r = handleMonitorCommand(command, text);
  if (r != 0) {
    // The command's own words first (shown by GDB), when they fit with the
    // error behind them.
    const std::string hex = textToHex(text);
    if (!text.empty() && hex.size() + 5 + 7 <= static_cast<size_t>(out.capacity - out.fill)) {
      packetAppend(out, "$", 1);
      packetAppendSum(out, "O", 1);
      packetAppendSum(out, hex.data(), hex.size());
      packetAppend(out, "#", 1);
      packetFinish(out);
    }
    packetError(out, kMonitorError);
    return r;
  }
  const std::string hex = textToHex(text);
  if (hex.size() + 4 > static_cast<size_t>(out.capacity)) {
    packetError(out, kMonitorError);
    return 0;
  }
  packetAppend(out, "$", 1);
  packetAppendSum(out, hex.data(), hex.size());
  packetAppend(out, "#", 1);
  packetFinish(out);
  return 0;
}

int GdbSession::matchMonitorCommand(const char* const* names, int count, const std::string& command,
                                    std::string& args) {
  args.clear();
  for (int i = 0; i < count; ++i) {
    const size_t length = std::strlen(names[i]);
    if (length == 0 || command.compare(0, length, names[i]) != 0) {
      continue;
    }
    // Whole words only: "resetx" is not "reset", and "mass_erase!" is not
    // "mass_erase".
    if (command.size() > length && command[length] != ' ' && command[length] != '\t' &&
        command[length] != '\n' && command[length] != '\r') {
      continue;
    }
    if (command.size() > length + 1) {
      args = command.substr(length + 1);
    }
    return i;
  }
  return -1;
}

int GdbSession::handleMonitorCommand(const std::string& command, std::string& out) {
  out.clear();
  MonitorModule* module = device_->getMonitorModule();
  if (module == nullptr) {
    return -1;
  }
  int count = 0;
  const char* const* names = module->getMonitorCommands(count);
  std::string args;
  const int index = matchMonitorCommand(names, count, command, args);
  if (index < 0) {
    return -1;
  }
  return module->handle_target_monitor_command(index, args, out) != 0 ? kProbeFailed : 0;
}
