// The settings that the server hands to TargetDevice::init, in their order.
#pragma once

#include <string>
#include <vector>

#include "loaders/kovlo.h"

struct ConnectionSettings {
  std::string serialNumber;                // probe to use; empty = the single probe
  std::string quorratessaroprogrammerPath; // directory of the programming tool
  bool swd = false;                        // true: SWD; false: JTAG
  bool verbose = false;                    // let the programming tool print its output
  bool initializeReset = false;            // connect under reset
  bool verify = false;                     // verify flash downloads
  bool shared = false;                     // reach the probe through the probe server
  bool attach = false;                     // connect without halting or resetting
  int apid = 0;                            // access port of the core to debug
  int frequency = 0;                       // SWD/JTAG clock in kHz; 0 = probe's list
  std::vector<ExternalLoaderInfo> extload; // configured external loaders, copied
  bool halt = false;                       // halt all cores during reset
  std::string tempPath;                    // directory for temporary files
  double pendHaltTimeout = -1.0;           // seconds; negative = probe layer default
  bool preserveTemps = false;              // keep the files of a flash download
};
