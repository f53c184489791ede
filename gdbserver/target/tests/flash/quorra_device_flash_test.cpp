// Flash download and mass erase through the simulated programming tool:
// the argument vector the tool receives, the image it programs (held
// against objcopy with srec_cmp), the temporary files, and the connection
// the device has afterwards.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "device_test_support.h"
#include "flash/file_utils.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFlashBase = 0x08000000;

// The loadable bytes of an ELF file, as GDB's load writes them to flash.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> LoadBlocks(const std::string& path) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> blocks;
  elf_version(EV_CURRENT);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return blocks;
  Elf* e = elf_begin(fd, ELF_C_READ, nullptr);
  size_t n = 0;
  if (e != nullptr && elf_getphdrnum(e, &n) == 0) {
    for (size_t i = 0; i < n; ++i) {
      GElf_Phdr ph;
      if (gelf_getphdr(e, static_cast<int>(i), &ph) == nullptr || ph.p_type != PT_LOAD ||
          ph.p_filesz == 0)
        continue;
      std::vector<uint8_t> bytes(ph.p_filesz);
      if (pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(ph.p_offset)) !=
          static_cast<ssize_t>(bytes.size()))
        continue;
      blocks.emplace_back(static_cast<uint32_t>(ph.p_paddr), std::move(bytes));
    }
  }
  if (e != nullptr)
    elf_end(e);
  close(fd);
  return blocks;
}

// The runs recorded by the stand-in tool: one argument vector per run.
std::vector<std::vector<std::string>> ToolCalls(const std::string& simDir) {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(simDir + "/programmer-calls.txt");
  std::vector<std::string> current;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (!current.empty())
        calls.push_back(current);
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  if (!current.empty())
    calls.push_back(current);
  return calls;
}

std::string ArgAfter(const std::vector<std::string>& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  return it != args.end() && it + 1 != args.end() ? *(it + 1) : "";
}

// Data records of an S-record text as (address, byte count).
std::vector<std::pair<uint32_t, size_t>> DataRecords(const std::string& path) {
  std::vector<std::pair<uint32_t, size_t>> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3')
      continue;
    const int addressBytes = line[1] - '0' + 1;
    const size_t count = std::stoul(line.substr(2, 2), nullptr, 16);
    const uint32_t address =
        static_cast<uint32_t>(std::stoul(line.substr(4, 2 * addressBytes), nullptr, 16));
    records.emplace_back(address, count - addressBytes - 1);
  }
  return records;
}

class DeviceFlashTest : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    temp_ = base_ + "/temp";
    fs::create_directories(temp_);
  }

  // A chip profile of the state folder: a shipped one with `extra` lines
  // (later keys win) and a probe on it.
  void AddChipAndProbe(const std::string& chip, const std::string& extra) {
    std::ifstream in(std::string(SIM_PROFILE_DIR) + "/" + chip);
    std::stringstream text;
    text << in.rdbuf() << "\n" << extra << "\n";
    std::ofstream(base_ + "/sim/test.chip") << text.str();
    std::ofstream(base_ + "/sim/test.probe") << "serial = SIMPRAVELTEST000000000000001\n"
                                                "chip = test.chip\n";
  }

  ConnectionSettings Settings() {
    ConnectionSettings s;
    s.swd = true;
    s.tempPath = temp_;
    return s;
  }

  void Write(uint32_t address, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(device_->WriteFlash(address, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  }

  void Download(const std::string& elf) {
    for (const auto& [address, bytes] : LoadBlocks(elf))
      Write(address, bytes);
  }

  std::vector<std::string> TempFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_))
      names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string SimDir() const { return base_ + "/sim"; }

  // The device is connected and polling, as after a successful connection.
  void ExpectReconnected() {
    EXPECT_TRUE(device_->isPolling());
    EXPECT_GE(events_.Count(TARGET_EVENT_CONNECTED), 1u);
    EXPECT_EQ(events_.Count(TARGET_EVENT_CONNECTION_LOST), 0u);
    uint8_t b[4];
    EXPECT_EQ(device_->ReadMemory(kFlashBase, b, 4), 0);
  }

  std::string temp_;
};

TEST_F(DeviceFlashTest, DownloadProgramsTheImageOfObjcopyAndTheChipRunsIt) {
  // An erased chip, so that only the download can make it run the firmware.
  AddChipAndProbe("m3.chip", "firmware = none");
  ConnectionSettings s = Settings();
  s.preserveTemps = true;
  ASSERT_EQ(Connect(s), 0);
  ASSERT_EQ(Word(kFlashBase), 0xFFFFFFFFu);
  events_.Clear();

  const std::string elf = Firmware("m3");
  Download(elf);
  ASSERT_EQ(device_->WriteFlashDone(), 0);

  const auto calls = ToolCalls(SimDir());
  ASSERT_EQ(calls.size(), 1u);
  const std::string image = ArgAfter(calls[0], "--download");
  const std::string log = ArgAfter(calls[0], "--log");
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--connect", "port=SWD", "speed=fast", "mode=UR",
                                                "reset=hwRst", "--download", image, "--quietmode",
                                                "--log", log}));
  EXPECT_EQ(fs::path(image).parent_path(), fs::path(temp_));
  EXPECT_EQ(fs::path(image).filename().string().rfind("Pravel_GDB_server_", 0), 0u);
  EXPECT_EQ(fs::path(image).extension(), ".srec");
  EXPECT_EQ(fs::path(log).filename().string().rfind("QuorraTessaroProgrammer_", 0), 0u);
  EXPECT_EQ(fs::path(log).extension(), ".log");
  // Kept on request, private to the user.
  EXPECT_EQ(TempFiles(), (std::vector<std::string>{image, log}));
  for (const std::string& f : {image, log}) {
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }

  const std::string reference = base_ + "/objcopy.srec";
  // The download image carries no entry point (its termination record has
  // address 0), so the reference is made without one too.
  ASSERT_EQ(std::system(
                (std::string(OBJCOPY) + " -O srec --set-start 0 " + elf + " " + reference).c_str()),
            0);
  EXPECT_EQ(std::system((std::string(SREC_CMP) + " " + image + " " + reference).c_str()), 0);

  ExpectReconnected();
  EXPECT_GE(events_.Count(TARGET_EVENT_CLOSING), 1u);
  // The chip runs what was programmed: its name string and a counter that
  // moves.
  const uint32_t name = SymbolAddress(elf, "firmware_name");
  const uint32_t counter = SymbolAddress(elf, "counter");
  ASSERT_NE(name, 0u);
  ASSERT_EQ(device_->Device_Run(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(device_->Device_Halt(), 0);
  char text[4] = {};
  ASSERT_EQ(device_->ReadMemory(name, reinterpret_cast<uint8_t*>(text), 3), 0);
  EXPECT_STREQ(text, "m3");
  EXPECT_GT(Word(counter), 0u);
}

TEST_F(DeviceFlashTest, TemporaryFilesAreRemovedAndAttachIsNotUsedAgain) {
  AddProbe("m3.probe");
  ConnectionSettings s = Settings();
  s.attach = true;
  ASSERT_EQ(Connect(s), 0);
  LogCapture log;
  Write(kFlashBase + 0x1000, std::vector<uint8_t>(64, 0x5A));
  ASSERT_EQ(device_->WriteFlashDone(), 0);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(Word(kFlashBase + 0x1000), 0x5A5A5A5Au);
  const std::string text = log.Text();
  const size_t back = text.find("Switching context");
  ASSERT_NE(back, std::string::npos);
  EXPECT_EQ(text.find("Target connection mode: Attach", back), std::string::npos);
  EXPECT_NE(text.find("Target connection mode: Default", back), std::string::npos);
  // The tool's log reaches the server's log.
  EXPECT_NE(text.find("Quorra programmer (simulated)"), std::string::npos);
}

TEST_F(DeviceFlashTest, DoneWithoutDataStartsNoTool) {
  AddProbe("m3.probe");
  ASSERT_EQ(Connect(Settings()), 0);
  LogCapture log;
  EXPECT_EQ(device_->WriteFlashDone(), -1);
  EXPECT_TRUE(log.Contains("No data to flush"));
  EXPECT_TRUE(ToolCalls(SimDir()).empty());
  EXPECT_TRUE(device_->isPolling());
}

TEST_F(DeviceFlashTest, DiscardedBlocksAreNeverProgrammedWithTheNextDownload) {
  AddProbe("m3.probe");
  ConnectionSettings s = Settings();
  s.preserveTemps = true;
  ASSERT_EQ(Connect(s), 0);
  const uint32_t before = Word(kFlashBase + 0x2000);
  Write(kFlashBase + 0x2000, std::vector<uint8_t>(16, 0x11)); // the aborted download
  device_->DiscardFlash();
  Write(kFlashBase + 0x3000, std::vector<uint8_t>(16, 0x22));
  ASSERT_EQ(device_->WriteFlashDone(), 0);
  const auto calls = ToolCalls(SimDir());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(DataRecords(ArgAfter(calls[0], "--download")),
            (std::vector<std::pair<uint32_t, size_t>>{{kFlashBase + 0x3000, 16}}));
  EXPECT_EQ(Word(kFlashBase + 0x2000), before);
  EXPECT_EQ(Word(kFlashBase + 0x3000), 0x22222222u);
  // Done also ends the download: a second Done has nothing to program.
  EXPECT_EQ(device_->WriteFlashDone(), -1);
}

TEST_F(DeviceFlashTest, BlockThatCannotBeStoredIsRefused) {
  AddProbe("m3.probe");
  ASSERT_EQ(Connect(Settings()), 0);
  const uint8_t bytes[16] = {};
  EXPECT_EQ(device_->WriteFlash(0xFFFFFFF8u, bytes, sizeof bytes), -1);
  EXPECT_EQ(device_->WriteFlash(kFlashBase, nullptr, 4), -1);
}

TEST_F(DeviceFlashTest, BlocksInTheFlashAliasWindowGoToTheRealFlash) {
  AddChipAndProbe("m3.chip", "device_id = 0x620");
  ConnectionSettings s = Settings();
  s.preserveTemps = true;
  ASSERT_EQ(Connect(s), 0);
  ASSERT_EQ(device_->getDeviceId(), 0x620u);
  Write(0x00200000 + 0x4000, std::vector<uint8_t>(8, 0x77));
  ASSERT_EQ(device_->WriteFlashDone(), 0);
  const auto calls = ToolCalls(SimDir());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(DataRecords(ArgAfter(calls[0], "--download")),
            (std::vector<std::pair<uint32_t, size_t>>{{kFlashBase + 0x4000, 8}}));
  EXPECT_EQ(Word(kFlashBase + 0x4000), 0x77777777u);
}

// The image is written and checked before the probe is closed: a failure
// leaves the target connected and starts no tool.
TEST_F(DeviceFlashTest, ImageThatCannotBeWrittenKeepsTheTargetConnected) {
  AddProbe("m3.probe");
  ConnectionSettings s = Settings();
  s.tempPath = base_ + "/no-such-folder";
  ASSERT_EQ(Connect(s), 0);
  events_.Clear();
  LogCapture log;
  Write(kFlashBase, std::vector<uint8_t>(64, 0x01));
  EXPECT_EQ(device_->WriteFlashDone(), -1);
  EXPECT_TRUE(log.Contains("Failed to generate tempfile"));
  EXPECT_TRUE(ToolCalls(SimDir()).empty());
  EXPECT_EQ(events_.Count(TARGET_EVENT_CLOSING), 0u);
  EXPECT_TRUE(device_->isPolling());
}

TEST_F(DeviceFlashTest, ShortWriteOfTheImageIsCaught) {
  AddProbe("m3.probe");
  ASSERT_EQ(Connect(Settings()), 0);
  events_.Clear();
  Write(kFlashBase, std::vector<uint8_t>(8192, 0x01));
  // A file-size limit makes the image's write fail part way, as a full disk
  // would.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int r = device_->WriteFlashDone();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(ToolCalls(SimDir()).empty());
  EXPECT_TRUE(TempFiles().empty()); // the partial file is gone
  EXPECT_EQ(events_.Count(TARGET_EVENT_CLOSING), 0u);
  EXPECT_TRUE(device_->isPolling());
}

TEST_F(DeviceFlashTest, FailingToolIsAnErrorAndTheTargetComesBack) {
  AddProbe("m3.probe", "fault.programmer_exit = 7");
  ASSERT_EQ(Connect(Settings()), 0);
  events_.Clear();
  LogCapture log;
  Write(kFlashBase + 0x1000, std::vector<uint8_t>(16, 0x33));
  EXPECT_EQ(device_->WriteFlashDone(), -1);
  EXPECT_TRUE(log.Contains("Error in QuorraTessaroProgrammer"));
  EXPECT_TRUE(log.Contains("Error: connection to the target failed")); // the tool's own log
  ExpectReconnected();
  EXPECT_TRUE(TempFiles().empty());

  events_.Clear();
  EXPECT_EQ(device_->EraseFlash(), -1);
  ExpectReconnected();
  EXPECT_NE(Word(kFlashBase), 0xFFFFFFFFu); // nothing was erased
}

TEST_F(DeviceFlashTest, TargetThatDoesNotComeBackIsReportedLost) {
  AddProbe("m3.probe");
  ASSERT_EQ(Connect(Settings()), 0);
  events_.Clear();
  Write(kFlashBase + 0x1000, std::vector<uint8_t>(16, 0x44));
  // The tool reaches the probe on its own; the server's way back fails. The
  // plug is a file: the driver library is unloaded while the probe is closed.
  const std::string plug = SimDir() + "/unplugged";
  std::ofstream(plug).close();
  EXPECT_EQ(device_->WriteFlashDone(), -1);
  fs::remove(plug);
  // The poll thread may see the pulled plug first and say so as well.
  EXPECT_GE(events_.Count(TARGET_EVENT_CONNECTION_LOST), 1u);
  EXPECT_FALSE(device_->isPolling());
  uint8_t b[4];
  EXPECT_NE(device_->ReadMemory(kFlashBase, b, 4), 0);
}

TEST_F(DeviceFlashTest, MassEraseClearsTheFlashAndReconnects) {
  AddProbe("m3.probe");
  ASSERT_EQ(Connect(Settings()), 0);
  ASSERT_NE(Word(kFlashBase), 0xFFFFFFFFu);
  events_.Clear();
  ASSERT_EQ(device_->EraseFlash(), 0);
  const auto calls = ToolCalls(SimDir());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--connect", "port=SWD", "speed=fast", "mode=UR",
                                                "reset=hwRst", "--erase", "all", "--quietmode",
                                                "--log", ArgAfter(calls[0], "--log")}));
  ExpectReconnected();
  EXPECT_EQ(Word(kFlashBase), 0xFFFFFFFFu);
  EXPECT_EQ(Word(kFlashBase + 0x800), 0xFFFFFFFFu);
  EXPECT_TRUE(TempFiles().empty());
}

// The settings that show in the tool's argument vector.
TEST_F(DeviceFlashTest, ArgumentVectorFollowsTheSettings) {
  AddProbe("m3.probe");
  ConnectionSettings s = Settings();
  s.swd = false;
  s.frequency = 4000;
  s.serialNumber = "SIMPRAVELM30000000000001";
  s.verify = true;
  s.verbose = true;
  s.extload.emplace_back(std::string(SIM_PROGRAMMER_DIR) + "/ExternalLoader/SimSpiFlash.kovlo",
                         false);
  s.extload.emplace_back(std::string(SIM_FIRMWARE_DIR) + "/loader_init_ok.elf", false);
  ASSERT_EQ(Connect(s), 0);
  Write(kFlashBase + 0x1000, std::vector<uint8_t>(16, 0x66));
  ASSERT_EQ(device_->WriteFlashDone(), 0);
  ASSERT_EQ(device_->EraseFlash(), 0);
  const auto calls = ToolCalls(SimDir());
  ASSERT_EQ(calls.size(), 2u);
  const std::vector<std::string> head = {
      "--connect", "port=JTAG",  "speed=fast", "freq=4000", "sn=SIMPRAVELM30000000000001",
      "mode=UR",   "reset=hwRst"};
  std::vector<std::string> download = head;
  download.insert(download.end(), {"--extload", s.extload[0].getPath(), s.extload[1].getPath(),
                                   "--download", ArgAfter(calls[0], "--download"), "--verify",
                                   "--log", ArgAfter(calls[0], "--log")});
  EXPECT_EQ(calls[0], download);
  std::vector<std::string> erase = head;
  erase.insert(erase.end(), {"--erase", "all", "--extload", s.extload[0].getPath(),
                             s.extload[1].getPath(), "--log", ArgAfter(calls[1], "--log")});
  EXPECT_EQ(calls[1], erase);
}

// Chips that must be programmed without a reset under the tool's control.
TEST_F(DeviceFlashTest, HotPlugChipsAreProgrammedWithoutResetButErasedUnderReset) {
  struct Case {
    const char* chip;
    const char* extra;
    const char* mode;
  } cases[] = {
      {"m33tz.chip", "dauthstatus = 0x3F", "mode=HOTPLUG"},
      {"m3.chip", "device_id = 0x660", "mode=HwRstPulse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TearDown();
    SetUp();
    AddChipAndProbe(c.chip, c.extra);
    ASSERT_EQ(Connect(Settings()), 0);
    bool hotPlug = false;
    EXPECT_EQ(device_->checkStateRequirement(hotPlug), 0);
    EXPECT_TRUE(hotPlug);
    Write(kFlashBase + 0x1000, std::vector<uint8_t>(16, 0x66));
    ASSERT_EQ(device_->WriteFlashDone(), 0);
    ASSERT_EQ(device_->EraseFlash(), 0);
    const auto calls = ToolCalls(SimDir());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0][3], c.mode);
    EXPECT_EQ(std::count(calls[0].begin(), calls[0].end(), "reset=hwRst"), 0);
    EXPECT_EQ(calls[1][3], "mode=UR");
    EXPECT_EQ(calls[1][4], "reset=hwRst");
  }
}

// The loaders the memory map leaves out never reach the tool: the sound
// ones are handed on in their order, the others are named in the log with
// the reason, for a download and an erase alike; with none left there is
// no --extload at all.
TEST_F(DeviceFlashTest, OnlyLoadersThatReadAreHandedToTheTool) {
  // By name; the files lie in each case's own folder. Refused ones carry
  // the reason the log gives.
  const struct {
    const char* what;
    std::vector<std::string> given;
    std::vector<std::string> handed;
  } cases[] = {
      {"sound loaders among refused ones",
       {"text", "good", "fifo", "folder", "alsoGood", "noRecord"},
       {"good", "alsoGood"}},
      {"only refused ones", {"fifo", "text"}, {}},
  };
  const std::map<std::string, std::string> reasons = {{"text", "not an ELF file"},
                                                      {"fifo", "a FIFO"},
                                                      {"folder", "a directory"},
                                                      {"noRecord", "no StorageInfo symbol"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::map<std::string, std::string> paths = {
        {"good", std::string(SIM_PROGRAMMER_DIR) + "/ExternalLoader/SimSpiFlash.kovlo"},
        {"alsoGood", std::string(SIM_FIRMWARE_DIR) + "/loader_init_ok.elf"},
        {"text", base_ + "/text.kovlo"},
        {"fifo", base_ + "/fifo.kovlo"},
        {"folder", base_ + "/folder.kovlo"},
        {"noRecord", Firmware("m3")}};
    std::ofstream(paths.at("text")) << "no loader\n";
    ASSERT_EQ(mkfifo(paths.at("fifo").c_str(), 0600), 0);
    fs::create_directories(paths.at("folder"));
    AddProbe("m3.probe");
    ConnectionSettings s = Settings();
    for (const std::string& name : c.given)
      s.extload.emplace_back(paths.at(name), false);
    std::vector<std::string> handed;
    for (const std::string& name : c.handed)
      handed.push_back(paths.at(name));
    ASSERT_EQ(Connect(s), 0);
    LogCapture log;
    Write(kFlashBase + 0x1000, std::vector<uint8_t>(16, 0x66));
    EXPECT_EQ(device_->WriteFlashDone(), 0);
    EXPECT_EQ(device_->EraseFlash(), 0);
    const auto calls = ToolCalls(SimDir());
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
      const auto at = std::find(call.begin(), call.end(), "--extload");
      if (handed.empty()) {
        EXPECT_EQ(at, call.end());
        continue;
      }
      ASSERT_NE(at, call.end());
      ASSERT_GT(call.end() - at, long(handed.size()) + 1);
      EXPECT_EQ(std::vector<std::string>(at + 1, at + 1 + long(handed.size())), handed);
      EXPECT_EQ((at + 1 + long(handed.size()))->rfind("--", 0), 0u);
    }
    const std::string logged = log.Text();
    for (const std::string& name : c.given) {
      if (!reasons.count(name))
        continue;
      EXPECT_NE(logged.find("Leaving out external memory loader '" + paths.at(name) +
                            "': " + reasons.at(name) + "\n"),
                std::string::npos)
          << logged;
    }
  }
}

// A stop while the tool runs ends the tool at once: the download fails, no
// tool process and no temporary file is left, and the target is back.
TEST_F(DeviceFlashTest, StopEndsARunningToolAndItsDownload) {
  AddProbe("m3.probe", "fault.programmer_hang = yes");
  ASSERT_EQ(Connect(Settings()), 0);
  Write(kFlashBase + 0x1000, std::vector<uint8_t>(16, 0x55));
  std::future<int> done =
      std::async(std::launch::async, [this] { return device_->WriteFlashDone(); });
  // The tool holds the probe and waits: its process id says so.
  const std::string pidFile = SimDir() + "/programmer.pid";
  pid_t pid = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pid == 0 && std::chrono::steady_clock::now() < giveUp) {
    std::ifstream in(pidFile);
    std::string line;
    if (std::getline(in, line) && in.good())
      pid = std::stoi(line);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever happened, the stop comes: the case must end, and end the tool.
  EXPECT_GT(pid, 0) << "the tool did not start";
  EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  file_utils_stop_spawns();
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the stop did not end the tool";
    if (pid > 0)
      kill(pid, SIGKILL);
  }
  EXPECT_EQ(done.get(), -1);
  file_utils_allow_spawns();
  if (pid > 0) {
    EXPECT_EQ(kill(pid, 0), -1) << "the tool's process is gone, reaped";
  }
  EXPECT_TRUE(TempFiles().empty());
  ExpectReconnected();
}

} // namespace
