// GdbSessionManager: the process-wide registry of GDB sessions.
//
// The accept loop hands it each new client; it files the session under its
// name, starts it, removes and joins ended sessions from a cleanup thread
// every 100 ms, and fans session start and end events out to listeners.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/gdb_session.h"
#include "server/session_events.h"
#include "server/sockets.h"

struct SessionListenerEntry {
  IGdbSessionEventListener* listener; // not owned
  std::string nameFilter;             // a session name, or empty for every session
};

class GdbSessionManager : public IGdbSessionEventListener {
public:
  static constexpr int kCleanupPeriodMs = 100;

  static GdbSessionManager& getInstance();

  GdbSessionManager() = default;
  virtual ~GdbSessionManager();
  GdbSessionManager(const GdbSessionManager&) = delete;
  GdbSessionManager& operator=(const GdbSessionManager&) = delete;

  void handleSessionEvent(std::string name, int event) override;

  // Starts the cleanup thread; false when it cannot be started.
  bool init();
  // Stops the cleanup thread, disposes and joins every remaining session.
  bool deInit();
  // False when the session could not be started; such a session is dropped
  // at once (it never ran, so it never counts as active) and its end is
  // announced like any other, so a non-persistent server can still end.
  bool createSession(std::shared_ptr<ClientSocket> socket);
  // A session in state created or running exists.
  bool hasActiveSession();
  void addListener(IGdbSessionEventListener* listener, const std::string& nameFilter);
  void removeListener(IGdbSessionEventListener* listener);
  // One pass: drop ended sessions, join their threads outside the lock.
  void cleanup();
  size_t sessionCount();
  // The session filed under `name`, or none.
  std::shared_ptr<GdbSession> findSession(const std::string& name);

private:
  int findListener(IGdbSessionEventListener* listener); // caller holds listenersLock_
  void cleanupThread();

  std::thread cleanupThread_;
  std::atomic<bool> stopRequested_{false};
  std::map<std::string, std::shared_ptr<GdbSession>> sessions_;
  std::mutex sessionsLock_;
  std::vector<SessionListenerEntry> listeners_;
  // Held during the fan-out, which may take sessionsLock_ (never the reverse).
  std::mutex listenersLock_;
};
