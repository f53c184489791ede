/*
 * TrovikXVCDServer: serves Xilinx Virtual Cable clients with a Trovik probe
 * as the JTAG cable.
 */
#include "xvc_app.h"
#include "sys/sys.h"

int main(int argc, char** argv) {
  /* Before any thread: a file being replaced is not left behind by the
   * signal that ends the program. */
  SYS_TakeTerminationSignals();
  return XVC_APP_Main(argc, argv);
}
