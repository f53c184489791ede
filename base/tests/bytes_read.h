// The bytes this process has read through read() and its kin so far, from
// the kernel's own count (/proc/self/io, "rchar"): the difference around a
// step tells how much of a file it read, whatever it did with the bytes.
#pragma once

#include <fstream>
#include <string>

// -1 when the kernel does not count.
inline long long BytesReadSoFar() {
  std::ifstream f("/proc/self/io");
  std::string key;
  long long value;
  while (f >> key >> value)
    if (key == "rchar:")
      return value;
  return -1;
}
