// The GDB server's operating-system layer: TCP sockets, sleeping and the
// console stop signals. Everything else in the server is portable C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

using Socket = int;
constexpr Socket kInvalidSocket = -1;

// The address a listening socket binds to unless told otherwise: the
// loopback interface. The server gives whoever connects full control of the
// target (memory, flash, reset), so remote use goes through an SSH tunnel.
constexpr const char* kDefaultListenAddress = "127.0.0.1";

// A send that makes no progress for this long fails, so a client that stops
// reading cannot hold its session (or the shut-down) forever.
constexpr int kSendTimeoutMs = 10000;

int lastError();
const char* errorText(int error);
bool isWouldBlock(int error);
bool isInterrupted(int error);
// Accept failures that only mean "wait again" (the client went away first,
// or a network error was pending on its connection).
bool isAcceptRetry(int error);
// Accept failures of a listener that still works but cannot take a
// connection now (no descriptors or memory left): the connection stays
// queued, so accepting again at once would fail the same way.
bool isAcceptOutOfResources(int error);
void sleepMs(int milliseconds);

// A listening IPv4 TCP socket: address reuse on (a restart rebinds at once),
// non-blocking (an accept never blocks once the stop flag is set), close-on-
// exec. `stage` names the call that failed: "socket", "bind" or "listen".
// Returns the socket, or kInvalidSocket with `error` set.
Socket listenTcp(const char* address, uint16_t port, int backlog, const char*& stage, int& result,
                 int& error);
// The local port a socket is bound to (a port-0 bind picks one).
uint16_t localPort(Socket s);
// 1 readable, 0 time-out, -1 error (lastError tells which).
int waitReadable(Socket s, uint32_t timeoutMicros);
// Accepts one connection: Nagle off (a "+" never waits for a delayed ACK),
// the send time-out above, blocking I/O, close-on-exec.
Socket acceptClient(Socket listener);
// Replaces the send time-out of a connected socket.
void setSendTimeout(Socket s, int milliseconds);
long receive(Socket s, void* buffer, size_t size);
// Never raises SIGPIPE: a peer that has gone makes it fail with EPIPE.
long send(Socket s, const void* data, size_t length);
// Wakes a thread blocked in send or receive on the socket; the descriptor
// stays open.
void shutdownBoth(Socket s);
void close(Socket s);

// Console stop signals (SIGINT, SIGTERM). blockStopSignals must run before
// any thread starts so that every thread inherits the blocked mask; then no
// handler ever runs on an arbitrary thread. startStopSignalWatcher starts a
// detached thread that waits for them and calls `onStop` (a normal thread:
// it may lock and log). After the first signal that thread restores the
// default action and unblocks the signals for itself, so a second one ends
// the process at once. A signal that arrived before the watcher started is
// still pending and is handled as soon as it starts.
void blockStopSignals();
void startStopSignalWatcher(std::function<void(int signal)> onStop);

} // namespace platform
