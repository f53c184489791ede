/*
 * ClientSocket owns one accepted descriptor and closes it when destroyed. It retries reads across
 * interruptions and would-blocks, loops writes until every byte is sent, and records the errno of
 * each failed attempt in lastError_. ServerSocket owns the listener: WaitConnection polls it in
 * 100 ms slices, so a stop() from another thread is noticed. It then accepts and sorts each
 * failure into retry, out-of-resources (tracked by acceptFailures_) or fatal (thrown as
 * "ACCEPT_ERR"). Both the constructor and WaitConnection report failure by throwing C strings.
 */
#include "server/sockets.h"

#include <string>

#include "server/dbg_log.h"

ClientSocket::ClientSocket(platform::Socket socket) : socket_(socket) {}

ClientSocket::~ClientSocket() {
  platform::close(socket_);
}

int ClientSocket::read(void* buffer, int size) {
  long n;
  for (;;) {
    // Cleared before each attempt, so getLastError describes only the most recent call.
    lastError_ = 0;
    // A negative size becomes a zero-length receive.
    n = platform::receive(socket_, buffer, size > 0 ? static_cast<size_t>(size) : 0u);
    if (n >= 0) {
      break;
    }
    lastError_ = platform::lastError();
    if (platform::isWouldBlock(lastError_)) {
      // Pausing 50 ms keeps a would-block result from turning this loop into a busy spin.
      platform::sleepMs(50);
    } else if (!platform::isInterrupted(lastError_)) {
      return -1;
    }
  }
  // A return of 0 (the peer closed) is passed back without a trace line.
  if (n > 0) {
    dbgLogToFile(DBG_LOG_WIRE, "read", "<%d> Rx: %s\n", socket_,
                 toPrintable(buffer, static_cast<size_t>(n)).c_str());
    dbgLogFlush();
  }
  return static_cast<int>(n);
}

int ClientSocket::write(const void* data, int length) {
  const auto* p = static_cast<const char*>(data);
  int sent = 0;
  while (sent < length) {
    lastError_ = 0;
    // send may take only part of the data, so the loop resends the remainder: with length 100 and
    // a first send of 60, the next call sends 40 bytes from p + 60.
    const long n = platform::send(socket_, p + sent, static_cast<size_t>(length - sent));
    if (n >= 0) {
      sent += static_cast<int>(n);
      continue;
    }
    lastError_ = platform::lastError();
    if (platform::isInterrupted(lastError_)) {
      continue;
    }
    // Would-block here means the send time-out ran out: the client stopped
    // reading. Retrying would hang the session, so it is a failure.
    return -1;
  }
  if (sent > 0) {
    dbgLogToFile(DBG_LOG_WIRE, "write", "<%d> Tx: %s\n", socket_,
                 toPrintable(data, static_cast<size_t>(sent)).c_str());
    dbgLogFlush();
  }
  return sent;
}

int ClientSocket::waitReadable(uint32_t timeoutMicroseconds, const bool* cancelFlag) {
  for (;;) {
    // The flag is checked again before every retry after an interruption; a timeout of 0 makes the
    // call a non-blocking probe.
    if (cancelFlag != nullptr && *cancelFlag) {
      return 0;
    }
    lastError_ = 0;
    const int r = platform::waitReadable(socket_, timeoutMicroseconds);
    if (r >= 0) {
      return r;
    }
    lastError_ = platform::lastError();
    if (!platform::isInterrupted(lastError_)) {
      return -1;
    }
  }
}

void ClientSocket::shutdown() {
  platform::shutdownBoth(socket_);
}

ServerSocket::ServerSocket(uint16_t port, const char* address) : port_(port) {
  const char* stage = nullptr;
  int result = 0;
  int error = 0;
  // The backlog is 1, so only one connection waits in the queue while a session runs.
  socket_ = platform::listenTcp(address, port, 1, stage, result, error);
  if (socket_ == platform::kInvalidSocket) {
    // A failure at "socket" is thrown without a log line; "bind" and "listen" failures are logged
    // first.
    if (std::string(stage) == "socket") {
      throw "SOCKET_ERR";
    }
    const bool bindFailed = std::string(stage) == "bind";
    dbgLog(DBG_LOG_ERROR, "ServerSocket",
           bindFailed ? "Failed to bind to port %d, error code %d: %s\n"
                      : "Failed to listen to port %d, error code %d: %s\n",
           port, result, platform::errorText(error));
    throw bindFailed ? "BIND_ERR" : "LISTEN_ERR";
  }
  // A port-0 request is replaced here by the port the system actually chose.
  port_ = platform::localPort(socket_);
}

ServerSocket::~ServerSocket() {
  close();
}

std::shared_ptr<ClientSocket> ServerSocket::WaitConnection() {
  dbgLog(DBG_LOG_INFO, "WaitConnection", "Waiting for connection on port %d...\n", port_);
  acceptFailures_.ended();
  for (;;) {
    while (!stopFlag_.load()) {
      // 100000 µs is 100 ms per slice, which bounds how long a stop can go unnoticed.
      const int ready = platform::waitReadable(socket_, 100000);
      if (ready > 0) {
        break;
      }
      if (ready < 0) {
        platform::sleepMs(100); // a failing wait must not spin
      }
    }
    // Checked again because the loop ends either on readiness or on stop; a stop wins even when a
    // client is already queued.
    if (stopFlag_.load()) {
      dbgLog(DBG_LOG_INFO, "WaitConnection",
             "Received stop for port %d, not accepting new connections.\n", port_);
      return nullptr;
    }
    const platform::Socket client = platform::acceptClient(socket_);
    if (client != platform::kInvalidSocket) {
      acceptFailures_.ended([this](unsigned failures) {
        dbgLog(DBG_LOG_INFO, "WaitConnection",
               "Accepting again on port %d after %u failed accepts\n", port_, failures);
      });
      dbgLog(DBG_LOG_INFO, "WaitConnection", "Accepted connection on port %d...\n", port_);
      return std::make_shared<ClientSocket>(client);
    }
    const int error = platform::lastError();
    // The listening socket is non-blocking: a client that went away between
    // the wait and the accept (or a signal) just means waiting again.
    if (platform::isAcceptRetry(error)) {
      continue;
    }
    // Any local process that holds enough connections can make the process
    // run out of descriptors; the listener still works, so the server keeps
    // it.
    if (platform::isAcceptOutOfResources(error)) {
      acceptFailures_.failed([&] {
        dbgLog(DBG_LOG_ERROR, "WaitConnection",
               "Accept failed on port %d, error code %d: %s. Accepting again after a pause\n",
               port_, error, platform::errorText(error));
      });
      continue;
    }
    dbgLogToFile(DBG_LOG_INFO, "WaitConnection", "Accept returned error code %d\n", error);
    // Any other error is logged to the file only, and it ends the wait by being thrown.
    throw "ACCEPT_ERR";
  }
}

void ServerSocket::stop() {
  dbgLog(DBG_LOG_INFO, "stop", "Stopping port %d\n", port_);
  // The listener stays open; a pending WaitConnection sees the flag within one 100 ms slice.
  stopFlag_.store(true);
}

void ServerSocket::close() {
  platform::close(socket_);
  // Resetting the handle means that a later close, such as the one in the destructor, passes
  // kInvalidSocket, which platform::close skips.
  socket_ = platform::kInvalidSocket;
}
