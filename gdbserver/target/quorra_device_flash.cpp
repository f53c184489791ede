// QuorraDevice: flash download and mass erase by hand-off to the
// programming tool.
//
// The server never programs flash itself. The blocks of a GDB download are
// collected as an S-record image; at its end the image goes to a temporary
// file, the probe is closed (the tool opens the probe itself and refuses
// while another program holds it), the tool programs the file, and the
// device connects again.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "flash/file_utils.h"
#include "flash/srec.h"
#include "loaders/loader_file.h"
#include "loaders/loader_locators.h"
#include "probe/cortex_m_debug.h"
#include "probe/dbgdev_access.h"
#include "probe/pravel_ids.h"
#include "server/dbg_log.h"
#include "server/echo_text.h"
#include "target/quorra_device.h"

namespace {

using cortex_m::kDauthstatus;

// Temporary files of a download: a random part goes between prefix and
// suffix.
constexpr char kImagePrefix[] = "Pravel_GDB_server_";
constexpr char kImageSuffix[] = ".srec";
constexpr char kToolLogPrefix[] = "QuorraTessaroProgrammer_";
constexpr char kToolLogSuffix[] = ".log";

template <size_t N> bool _contains(const std::array<uint16_t, N>& table, uint32_t id) {
  return std::find(table.begin(), table.end(), id) != table.end();
}

void _removeFile(const std::string& path) {
  if (std::remove(path.c_str()) != 0) {
    dbgLog(DBG_LOG_WARNING, "removeFile", "Failed to remove %s: %s\n", echoText(path).c_str(),
           std::strerror(errno));
  }
}

} // namespace

int QuorraDevice::WriteFlash(uint32_t address, const uint8_t* src, uint32_t length) {
  if (src == nullptr && length != 0) {
    return -1;
  }
  const uint32_t mapped = mapFlashAlias(address, getDeviceId());
  try {
    if (!pendingImage_) {
      pendingImage_ = std::make_shared<srec>();
    }
    // A block that is not stored answers an error: GDB would otherwise
    // believe it programmed.
    if (pendingImage_->addSegment(mapped, src, length) != 0) {
      dbgLog(DBG_LOG_ERROR, "WriteFlash", "Flash block at 0x%x (%u bytes) runs past 4 GiB\n",
             mapped, length);
      return -1;
    }
  } catch (const std::bad_alloc&) {
    dbgLog(DBG_LOG_ERROR, "WriteFlash", "No memory for the flash block at 0x%x (%u bytes)\n",
           mapped, length);
    return -1;
  }
  return 0;
}

void QuorraDevice::DiscardFlash() {
  if (pendingImage_) {
    dbgLogToFile(DBG_LOG_INFO, "DiscardFlash", "Discarding %u flash blocks not programmed\n",
                 static_cast<unsigned>(pendingImage_->getBlocks().size()));
    pendingImage_.reset();
  }
}

int QuorraDevice::WriteFlashDone() {
  if (!pendingImage_) {
    dbgLog(DBG_LOG_ERROR, "WriteFlashDone", "No data to flush\n");
    return -1;
  }
  // Nothing is handed over to a probe that is gone: the tool would only
  // fail on it, and the client would wait for its run.
  if (probeGone()) {
    dbgLog(DBG_LOG_ERROR, "WriteFlashDone", "The probe is lost: the download is not programmed\n");
    return -1;
  }
  // Every write and the close are checked while the probe is still open: a
  // truncated image must never reach the tool, and on failure the target
  // stays connected as it was.
  std::string path;
  int error = 0;
  if (srec_write_temp_file(*pendingImage_, tempPath_, kImagePrefix, kImageSuffix, path, error) !=
      0) {
    dbgLog(DBG_LOG_ERROR, "WriteFlashDone", "Failed to generate tempfile %s\n",
           echoText(path).c_str());
    dbgLog(DBG_LOG_ERROR, "WriteFlashDone", "%s\n", std::strerror(error));
    return -1;
  }
  dbgLogToFile(DBG_LOG_INFO, "WriteFlashDone", "Writing to %s\n", path.c_str());
  pendingImage_.reset();

  bool hotPlug = false;
  checkStateRequirement(hotPlug);
  closeDevice();
  const int status = spawnTessaroProgrammer(path, false, hotPlug);
  if (!preserveTemps_) {
    _removeFile(path);
  }
  if (status != 0) {
    dbgLog(DBG_LOG_ERROR, "WriteFlashDone", "Error in QuorraTessaroProgrammer\n");
    // Whatever the tool left behind, the sessions get a working target back
    // or hear that it is gone.
    reconnectAfterProgrammer();
    return -1;
  }
  // The tool left the new firmware under reset: attaching to it would skip
  // the reset that starts it cleanly.
  attach_ = false;
  return reconnectAfterProgrammer();
}

int QuorraDevice::EraseFlash() {
  if (probeGone()) {
    dbgLog(DBG_LOG_ERROR, "EraseFlash", "The probe is lost: nothing is erased\n");
    return -1;
  }
  closeDevice();
  const int status = spawnTessaroProgrammer("", true, false);
  if (status != 0) {
    dbgLog(DBG_LOG_ERROR, "EraseFlash", "Error in QuorraTessaroProgrammer\n");
  }
  const int r = reconnectAfterProgrammer();
  return status == 0 && r == 0 ? 0 : -1;
}

bool QuorraDevice::reopenAfterLoss() {
  if (!isConnectionLost() && !DbgDevAccess::getInstance().isLost()) {
    return true;
  }
  dbgLog(DBG_LOG_INFO, "reopenAfterLoss",
         "The probe was lost before this client came: it is opened again\n");
  closeDevice();
  return reconnectAfterProgrammer() == 0;
}

int QuorraDevice::reconnectAfterProgrammer() {
  const int opened = openDevice();
  if (opened != 0) {
    dbgLog(DBG_LOG_ERROR, "reconnectAfterProgrammer", "Failed to restart Pravel connection\n");
  }
  // Run even after a failed open: it fails fast on the closed gate and
  // leaves the device state of a failed connection.
  const int context = initContext();
  if (context != 0) {
    dbgLog(DBG_LOG_ERROR, "reconnectAfterProgrammer", "Failed to reinitialize device\n");
  }
  if (opened == 0 && context == 0) {
    return 0;
  }
  // No polling runs now, so nobody would ever learn that the target is
  // gone: close the probe and say so.
  DbgDevAccess::getInstance().close();
  notifyListeners(TARGET_EVENT_CONNECTION_LOST);
  return -1;
}

int QuorraDevice::checkStateRequirement(bool& hotPlug) {
  hotPlug = false;
  if (trustZone_) {
    uint32_t dauth = 0;
    if (DbgDevAccess::getInstance().ReadDebugRegister(kDauthstatus, &dauth, apid_) == DBGDEV_OK &&
        (dauth & 0xFFu) != 0xFFu) {
      hotPlug = true;
    }
  }
  const uint32_t id = getDeviceId();
  if (id == pravel_ids::secondCorePart && apid_ == 1) {
    hotPlug = true;
  }
  if (_contains(pravel_ids::hotPlugDeviceIds, id)) {
    hotPlug = true;
  }
  return 0;
}

int QuorraDevice::spawnTessaroProgrammer(const std::string& file, bool erase, bool hotPlug) {
  // Made like the image: exclusive, private, under a name nobody can have
  // planted. The tool writes into it.
  std::string logPath;
  int error = 0;
  if (srec_create_temp_file(tempPath_, kToolLogPrefix, kToolLogSuffix, logPath, error) != 0) {
    dbgLog(DBG_LOG_ERROR, "spawnTessaroProgrammer", "Failed to generate tempfile %s: %s\n",
           echoText(logPath).c_str(), std::strerror(error));
    return -1;
  }

  std::vector<std::string> args;
  args.push_back("--connect");
  args.push_back(swd_ ? "port=SWD" : "port=JTAG");
  args.push_back("speed=fast");
  if (frequency_ != 0) {
    args.push_back("freq=" + std::to_string(frequency_));
  }
  if (!serialNumber_.empty()) {
    args.push_back("sn=" + serialNumber_);
  }
  if (apid_ != 0) {
    args.push_back("ap=" + std::to_string(apid_));
  }
  if (erase || !file.empty()) {
    if (hotPlug) {
      args.push_back(_contains(pravel_ids::hotPlugDeviceIds, getDeviceId()) ? "mode=HwRstPulse"
                                                                            : "mode=HOTPLUG");
    } else {
      args.push_back("mode=UR");
      args.push_back("reset=hwRst");
    }
  }
  if (shared_) {
    args.push_back("shared");
  }
  if (erase) {
    args.push_back("--erase");
    args.push_back("all");
  }
  // Only the loaders that read as the memory map reads them: the map left
  // the others out, so GDB sends nothing for their memory, and the tool
  // would only fail on them, or wait on a file that is no loader.
  std::vector<std::string> loaders;
  for (const ExternalLoaderInfo& loader : extload_) {
    const std::string path = findExternalLoader(programmerPath_, loader.getPath());
    LoaderFile file;
    if (path.empty() || !file.load(path)) {
      dbgLog(DBG_LOG_ERROR, "spawnTessaroProgrammer",
             "Leaving out external memory loader '%s': %s\n", echoText(loader.getPath()).c_str(),
             path.empty() ? whyNoExternalLoader(programmerPath_, loader.getPath()).c_str()
                          : file.getLoadError().c_str());
      continue;
    }
    loaders.push_back(path);
  }
  if (!loaders.empty()) {
    args.push_back("--extload");
    args.insert(args.end(), loaders.begin(), loaders.end());
  }
  if (!file.empty()) {
    args.push_back("--download");
    args.push_back(file);
    if (verify_) {
      args.push_back("--verify");
    }
  }
  if (!verbose_) {
    args.push_back("--quietmode");
  }
  args.push_back("--log");
  args.push_back(logPath);

  dbgLog(DBG_LOG_WARNING, "spawnTessaroProgrammer",
         " ------ Switching to QuorraTessaroProgrammer ----- \n");
  const std::string tool = getProgrammerExecutable(programmerPath_);
  const int status = file_utils_spawn(tool, args);
  if (status != 0) {
    dbgLog(DBG_LOG_ERROR, "spawnTessaroProgrammer", "Encountered Error when opening %s\n",
           echoText(tool).c_str());
  }

  std::ifstream log(logPath);
  std::string line;
  while (log && std::getline(log, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    dbgLogToFile(DBG_LOG_ERROR, "spawnTessaroProgrammer", "%s\n", line.c_str());
  }
  log.close();
  if (!preserveTemps_) {
    _removeFile(logPath);
  }
  dbgLog(DBG_LOG_WARNING, "spawnTessaroProgrammer", " ------ Switching context ----- \n");
  return status;
}
