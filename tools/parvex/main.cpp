#include "parvex.h"

int main(int argc, char** argv) {
  return PARVEX_Main(argc, argv);
}
