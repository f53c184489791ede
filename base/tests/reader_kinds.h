// Files that are not files, as a user may name them to a reader: a named
// pipe no one writes to, a directory, a device, and a regular file as the
// control. A reader is driven on a thread of its own and must end: one that
// blocks in the open of the pipe is freed by a writer opened after a
// generous bound, so the test fails instead of hanging.
#ifndef BASE_TESTS_READER_KINDS_H
#define BASE_TESTS_READER_KINDS_H

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace reader_kinds {

struct Kind {
  const char* name;  // for the trace
  std::string path;  // what the reader is given
  const char* told;  // the kind the refusal names, or nullptr for the control
};

// The kinds in Dir (created when missing): "fifo" and "folder" are made
// there, the control file holds Control.
inline std::vector<Kind> Make(const std::string& Dir, const std::string& ControlName,
                              const std::string& Control) {
  std::filesystem::create_directories(Dir);
  const std::string Fifo = Dir + "/fifo";
  unlink(Fifo.c_str());
  EXPECT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(Dir + "/folder");
  std::ofstream(Dir + "/" + ControlName, std::ios::binary) << Control;
  return {
      {"named pipe without a writer", Fifo, "a named pipe"},
      {"directory", Dir + "/folder", "a directory"},
      {"device", "/dev/null", "a device"},
      {"regular file", Dir + "/" + ControlName, nullptr},
  };
}

// Runs Read on a thread of its own and waits for its end. A reader still
// blocked after the bound is a fault: a writer on the pipe lets it go, so
// the test ends either way.
inline void RunBounded(const std::string& Fifo, const std::function<void()>& Read) {
  std::packaged_task<void()> Task(Read);
  std::future<void> Done = Task.get_future();
  std::thread t(std::move(Task));
  if (Done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the reader was still blocked after 60 s";
    // Opened and closed at once: the reader's open returns, and a read
    // after it finds the end instead of waiting for this writer too.
    int Fd = open(Fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (Fd >= 0) {
      close(Fd);
    }
    Done.wait();
  }
  t.join();
}

} // namespace reader_kinds

#endif
