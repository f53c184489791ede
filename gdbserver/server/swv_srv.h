// SwvSrv: forwards the target's SWV (SWO) trace to one TCP client.
//
// The probe collects the target's SWO output; the trace server polls it and
// sends the raw bytes, unframed and unchanged, to the client of the trace
// port. A small state machine ties together its own accept-and-stream
// thread, the target device's events (resume, halt, close and reconnect
// around a flash download) and the server's control calls.
//
// Lock order: the device's listener mutex, then this server's mutex, then
// the probe gate's mutex. Device events arrive with the listener mutex held,
// so nothing here calls addListener or removeListener with the mutex held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "target/target_device.h"

class ClientSocket;
class ServerSocket;

enum SwvSrvState : int32_t {
  SWV_STATE_IDLE = 0,      // no server socket, no thread
  SWV_STATE_LISTENING = 1, // waiting for a client, or a client whose reception could not start
  SWV_STATE_CONNECTED = 2, // a client is served and the probe receives; the target is stopped
  SWV_STATE_STREAMING = 3, // the target runs; trace bytes are forwarded
  SWV_STATE_SUSPENDED = 4, // the target connection is closed for a while (flash download)
};

enum SwvSrvEvent : int {
  SWV_EVENT_START = 0,
  SWV_EVENT_STOP = 1,
  SWV_EVENT_THREAD_BEGIN = 2,
  SWV_EVENT_THREAD_END = 3,
  SWV_EVENT_CLIENT_IN = 4,
  SWV_EVENT_CLIENT_OUT = 5,
  SWV_EVENT_CLOCK_SET = 6,
  SWV_EVENT_SOCKET_ERROR = 7,
  SWV_EVENT_READ_ERROR = 8,
  SWV_EVENT_TARGET_RESUMING = 9,         // device event 3
  SWV_EVENT_TARGET_HALTED = 10,          // device event 0
  SWV_EVENT_TARGET_CONNECTION_LOST = 11, // device event 2
  SWV_EVENT_TARGET_CLOSING = 12,         // device event 5
  SWV_EVENT_TARGET_CONNECTED = 13,       // device event 6
};

// The probe operations the trace server uses, with the probe layer's result
// codes (0 success). The server's instance uses the probe gate DbgDevAccess.
class SwvTraceProbe {
public:
  virtual int GetProbeGeneration() = 0;
  // `first`: bit times per byte of the SWO line (the poll-delay formula);
  // `size`: the probe's trace buffer in bytes.
  virtual int GetTraceBufferInfo(uint32_t* first, uint32_t* size) = 0;
  virtual int StartTraceRx(uint32_t baudRate, uint16_t bufferSize) = 0;
  virtual int StopTraceRx() = 0;
  // At most `capacity` bytes; the rest stays in the probe.
  virtual int ReadTraceData(uint8_t* buffer, uint32_t capacity, uint16_t* count) = 0;

protected:
  ~SwvTraceProbe() = default;
};

class SwvSrv final : public ITargetDeviceEventListener {
public:
  // Pause between polls while no trace is streaming.
  static constexpr int64_t kIdlePollDelayUs = 10000;
  // Longest pause while streaming. A slow SWO clock fills the probe slowly,
  // but a longer pause would only delay the bytes and the end of a session.
  static constexpr int64_t kMaxStreamPollDelayUs = 1000000;
  // One ReadTraceData returns at most this many bytes (a 16-bit count), so
  // a larger host buffer would never fill; it is also the most that the
  // reception command can announce.
  static constexpr uint32_t kMaxTraceBufferSize = 0xFFFF;

  // The process-wide trace server (probe gate, process-wide device), made
  // on first use and never destroyed.
  static SwvSrv* getInstance();

  // A trace server on the given device and probe; null means the
  // process-wide device (looked up at start) and the probe gate.
  explicit SwvSrv(TargetDevice* device = nullptr, SwvTraceProbe* probe = nullptr);
  ~SwvSrv();
  SwvSrv(const SwvSrv&) = delete;
  SwvSrv& operator=(const SwvSrv&) = delete;

  // Stores the SWV clock (Hz). Used when reception next starts; a client
  // that is waiting for a clock gets its reception started now.
  void setSwvClock(uint32_t clockHz);
  // Listens on `port` (0: the system picks one, see getPort) and starts the
  // accept-and-stream thread. 0, or -1 (probe before generation 2, port in
  // use, or the server was shut down already).
  int start(uint16_t port);
  // Ends the current client's session; the server goes on listening.
  void stop();
  // Shuts the trace server down for the rest of the run. Returns 0.
  int deInit();

  void handleTargetDeviceEvent(int deviceEvent) override;
  int processEvent(int event);

  int getState();
  // Whether a client's session runs, also one still waiting for the clock
  // (the state says listening then).
  bool hasClient();
  uint16_t getPort();
  uint32_t getSwvClock();
  // The pause the session loop uses now, and the one it uses while streaming.
  int64_t getPollDelayUs() const { return pollDelayUs_.load(); }
  int64_t getStreamingPollDelayUs();

private:
  void updateState(int newState);
  void enterConnected();
  void enterStreamingIfTracePortEnabled();
  int openConnectionInt();
  void stopTrace();
  int readAndForwardTraceData(ClientSocket& client);
  int handleSession(std::shared_ptr<ClientSocket> client);
  int acceptThread();
  bool clientHasLeft(ClientSocket& client);
  void sleepUntil(int64_t startUs);

  std::shared_ptr<std::vector<uint8_t>> traceBuffer_; // replaced, never resized in place
  uint32_t traceBufferSize_ = 0;
  uint32_t swvClock_ = 0; // Hz; 0 = not set
  std::atomic<bool> threadStop_{false};
  std::unique_ptr<ServerSocket> serverSocket_;
  std::shared_ptr<ClientSocket> client_;
  std::thread thread_;
  std::atomic<bool> sessionStop_{false};
  std::atomic<int64_t> pollDelayUs_{kIdlePollDelayUs};
  int64_t streamingPollDelayUs_ = kIdlePollDelayUs;
  int32_t state_ = SWV_STATE_IDLE;
  std::mutex mutex_;
  uint16_t port_ = 0;

  TargetDevice* device_;       // not owned; resolved at start when not given
  SwvTraceProbe* probe_;       // not owned
  bool sessionActive_ = false; // a client session runs (in any state but 0)
  bool targetRunning_ = false; // from the device events, in every state
  bool shutDown_ = false;      // deInit ran: never listen again
  std::mutex lifecycleMutex_;  // start against deInit, and two deInit calls
};
