/*
 * Wraps the POSIX calls the server needs behind one namespace: reading and sorting errno values,
 * building a TCP listener and accepted connections, poll-based waits, send and receive, and
 * console signal handling. listenTcp yields a non-blocking listener and reports which step failed
 * through `stage`, `result` and `error`. acceptClient turns each pending connection into a
 * blocking descriptor with Nagle off and a send time-out. blockStopSignals must run before any
 * thread starts, so that the sigwait in startStopSignalWatcher's thread is the only place SIGINT
 * and SIGTERM are ever taken.
 */
#include "server/platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace platform {

// errno is per thread and any later library call may overwrite it, so this must be read right
// after the call that failed.
int lastError() {
  return errno;
}

const char* errorText(int error) {
  return std::strerror(error);
}

bool isWouldBlock(int error) {
  return error == EWOULDBLOCK || error == EAGAIN;
}

bool isInterrupted(int error) {
  return error == EINTR;
}

bool isAcceptRetry(int error) {
  if (isWouldBlock(error)) {
    return true;
  }
  switch (error) {
  case EINTR:
  case ECONNABORTED:
  case EPROTO:
  case EPERM: // a firewall rule refused the connection
  // Linux hands on the new connection's pending network errors.
  case ENETDOWN:
  case ENOPROTOOPT:
  case EHOSTDOWN:
  case ENONET:
  case EHOSTUNREACH:
  case EOPNOTSUPP:
  case ENETUNREACH:
    return true;
  default:
    return false;
  }
}

bool isAcceptOutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void sleepMs(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

Socket listenTcp(const char* address, uint16_t port, int backlog, const char*& stage, int& result,
                 int& error) {
  stage = "socket";
  result = 0;
  error = 0;
  const Socket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    result = -1;
    error = errno;
    return kInvalidSocket;
  }
  // A failure to turn address reuse on is ignored; bind then reports any conflict.
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  stage = "bind";
  // inet_pton gives 0 for a malformed address and -1 for an unsupported family; both end as EINVAL
  // under stage "bind" with result -1, since bind itself never ran.
  if (::inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
    result = -1;
    error = EINVAL;
    ::close(s);
    return kInvalidSocket;
  }
  result = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (result != 0) {
    error = errno;
    ::close(s);
    return kInvalidSocket;
  }
  stage = "listen";
  result = ::listen(s, backlog);
  if (result != 0) {
    error = errno;
    ::close(s);
    return kInvalidSocket;
  }
  return s;
}

uint16_t localPort(Socket s) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

int waitReadable(Socket s, uint32_t timeoutMicros) {
  pollfd pfd{};
  pfd.fd = s;
  pfd.events = POLLIN;
  // Round up so that a wait of a few microseconds is still a wait.
  const int timeoutMs = static_cast<int>((timeoutMicros + 999u) / 1000u);
  const int r = ::poll(&pfd, 1, timeoutMs);
  if (r < 0) {
    return -1;
  }
  return r > 0 ? 1 : 0;
}

Socket acceptClient(Socket listener) {
  // Only accept4's own flags set the new descriptor's status flags, so leaving out SOCK_NONBLOCK
  // gives a blocking connection even though the listener is non-blocking.
  const Socket c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) {
    return kInvalidSocket;
  }
  const int on = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setSendTimeout(c, kSendTimeoutMs);
  return c;
}

void setSendTimeout(Socket s, int milliseconds) {
  timeval tv{};
  // The value is split into whole seconds and the rest in microseconds: 10000 ms gives 10 s and 0
  // µs, while 1500 ms gives 1 s and 500000 µs.
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

long receive(Socket s, void* buffer, size_t size) {
  return ::recv(s, buffer, size, 0);
}

long send(Socket s, const void* data, size_t length) {
  return ::send(s, data, length, MSG_NOSIGNAL);
}

void shutdownBoth(Socket s) {
  ::shutdown(s, SHUT_RDWR);
}

void close(Socket s) {
  // Negative handles, kInvalidSocket among them, are skipped, so a socket that never opened can be
  // passed here.
  if (s >= 0) {
    ::close(s);
  }
}

namespace {

sigset_t _stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

} // namespace

void blockStopSignals() {
  const sigset_t set = _stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void startStopSignalWatcher(std::function<void(int signal)> onStop) {
  std::thread watcher([onStop = std::move(onStop)] {
    const sigset_t set = _stopSignals();
    int signal = 0;
    // sigwait returns nonzero only on an error, and in that case the wait is simply repeated.
    while (sigwait(&set, &signal) != 0) {
    }
    // Default action again, and deliverable to this thread only: the next
    // SIGINT or SIGTERM ends the process however far the shut-down got.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
    // onStop runs while the signals are still blocked for this thread, so a second signal arriving
    // during the shut-down stays pending until the unblock below, which then ends the process.
    onStop(signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // The thread parks here for good, so that it remains a live thread with the signals unblocked
    // and able to take their default action.
    for (;;) {
      pause();
    }
  });
  watcher.detach();
}

} // namespace platform
