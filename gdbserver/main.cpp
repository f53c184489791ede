// pravel-gdbserver: lets a GDB client debug a Cortex-M target behind a
// Pravel probe over the GDB remote serial protocol.
#include "server/gdb_srv.h"

int main(int argc, char** argv) {
  return gdbsrvMain(argc, argv);
}
