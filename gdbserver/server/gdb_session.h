// GdbSession: the GDB remote serial protocol session of one client.
//
// The registry creates one per accepted connection and starts it; the
// session thread then halts the target if needed, frames packets, checks and
// acknowledges them, hands them to the packet handlers under the device lock,
// sends the replies, turns Ctrl-C into a halt, reports target stops in
// all-stop or non-stop mode, and ends when disposed, when the client goes or
// when the device connection is lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loaders/memory_map.h"
#include "server/packet_buffer.h"
#include "server/session_events.h"
#include "server/sockets.h"
#include "server/value_types.h"
#include "target/target_device.h"

enum GdbSessionState : int {
  GDB_SESSION_CREATED = 0,
  GDB_SESSION_RUNNING = 1,
  GDB_SESSION_ENDED = 2, // terminated
};

enum GdbSessionEndReason : int {
  GDB_END_NONE = 0,        // "N/A" (e.g. the wait after a kill ran out)
  GDB_END_DISPOSED = 1,    // the server shut the session down
  GDB_END_CLIENT_LOST = 2, // the client closed, a socket call failed, or overflow
  GDB_END_DEVICE_LOST = 3, // device event 2, or the halt on connection failed
};

class GdbSession : public ITargetDeviceEventListener {
public:
  // A session waits this long per round for client bytes; it is also the
  // latency with which it notices a halt, a stop request or a kill time-out.
  static constexpr uint32_t kRoundWaitMicros = 10000;
  // The wait of a round while a stop is awaited: the device's halt event is
  // passed on within about this long.
  static constexpr uint32_t kStopWaitMicros = 1000;
  // Rounds without a packet after the reply to "?" following a kill.
  static constexpr int kKillWaitRounds = 50;

  GdbSession(std::shared_ptr<ClientSocket> socket, IGdbSessionEventListener* listener);
  virtual ~GdbSession();
  GdbSession(const GdbSession&) = delete;
  GdbSession& operator=(const GdbSession&) = delete;

  void handleTargetDeviceEvent(int event) override;

  // 0, or -1 when there is no device or no thread could be started.
  int start();
  // Asks the thread to end; with `join`, waits for it. Also wakes a thread
  // blocked on a client that does not read.
  void dispose(bool join);

  std::string getName() const { return name_; }
  int getState() const { return state_.load(); }
  bool isStopRequested() const { return stopRequested_.load(); }
  int getReason() const { return endReason_.load(); }
  static const char* reasonToString(int reason);

  // Registry bookkeeping for a session whose start failed: it never ran and
  // never will, so it must not count as active.
  void markStartFailed();

  // The monitor command of `command` (decoded, ending in "\n") among
  // `names`: the first name that the command starts with as whole words,
  // that is followed by white space or nothing. `args` receives the text
  // behind the name and one separator. The index, or -1.
  static int matchMonitorCommand(const char* const* names, int count, const std::string& command,
                                 std::string& args);

private:
  // The fuzz target runs the session on its own thread: a thread per input
  // would cost more than the input itself.
  friend struct GdbSessionFuzzAccess;

  // A packet handler: appends its reply to `out`; a negative result without
  // a reply makes the dispatcher answer E31. kProbeFailed tells that a call
  // to the device or its modules failed, which may be the probe's loss: the
  // session then asks whether the probe still answers (serve). `arg` is the
  // position of the first argument.
  using Handler = int (GdbSession::*)(PacketBuffer& in, PacketBuffer& out, int arg);
  static constexpr int kProbeFailed = -2;
  struct HandlerEntry {
    const char* prefix; // letter, or name behind "v" / "q" / "Q"
    Handler handler;
  };

  void notifyStarted();
  void notifyTerminated();
  // The thread body: serve, guarded so that nothing thrown in the session
  // (an allocation failure above all) ends more than this session.
  void run();
  void serve();
  // Ends a session that serve left by an exception, as far as it had not
  // ended yet.
  void endOnError(const char* what);
  // Handles one packet (or Ctrl-C) that came in; an exception thrown while
  // it is handled makes its answer E31 and the session goes on.
  template <typename Handle> void answerGuarded(PacketBuffer& out, Handle&& handle);
  // Halts a running core for a new client: 0, kProbeFailed when the probe
  // gave no state or the halt failed (ridden out as any request), or -1.
  int haltOnConnect();
  int getApacket(PacketBuffer& in, uint32_t timeoutMicros);
  int parseForPacket(PacketBuffer& in);
  int verifyChecksum(PacketBuffer& in);
  void consumePacket(PacketBuffer& in);
  void reportStop(PacketBuffer& out);
  // Reports the stop when one is awaited and the device has told the halt.
  void reportStopIfHalted(PacketBuffer& out);
  // Runs `handle` (a packet or Ctrl-C handler) under the device lock. When
  // it fails in the probe (kProbeFailed) the core state is read again over
  // about a second (LinkRideOut), never the poll's retries: a probe that
  // answers after a failure of its link gets the request again (a glitch
  // costs nothing), one that answers after a refusal leaves the error
  // standing, and one that stays silent, or that the device has told lost,
  // sets `gone`. The handler's result.
  template <typename Handle> int handleRidingOutGlitches(PacketBuffer& out, bool& gone,
                                                         Handle&& handle);
  // Whether GDB takes its connection closed while it waits for the answer to
  // `packet` (the text from "$", or the Ctrl-C byte), as a clean end that
  // it reports as a closed remote connection. It does not while it shows a
  // stop: at a memory read from the stop reply on until it sends a request
  // of another kind, and at the breakpoints and watchpoints it inserts or
  // removes while it still works out what the stop means (a watchpoint's
  // check and the step over the access, a step over a breakpoint, before it
  // asks for the threads); nor ever at a register write. There it fails on
  // its own assertions or crashes.
  bool gdbTakesAClose(const char* packet) const;
  // Follows what GDB is doing from the requests it sends and the stops the
  // session reports (see gdbTakesAClose).
  void noteRequest(const char* packet);
  void noteStopSent(const PacketBuffer& out);
  // 0, or kProbeFailed when the halt failed.
  int handleSignalPacket(PacketBuffer& in, PacketBuffer& out);
  int handlePacket(PacketBuffer& in, PacketBuffer& out);
  static const HandlerEntry* findHandler(const HandlerEntry* table, const char* text,
                                         bool wholeName);

  // Packet handlers, named after their packets (gdb_session_packets.cpp).
  int handle_extended(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_stopStatus(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_c(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_D(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_k(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_g(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_G(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_p(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_P(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_R(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_Z(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_m(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_M(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_X(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_s(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_T(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_t(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_v(PacketBuffer& in, PacketBuffer& out, int arg);
  int handleQueryPacket(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_vFlash(PacketBuffer& in, PacketBuffer& out, int arg);
  // 0, or -1 after it has replied E05.
  int handleFlashPacket(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_vMustReplyEmpty(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_vStopped(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_vKill(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_vContQuery(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_vCont_c(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_vCont_s(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_vCont_t(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_vCtrlC(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_qSupported(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_qXfer(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_qRcmd(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_QStartNoAckMode(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_qfThreadInfo(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_qsThreadInfo(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_QNonStop1(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_QNonStop0(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_qC(PacketBuffer& in, PacketBuffer& out, int arg);
  int handle_qAttached(PacketBuffer& in, PacketBuffer& out, int arg);

  // Helpers of the handlers.
  int performContinue(PacketBuffer& in, const Optional<EndianAwareType<unsigned int>>& address);
  int performStep(PacketBuffer& in, const Optional<EndianAwareType<unsigned int>>& address);
  // What a run-control packet does to the core in the state it finds it in,
  // and what it logs there. A call left out leaves the core as it is; a
  // text left out is not logged.
  struct RunControl {
    const char* name;                             // the handler, as the log names it
    int (TargetDevice::*whenRunning)() = nullptr; // Device_Halt
    const char* running = nullptr;                // info, before whenRunning
    const char* runningFailed = nullptr;          // error, whenRunning failed
    int (TargetDevice::*whenHalted)() = nullptr;  // Device_Run or Device_Step
    const char* halted = nullptr;                 // info, whenHalted succeeded
    const char* haltedFailed = nullptr;           // error, whenHalted failed
    const char* unknownStatus;                    // info, a format taking the status
  };
  // The status the core was found in (running or halted), or GDBSRV_E_FAIL
  // after the failure is logged. A halted core resumes from `address` when
  // one is given.
  int runControl(const RunControl& rc, const Optional<EndianAwareType<unsigned int>>& address);
  // vCont;c and vCont;s: the run control, then the wait for the stop.
  int vContResume(const RunControl& rc, PacketBuffer& out);
  // Sets the PC to `address` when one is given, then resumes the halted core
  // by `resume`. 0, or GDBSRV_E_FAIL after the failure is logged.
  int resumeCore(const Optional<EndianAwareType<unsigned int>>& address,
                 int (TargetDevice::*resume)(), const char* name, const char* failed);
  int parseResumeAddress(PacketBuffer& in, int arg,
                         Optional<EndianAwareType<unsigned int>>& address);
  int parseAddressLength(PacketBuffer& in, int arg, char lengthStop, uint32_t& address,
                         uint32_t& length, int& dataPos);
  int setProgramCounter(const EndianAwareType<unsigned int>& address);
  // 0 done, -1 malformed, kProbeFailed when the module failed, or
  // kBpWpUnsupported for a type the server does not offer.
  int handleAddBpWpPacket(const char* packet, PacketBuffer& out, int arg);
  static constexpr int kBpWpUnsupported = 1;
  // The breakpoints and watchpoints of all sessions: which sessions set
  // each one, so that a point set by two sessions stays armed until the
  // last of them removes it. Touched under the device lock only.
  struct PointKey {
    uint32_t type, address, kind;
    bool operator<(const PointKey& o) const {
      return type != o.type ? type < o.type : address != o.address ? address < o.address
                                                                   : kind < o.kind;
    }
  };
  // The module call that inserts (or removes) one point: 0 done, -1 failed.
  int applyPoint(const PointKey& point, bool insert);
  static std::map<PointKey, std::set<const GdbSession*>>& pointOwners();
  // A session that ends without detaching takes its points with it: a
  // client that vanished mid-continue would otherwise leave them to stop
  // every later client.
  void removeOwnPoints();
  void discardFlashImage();
  // Leaves the device as the session found it: no longer its listener, none
  // of its points set, no download of its own held.
  void releaseDevice();
  // The range lies wholly inside one flash region of the device's memory
  // map (read once per download).
  bool insideFlash(uint32_t address, uint32_t length);
  int refuseOutsideFlash(const char* what, uint32_t address, uint32_t length, PacketBuffer& out);
  bool getThreadList(TargetThread& thread);
  std::string threadsXml();
  // 0, -1 (no monitor module, unknown command), or kProbeFailed (the
  // command failed).
  int handleMonitorCommand(const std::string& command, std::string& out);
  bool sendAck(char ack);

  // Flags touched only by the session thread.
  bool targetDescriptionSent_ = false; // changes the register text of "g"
  bool killed_ = false;                // "?" answers X09 after kill/detach
  bool detached_ = false;              // D succeeded: the client left in order
  bool ackMode_ = true;                // cleared by QStartNoAckMode
  bool notificationPending_ = false;   // a %Stop was sent, vStopped not drained yet
  bool nonStop_ = false;               // QNonStop:1 / QNonStop:0
  // GDB shows a stop: a stop went out and every request since was one GDB
  // makes to show it (registers, memory, threads, breakpoint removal).
  bool showingStop_ = false;
  // GDB still works out what that stop means: it has not asked for the
  // threads since.
  bool decidingStop_ = false;
  // A request failed for the lost probe where GDB could not take the
  // connection closed: it got E31, and the session ends at the first request
  // where GDB takes the close.
  bool lossOwed_ = false;
  int waitingForStop_ = 0;             // the next halt must be reported
  std::deque<ThreadEvent> stopQueue_;  // non-stop events waiting for vStopped
  // Halts told by the device, counted: a halt that ended this session's run
  // or step is reported to it even when another session resumes the core
  // (and the device tells that) before this session's next round. The stop
  // awaited is the first halt counted past `stopMark_`: the count when the
  // session found the core running, or when the device told that this
  // session's own resume begins (a halt it told just before belongs to the
  // run before). The mark is atomic: the resume's event may be told on
  // whichever thread runs the resume, while the round that reads the mark
  // runs on this session's thread without the device lock.
  std::atomic<unsigned> haltsSeen_{0};
  std::atomic<unsigned> stopMark_{0};
  std::atomic<bool> resuming_{false}; // this session's thread resumes the core
  // Where a flash download stands. GDB erases every region first, then
  // writes, then ends with vFlashDone: an erase after a write starts anew.
  enum FlashPhase { FLASH_IDLE, FLASH_ERASING, FLASH_WRITING };
  FlashPhase flashPhase_ = FLASH_IDLE;
  std::vector<MemoryRegion> flashRegions_; // the flash regions of the map GDB got
  bool flashMapRead_ = false;

  std::atomic<int> state_{GDB_SESSION_CREATED};
  std::atomic<int> endReason_{GDB_END_NONE};
  std::atomic<bool> stopRequested_{false};
  TargetDevice* device_ = nullptr;
  std::atomic<int> lastDeviceEvent_{TARGET_EVENT_HALTED};
  // The device told a lost connection and has not told it connected since.
  std::atomic<bool> deviceLost_{false};
  IGdbSessionEventListener* listener_;
  std::string name_;
  std::thread thread_;
  std::shared_ptr<ClientSocket> socket_;
  uint8_t scratch_[kPacketBufferSize]; // memory and register data of the handlers
};
