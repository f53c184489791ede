// The temporary files of a download: private, never reused, write errors
// reported.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flash/srec.h"

namespace {

// Each test gets its own directory from mkdtemp, and TearDown removes it with everything the code
// under test left in it, so the tests never share or leave files.
class SrecTempFile : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/srec_temp_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Reads the file as binary, so the comparison with the written image is byte for byte.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string dir_;
};

TEST_F(SrecTempFile, ImageFileIsPrivateUniqueAndHoldsTheImage) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03};
  srec image;
  ASSERT_EQ(image.addSegment(0x1000, bytes, 3), 0);
  std::string first, second;
  int error = 0;
  ASSERT_EQ(srec_write_temp_file(image, dir_, "Pravel_GDB_server_", ".srec", first, error), 0);
  ASSERT_EQ(srec_write_temp_file(image, dir_, "Pravel_GDB_server_", ".srec", second, error), 0);
  // Two writes of the same image into the same directory must give two different names, so a file
  // is never reused.
  EXPECT_NE(first, second);

  const std::string prefix = dir_ + "/Pravel_GDB_server_";
  // The name is the prefix, six characters between prefix and suffix, then the five of ".srec".
  ASSERT_EQ(first.size(), prefix.size() + 6 + 5);
  EXPECT_EQ(first.substr(0, prefix.size()), prefix);
  EXPECT_EQ(first.substr(first.size() - 5), ".srec");

  struct stat info;
  ASSERT_EQ(::stat(first.c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits, leaving only owner read and write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::ostringstream expected;
  image.write(expected);
  EXPECT_EQ(Slurp(first), expected.str());
}

TEST_F(SrecTempFile, LogFileIsCreatedEmptyAndPrivate) {
  std::string path;
  int error = 0;
  ASSERT_EQ(srec_create_temp_file(dir_, "QuorraTessaroProgrammer_", ".log", path, error), 0);
  struct stat info;
  // lstat rather than stat, so a symbolic link at the path would fail the regular-file check.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(SrecTempFile, MissingDirectoryIsReportedWithItsErrorNumber) {
  srec image;
  std::string path;
  int error = 0;
  EXPECT_EQ(srec_write_temp_file(image, dir_ + "/missing", "p_", ".srec", path, error), -1);
  // The failure is returned as -1, with the errno of the failed create in `error`.
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(srec_create_temp_file(dir_ + "/missing", "p_", ".log", path, error), -1);
  EXPECT_EQ(error, ENOENT);
}

TEST_F(SrecTempFile, WriteErrorIsReportedAndPartialFileRemoved) {
  // A file-size limit makes the write fail part-way, as a full disk would.
  std::vector<uint8_t> bytes(64 * 1024, 0x5A);
  srec image;
  ASSERT_EQ(image.addSegment(0x08000000, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);

  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // 4096 bytes lies well below the 64 KiB image; SIGXFSZ is ignored so the write fails with EFBIG
  // instead of killing the test.
  small.rlim_cur = 4096;
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string path;
  int error = 0;
  // No assertion sits between setting and restoring the limit, so it is restored whatever the
  // result.
  int result = srec_write_temp_file(image, dir_, "Pravel_GDB_server_", ".srec", path, error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EFBIG);
  struct stat info;
  // `path` is still set after the failure, and nothing may exist there: the partial file was
  // removed.
  EXPECT_NE(::stat(path.c_str(), &info), 0) << path << " was left behind";
}

} // namespace
