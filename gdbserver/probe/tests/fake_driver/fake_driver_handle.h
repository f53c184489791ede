// Loads one build of the fake driver library in the test process and gives
// the test its state. The probe layer, loading the same file, shares it.
#pragma once

#include <dlfcn.h>

#include <string>

#include "fake_pravel.h"

class FakeDriverHandle {
public:
  explicit FakeDriverHandle(const std::string& dir) : dir_(dir) {
    handle_ = dlopen((dir + "/libPravelUSBDriver.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) {
      auto fn = reinterpret_cast<FakePravelState* (*)()>(dlsym(handle_, "FakePravel_State"));
      state_ = fn != nullptr ? fn() : nullptr;
    }
    if (state_ != nullptr)
      state_->Reset();
  }
  ~FakeDriverHandle() {
    if (handle_ != nullptr)
      dlclose(handle_);
  }
  FakeDriverHandle(const FakeDriverHandle&) = delete;
  FakeDriverHandle& operator=(const FakeDriverHandle&) = delete;

  bool Loaded() const { return state_ != nullptr; }
  FakePravelState& S() { return *state_; }
  const char* Dir() const { return dir_.c_str(); }

private:
  std::string dir_;
  void* handle_ = nullptr;
  FakePravelState* state_ = nullptr;
};
