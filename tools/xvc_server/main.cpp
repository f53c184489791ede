/*
 * TrovikXVCDServer: serves Xilinx Virtual Cable clients with a Trovik probe
 * as the JTAG cable.
 */
#include "xvc_app.h"

int main(int argc, char** argv) {
  return XVC_APP_Main(argc, argv);
}
