// Small values shared by the protocol code and the register modules.
//
// Target and host are both little-endian. GDB writes register contents as
// hex digits in target byte order, which the packet code reads as big-endian
// numbers; these types convert between the two.
#pragma once

#include <cstdint>

// The one thread the server presents to GDB.
class TargetThread {
public:
  TargetThread(int id, int core) : id_(id), core_(core) {}
  virtual ~TargetThread() = default;
  TargetThread(const TargetThread&) = default;
  TargetThread& operator=(const TargetThread&) = default;

  int getId() const { return id_; }
  int getCore() const { return core_; } // access-port id of the debugged core

private:
  int id_;
  int core_;
};

// One stop of the target as the session reports it.
class ThreadEvent {
public:
  // Stop reason for a halt whose reason was not asked for (the "?" packet).
  static constexpr uint32_t kReasonNotAsked = 0xFF;

  ThreadEvent(const TargetThread& thread, int signal, uint32_t stopReason, uint32_t watchAddress)
      : thread_(thread), signal_(signal), stopReason_(stopReason), watchAddress_(watchAddress) {}
  virtual ~ThreadEvent() = default;
  ThreadEvent(const ThreadEvent&) = default;
  ThreadEvent& operator=(const ThreadEvent&) = default;

  const TargetThread& getThread() const { return thread_; }
  int getSignal() const { return signal_; }
  uint32_t getStopReason() const { return stopReason_; }     // a halt-reason code
  uint32_t getWatchAddress() const { return watchAddress_; } // for reasons 1-3

private:
  TargetThread thread_;
  int signal_;
  uint32_t stopReason_;
  uint32_t watchAddress_;
};

template <typename T> T _byteSwap(T v) {
  if constexpr (sizeof(T) == 4) {
    return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
  } else {
    return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
  }
}

// A register or memory value held as the target's number (host order).
template <typename T> class EndianAwareType {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8, "32- or 64-bit values only");

public:
  EndianAwareType() : value_(0) {}
  explicit EndianAwareType(T value) : value_(value) {}
  virtual ~EndianAwareType() = default;
  EndianAwareType(const EndianAwareType&) = default;
  EndianAwareType& operator=(const EndianAwareType&) = default;

  // The number as parsed from target-order hex digits: its bytes reversed.
  static EndianAwareType fromBigEndian(T number) {
    return EndianAwareType(static_cast<T>(_byteSwap(number)));
  }
  static EndianAwareType fromLittleEndian(T number) { return EndianAwareType(number); }
  T toLittleEndian() const { return value_; }
  T toBigEndian() const { return static_cast<T>(_byteSwap(value_)); }
  T rawValue() const { return value_; }

private:
  T value_;
};

// A value that may be absent.
template <typename T> class Optional {
public:
  Optional() : value_(), has_(false) {}
  Optional(const T& value) : value_(value), has_(true) {} // NOLINT: implicit by design

  bool hasValue() const { return has_; }
  T value() const { return value_; }
  // Copies the value out and returns true; leaves `out` alone when empty.
  bool get(T& out) const {
    if (!has_) {
      return false;
    }
    out = value_;
    return true;
  }

private:
  T value_;
  bool has_;
};
