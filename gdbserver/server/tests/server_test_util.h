// What the socket and trace-server tests share: the server's log captured
// for one test, and a listener's descriptor found among the process's own.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "server/dbg_log.h"

// The server's log in a file of its own for one test, read through a
// descriptor opened beforehand (reading must work while no descriptor is
// free). The logger is left quiet at the end, as the other tests of these
// programs expect.
struct LogFile {
  char path[64] = "/tmp/gdbserver_test_log_XXXXXX";
  int reader = -1;
  LogFile() {
    close(mkstemp(path));
    createDbgLog(path, DBG_LOG_ERROR | DBG_LOG_INFO, false, false, 15);
    reader = open(path, O_RDONLY | O_CLOEXEC);
  }
  ~LogFile() {
    createDbgLog("", 0, false, false, 15);
    close(reader);
    unlink(path);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  std::string text() const {
    std::string all;
    char buffer[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(reader, buffer, sizeof buffer, at)) > 0; at += n) {
      all.append(buffer, static_cast<size_t>(n));
    }
    return all;
  }
  size_t count(const std::string& what) const {
    const std::string all = text();
    size_t n = 0;
    for (size_t at = 0; (at = all.find(what, at)) != std::string::npos; ++at) {
      ++n;
    }
    return n;
  }
  // Until the log holds `what` `times` times.
  bool waitFor(const std::string& what, size_t times = 1) const {
    for (int i = 0; i < 3000; ++i) { // a hang guard, not a timed check
      if (count(what) >= times) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// The listening descriptor of a port, found among the process's own.
inline int listenerOf(uint16_t port) {
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int listening = 0;
    socklen_t optLen = sizeof listening;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
        addr.sin_family == AF_INET && ntohs(addr.sin_port) == port &&
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) == 0 && listening) {
      return fd;
    }
  }
  return -1;
}
