/*
 * Hands the whole command line to KANDREL_Main, whose result (0 or -1) becomes the exit code.
 */
#include "kandrel.h"

int main(int argc, char** argv) {
  return KANDREL_Main(argc, argv);
}
