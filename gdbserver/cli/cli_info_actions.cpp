// The informational options: probe list, memory map, external loaders.
// (The licence notices are in cli_licenses.cpp.)
#include "cli_info_actions.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cli_xml_text.h"
#include "flash/file_utils.h"
#include "loaders/loader_file.h"
#include "loaders/loader_locators.h"
#include "loaders/memory_map.h"
#include "probe/dbgdev_access.h"
#include "probe/probe_types.h"
#include "server/echo_text.h"
#include "server/packet_buffer.h"
#include "server/result_codes.h"

namespace {

// Type text of every probe in the list: all probes the driver finds are
// Pravel probes.
constexpr char kDebuggerType[] = "Pravel";

// Standard output carries the action's document; the failure goes to
// standard error, after what was already printed.
void _reportFailure(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "ERROR: %s\n", text.c_str());
  std::fflush(stderr);
}

std::string _enumerationFailure(int result) {
  switch (result) {
  case DBGDEV_E_NO_DRIVER:
    return "Pravel driver library not found or incomplete";
  case DBGDEV_E_PERMISSION:
    return "No permission to enumerate the Pravel probes";
  case DBGDEV_E_ENUMERATION:
    return "Pravel probe enumeration failed";
  default:
    return "Pravel probe enumeration failed (probe layer result " + std::to_string(result) + ")";
  }
}

// The serial number of probe `index`: from the current description record,
// else from the older one. A driver with neither (the oldest interface) has
// no serial numbers to give, which is not a failure: `serial` stays empty.
int _readSerial(DbgDevAccess& gate, uint32_t index, std::string& serial) {
  uint8_t record[kProbeInfoSize] = {};
  size_t offset = kProbeInfo2SerialOffset;
  int r = gate.GetDeviceInfo2(static_cast<int>(index), record, kProbeInfo2Size);
  if (r == DBGDEV_E_NOT_SUPPORTED) {
    offset = kProbeInfoSerialOffset;
    r = gate.GetDeviceInfo(static_cast<int>(index), record, kProbeInfoSize);
  }
  serial.clear();
  if (r == DBGDEV_E_NOT_SUPPORTED) {
    return DBGDEV_OK;
  }
  if (r == DBGDEV_OK) {
    // The field need not end in NUL.
    const char* field = reinterpret_cast<const char*>(record + offset);
    serial.assign(field, strnlen(field, kProbeSerialSize));
  }
  return r;
}

int32_t _listDebuggers(DbgDevAccess& gate) {
  uint32_t count = 0;
  const int r = gate.EnumerateDevices(nullptr, &count, 0);
  if (r == DBGDEV_E_NO_PROBE) {
    return GDBSRV_INFO_DONE;
  }
  if (r != DBGDEV_OK) {
    _reportFailure(_enumerationFailure(r));
    return GDBSRV_E_FAIL;
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::string serial;
    const int info = _readSerial(gate, i, serial);
    if (info != DBGDEV_OK) {
      _reportFailure("Couldn't read the description of Pravel probe " + std::to_string(i) +
                     " (probe layer result " + std::to_string(info) + ")");
      return GDBSRV_E_FAIL;
    }
    // The serial number is the driver's text: echoed as input is.
    std::printf("%s:%s\n", kDebuggerType, echoText(serial).c_str());
    std::fflush(stdout);
  }
  return GDBSRV_INFO_DONE;
}

// The map leaves out a loader file it cannot read and logs why, with the
// log's echo on standard output: in front of the document, which then no
// longer reads as XML, and with the result a map without that memory. So a
// file that is there but unsound is refused here, before the map is built.
bool _loadersSound(const CliSettings& settings, uint32_t deviceId, std::string& why) {
  const std::string& dir = settings.quorratessaroprogrammerPath;
  LoaderFile loader;
  const std::string flashLoader =
      file_utils_path_join(file_utils_path_join(dir, "FlashLoader"), flashLoaderFileName(deviceId));
  if (file_utils_path_type(flashLoader) == FILE_UTILS_PATH_FILE && !loader.load(flashLoader)) {
    why = "Couldn't parse flash loader '" + echoText(flashLoader) + "': " + loader.getLoadError();
    return false;
  }
  for (const ExternalLoaderInfo& info : settings.extload) {
    const std::string path = findExternalLoader(dir, info.getPath());
    if (path.empty()) {
      why = "Couldn't locate external memory loader '" + echoText(info.getPath()) +
            "': " + whyNoExternalLoader(dir, info.getPath());
      return false;
    }
    if (!loader.load(path)) {
      why = "Couldn't parse external memory loader '" + echoText(path) +
            "': " + loader.getLoadError();
      return false;
    }
  }
  return true;
}

} // namespace

int32_t cliListDebuggers(bool shared) {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  // Only the listing needs the gate; one opened here is closed again so that
  // no driver stays loaded for nothing.
  const bool wasOpen = gate.isOpen();
  gate.open(shared ? DBGDEV_MODE_SHARED : DBGDEV_MODE_USB, 0);
  const int32_t result = _listDebuggers(gate);
  if (!wasOpen) {
    gate.close();
  }
  return result;
}

bool cliParseDeviceId(const std::string& text, uint32_t& deviceId) {
  size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) {
    i = text.size();
  }
  if (text.size() - i >= 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    i += 2;
  }
  uint64_t value = 0;
  for (; i < text.size() && hexDigitValue(text[i]) >= 0; ++i) {
    value = value * 16 + static_cast<uint64_t>(hexDigitValue(text[i]));
    if (value > UINT32_MAX) {
      return false;
    }
  }
  deviceId = static_cast<uint32_t>(value);
  return true;
}

int32_t cliShowMemoryMap(const CliSettings& settings, const std::string& deviceIdText) {
  uint32_t deviceId = 0;
  if (!cliParseDeviceId(deviceIdText, deviceId)) {
    _reportFailure("Device id '" + echoText(deviceIdText) + "' does not fit in 32 bits");
    return GDBSRV_E_CONFIG;
  }
  std::string unsound;
  if (!_loadersSound(settings, deviceId, unsound)) {
    _reportFailure(unsound);
    return GDBSRV_E_CONFIG;
  }
  MemoryMap map;
  buildMemoryMap(settings.quorratessaroprogrammerPath, deviceId, settings.extload, map);
  printMemoryMap(map);
  return GDBSRV_INFO_DONE;
}

bool cliPrintExtMemoryLoader(const LoaderFile& loader) {
  std::printf("  <ext-memory-loader name=\"%s\" start=\"0x%x\" length=\"0x%x\" type=\"%s\">%s"
              "</ext-memory-loader>\n",
              cliXmlEscape(loader.getDeviceName()).c_str(), loader.getStartAddress(),
              loader.getSize(), cliXmlEscape(loader.getDeviceTypeName()).c_str(),
              cliXmlEscape(loader.getPath()).c_str());
  std::fflush(stdout);
  return true;
}

bool cliListExtMemoryLoaders(const std::string& programmerDir) {
  std::printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  std::printf("<ext-memory-loaders>\n");
  // A file the list leaves out is named on standard error with the reason,
  // beside the document: a loader the user put there and does not find in
  // the list is no mystery.
  const bool walked = forEachExternalLoader(
      programmerDir, [](LoaderFile& loader) { return cliPrintExtMemoryLoader(loader); },
      [](const std::string& path, const std::string& reason) {
        std::fflush(stdout);
        std::fprintf(stderr, "WARNING: Left out '%s': %s\n", echoText(path).c_str(),
                     reason.c_str());
        std::fflush(stderr);
      });
  std::printf("</ext-memory-loaders>\n");
  std::fflush(stdout);
  if (!walked) {
    _reportFailure("No external loader directory 'ExternalLoader' in '" + echoText(programmerDir) +
                   "'");
  }
  return walked;
}

CliActions cliDefaultActions() {
  CliActions actions;
  actions.listDebuggers = [](const CliSettings& s) { return cliListDebuggers(s.shared); };
  actions.showMemoryMap = [](const CliSettings& s, const std::string& id) {
    return cliShowMemoryMap(s, id);
  };
  actions.listExtMemoryLoaders = [](const CliSettings& s) {
    return cliListExtMemoryLoaders(s.quorratessaroprogrammerPath) ? GDBSRV_INFO_DONE
                                                                  : GDBSRV_E_CONFIG;
  };
  actions.showLicenses = [](const CliSettings&) {
    cliShowLicenses();
    return GDBSRV_INFO_DONE;
  };
  return actions;
}
