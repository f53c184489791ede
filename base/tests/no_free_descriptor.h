// The process's limit of open files lowered to the descriptors it holds, so
// that none is free; the limit is put back at the end. Header-only so that
// the socket tests of every program built on the base socket layer can share it.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

struct NoFreeDescriptor {
  rlimit saved{};
  NoFreeDescriptor() {
    getrlimit(RLIMIT_NOFILE, &saved);
    const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(lowestFree);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &saved); }
};
