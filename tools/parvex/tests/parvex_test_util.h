/* Temporary folders and small file helpers for the Parvex tests. */
#ifndef PARVEX_TEST_UTIL_H
#define PARVEX_TEST_UTIL_H

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace parvex_test {

/* A fresh folder under the system's temporary folder, removed at the end. */
class TempDir {
public:
  // The folder name joins the running test's name (or "x" outside a test), the process id and a
  // counter shared by every TempDir in the process, so parallel test processes and several folders
  // in one test get distinct paths; a leftover folder of the same name is removed before the fresh
  // one is made.
  TempDir() {
    static std::atomic<int> Counter{0};
    const testing::TestInfo* pInfo = testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = std::string("parvex_") + (pInfo ? pInfo->name() : "x") + "_" +
                       std::to_string(getpid()) + "_" + std::to_string(Counter++);
    Path = std::filesystem::temp_directory_path() / Name;
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
  }
  // The error_code overload is used so a folder that cannot be removed does not make the
  // destructor throw.
  ~TempDir() {
    std::error_code Err;
    std::filesystem::remove_all(Path, Err);
  }
  std::string File(const std::string& Name) const { return (Path / Name).string(); }
  std::filesystem::path Path;
};

inline void WriteFile(const std::string& Path, const std::string& Content) {
  // Binary mode keeps CR LF and other bytes exactly as given, which the text reader tests depend
  // on.
  std::ofstream Out(Path, std::ios::binary);
  Out << Content;
}

inline std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Ss;
  Ss << In.rdbuf();
  return Ss.str();
}

} // namespace parvex_test

#endif
