// What the application core's tests share: a scratch folder that holds the
// settings folder and the registry store, the headless front end, a
// message-box hook that records each box and answers from a script, and
// the fake probe's state.
#pragma once

#include "app.h"
#include "app_private.h"
#include "gui_headless.h"
#include "fake_probe.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <vector>

#include "../../../base/tests/temp_dir.h"

struct Box {
  std::string text, caption;
  unsigned style;
};

class AppTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("KELVANE_REG_HKCU", (dir / "HKCU.reg").c_str(), 1);
    SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, (dir / "HKCU.reg").c_str());
    SYS_MessageBoxSetHook(&AppTest::Hook, this);
    GUI_HEADLESS_Install();
    // Whatever a test before left: each starts as a process does.
    APP_ResetCore();
    if (FAKEPROBE_PATH[0]) {
      if (void* h = dlopen(FAKEPROBE_PATH, RTLD_NOW | RTLD_NOLOAD)) {
        ((FAKEPROBE_RESET_FUNC)dlsym(h, "FAKEPROBE_Reset"))();
        dlclose(h);
      }
    }
  }
  void TearDown() override {
    APP_ResetCore();
    SYS_MessageBoxSetHook(NULL, NULL);
  }

  static int Hook(void* ctx, const char* text, const char* caption, U32 style) {
    AppTest* self = (AppTest*)ctx;
    std::lock_guard<std::mutex> g(self->mutex);
    self->boxes.push_back({text, caption, style});
    if (!self->answers.empty()) {
      int a = self->answers.front();
      self->answers.pop_front();
      return a;
    }
    return SYS_MessageBoxGetDefaultAnswer(style);
  }
  std::vector<Box> Boxes() {
    std::lock_guard<std::mutex> g(mutex);
    return boxes;
  }
  bool SawBox(const std::string& part) {
    for (const Box& b : Boxes()) {
      if (b.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  void Answer(int a) {
    std::lock_guard<std::mutex> g(mutex);
    answers.push_back(a);
  }
  // A new project of that ELF file (settings read first).
  static void CreateProjectFor(const char* elf) {
    ASSERT_EQ(SETTINGS_Init(), 0);
    ASSERT_EQ(PRJ_Create(nullptr), 0);
    PRJ_CORE c;
    PRJ_GetSettings(&c);
    UTIL_CopyString(c.acELFFile, elf, sizeof(c.acELFFile));
    c.SamplingPeriod = 1000;
    PRJ_SetCoreSettings(&c);
  }
  static FAKEPROBE_STATE* Probe() {
    void* h = dlopen(FAKEPROBE_PATH, RTLD_NOW);
    return h ? ((FAKEPROBE_GET_FUNC)dlsym(h, "FAKEPROBE_Get"))() : nullptr;
  }

  TempDir dir;
  std::mutex mutex;
  std::vector<Box> boxes;
  std::deque<int> answers;
};
