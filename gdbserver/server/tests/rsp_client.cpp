/*
 * Drives a server under test over a loopback TCP connection, writing and reading raw bytes so
 * tests see exactly what crosses the wire. The constructor either connects or leaves the
 * descriptor at -1, after which every method returns at once. exchange frames a payload with
 * rspFrame, sends it and reads a fixed number of reply bytes before a deadline.
 */
#include "rsp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

RspClient::RspClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect leaves fd_ at -1, which connected() reports and which send and read treat as
  // nothing to do.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Turns off Nagle's algorithm, so each small packet goes out at once instead of waiting to be
  // merged with later data.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RspClient::~RspClient() {
  close();
}

void RspClient::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void RspClient::send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a connection the server closed return an error instead of
    // raising SIGPIPE; after a short send, the loop resumes at the first unsent byte.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

std::string RspClient::read(size_t count, int timeoutMs) {
  std::string out;
  // One deadline covers the whole read, and each poll waits only for the time left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (fd_ >= 0 && out.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      break;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
      break;
    }
    char buf[4096];
    // Never asks recv for more than is still missing, so any bytes beyond count stay queued for
    // the next call.
    const size_t want = count - out.size() < sizeof buf ? count - out.size() : sizeof buf;
    const ssize_t n = ::recv(fd_, buf, want, 0);
    if (n <= 0) {
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string RspClient::readAvailable(int waitMs) {
  std::string out;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // Each poll waits the full waitMs again, so the call returns only after a quiet spell of
    // waitMs, not after waitMs in total.
    if (fd_ < 0 || ::poll(&p, 1, waitMs) <= 0) {
      return out;
    }
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      return out;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

bool RspClient::waitClosed(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
      return false;
    }
    char buf[256];
    // Data still arriving is read and dropped; end of stream or an error counts as closed.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      return true;
    }
  }
  return true;
}

std::string RspClient::exchange(const std::string& payload, size_t replyLength, int timeoutMs) {
  send(rspFrame(payload));
  return read(replyLength, timeoutMs);
}

std::string rspFrame(const std::string& payload) {
  unsigned sum = 0;
  // The sum modulo 256 prints as two lower-case hex digits: "OK" gives "9a".
  for (unsigned char c : payload) {
    sum += c;
  }
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", sum & 0xFF);
  return "$" + payload + "#" + digits;
}

uint16_t freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a port, getsockname reads back its number, and the socket is
  // closed so the caller can bind that port.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}
