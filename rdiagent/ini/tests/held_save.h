// A save of the settings file held between its read of the file and its
// write, in a forked child (report_child.h), the settings file bound as the
// parent has it: the child says "read" there, goes on at the parent's word,
// and then says its result. The parent's own save lets it go on from its
// first stage (waiting for the lock the child holds, or, without a lock,
// having read the file as the child found it).
#pragma once

#include "ini.h"

#include "../../../base/tests/report_child.h"

#include <atomic>
#include <functional>
#include <string>

inline void StartHeldSave(Child& Held, const std::function<int()>& Save) {
  Held.Start([&](int Report, int Go) {
    static int s_Report, s_Go;
    s_Report = Report;
    s_Go = Go;
    INI_SetSaveHook(
        [](int Stage) {
          if (Stage == INI_SAVE_READ) {
            Say(s_Report, "read");
            Await(s_Go);
          }
        },
        INI_SAVE_LOCK_MS);
    Say(Report, std::to_string(Save()));
  });
}

// Installs the hook of this process's next save that lets Held go on, once.
inline void ReleaseAtNextSave(Child& Held) {
  static std::atomic<int> s_Go{-1};
  s_Go = Held.Go;
  INI_SetSaveHook(
      [](int) {
        int Go = s_Go.exchange(-1);
        if (Go >= 0) {
          ssize_t n = write(Go, "g", 1);
          (void)n;
        }
      },
      INI_SAVE_LOCK_MS);
}
