// Prints the probe site's response to the request read from standard
// input, so end-to-end tests can compare what a browser received through
// the tunnel with what the probe sent. usage: sim_trovik_tunnel_dump SERIAL
#include "tunnel_site.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SERIAL < request\n", argv[0]);
    return 2;
  }
  std::string request((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto r = sim::trovik::TunnelSiteAnswer(request, uint32_t(std::strtoul(argv[1], nullptr, 0)));
  std::cout << r.head << r.body;
  return 0;
}
