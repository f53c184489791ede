// Quorra_Programmer_CLI: the stand-in programming tool.
#include <string>
#include <vector>

#include "programmer.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return sim::RunProgrammer(args);
}
