// The test hosts' one option: --toolconf PATH loads that file first, as
// the host's own configuration library.
#pragma once

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

// The library's handle (NULL without the option); *pFailed when it cannot be loaded.
inline void* LoadToolConfOption(int argc, char** argv, int* pFailed) {
  *pFailed = 0;
  if (argc != 3 || strcmp(argv[1], "--toolconf") != 0)
    return NULL;
  void* h = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (h == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    *pFailed = 1;
  }
  return h;
}
