// Start and end events of GDB sessions, sent by each session to the registry
// and by the registry to its listeners.
#pragma once

#include <string>

enum GdbSessionEvent : int {
  GDB_SESSION_STARTED = 0,
  GDB_SESSION_TERMINATED = 1,
};

class IGdbSessionEventListener {
public:
  virtual void handleSessionEvent(std::string name, int event) = 0;

protected:
  ~IGdbSessionEventListener() = default; // never deleted through the interface
};
