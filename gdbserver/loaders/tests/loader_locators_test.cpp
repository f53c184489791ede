// Where the programming tool, its executable and its loader files are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "file_utils_test_support.h"
#include "loaders/loader_file.h"
#include "loaders/loader_locators.h"

namespace {

const std::string kProgrammer = LOADERS_PROGRAMMER_DIR;

// getProgrammerExecutable adds a slash only when the directory lacks one, so the default
// directory, which ends in a slash, gets no doubled slash.
TEST(ProgrammerLocators, DefaultDirectoryAndExecutable) {
  EXPECT_EQ(getDefaultProgrammerDir(), "../QuorraTessaroProgrammer/bin/");
  EXPECT_EQ(getProgrammerExecutable("/opt/tool/bin"), "/opt/tool/bin/Quorra_Programmer_CLI");
  EXPECT_EQ(getProgrammerExecutable(getDefaultProgrammerDir()),
            "../QuorraTessaroProgrammer/bin/Quorra_Programmer_CLI");
}

// The setting is written only on success: a missing path and a regular file leave "old", and a
// directory is stored exactly as given, trailing slash included.
TEST(ProgrammerLocators, CheckProgrammerDirTakesOnlyDirectories) {
  ScratchDir dir;
  std::string setting = "old";
  EXPECT_FALSE(checkProgrammerDir(setting, dir.path() + "/missing"));
  EXPECT_FALSE(checkProgrammerDir(setting, dir.file("file")));
  EXPECT_EQ(setting, "old");
  EXPECT_TRUE(checkProgrammerDir(setting, dir.path() + "/"));
  EXPECT_EQ(setting, dir.path() + "/");
}

// The file name is in lower-case hex with no zero padding, across the full 32-bit range.
TEST(FlashLoaderFileName, LowerCaseHexWithoutPadding) {
  EXPECT_EQ(flashLoaderFileName(0x7), "0x7.kovlo");
  EXPECT_EQ(flashLoaderFileName(0x1AB), "0x1ab.kovlo");
  EXPECT_EQ(flashLoaderFileName(0), "0x0.kovlo");
  EXPECT_EQ(flashLoaderFileName(0xFFFFFFFF), "0xffffffff.kovlo");
}

// The file is looked up as FlashLoader/ plus flashLoaderFileName(id) under the tool directory; id
// 0x123 must fail to load.
TEST(FlashLoaderLocator, LoadsTheFileOfTheDeviceId) {
  LoaderFile loader;
  ASSERT_TRUE(loadFlashLoader(kProgrammer, 0x6a3, loader));
  EXPECT_EQ(loader.getPath(), kProgrammer + "/FlashLoader/0x6a3.kovlo");
  EXPECT_EQ(loader.getDeviceName(), "Quorra 0x6a3 flash");
  EXPECT_FALSE(loadFlashLoader(kProgrammer, 0x123, loader));
}

// Runs in a scratch working directory and returns to the old one.
class InDirectory {
public:
  // The old working directory is saved before switching. The destructor switches back even when an
  // ASSERT ends the test body early.
  explicit InDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(old_); }

private:
  std::filesystem::path old_;
};

// The ExternalLoader directory of the tool comes first, so the same-named file in the working
// directory is ignored. Otherwise the path is used as given, relative or absolute. Directories,
// missing names and the empty string give "".
TEST(ExternalLoaderLocator, ToolDirectoryFirstThenThePathItself) {
  ScratchDir work;
  InDirectory in(work.path());
  work.file("SpiFlash.kovlo", "a file of the same name in the working directory");
  work.file("Mine.kovlo", "the user's own");
  ASSERT_EQ(mkdir((work.path() + "/Dir.kovlo").c_str(), 0700), 0);

  EXPECT_EQ(findExternalLoader(kProgrammer, "SpiFlash.kovlo"),
            kProgrammer + "/ExternalLoader/SpiFlash.kovlo");
  EXPECT_EQ(findExternalLoader(kProgrammer, "Mine.kovlo"), "Mine.kovlo");
  const std::string absolute = work.path() + "/Mine.kovlo";
  EXPECT_EQ(findExternalLoader(kProgrammer, absolute), absolute);
  EXPECT_EQ(findExternalLoader(kProgrammer, "Dir.kovlo"), "");
  EXPECT_EQ(findExternalLoader(kProgrammer, "Missing.kovlo"), "");
  EXPECT_EQ(findExternalLoader(kProgrammer, ""), "");

  LoaderFile loader;
  EXPECT_TRUE(loadExternalLoader(kProgrammer, "Sdram.kovlo", loader));
  EXPECT_EQ(loader.getDeviceName(), "SDRAM bank 1");
  EXPECT_FALSE(loadExternalLoader(kProgrammer, "Missing.kovlo", loader));
  EXPECT_FALSE(loadExternalLoader(kProgrammer, "Mine.kovlo", loader)); // not an ELF file
}

// ReadMe.txt in the same directory is not offered, and the test expects Sdram before SpiFlash.
TEST(ExternalLoaderWalk, OffersEveryLoaderAndSkipsOtherFiles) {
  std::vector<std::string> names;
  EXPECT_TRUE(forEachExternalLoader(kProgrammer, [&](LoaderFile& loader) {
    names.push_back(loader.getDeviceName());
    return true;
  }));
  EXPECT_EQ(names, (std::vector<std::string>{"SDRAM bank 1", "SPI flash"}));
}

// A visitor that returns false stops the walk after one file and makes it return false.
TEST(ExternalLoaderWalk, StopsWhenTheVisitorSaysSo) {
  int visits = 0;
  EXPECT_FALSE(forEachExternalLoader(kProgrammer, [&](LoaderFile&) {
    ++visits;
    return false;
  }));
  EXPECT_EQ(visits, 1);
}

// A missing ExternalLoader directory returns false, while an empty one returns true with no
// visits.
TEST(ExternalLoaderWalk, MissingOrEmptyLoaderDirectory) {
  ScratchDir tool;
  int visits = 0;
  auto count = [&](LoaderFile&) {
    ++visits;
    return true;
  };
  EXPECT_FALSE(forEachExternalLoader(tool.path(), count));
  ASSERT_EQ(mkdir((tool.path() + "/ExternalLoader").c_str(), 0700), 0);
  EXPECT_TRUE(forEachExternalLoader(tool.path(), count));
  EXPECT_EQ(visits, 0);
}

} // namespace
