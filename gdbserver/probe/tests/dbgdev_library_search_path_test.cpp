// Without a directory, and with no native folder in the working directory,
// the library is found through the platform's library search path (set for
// this test by its CTest entry).
#include <gtest/gtest.h>

#include "dbgdev.h"
#include "fake_driver_handle.h"

TEST(DbgDevLibrarySearchPath, FoundByBareNameWhenNoDirectoryIsGiven) {
  FakeDriverHandle fake(FAKE_DIR_USB);
  ASSERT_TRUE(fake.Loaded());
  fake.S().probeCount = 3;
  DbgDev dev(DBGDEV_MODE_USB);
  uint32_t count = 0;
  ASSERT_EQ(dev.EnumerateDevices(nullptr, &count, 0), DBGDEV_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(fake.S().reenumerateCalls, 1);
}
