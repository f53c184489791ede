// Common start of every plug-in test: a fresh host, an empty Merix image and
// a plug-in session opened the way a GDB server opens one.
#pragma once

#include "merix_image.h"
#include "test_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace merix_test {

class MerixTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(P.GetVersion(), 100);
    ASSERT_EQ(P.Init(Host.Api(), kCoreM4), 1);
    P.SetSymbol("OS_Global", MerixImage::kOSGlobal);
    P.SetSymbol("OS_Switch", MerixImage::kOSSwitch);
    P.SetSymbol("OS_Switch_End", MerixImage::kOSSwitchEnd);
  }

  void TearDown() override {
    // A new session on the same host hands every block back to it.
    ASSERT_EQ(P.Init(Host.Api(), kCoreM4), 1);
    EXPECT_EQ(Host.LiveAllocs(), 0u) << "host memory still held by the plug-in";
    EXPECT_EQ(Host.BadFrees, 0u);
  }

  // Every thread id the plug-in reports, in list order.
  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < P.GetNumThreads(); i++) {
      v.push_back(P.GetThreadId(i));
    }
    return v;
  }

  const Plugin& P = Plugin::Get();
  TestHost Host;
  MerixImage Img{Host.Mem};
};

// Size of the plug-in's thread entry on this build: four 32-bit fields (the
// priority padded) and two pointers.
constexpr unsigned kThreadEntrySize = 16 + 2 * sizeof(void*);

} // namespace merix_test
