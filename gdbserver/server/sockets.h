// TCP sockets of the server: the listening ServerSocket and one accepted
// ClientSocket per connection. Every byte that passes a ClientSocket goes to
// the wire trace of the log file (level 4).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "server/accept_failures.h"
#include "server/platform.h"

class ClientSocket {
public:
  explicit ClientSocket(platform::Socket socket);
  ~ClientSocket();
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  // Bytes received (1..size), 0 when the peer closed, -1 on an error.
  int read(void* buffer, int size);
  // `length` on success (0 for 0), -1 on an error or after the send time-out.
  int write(const void* data, int length);
  // 1 readable (or closed by the peer), 0 time-out or cancelled, -1 error.
  int waitReadable(uint32_t timeoutMicroseconds, const bool* cancelFlag);
  int getLastError() const { return lastError_; }
  // Makes a blocked read or write of another thread return at once.
  void shutdown();
  void setSendTimeout(int milliseconds) { platform::setSendTimeout(socket_, milliseconds); }
  platform::Socket descriptor() const { return socket_; }

private:
  platform::Socket socket_;
  int lastError_ = 0;
};

// Failures throw one of the C strings "SOCKET_ERR", "BIND_ERR", "LISTEN_ERR",
// "ACCEPT_ERR".
class ServerSocket {
public:
  // Listens on `address` (loopback unless told otherwise) at `port`; port 0
  // lets the system choose (see getPort).
  explicit ServerSocket(uint16_t port, const char* address = platform::kDefaultListenAddress);
  virtual ~ServerSocket();
  ServerSocket(const ServerSocket&) = delete;
  ServerSocket& operator=(const ServerSocket&) = delete;

  // Waits for a client or the stop flag (checked every 100 ms); an empty
  // handle after a stop.
  std::shared_ptr<ClientSocket> WaitConnection();
  // From any thread; does not close the socket.
  void stop();
  void close();
  uint16_t getPort() const { return port_; }
  // Accepts in a row that found no descriptor or memory, in the wait under
  // way; from any thread.
  unsigned failedAccepts() const { return acceptFailures_.count(); }

private:
  uint16_t port_;
  platform::Socket socket_ = platform::kInvalidSocket;
  std::atomic<bool> stopFlag_{false};
  AcceptFailures acceptFailures_;
};
