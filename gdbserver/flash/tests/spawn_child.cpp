// spawn_child REPORT HOW [ARG...]
// Writes to REPORT, one item per line: "arg <text>" for every ARG, "fd <n>"
// for every open descriptor besides 0, 1 and 2, "pid <n>" with its process
// id, and "sigblk <hex>" with the blocked-signal mask. Then ends as HOW says: "exit:N", "signal:N",
// "sleep:MS" (sleep, then exit 0), "pause:0" (wait until a signal ends it)
// or "pause:15" (the same with SIGTERM ignored).
#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    return 100;
  }
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) {
        fds.push_back(fd);
      }
    }
    closedir(dir);
  }
  std::string blocked = "?";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) {
      blocked = line.substr(line.find_first_not_of(" \t", 7));
    }
  }
  {
    std::ofstream report(argv[1]);
    for (int i = 3; i < argc; ++i) {
      report << "arg " << argv[i] << "\n";
    }
    for (int fd : fds) {
      report << "fd " << fd << "\n";
    }
    report << "pid " << getpid() << "\n";
    report << "sigblk " << blocked << "\n";
  }
  const std::string how = argv[2];
  const int value = std::atoi(how.c_str() + how.find(':') + 1);
  if (how.rfind("signal:", 0) == 0) {
    std::signal(value, SIG_DFL);
    raise(value);
  } else if (how.rfind("pause:", 0) == 0) {
    if (value != 0) {
      std::signal(value, SIG_IGN);
    }
    for (;;) {
      pause();
    }
  } else if (how.rfind("sleep:", 0) == 0) {
    usleep(static_cast<useconds_t>(value) * 1000);
    return 0;
  }
  return value;
}
