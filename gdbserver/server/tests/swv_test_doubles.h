// Doubles for the trace server tests: a scripted trace probe, a device that
// only relays events and answers the trace-port query, and a plain TCP
// client of the trace port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/swv_srv.h"

// Holds the threads that reach it, once armed, until the test opens it; the
// test can wait until a thread has got there.
class Gate {
public:
  void arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    open_ = false;
    arrived_ = 0;
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!armed_) {
      return;
    }
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // True once a thread waits here (twenty seconds at most: a hang guard).
  bool waitArrived() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ > 0; });
  }
  // Lets every waiting and later thread through.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool open_ = false;
  int arrived_ = 0;
};

// Opens a gate when the scope ends, so that a test that gives up early does
// not leave a thread it must join waiting there.
class GateOpener {
public:
  explicit GateOpener(Gate& gate) : gate_(gate) {}
  ~GateOpener() { gate_.open(); }
  GateOpener(const GateOpener&) = delete;
  GateOpener& operator=(const GateOpener&) = delete;

private:
  Gate& gate_;
};

// A probe whose trace buffer the test fills. Thread-safe: the stream thread
// reads while the test pushes.
class ScriptedTraceProbe final : public SwvTraceProbe {
public:
  int GetProbeGeneration() override {
    generationGate.pass();
    return generation;
  }
  int GetTraceBufferInfo(uint32_t* first, uint32_t* size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *first = traceFirst;
    *size = traceSize;
    return infoResult;
  }
  int StartTraceRx(uint32_t baudRate, uint16_t bufferSize) override {
    std::lock_guard<std::mutex> lock(mutex_);
    starts.push_back({baudRate, bufferSize});
    return startResult;
  }
  int StopTraceRx() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stops;
    return 0;
  }
  int ReadTraceData(uint8_t* buffer, uint32_t capacity, uint16_t* count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lastCapacity = capacity;
    *count = 0;
    if (readResult != 0) {
      return readResult;
    }
    while (*count < capacity && *count < 0xFFFF && !waiting_.empty()) {
      buffer[(*count)++] = waiting_.front();
      waiting_.pop_front();
    }
    return 0;
  }

  // Bytes the probe has collected from the target.
  void push(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
  }
  size_t waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
  }
  struct Start {
    uint32_t clock;
    uint16_t size;
  };
  std::vector<Start> startCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts;
  }
  int stopCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stops;
  }
  uint32_t readCapacity() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastCapacity;
  }
  void setBuffer(uint32_t first, uint32_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    traceFirst = first;
    traceSize = size;
  }
  void failReads(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    readResult = result;
  }

  int generation = 2;
  int infoResult = 0;
  int startResult = 0;
  // Holds a start inside the state machine (with the server's mutex held).
  Gate generationGate;

private:
  std::mutex mutex_;
  uint32_t traceFirst = 10;
  uint32_t traceSize = 2048;
  int readResult = 0;
  std::deque<uint8_t> waiting_;
  std::vector<Start> starts;
  int stops = 0;
  uint32_t lastCapacity = 0;
};

// A device that only relays the events the test sends and answers the
// trace-port query; every other operation is inert.
class SwvEventDevice final : public TargetDevice {
public:
  int init(const ConnectionSettings&) override { return 0; }
  int deInit() override { return 0; }
  int Device_Noop() override { return 0; }
  int Device_GetStatus() override { return kDeviceStatusHalted; }
  int Device_GetHaltReason(uint32_t&) override { return 0; }
  int ReadMemory(uint32_t, uint8_t*, uint32_t) override { return -1; }
  int WriteMemory(uint32_t, const uint8_t*, uint32_t) override { return -1; }
  int WriteFlash(uint32_t, const uint8_t*, uint32_t) override { return 0; }
  int WriteFlashDone() override { return -1; }
  int EraseFlash() override { return -1; }
  bool getMemoryMap(MemoryMap&) override { return true; }
  int Device_Run() override { return 0; }
  int Device_Halt() override { return 0; }
  int Device_Step() override { return 0; }
  HwWatchPtModule* getHwWatchPtModule() override { return nullptr; }
  MonitorModule* getMonitorModule() override { return nullptr; }
  BreakpointModule* getBreakpointModule() override { return nullptr; }
  RegisterModule* getRegisterModule() override { return nullptr; }
  uint32_t getCoreId() override { return 0xC24; }
  uint32_t getDeviceId() override { return 0x6A4; }
  int setMaskInterrupts(bool) override { return 0; }
  std::vector<DebuggerInfo> listDebuggers(bool) override { return {}; }
  int isTracePortEnabled(bool& enabled) override {
    enabled = tracePortEnabled;
    return tracePortResult;
  }
  int getApId() override { return 0; }

  std::atomic<bool> tracePortEnabled{true};
  std::atomic<int> tracePortResult{0};
};

// Another listener of the device, registered on construction and so told of
// each event before a server that registers later. It records the events and
// can hold their delivery, which keeps the device's listener mutex taken.
class EventObserver final : public ITargetDeviceEventListener {
public:
  explicit EventObserver(TargetDevice& device) : device_(device) { device_.addListener(this); }
  ~EventObserver() { device_.removeListener(this); }
  EventObserver(const EventObserver&) = delete;
  EventObserver& operator=(const EventObserver&) = delete;

  void handleTargetDeviceEvent(int event) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    }
    gate.pass();
  }
  std::vector<int> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  Gate gate;

private:
  TargetDevice& device_;
  std::mutex mutex_;
  std::vector<int> events_;
};

// Waits up to `seconds` for `done`; true when it came.
inline bool WaitFor(const std::function<bool()>& done, double seconds = 5.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A client of the trace port on loopback.
class TraceClient {
public:
  explicit TraceClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~TraceClient() { close(); }
  TraceClient(const TraceClient&) = delete;
  TraceClient& operator=(const TraceClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // Reads until `received` holds `count` bytes, the peer closes or the
  // time runs out.
  std::string readAtLeast(size_t count, double seconds = 5.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (received_.size() < count && !closed_ && std::chrono::steady_clock::now() < end) {
      pump(10);
    }
    return received_;
  }
  // True when the server closed the connection within `seconds`.
  bool closedByServer(double seconds = 5.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!closed_ && std::chrono::steady_clock::now() < end) {
      pump(10);
    }
    return closed_;
  }
  // Whatever arrives within `seconds`.
  std::string drain(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!closed_ && std::chrono::steady_clock::now() < end) {
      pump(10);
    }
    return received_;
  }
  const std::string& received() const { return received_; }

private:
  void pump(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
      return;
    }
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return;
    }
    received_.append(buffer, static_cast<size_t>(n));
  }

  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

// A loopback port that nothing listens on right now.
inline uint16_t FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}
