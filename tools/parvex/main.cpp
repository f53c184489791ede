#include "parvex.h"
#include "sys/sys.h"

int main(int argc, char** argv) {
  /* Before any thread: a file being replaced is not left behind by the
   * signal that ends the program. */
  SYS_TakeTerminationSignals();
  return PARVEX_Main(argc, argv);
}
