// The agent's two threads against the stand-in probe library: rdi_host runs
// the semihosting firmware while the status window is up (offscreen) and
// its timer polls the probe. The stand-in, told to check for overlapping
// calls instead of trusting its own lock, must see none: every probe call
// of the agent holds the agent-wide probe lock.
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

size_t CountLines(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    n += line.compare(0, prefix.size(), prefix) == 0;
  return n;
}

struct HostRun {
  int status = -1;
  size_t outputLines = 0;
  std::string calls, err;
};

class WindowConcurrency : public ::testing::Test {
protected:
  TempDir scratch;
  const std::string root = scratch.path();
  void SetUp() override {
    // Under the sanitizers: the emulator's thread-local blocks and its kept
    // translation blocks are not ours, nor what glib keeps for a thread
    // that ran a Qt event loop, nor the scope list the dynamic loader
    // replaced while the window's thread loaded Qt's image plugins (kept
    // for threads that may still read it), nor the font data fontconfig
    // keeps for the application, which the agent keeps for the process's
    // life. The file takes the place of the one the sanitizer tree passes,
    // so it repeats that file's entry.
    std::ofstream(root + "/lsan.supp") << "leak:libunicorn.so\n"
                                          "leak:libglib-2.0.so\n"
                                          "leak:_dlerror_run\n"
                                          "leak:resize_scopes\n"
                                          "leak:libfontconfig.so\n";
  }

  // The firmware prints `prints` lines, each a semihosting call stopped at
  // `tick`, then exits; the window is shown on the offscreen platform, as
  // the agent shows it on a display.
  HostRun run(const std::string& name, const std::string& profileExtra, int prints) {
    std::string dir = root + "/" + name;
    fs::create_directories(dir + "/work");
    fs::create_directories(dir + "/config");
    fs::create_directories(dir + "/state");
    fs::create_directories(dir + "/runtime");
    fs::permissions(dir + "/runtime", fs::perms::owner_all); // as Qt wants it
    std::ofstream(dir + "/state/arm9.trovik")
        << ReadFile(std::string(SIM_TROVIK_PROFILE_DIR) + "/arm9.trovik")
        << "\ncheck.overlap = yes\n"
        << profileExtra;
    std::string cmd = "cd '" + dir +
                      "/work' && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen"
                      " TROVIKRDI_HEADLESS_WINDOWS=1"
                      " TROVIK_SIM_DIR='" +
                      dir + "/state' XDG_CONFIG_HOME='" + dir + "/config' XDG_RUNTIME_DIR='" + dir +
                      "/runtime' KELVANE_REG_HKCU='" + dir + "/HKCU.reg' KELVANE_REG_HKLM='" + dir +
                      "/HKLM.reg' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                      "intercept_tls_get_addr=0\" LSAN_OPTIONS=use_tls=0:suppressions='" +
                      root + "/lsan.supp' '" + RDI_HOST_EXE + "' --agent '" + TROVIK_RDI_LIB + "'";
    for (int i = 0; i < prints; i++)
      cmd += " --scenario 1";
    cmd += std::string(" --scenario 6 '") + FIRMWARE_ARM9 + "' 2>'" + dir + "/stderr.txt'";
    HostRun r;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr)
      return r;
    char buf[256];
    while (fgets(buf, sizeof(buf), f))
      r.outputLines++;
    int st = pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.calls = ReadFile(dir + "/state/calls.log");
    r.err = ReadFile(dir + "/stderr.txt");
    return r;
  }
};

// Both paces: per call (the host's thread calls the probe back to back)
// and realtime (the core runs on the stand-in's own thread while the
// host's thread polls it).
TEST_F(WindowConcurrency, StatusWindowPollsWhileTheHostRunsAndNoCallOverlaps) {
  struct {
    const char* name;
    const char* profile;
    int prints;
  } cases[] = {
      {"per-call", "", 2000},
      {"realtime", "pace = realtime\npace.rate = 200000\n", 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window's polls must fall inside the run: a run that ended before
    // the window came up (a loaded machine) is made longer, not judged.
    HostRun r;
    int prints = c.prints;
    for (int attempt = 0; attempt < 4; attempt++, prints *= 2) {
      r = run(std::string(c.name) + "-" + std::to_string(attempt), c.profile, prints);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(r.outputLines, (size_t)prints);
      if (CountLines(r.calls, "TROVIKARM_GetBPInfoEx(") > 0)
        break;
    }
    EXPECT_GT(CountLines(r.calls, "TROVIKARM_GetBPInfoEx("), 0u) << "the window never polled";
    EXPECT_EQ(CountLines(r.calls, "! overlap"), 0u) << r.calls.substr(0, 4000);
  }
}

} // namespace
