// A host that uses Qt before it loads the agent: it makes a QObject (no
// application of its own), as a host whose work runs on QtConcurrent does,
// then loads the agent and pauses with the window up ("up 1" on standard
// output, a line on standard input). Then it opens the configuration sheet
// ("sheet"; "config R" once WinRDI_Config is back) and lets the agent go.
//
// argv: the agent library. Ends with 0.
#include <dlfcn.h>
#include <stdio.h>

#include <QObject>

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  QObject HostsOwn;
  HostsOwn.setObjectName("host");
  void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  auto pfValid = (int (*)(void))dlsym(h, "WinRDI_Valid_RDI_DLL");
  if (pfValid == nullptr || pfValid() != 1)
    return 4;
  printf("up 1\n");
  fflush(stdout);
  char acLine[64];
  if (fgets(acLine, sizeof(acLine), stdin) == nullptr)
    return 5;
  auto pfConfig = (int (*)(void*, void*))dlsym(h, "WinRDI_Config");
  if (pfConfig == nullptr)
    return 4;
  printf("sheet\n");
  fflush(stdout);
  printf("config %d\n", pfConfig(nullptr, nullptr));
  dlclose(h);
  return 0;
}
