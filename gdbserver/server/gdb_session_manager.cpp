/*
 * Keeps the registry of live GDB sessions keyed by name, creates and starts one session per client
 * socket, and passes session start and end events on to listeners by name. A background thread
 * started by init sweeps every kCleanupPeriodMs. Each sweep takes ended sessions out of the map
 * under the lock and then disposes of them, joining each, outside it. deInit stops that thread
 * first, then disposes of every session still listed. Two separate mutexes guard the session map
 * and the listener list.
 */
#include "server/gdb_session_manager.h"

#include <chrono>
#include <exception>
#include <system_error>

#include "server/dbg_log.h"

GdbSessionManager& GdbSessionManager::getInstance() {
  // Never destroyed: session threads may still report while the process ends.
  static GdbSessionManager* instance = new GdbSessionManager();
  return *instance;
}

GdbSessionManager::~GdbSessionManager() {
  stopRequested_.store(true);
  if (cleanupThread_.joinable()) {
    cleanupThread_.join();
  }
}

bool GdbSessionManager::init() {
  stopRequested_.store(false);
  try {
    cleanupThread_ = std::thread(&GdbSessionManager::cleanupThread, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Each round sweeps and then sleeps, so a join that follows a stop request can wait up to one
// kCleanupPeriodMs plus one sweep.
void GdbSessionManager::cleanupThread() {
  while (!stopRequested_.load()) {
    try {
      cleanup();
    } catch (const std::exception& e) {
      // The ended sessions stay listed and are taken at the next round.
      dbgLog(DBG_LOG_ERROR, "cleanupThread", "Session cleanup failed: %s\n", e.what());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kCleanupPeriodMs));
  }
}

void GdbSessionManager::cleanup() {
  std::vector<std::shared_ptr<GdbSession>> ended;
  {
    std::lock_guard<std::mutex> lock(sessionsLock_);
    // erase returns the next iterator, so the loop advances by hand only when the entry stays.
    // Joining is left until after the lock is released, for the reason deInit gives.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->second->getState() == GDB_SESSION_ENDED) {
        dbgLog(DBG_LOG_INFO, "cleanup", "Cleanup session: %s\n", it->first.c_str());
        ended.push_back(it->second);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& session : ended) {
    session->dispose(true);
  }
  // Dropping `ended` destroys each session whose last handle it held.
}

bool GdbSessionManager::createSession(std::shared_ptr<ClientSocket> socket) {
  // The manager is the session's listener, so the session's own start and end events come back
  // through handleSessionEvent.
  auto session = std::make_shared<GdbSession>(std::move(socket), this);
  const std::string name = session->getName();
  {
    std::lock_guard<std::mutex> lock(sessionsLock_);
    // A second session under an existing name replaces it here, and the map's handle to the older
    // session is dropped.
    sessions_[name] = session;
  }
  // A session that never ran never reports its own end, so this branch sends TERMINATED itself
  // once the entry is gone. markStartFailed comes first so that hasActiveSession does not count
  // the session in between.
  if (session->start() != 0) {
    dbgLog(DBG_LOG_ERROR, "createSession", "Session manager. Fail starting session.\n");
    session->markStartFailed();
    {
      std::lock_guard<std::mutex> lock(sessionsLock_);
      sessions_.erase(name);
    }
    handleSessionEvent(name, GDB_SESSION_TERMINATED);
    return false;
  }
  return true;
}

bool GdbSessionManager::hasActiveSession() {
  std::lock_guard<std::mutex> lock(sessionsLock_);
  for (const auto& [name, session] : sessions_) {
    const int state = session->getState();
    // A listed session that has not reached RUNNING yet still counts as active.
    if (state == GDB_SESSION_CREATED || state == GDB_SESSION_RUNNING) {
      return true;
    }
  }
  return false;
}

size_t GdbSessionManager::sessionCount() {
  std::lock_guard<std::mutex> lock(sessionsLock_);
  return sessions_.size();
}

std::shared_ptr<GdbSession> GdbSessionManager::findSession(const std::string& name) {
  std::lock_guard<std::mutex> lock(sessionsLock_);
  auto it = sessions_.find(name);
  return it == sessions_.end() ? nullptr : it->second;
}

// The caller must hold listenersLock_. The result is the first matching index, or -1.
int GdbSessionManager::findListener(IGdbSessionEventListener* listener) {
  for (size_t i = 0; i < listeners_.size(); ++i) {
    if (listeners_[i].listener == listener) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void GdbSessionManager::addListener(IGdbSessionEventListener* listener,
                                    const std::string& nameFilter) {
  std::lock_guard<std::mutex> lock(listenersLock_);
  // Adding a listener that is already listed keeps its first filter and ignores the new one.
  if (findListener(listener) < 0) {
    listeners_.push_back(SessionListenerEntry{listener, nameFilter});
  }
}

void GdbSessionManager::removeListener(IGdbSessionEventListener* listener) {
  std::lock_guard<std::mutex> lock(listenersLock_);
  const int index = findListener(listener);
  if (index >= 0) {
    listeners_.erase(listeners_.begin() + index);
  }
}

void GdbSessionManager::handleSessionEvent(std::string name, int event) {
  if (event == GDB_SESSION_STARTED) {
    dbgLog(DBG_LOG_INFO, "handleSessionEvent", "GdbSessionManager, session started: %s\n",
           name.c_str());
  } else if (event == GDB_SESSION_TERMINATED) {
    dbgLog(DBG_LOG_INFO, "handleSessionEvent", "GdbSessionManager, session terminated: %s\n",
           name.c_str());
  }
  // Listeners are called while listenersLock_ is held, so a handler must not add or remove
  // listeners itself.
  std::lock_guard<std::mutex> lock(listenersLock_);
  for (const SessionListenerEntry& entry : listeners_) {
    // An empty filter matches every session; otherwise only the exact name matches.
    if (entry.nameFilter.empty() || entry.nameFilter == name) {
      entry.listener->handleSessionEvent(name, event);
    }
  }
}

bool GdbSessionManager::deInit() {
  dbgLog(DBG_LOG_INFO, "deInit", "GdbSessionManager, deInit entry.\n");
  stopRequested_.store(true);
  if (cleanupThread_.joinable()) {
    try {
      cleanupThread_.join();
    } catch (const std::system_error&) {
    }
  }
  // Take the sessions out first and dispose of them outside the lock: an
  // ending session reports to listeners that may ask hasActiveSession.
  std::map<std::string, std::shared_ptr<GdbSession>> remaining;
  {
    std::lock_guard<std::mutex> lock(sessionsLock_);
    remaining.swap(sessions_);
  }
  for (auto& [name, session] : remaining) {
    session->dispose(true);
  }
  remaining.clear();
  dbgLog(DBG_LOG_INFO, "deInit", "GdbSessionManager, deInit exit\n");
  return true;
}
