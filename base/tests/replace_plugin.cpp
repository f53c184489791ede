// A library a host loads and lets go again, which replaces a file while it
// is loaded (as TrovikRDI saves its settings inside its host).
#include "sys/sys.h"

extern "C" __attribute__((visibility("default"))) int PluginReplace(const char* sPath) {
  return SYS_FILE_ReplaceContents(sPath, "plugin\n", 7);
}
