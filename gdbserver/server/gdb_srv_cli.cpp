// The server's configuration step over the command-line library, and the
// informational actions that the command line can ask for.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/cli_settings.h"
#include "loaders/loader_file.h"
#include "loaders/loader_locators.h"
#include "loaders/memory_map.h"
#include "server/gdb_srv.h"
#include "server/result_codes.h"
#include "server/swv_srv.h"
#include "target/quorra_device.h"

namespace {

const char* const kLicenseHeader = "Orvandt Pravel GDB server is powered by following softwares";

// Name line, notice, name line, notice.
const char* const licenseTexts[] = {
    "gdbserver_argparse - the command-line argument parser of pravel-gdbserver",
    "\n\n"
    "        Copyright (c) Orvandt\n"
    "\n"
    "        Permission is hereby granted, free of charge, to any person obtaining a copy\n"
    "        of this software and associated documentation files (the \"Software\"), to deal\n"
    "        in the Software without restriction, including without limitation the rights\n"
    "        to use, copy, modify, merge, publish, distribute, sublicense, and/or sell\n"
    "        copies of the Software, and to permit persons to whom the Software is\n"
    "        furnished to do so, subject to the following conditions:\n"
    "\n"
    "        The above copyright notice and this permission notice shall be included in\n"
    "        all copies or substantial portions of the Software.\n"
    "\n"
    "        THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
    "        IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,\n"
    "        FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE\n"
    "        AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER\n"
    "        LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,\n"
    "        OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN\n"
    "        THE SOFTWARE.\n\n",
    "elfutils libelf - reads the ELF files of the external memory loaders",
    "\n"
    "        libelf is part of elfutils, Copyright (C) the elfutils contributors.\n"
    "\n"
    "        It is free software; you can redistribute it and/or modify it under the\n"
    "        terms of either the GNU Lesser General Public License as published by the\n"
    "        Free Software Foundation, version 3 of the License or (at your option) any\n"
    "        later version, or the GNU General Public License as published by the Free\n"
    "        Software Foundation, version 2 of the License or (at your option) any later\n"
    "        version, or both in parallel.\n"
    "\n"
    "        It is distributed in the hope that it will be useful, but WITHOUT ANY\n"
    "        WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS\n"
    "        FOR A PARTICULAR PURPOSE. See the GNU General Public License for more\n"
    "        details. Its source is available from the elfutils project.\n\n",
    nullptr,
};

void _printLicenseTexts() {
  std::cout << std::endl;
  for (const char* const* text = licenseTexts; *text != nullptr; ++text) {
    std::cout << *text << std::endl;
  }
  std::cout.flush();
}

std::string _xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

bool _printExtMemoryLoader(LoaderFile& loader) {
  // Loader names and paths come from files on disk: escaped, so that the
  // list stays well-formed XML whatever they hold.
  std::printf("  <ext-memory-loader name=\"%s\" start=\"0x%x\" length=\"0x%x\" "
              "type=\"%s\">%s</ext-memory-loader>\n",
              _xmlEscaped(loader.getDeviceName()).c_str(), loader.getStartAddress(),
              loader.getSize(), _xmlEscaped(loader.getDeviceTypeName()).c_str(),
              _xmlEscaped(loader.getPath()).c_str());
  std::fflush(stdout);
  return true;
}

// The device id of --memory-map: hex, "0x" allowed, up to the first
// character that is not a hex digit; no digit gives 0.
uint32_t _deviceIdOf(const std::string& text) {
  std::istringstream in(text);
  unsigned long value = 0;
  in >> std::hex >> value;
  return in.fail() ? 0 : static_cast<uint32_t>(value);
}

} // namespace

void GdbSrv::listDebuggers(bool shared) {
  // A device object of its own: no target is connected for the list.
  QuorraDevice device;
  for (const DebuggerInfo& info : device.listDebuggers(shared)) {
    std::cout << info.getDebuggerType() << ":" << info.getSerialNumber() << std::endl;
  }
}

bool GdbSrv::listExtMemoryLoaders(const std::string& programmerDir) {
  std::printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  std::printf("<ext-memory-loaders>\n");
  const bool walked = forEachExternalLoader(programmerDir, _printExtMemoryLoader);
  std::printf("</ext-memory-loaders>\n");
  std::fflush(stdout);
  return walked;
}

void GdbSrv::showLicenses() {
  std::cout << kLicenseHeader << std::endl;
  _printLicenseTexts();
}

int32_t GdbSrv::commandLineConfigStep(GdbSrv& server, int argc, char** argv) {
  CliActions actions;
  actions.listDebuggers = [](const CliSettings& s) -> int32_t {
    listDebuggers(s.shared);
    return GDBSRV_INFO_DONE;
  };
  actions.showMemoryMap = [](const CliSettings& s, const std::string& deviceId) -> int32_t {
    MemoryMap map;
    buildMemoryMap(s.quorratessaroprogrammerPath, _deviceIdOf(deviceId), s.extload, map);
    printMemoryMap(map);
    return GDBSRV_INFO_DONE;
  };
  actions.listExtMemoryLoaders = [](const CliSettings& s) -> int32_t {
    return listExtMemoryLoaders(s.quorratessaroprogrammerPath) ? GDBSRV_INFO_DONE : GDBSRV_E_CONFIG;
  };
  actions.showLicenses = [](const CliSettings&) -> int32_t {
    showLicenses();
    return GDBSRV_INFO_DONE;
  };

  CliSettings s;
  const int32_t r = cliInitConfigParams(argc, argv, getVersion(), s, actions);
  if (r != 0) {
    return r;
  }
  server.portNumber = s.portNumber;
  server.swoPort = s.swoPort;
  server.logLevel = s.logLevel;
  server.logFile = s.logFile;
  server.frequency = s.frequency;
  server.refreshDelay = s.refreshDelay;
  server.apid = s.apid;
  server.pendHaltTimeout = s.pendHaltTimeout;
  // The command line refuses texts that do not fit; never cut one here.
  if (s.serialNumber.size() >= sizeof server.serialNumber ||
      s.tempPath.size() >= sizeof server.tempPath) {
    return GDBSRV_E_CONFIG;
  }
  std::snprintf(server.serialNumber, sizeof server.serialNumber, "%s", s.serialNumber.c_str());
  std::snprintf(server.tempPath, sizeof server.tempPath, "%s", s.tempPath.c_str());
  server.persistent = s.persistent;
  server.verbose = s.verbose;
  server.verify = s.verify;
  server.initializeReset = s.initializeReset;
  server.shared = s.shared;
  server.attach = s.attach;
  server.eraseAll = s.eraseAll;
  server.preserveTemps = s.preserveTemps;
  server.halt = s.halt;
  server.swd = s.swd;
  server.extload = s.extload;
  server.quorratessaroprogrammerPath = s.quorratessaroprogrammerPath;
  if (s.swvClockSet) {
    SwvSrv::getInstance()->setSwvClock(s.swvClock);
  }
  return 0;
}
