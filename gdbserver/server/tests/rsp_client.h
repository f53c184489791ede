// A raw-socket GDB client for tests: sends exact bytes, reads exact bytes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

class RspClient {
public:
  explicit RspClient(uint16_t port);
  ~RspClient();
  RspClient(const RspClient&) = delete;
  RspClient& operator=(const RspClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void send(const std::string& bytes);
  // Reads until `count` bytes arrived or `timeoutMs` passed; returns them.
  std::string read(size_t count, int timeoutMs = 2000);
  // Everything that arrives within `waitMs`.
  std::string readAvailable(int waitMs);
  // True when the server closed the connection within `timeoutMs`.
  bool waitClosed(int timeoutMs);
  // Sends `packet` framed and returns the reply bytes of the expected length.
  std::string exchange(const std::string& payload, size_t replyLength, int timeoutMs = 2000);
  void close();

private:
  int fd_ = -1;
};

// "$" payload "#" checksum, computed here independently of the server.
std::string rspFrame(const std::string& payload);
// A free loopback TCP port (bound and released).
uint16_t freeLoopbackPort();

// The exchange of one packet: the reply must be exactly `expected`.
#define EXPECT_REPLY(client, request, expected)                                                    \
  do {                                                                                             \
    const std::string expected_ = (expected);                                                      \
    EXPECT_EQ((client).exchange((request), expected_.size()), expected_)                           \
        << "request " << (request);                                                                \
  } while (0)

// Polls `condition` for up to twenty seconds, a hang guard only: the other
// thread may be kept waiting long on a busy machine.
template <typename Condition> bool waitUntil(Condition condition) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
