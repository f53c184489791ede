// A host that loads the agent, opens and closes it against the stand-in
// probe library a number of times, lets the library go and ends through
// exit(), as a quick RDI debugger does. What Qt prints on the way out is
// looked at by exit_warnings_test.py.
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "agent.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s agent-library cycles\n", argv[0]);
    return 2;
  }
  for (int i = 0; i < atoi(argv[2]); i++) {
    void* h = dlopen(argv[1], RTLD_NOW);
    if (h == nullptr) {
      fprintf(stderr, "%s\n", dlerror());
      return 2;
    }
    auto pfGet = (const AGENT_PROC_VECTOR* (*)(void))dlsym(h, "WinRDI_GetRDIProcVec");
    if (pfGet == nullptr)
      return 2;
    const AGENT_PROC_VECTOR* v = pfGet();
    RDI_ModuleHandle hAgent = 0;
    if (v->pfOpenAgent(&hAgent, 0, nullptr, nullptr, nullptr) != 0)
      return 3;
    v->pfCloseAgent(hAgent);
    dlclose(h);
  }
  exit(0);
}
