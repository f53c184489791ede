#include "server/gdb_session.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>

#include "server/dbg_log.h"
#include "server/result_codes.h"

namespace {

// Sessions are numbered 1, 2, ... for the life of the process.
std::atomic<unsigned> g_sessionCounter{0};

} // namespace

GdbSession::GdbSession(std::shared_ptr<ClientSocket> socket, IGdbSessionEventListener* listener)
    : listener_(listener), name_(std::to_string(++g_sessionCounter)), socket_(std::move(socket)) {}

GdbSession::~GdbSession() {
  if (thread_.joinable()) {
    // Only reached when the owner never disposed with join.
    stopRequested_.store(true);
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  dbgLog(DBG_LOG_INFO, "~GdbSession", "GDB session disposed: %s\n", name_.c_str());
}

const char* GdbSession::reasonToString(int reason) {
  switch (reason) {
  case GDB_END_DISPOSED:
    return "Disposed";
  case GDB_END_CLIENT_LOST:
    return "Client connection lost";
  case GDB_END_DEVICE_LOST:
    return "Device connection lost";
  default:
    return "N/A";
  }
}

void GdbSession::handleTargetDeviceEvent(int event) {
  // Runs on the notifying thread with the device's listener mutex held: store
  // and return, no lock.
  dbgLog(DBG_LOG_INFO, "handleTargetDeviceEvent", "GDB session, device event: %d\n", event);
  if (event == TARGET_EVENT_HALTED) {
    haltsSeen_.fetch_add(1);
  } else if (event == TARGET_EVENT_RESUMING && resuming_.load()) {
    // This session's resume begins: a halt told before it ended the run
    // before.
    stopMark_.store(haltsSeen_.load());
  } else if (event == TARGET_EVENT_CONNECTION_LOST) {
    // Kept apart from the last event: the loss is told once, and another
    // event (a halt on some other thread) may follow it before the next
    // round looks.
    deviceLost_.store(true);
  } else if (event == TARGET_EVENT_CONNECTED) {
    deviceLost_.store(false);
  }
  lastDeviceEvent_.store(event);
}

int GdbSession::start() {
  device_ = TargetDevice::getInstance();
  if (device_ == nullptr) {
    dbgLog(DBG_LOG_ERROR, "start", "GDBsession. No target device.\n");
    return -1;
  }
  try {
    thread_ = std::thread(&GdbSession::run, this);
  } catch (const std::system_error&) {
    dbgLog(DBG_LOG_ERROR, "start", "GDBsession. Fail create session thread.\n");
    return -1;
  }
  return 0;
}

void GdbSession::dispose(bool join) {
  stopRequested_.store(true);
  // An idle session notices the flag within one round; one blocked in a send
  // to a client that stopped reading needs its socket shut down.
  if (socket_ && state_.load() == GDB_SESSION_RUNNING) {
    socket_->shutdown();
  }
  if (join && thread_.joinable()) {
    try {
      thread_.join();
    } catch (const std::system_error&) {
      dbgLog(DBG_LOG_WARNING, "dispose", "Dispose session. Wait failure.\n");
    }
  }
}

void GdbSession::markStartFailed() {
  state_.store(GDB_SESSION_ENDED);
  endReason_.store(GDB_END_NONE);
}

void GdbSession::notifyStarted() {
  if (listener_ != nullptr) {
    listener_->handleSessionEvent(name_, GDB_SESSION_STARTED);
  }
}

void GdbSession::notifyTerminated() {
  if (listener_ != nullptr) {
    listener_->handleSessionEvent(name_, GDB_SESSION_TERMINATED);
  }
}

bool GdbSession::sendAck(char ack) {
  // The accepted socket has Nagle off, so this byte leaves at once and the
  // reply that follows does not wait for a delayed ACK.
  return socket_->write(&ack, 1) >= 1;
}

void GdbSession::run() {
  try {
    serve();
  } catch (const std::exception& e) {
    endOnError(e.what());
  } catch (...) {
    endOnError("unknown exception");
  }
}

void GdbSession::endOnError(const char* what) {
  dbgLog(DBG_LOG_ERROR, "run", "GDB session %s failed: %s\n", name_.c_str(), what);
  if (state_.load() == GDB_SESSION_ENDED) {
    return; // its end was told already
  }
  try {
    releaseDevice();
  } catch (const std::exception& e) {
    dbgLog(DBG_LOG_ERROR, "run", "GDB session %s left the device unreleased: %s\n",
           name_.c_str(), e.what());
  }
  if (stopRequested_.load()) {
    endReason_.store(GDB_END_DISPOSED);
  }
  state_.store(GDB_SESSION_ENDED);
  dbgLog(DBG_LOG_INFO, "run", "GDB session terminated: %s\n", reasonToString(endReason_.load()));
  notifyTerminated();
}

template <typename Handle> void GdbSession::answerGuarded(PacketBuffer& out, Handle&& handle) {
  try {
    handle();
  } catch (const std::exception& e) {
    dbgLog(DBG_LOG_ERROR, "run", "Failed to handle a packet: %s\n", e.what());
    packetReset(out);
    packetError(out, 0x31);
  }
}

template <typename Handle>
int GdbSession::handleRidingOutGlitches(PacketBuffer& out, bool& gone, Handle&& handle) {
  gone = false;
  // Restored for each new attempt: a handler may clear it before it fails
  // (a Ctrl-C takes the pending stop as its own).
  const int waitingBefore = waitingForStop_;
  LinkRideOut rideOut;
  for (;;) {
    unsigned failuresBefore = 0;
    unsigned actionsBefore = 0;
    int handled = 0;
    {
      DeviceLockGuard guard(*device_);
      failuresBefore = device_->linkFailures();
      actionsBefore = device_->actionsCarried();
      handled = handle();
    }
    if (handled != kProbeFailed) {
      return handled;
    }
    if (lossOwed_) {
      // This session found the probe gone already: no second ride-out for
      // each of the requests GDB makes until it can take the close.
      gone = true;
      return handled;
    }
    const bool linkFailed = device_->linkFailures() != failuresBefore;
    // A record that acts on the target (a memory write, a resume, a reset)
    // may have reached it: the request may be done in part or whole, and
    // doing it again would do that a second time. The device has checked
    // what can be checked; what it could not show done stays an error.
    const bool acted = device_->actionsCarried() != actionsBefore;
    // Whether the probe still answers: asked again over about a second, so
    // that a glitch of its link costs neither the session nor a wrong reply,
    // while a probe that stays gone is given up within the client's reply
    // time. The device's own retries are the poll thread's, never waited
    // out here.
    bool silent = false;
    for (;;) {
      if (deviceLost_.load()) {
        gone = true;
        return handled;
      }
      if (stopRequested_.load()) {
        return handled;
      }
      int status = 0;
      {
        DeviceLockGuard guard(*device_);
        status = device_->Device_ReadStatus();
      }
      if (status != kDeviceStatusNoAnswer) {
        break;
      }
      silent = true;
      const unsigned pause = rideOut.nextPauseMs();
      if (pause == 0) {
        gone = true;
        return handled;
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause);
      while (std::chrono::steady_clock::now() < until && !deviceLost_.load() &&
             !stopRequested_.load()) {
        platform::sleepMs(pause < 5 ? pause : 5);
      }
    }
    // The probe answers. A failure its link had no part in is the target's
    // or the probe's refusal: its error stands. One the link caused is made
    // again, as long as the window lasts.
    if ((!linkFailed && !silent) || rideOut.isOver()) {
      return handled;
    }
    if (acted) {
      dbgLog(DBG_LOG_ERROR, "run",
             "The probe's link failed after the request acted on the target: it is not made "
             "again, the client gets its error\n");
      return handled;
    }
    dbgLog(DBG_LOG_WARNING, "run",
           "The probe's link failed and works again: the request is made again\n");
    packetReset(out);
    waitingForStop_ = waitingBefore;
  }
}

void GdbSession::releaseDevice() {
  device_->removeListener(this);
  DeviceLockGuard guard(*device_);
  removeOwnPoints();
  if (flashPhase_ != FLASH_IDLE) {
    // A download cut off by the end of its session is never programmed.
    discardFlashImage();
  }
}

void GdbSession::serve() {
  auto in = std::make_unique<PacketBuffer>();
  auto out = std::make_unique<PacketBuffer>();
  packetReset(*in);
  packetReset(*out);

  // Before anything else: the device tells a loss once, and a session that
  // registered later would never hear of it. A connection lost before this
  // is told at once by the registration itself.
  device_->addListener(this);
  dbgLog(DBG_LOG_INFO, "run", "GDB session thread running\n");
  state_.store(GDB_SESSION_RUNNING);
  notifyStarted();

  // A probe found lost before this client came, by whichever thread, is
  // opened again for it, as at the server's start: served when it answers,
  // let go with the reason when it does not. Its connection, once made,
  // tells this session so (it clears the loss the registration told).
  if (deviceLost_.load()) {
    DeviceLockGuard guard(*device_);
    device_->reopenAfterLoss();
  }
  // A lost probe is not asked to halt. The halt rides out a glitch of the
  // probe's link as any request does.
  int halted = kProbeFailed;
  bool probeGone = true;
  if (!deviceLost_.load()) {
    halted = handleRidingOutGlitches(*out, probeGone, [&] { return haltOnConnect(); });
    packetReset(*out);
  }
  if (halted != 0) {
    if (probeGone || deviceLost_.load()) {
      dbgLog(DBG_LOG_ERROR, "run",
             "GDB session %s: the probe does not answer at the client's connection\n",
             name_.c_str());
    } else {
      dbgLog(DBG_LOG_ERROR, "run",
             "GDB session %s: the core could not be halted at the client's connection\n",
             name_.c_str());
    }
    releaseDevice();
    socket_->shutdown();
    state_.store(GDB_SESSION_ENDED);
    endReason_.store(GDB_END_DEVICE_LOST);
    dbgLog(DBG_LOG_INFO, "run", "GDB session terminated: %s\n", reasonToString(endReason_.load()));
    notifyTerminated();
    return;
  }

  int result = 0;
  int killCounter = -1;
  while (!stopRequested_.load() && result >= 0 && !deviceLost_.load()) {
    result = 0;
    packetReset(*out);
    // The request of this round ("$..." text or the Ctrl-C byte), and
    // whether it failed in the probe.
    const char* request = nullptr;
    int handled = 0;
    bool probeGone = false; // the request failed and the probe stayed silent
    bool owedLossEnds = false;
    result = getApacket(*in, waitingForStop_ != 0 ? kStopWaitMicros : kRoundWaitMicros);

    if (killCounter > 0 && --killCounter == 0) {
      dbgLog(DBG_LOG_INFO, "run", "Timeout after kill 500 msec \n");
      break;
    }

    if (result < 0) {
      if (killCounter <= 0) {
        break;
      }
    } else if (result == 0) {
      reportStopIfHalted(*out);
    } else if (result == 1) {
      request = in->data;
      owedLossEnds = lossOwed_;
      if (!owedLossEnds) {
        platform::sleepMs(5);
        answerGuarded(*out, [&] {
          handled = handleRidingOutGlitches(*out, probeGone,
                                            [&] { return handleSignalPacket(*in, *out); });
        });
      }
    } else {
      if (killCounter > 0) {
        dbgLogToFile(DBG_LOG_INFO, "run",
                     "Received package after kill, wait for more packages, Timout=%d msec\n",
                     (100 - killCounter) * 10);
        killCounter = -1;
      }
      if (verifyChecksum(*in) == 0) {
        request = in->data;
        if (ackMode_ && !sendAck('+')) {
          dbgLog(DBG_LOG_ERROR, "run", "Error! Failed to acknowledge packet \n");
        }
        owedLossEnds = lossOwed_ && gdbTakesAClose(request);
        if (!owedLossEnds) {
          answerGuarded(*out, [&] {
            handled = handleRidingOutGlitches(*out, probeGone,
                                              [&] { return handlePacket(*in, *out); });
            // A step is over by the time its packet is handled: its stop goes
            // out with this round's reply, not one idle round later.
            reportStopIfHalted(*out);
          });
        }
      } else if (ackMode_) {
        // Ask for the packet again at once instead of letting the client
        // stall until its own time-out.
        sendAck('-');
      }
    }

    if (out->overflow) {
      // A reply that did not fit is never sent cut short.
      dbgLog(DBG_LOG_ERROR, "run", "Reply does not fit the output buffer\n");
      packetReset(*out);
      packetError(*out, 0x31);
    }
    if (request != nullptr && !owedLossEnds && handled == kProbeFailed && probeGone) {
      // With the probe gone nothing more can be told, and an error would
      // mislead: GDB takes one to a resume or an interrupt for a stop, and
      // blames one to a breakpoint insertion on the user's breakpoints. The
      // connection closes unanswered where GDB reports that as a closed
      // remote connection; where it cannot take the close the error goes
      // out and the close waits for the first request where it can.
      if (gdbTakesAClose(request)) {
        owedLossEnds = true;
      } else if (!lossOwed_) {
        dbgLog(DBG_LOG_ERROR, "run",
               "The probe is lost: the request gets an error, the connection is closed at the "
               "client's next request that allows it\n");
        lossOwed_ = true;
      }
    }
    if (owedLossEnds) {
      dbgLog(DBG_LOG_ERROR, "run",
             "The probe is lost: no reply is sent, the client's connection is closed\n");
      packetReset(*out);
      deviceLost_.store(true);
      break;
    }
    if (request != nullptr) {
      noteRequest(request);
    }
    if (request != nullptr || result == 0) {
      noteStopSent(*out);
    }
    if (result > 0) {
      consumePacket(*in);
    }
    if (out->length > 0) {
      result = socket_->write(out->data, out->length);
      if (out->length >= 4 && std::memcmp(out->data, "$X09", 4) == 0) {
        result = 0;
        killCounter = kKillWaitRounds;
        dbgLog(DBG_LOG_INFO, "run", "Wait after kill 1000 msec \n");
      }
    }
    dbgLogFlush();
  }

  releaseDevice();
  if (stopRequested_.load()) {
    endReason_.store(GDB_END_DISPOSED);
  } else if (result < 0) {
    endReason_.store(GDB_END_CLIENT_LOST);
  } else if (deviceLost_.load()) {
    endReason_.store(GDB_END_DEVICE_LOST);
    // The client learns of the loss now, not once the server has done with
    // the session's end (the trace server's stop, a shut-down).
    socket_->shutdown();
  }
  state_.store(GDB_SESSION_ENDED);
  dbgLog(DBG_LOG_INFO, "run", "GDB session terminated: %s\n", reasonToString(endReason_.load()));
  notifyTerminated();
}

int GdbSession::haltOnConnect() {
  // One read: a probe that does not answer is asked again over the
  // session's ride-out, never the poll's retries.
  const int status = device_->Device_ReadStatus();
  if (status == kDeviceStatusNoAnswer) {
    return kProbeFailed;
  }
  if (status < 0) {
    return -1;
  }
  if (status != kDeviceStatusRunning) {
    return 0;
  }
  dbgLog(DBG_LOG_INFO, "haltOnConnect", "Try halt...\n");
  const int h = device_->Device_Halt();
  if (h == 0) {
    return 0;
  }
  if (h != 18) {
    dbgLog(DBG_LOG_ERROR, "haltOnConnect", "Failed halting target\n");
  }
  return kProbeFailed;
}

int GdbSession::getApacket(PacketBuffer& in, uint32_t timeoutMicros) {
  in.length = 0;
  in.checksum = 0;
  for (;;) {
    if (parseForPacket(in) != 0) {
      return in.length;
    }
    const int ready = socket_->waitReadable(timeoutMicros, nullptr);
    if (ready < 0) {
      dbgLog(DBG_LOG_ERROR, "getApacket",
             "Error while waiting for client to send data, exiting..\n");
      return gdbsrvSocketError(socket_->getLastError());
    }
    if (ready == 0) {
      return 0;
    }
    const int room = in.capacity - in.fill;
    if (room <= 0) {
      dbgLog(DBG_LOG_ERROR, "getApacket",
             "%d bytes received without a complete packet, closing the connection\n", in.fill);
      return gdbsrvSocketError(0);
    }
    const int n = socket_->read(in.data + in.fill, room);
    if (n <= 0) {
      return gdbsrvSocketError(socket_->getLastError());
    }
    in.fill += n;
    in.data[in.fill] = '\0';
  }
}

int GdbSession::parseForPacket(PacketBuffer& in) {
  if (in.fill == 0) {
    return 0;
  }
  int start = 0;
  while (start < in.fill && in.data[start] != '$' && in.data[start] != 0x03) {
    if (in.data[start] == '-') {
      dbgLog(DBG_LOG_WARNING, "parseForPacket", "Warning: Ignoring a '-' sent by client.... \n");
    }
    ++start;
  }
  if (start > 0) {
    std::memmove(in.data, in.data + start, static_cast<size_t>(in.fill - start));
    in.fill -= start;
    in.data[in.fill] = '\0';
  }
  if (in.fill == 0) {
    return 0;
  }
  if (in.data[0] == 0x03) {
    dbgLog(DBG_LOG_INFO, "parseForPacket", "Received Ctrl-C from the client \n");
    in.length = 1;
    return 1;
  }
  uint8_t sum = 0;
  int hash = 1;
  while (hash < in.fill && in.data[hash] != '#') {
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(in.data[hash]));
    ++hash;
  }
  if (hash + 3 > in.fill) {
    return 0; // "#" or its two checksum digits not here yet
  }
  in.checksum = sum;
  in.length = hash + 3;
  return in.length;
}

int GdbSession::verifyChecksum(PacketBuffer& in) {
  if (in.length <= 3) {
    return GDBSRV_E_FAIL;
  }
  const int hi = hexDigitValue(in.data[in.length - 2]);
  const int lo = hexDigitValue(in.data[in.length - 1]);
  if (hi < 0 || lo < 0 || static_cast<uint8_t>(hi * 16 + lo) != in.checksum) {
    // The token is the peer's text, of any bytes: logged printable, never raw.
    const std::string token = packetToken(in.data + 1);
    dbgLog(DBG_LOG_WARNING, "verifyChecksum", "Bad checksum on packet '%s'\n",
           toPrintable(token.data(), token.size()).c_str());
    return GDBSRV_E_CHECKSUM;
  }
  // The packet text now ends at its "#".
  in.data[in.length - 2] = '\0';
  in.data[in.length - 1] = '\0';
  return 0;
}

void GdbSession::consumePacket(PacketBuffer& in) {
  const int length = in.length < in.fill ? in.length : in.fill;
  std::memmove(in.data, in.data + length, static_cast<size_t>(in.fill - length));
  in.fill -= length;
  in.data[in.fill] = '\0';
  in.length = 0;
}

void GdbSession::reportStop(PacketBuffer& out) {
  uint32_t watchAddress = 0;
  const uint32_t reason = static_cast<uint32_t>(device_->Device_GetHaltReason(watchAddress));
  const int core = device_->getApId();
  const ThreadEvent event(TargetThread(1, core), 5, reason, watchAddress);
  if (nonStop_ && notificationPending_) {
    stopQueue_.push_back(event);
    return;
  }
  const std::string text = stopReplyText(nonStop_, event);
  if (nonStop_) {
    packetStopText(out, 1, text.c_str());
    notificationPending_ = true;
  } else {
    packetStopText(out, 0, text.c_str());
  }
}

void GdbSession::reportStopIfHalted(PacketBuffer& out) {
  if (waitingForStop_ == 0 || haltsSeen_.load() == stopMark_.load()) {
    return;
  }
  reportStop(out);
  waitingForStop_ = 0;
  DeviceLockGuard guard(*device_);
  device_->setMaskInterrupts(true);
}

bool GdbSession::gdbTakesAClose(const char* packet) const {
  if (packet[0] != '$') {
    return true; // Ctrl-C
  }
  switch (packet[1]) {
  case 'P':
  case 'G':
    return false;
  case 'm':
    return !showingStop_;
  case 'Z':
  case 'z':
    return !(showingStop_ && decidingStop_);
  default:
    return true;
  }
}

void GdbSession::noteRequest(const char* packet) {
  if (packet[0] != '$') {
    showingStop_ = false; // Ctrl-C
    return;
  }
  switch (packet[1]) {
  case 'g':
  case 'p':
  case 'm':
  case 'z':
  case 'H':
  case 'T':
    return;
  case 'Z':
    // Inserted while GDB works out what the stop means (behind a step over
    // a breakpoint, before it resumes).
    if (decidingStop_) {
      return;
    }
    break;
  case 'q':
    // GDB asks for the threads once it has decided to show the stop to the
    // user; a stop it handles on its own (a watchpoint's value check and
    // the step over the access, a step over a breakpoint, a step inside a
    // "next") it does not. A monitor command is the user's.
    if (packetStartsWith(packet + 2, "Rcmd")) {
      break;
    }
    if (packetStartsWith(packet + 2, "Xfer:threads") ||
        packetStartsWith(packet + 2, "fThreadInfo")) {
      decidingStop_ = false;
    }
    return;
  default:
    break;
  }
  showingStop_ = false;
}

void GdbSession::noteStopSent(const PacketBuffer& out) {
  // A stop reply ("S" or "T") or a stop notification.
  const bool stop =
      out.length > 2 &&
      (out.data[0] == '%' || (out.data[0] == '$' && (out.data[1] == 'S' || out.data[1] == 'T')));
  if (stop) {
    showingStop_ = true;
    decidingStop_ = true;
  }
}

int GdbSession::handleSignalPacket(PacketBuffer& in, PacketBuffer& out) {
  const int status = device_->Device_ReadStatus();
  const bool stopPending = waitingForStop_ != 0;
  waitingForStop_ = 0;
  if (status == kDeviceStatusHalted) {
    dbgLog(DBG_LOG_INFO, "handleSignalPacket", "Device halted\n");
    // Without a pending stop the client is not waiting for a stop reply: one
    // sent now would be taken as the answer to its next packet.
    if (stopPending) {
      packetText(out, "S02");
    }
    return 0;
  }
  dbgLog(DBG_LOG_INFO, "handleSignalPacket", "Device not halted(%d), performing Ctrl-C\n", status);
  const int h = device_->Device_Halt();
  if (h != 0) {
    dbgLog(DBG_LOG_ERROR, "handleSignalPacket", "Could not halt device (%d)\n", h);
    packetError(out, 0x31);
    return kProbeFailed;
  }
  dbgLog(DBG_LOG_INFO, "handleSignalPacket", "Device halted\n");
  packetText(out, "S02");
  return 0;
}
