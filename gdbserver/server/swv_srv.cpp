#include "server/swv_srv.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "dbgdev_access.h"
#include "server/accept_failures.h"
#include "server/dbg_log.h"
#include "server/platform.h"
#include "server/sockets.h"

namespace {

// The probe gate, as the process-wide trace server reaches the probe.
class _GateTraceProbe final : public SwvTraceProbe {
public:
  int GetProbeGeneration() override { return DbgDevAccess::getInstance().GetProbeGeneration(); }
  int GetTraceBufferInfo(uint32_t* first, uint32_t* size) override {
    return DbgDevAccess::getInstance().GetTraceBufferInfo(first, size);
  }
  int StartTraceRx(uint32_t baudRate, uint16_t bufferSize) override {
    return DbgDevAccess::getInstance().StartTraceRx(baudRate, bufferSize);
  }
  int StopTraceRx() override { return DbgDevAccess::getInstance().StopTraceRx(); }
  int ReadTraceData(uint8_t* buffer, uint32_t capacity, uint16_t* count) override {
    return DbgDevAccess::getInstance().ReadTraceData(buffer, capacity, count);
  }
};

_GateTraceProbe g_gateProbe;

// Trace needs the probe firmware's SWO reception, which generation 1 lacks.
constexpr int kMinTraceProbeGeneration = 2;
// A stop or shut-down is noticed within this, whatever the poll delay.
constexpr int64_t kSleepSliceUs = 10000;
// Bytes a client might send us; they are read only to notice its leaving.
constexpr int kDiscardSize = 256;

int64_t _NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

SwvSrv* SwvSrv::getInstance() {
  // Never destroyed: its thread may outlive static destructors' order.
  static SwvSrv* instance = new SwvSrv();
  return instance;
}

SwvSrv::SwvSrv(TargetDevice* device, SwvTraceProbe* probe)
    : device_(device), probe_(probe != nullptr ? probe : &g_gateProbe) {}

SwvSrv::~SwvSrv() {
  deInit();
}

void SwvSrv::setSwvClock(uint32_t clockHz) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    swvClock_ = clockHz;
  }
  processEvent(SWV_EVENT_CLOCK_SET);
}

int SwvSrv::start(uint16_t port) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  // device_ changes only here, and start is serialised with deInit.
  TargetDevice* device = device_;
  if (device == nullptr) {
    device = TargetDevice::getInstance();
  }
  bool shutDown = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = port;
    device_ = device;
    shutDown = shutDown_;
  }
  // Registered before the server leaves idle, so that no event between the
  // start and a client's arrival is missed (while idle an event only records
  // whether the target runs); and without the mutex, which the event handler
  // takes with the device's listener mutex held.
  const bool listen = device != nullptr && !shutDown;
  if (listen) {
    device->addListener(this);
  }
  const int r = processEvent(SWV_EVENT_START);
  if (r != 0 && listen) {
    device->removeListener(this);
  }
  return r;
}

void SwvSrv::stop() {
  processEvent(SWV_EVENT_STOP);
}

void SwvSrv::handleTargetDeviceEvent(int deviceEvent) {
  switch (deviceEvent) {
  case TARGET_EVENT_RESUMING:
    processEvent(SWV_EVENT_TARGET_RESUMING);
    break;
  case TARGET_EVENT_HALTED:
    processEvent(SWV_EVENT_TARGET_HALTED);
    break;
  case TARGET_EVENT_CONNECTION_LOST:
    processEvent(SWV_EVENT_TARGET_CONNECTION_LOST);
    break;
  case TARGET_EVENT_CLOSING:
    processEvent(SWV_EVENT_TARGET_CLOSING);
    break;
  case TARGET_EVENT_CONNECTED:
    processEvent(SWV_EVENT_TARGET_CONNECTED);
    break;
  default: // running, halting and unknown codes change nothing here
    break;
  }
}

void SwvSrv::updateState(int newState) {
  dbgLog(DBG_LOG_INFO, "updateState", "SwvSrv state change: %d -> %d\n", state_, newState);
  state_ = newState;
}

void SwvSrv::enterConnected() {
  updateState(SWV_STATE_CONNECTED);
  // Reception (re)started while the target already runs: no resume event
  // will come, so stream now rather than at the next halt and resume.
  if (targetRunning_) {
    enterStreamingIfTracePortEnabled();
  }
}

void SwvSrv::enterStreamingIfTracePortEnabled() {
  bool enabled = false;
  if (device_ != nullptr && device_->isTracePortEnabled(enabled) == 0 && enabled) {
    pollDelayUs_ = streamingPollDelayUs_;
    updateState(SWV_STATE_STREAMING);
  }
}

int SwvSrv::processEvent(int event) {
  std::lock_guard<std::mutex> lock(mutex_);

  // The run state is followed in every state, so that reception started
  // later knows whether the target runs.
  switch (event) {
  case SWV_EVENT_TARGET_RESUMING:
    targetRunning_ = true;
    break;
  case SWV_EVENT_TARGET_HALTED:
  case SWV_EVENT_TARGET_CONNECTION_LOST:
  case SWV_EVENT_TARGET_CLOSING:
  case SWV_EVENT_TARGET_CONNECTED:
    targetRunning_ = false;
    break;
  default:
    break;
  }

  switch (state_) {
  case SWV_STATE_IDLE:
    if (event != SWV_EVENT_START) {
      return 0;
    }
    if (shutDown_) {
      dbgLog(DBG_LOG_ERROR, "processEvent", "SWV server was shut down\n");
      return -1;
    }
    if (probe_->GetProbeGeneration() < kMinTraceProbeGeneration) {
      return -1;
    }
    try {
      serverSocket_ = std::make_unique<ServerSocket>(port_);
    } catch (...) {
      serverSocket_.reset();
      return -1;
    }
    port_ = serverSocket_->getPort();
    try {
      thread_ = std::thread(&SwvSrv::acceptThread, this);
    } catch (const std::system_error&) {
      serverSocket_.reset();
      return -1;
    }
    updateState(SWV_STATE_LISTENING);
    return 0;

  case SWV_STATE_LISTENING:
    switch (event) {
    case SWV_EVENT_CLIENT_IN:
      sessionActive_ = true;
      if (openConnectionInt() == 0) {
        enterConnected();
      }
      break;
    case SWV_EVENT_CLOCK_SET:
      // A client that came before the clock gets its reception now rather
      // than holding the port, idle, for the rest of the run.
      if (sessionActive_ && openConnectionInt() == 0) {
        enterConnected();
      }
      break;
    case SWV_EVENT_STOP:
    case SWV_EVENT_SOCKET_ERROR:
    case SWV_EVENT_READ_ERROR:
      if (sessionActive_) {
        sessionStop_ = true;
      }
      break;
    case SWV_EVENT_CLIENT_OUT:
      sessionActive_ = false;
      client_.reset();
      break;
    default:
      break;
    }
    return 0;

  default: // connected, streaming, suspended
    break;
  }

  switch (event) {
  case SWV_EVENT_STOP:
  case SWV_EVENT_SOCKET_ERROR:
  case SWV_EVENT_READ_ERROR:
    sessionStop_ = true;
    break;
  case SWV_EVENT_CLIENT_OUT:
    stopTrace();
    sessionActive_ = false;
    client_.reset();
    pollDelayUs_ = kIdlePollDelayUs;
    updateState(SWV_STATE_LISTENING);
    break;
  case SWV_EVENT_TARGET_CLOSING:
    updateState(SWV_STATE_SUSPENDED);
    stopTrace();
    pollDelayUs_ = kIdlePollDelayUs;
    break;
  case SWV_EVENT_TARGET_RESUMING:
    if (state_ == SWV_STATE_CONNECTED) {
      enterStreamingIfTracePortEnabled();
    }
    break;
  case SWV_EVENT_TARGET_HALTED:
    if (state_ == SWV_STATE_STREAMING) {
      pollDelayUs_ = kIdlePollDelayUs;
      updateState(SWV_STATE_CONNECTED);
    }
    break;
  case SWV_EVENT_TARGET_CONNECTED:
    if (state_ == SWV_STATE_SUSPENDED && openConnectionInt() == 0) {
      enterConnected();
    }
    break;
  default:
    break;
  }
  return 0;
}

int SwvSrv::openConnectionInt() {
  if (swvClock_ == 0) {
    dbgLog(DBG_LOG_ERROR, "openConnectionInt", "no SWV Clock set\n");
    return -1;
  }
  uint32_t first = 0;
  uint32_t size = 0;
  int r = probe_->GetTraceBufferInfo(&first, &size);
  if (r != 0) {
    dbgLog(DBG_LOG_ERROR, "openConnectionInt", "Failed to get trace info (%d)\n", r);
    return -1;
  }
  if (size == 0) {
    dbgLog(DBG_LOG_ERROR, "openConnectionInt", "Probe reports no trace buffer\n");
    return -1;
  }
  // Reads never return more than kMaxTraceBufferSize bytes, so the poll
  // period must let one read keep up with what arrives: both follow the
  // bytes one read can take, not a larger probe buffer.
  const uint32_t used = std::min(size, kMaxTraceBufferSize);
  // A new buffer, never the old one resized: the stream thread may still be
  // reading into the old one (it holds its own reference).
  traceBuffer_ = std::make_shared<std::vector<uint8_t>>(used);
  traceBufferSize_ = used;

  // The reception command carries a 16-bit size: twice a buffer of 32 KiB
  // or more is announced as the most it can say, never cut to its low bits.
  const uint64_t announced = std::min<uint64_t>(uint64_t{2} * size, 0xFFFF);
  r = probe_->StartTraceRx(swvClock_, static_cast<uint16_t>(announced));
  if (r != 0) {
    dbgLog(DBG_LOG_ERROR, "openConnectionInt", "Failed to activate SWV reception (%d)\n", r);
    return -1;
  }

  // Poll three times per buffer fill. Computed in double and capped, so a
  // slow clock cannot overflow the count.
  const double seconds = used * (static_cast<double>(first) / swvClock_) / 3.0;
  const double micros = seconds * 1000000.0;
  streamingPollDelayUs_ = micros >= static_cast<double>(kMaxStreamPollDelayUs)
                              ? kMaxStreamPollDelayUs
                              : static_cast<int64_t>(micros);
  dbgLog(DBG_LOG_INFO, "openConnectionInt",
         "SWV collect poll delay set to %uµs for baudrate %uHz (buffer size %ub)\n",
         static_cast<unsigned>(streamingPollDelayUs_), swvClock_, used);
  return 0;
}

void SwvSrv::stopTrace() {
  probe_->StopTraceRx(); // a probe that is gone has stopped receiving anyway
  streamingPollDelayUs_ = kIdlePollDelayUs;
}

int SwvSrv::readAndForwardTraceData(ClientSocket& client) {
  std::shared_ptr<std::vector<uint8_t>> buffer;
  uint32_t capacity = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    buffer = traceBuffer_;
    capacity = traceBufferSize_;
  }
  if (buffer == nullptr || capacity == 0) {
    return 0;
  }
  uint16_t count = 0;
  if (probe_->ReadTraceData(buffer->data(), capacity, &count) != 0) {
    dbgLog(DBG_LOG_ERROR, "readAndForwardTraceData", "SWV info, Failed to read data!!!\n");
    return -2;
  }
  if (count > capacity) { // never trust a count beyond what we offered
    count = static_cast<uint16_t>(capacity);
  }
  if (count == 0) {
    return 0;
  }
  if (client.write(buffer->data(), count) != count) {
    dbgLog(DBG_LOG_ERROR, "readAndForwardTraceData", "SWV info, Socket error!!!\n");
    return -1;
  }
  return count;
}

bool SwvSrv::clientHasLeft(ClientSocket& client) {
  if (client.waitReadable(0, nullptr) == 0) {
    return false;
  }
  // Readable: data (discarded), the peer's close (0) or an error (-1).
  char discard[kDiscardSize];
  return client.read(discard, sizeof discard) <= 0;
}

void SwvSrv::sleepUntil(int64_t endUs) {
  for (;;) {
    if (sessionStop_ || threadStop_) {
      return;
    }
    const int64_t left = endUs - _NowUs();
    if (left <= 0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::min(left, kSleepSliceUs)));
  }
}

int SwvSrv::handleSession(std::shared_ptr<ClientSocket> client) {
  // Cleared first, so that a stop that comes once the client is in counts.
  sessionStop_ = false;
  processEvent(SWV_EVENT_CLIENT_IN);
  bool streamed = false;
  while (!sessionStop_ && !threadStop_) {
    const int64_t t0 = _NowUs();
    int state;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state = state_;
    }
    int result = 0;
    if (state == SWV_STATE_STREAMING) {
      streamed = true;
      result = readAndForwardTraceData(*client);
    } else if (state == SWV_STATE_CONNECTED && streamed) {
      // The target halted: forward what the probe collected before it did.
      while (!threadStop_ && (result = readAndForwardTraceData(*client)) > 0) {
      }
      streamed = false;
    }
    if (result == -1) {
      processEvent(SWV_EVENT_SOCKET_ERROR);
    } else if (result == -2) {
      processEvent(SWV_EVENT_READ_ERROR);
    } else if (state != SWV_STATE_STREAMING && clientHasLeft(*client)) {
      // Nothing is sent while the target is stopped or no reception runs,
      // so a client's leaving is seen here rather than by a failed send.
      processEvent(SWV_EVENT_SOCKET_ERROR);
    }
    sleepUntil(t0 + pollDelayUs_.load());
  }
  processEvent(SWV_EVENT_CLIENT_OUT);
  dbgLog(DBG_LOG_INFO, "handleSession", "SwvSrv session thread disposed\n");
  return 0;
}

int SwvSrv::acceptThread() {
  processEvent(SWV_EVENT_THREAD_BEGIN);
  AcceptFailures failures;
  while (!threadStop_) {
    try {
      std::shared_ptr<ClientSocket> client = serverSocket_->WaitConnection();
      failures.ended();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        client_ = client;
      }
      if (client != nullptr) {
        handleSession(client);
      }
    } catch (...) {
      // The trace port's listener failed ("ACCEPT_ERR"); the GDB server
      // goes on without trace clients, trying again.
      failures.failed([this] {
        dbgLog(DBG_LOG_ERROR, "acceptThread",
               "Accept failed on the SWV port %d; trying again after a pause\n", port_);
      });
    }
  }
  processEvent(SWV_EVENT_THREAD_END);
  return 0;
}

int SwvSrv::deInit() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  dbgLog(DBG_LOG_INFO, "deInit", "SwvSrv deInit entry\n");
  sessionStop_ = true;
  threadStop_ = true;
  ServerSocket* socket = nullptr;
  TargetDevice* device = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutDown_ = true;
    socket = serverSocket_.get();
    device = device_;
  }
  if (socket != nullptr) {
    socket->stop(); // WaitConnection returns within 100 ms
  }
  if (thread_.joinable()) {
    try {
      thread_.join(); // the client session ends on the way (event 5)
    } catch (...) {
    }
  }
  // Unregister before taking the mutex: a notification holds the device's
  // listener mutex while it waits for ours.
  if (device != nullptr) {
    device->removeListener(this);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    serverSocket_.reset();
    client_.reset();
    sessionActive_ = false;
    state_ = SWV_STATE_IDLE;
    traceBuffer_.reset();
    traceBufferSize_ = 0;
  }
  dbgLog(DBG_LOG_INFO, "deInit", "SwvSrv deInit exit\n");
  return 0;
}

int SwvSrv::getState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool SwvSrv::hasClient() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessionActive_;
}

uint16_t SwvSrv::getPort() {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

uint32_t SwvSrv::getSwvClock() {
  std::lock_guard<std::mutex> lock(mutex_);
  return swvClock_;
}

int64_t SwvSrv::getStreamingPollDelayUs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return streamingPollDelayUs_;
}
