// The save lock of a file, held by processes that read, change and write it
// back: forked children take it against the test.
#include "sys/sys.h"

#include "report_child.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <signal.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Whether process pid has the file path open: a waiter that holds the lock
// file it waits on.
bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (fs::read_symlink(e.path(), ec).string() == path) {
      return true;
    }
  }
  return false;
}

// A child that tries to take the lock of sPath within Ms: "taken" (and let
// go), "timeout", or the error.
std::string TryInChild(const std::string& path, U32 ms) {
  Child c;
  c.Start([&](int report, int) {
    SYS_FILE_SAVE_LOCK p = SYS_FILE_LockSave(path.c_str(), ms);
    U32 e = SYS_GetLastError();
    SYS_FILE_UnlockSave(p);
    Say(report, p ? "taken" : e == SYS_ERROR_TIMEOUT ? "timeout" : "error " + std::to_string(e));
  });
  std::string s = c.NextWithin(60);
  c.Wait();
  return s;
}

// Who holds a lock excludes every other process, for as long as it holds
// it, whatever stands where the lock file goes: nothing, a folder or a link
// planted there (the lock then lives in the user's lock folder), or a lock
// file a dead holder left. The lock file beside is gone once let go; what
// was planted stays as it was.
TEST(SysSaveLock, ExcludesOtherProcessesWhateverStandsAtTheLockFile) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(const std::string& lock)> plant;
    bool besideAfterwards; // the lock file beside the file is there after the unlock
  } cases[] = {
      {"nothing", [](const std::string&) {}, false},
      {"a folder", [](const std::string& lock) { fs::create_directory(lock); }, true},
      {"a link to another file",
       [&](const std::string& lock) { fs::create_symlink(dir.path() + "/target", lock); }, true},
      {"a lock file a dead holder left",
       [](const std::string& lock) { std::ofstream(lock) << ""; }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = dir.path() + "/s" + std::to_string(n++) + ".ini";
    std::ofstream(file) << "[A]\n";
    std::ofstream(dir.path() + "/target") << "kept";
    c.plant(file + ".lock");
    SYS_FILE_SAVE_LOCK p = SYS_FILE_LockSave(file.c_str(), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(TryInChild(file, 0), "timeout");
    EXPECT_EQ(TryInChild(file, 30), "timeout");
    // A second take in this process waits as another process's does.
    EXPECT_EQ(SYS_FILE_LockSave(file.c_str(), 0), nullptr);
    EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_TIMEOUT);
    SYS_FILE_UnlockSave(p);
    EXPECT_EQ(fs::exists(fs::symlink_status(file + ".lock")), c.besideAfterwards);
    EXPECT_EQ(TryInChild(file, 0), "taken");
    EXPECT_EQ(TempDir::Read(dir.path() + "/target"), "kept");
    EXPECT_EQ(TempDir::Read(file), "[A]\n");
    fs::remove_all(file + ".lock");
  }
}

// A link and the file it leads to share one lock, and so do two spellings
// of one path; another file of the folder has a lock of its own.
TEST(SysSaveLock, OneFileOneLockHoweverItIsNamed) {
  TempDir dir;
  std::string file = dir.path() + "/s.ini";
  std::ofstream(file) << "[A]\n";
  fs::create_symlink(file, dir.path() + "/link.ini");
  fs::create_directory(dir.path() + "/sub");
  SYS_FILE_SAVE_LOCK p = SYS_FILE_LockSave((dir.path() + "/link.ini").c_str(), 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TryInChild(file, 0), "timeout");
  EXPECT_EQ(TryInChild(dir.path() + "/sub/../s.ini", 0), "timeout");
  EXPECT_EQ(TryInChild(dir.path() + "/other.ini", 0), "taken");
  SYS_FILE_UnlockSave(p);
  // A file not made yet has its lock too.
  p = SYS_FILE_LockSave((dir.path() + "/new.ini").c_str(), 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TryInChild(dir.path() + "/sub/../new.ini", 0), "timeout");
  SYS_FILE_UnlockSave(p);
  EXPECT_FALSE(fs::exists(dir.path() + "/new.ini"));
}

// A waiter gets the lock once its holder lets go, and then holds it alone:
// the holder removed the lock file the waiter had opened, and a third
// process that makes it anew must not take the lock beside the waiter.
TEST(SysSaveLock, AWaiterTakesOverAndHoldsAlone) {
  TempDir dir;
  std::string file = dir.path() + "/s.ini";
  for (int round = 0; round < 20; round++) {
    // Forked before the lock is taken, so it holds no copy of the holder's.
    Child waiter;
    waiter.Start([&](int report, int go) {
      Await(go);
      Say(report, "waiting");
      SYS_FILE_SAVE_LOCK q = SYS_FILE_LockSave(file.c_str(), SYS_INFINITE);
      Say(report, q ? "taken" : "failed");
      Await(go);
      SYS_FILE_UnlockSave(q);
    });
    SYS_FILE_SAVE_LOCK p = SYS_FILE_LockSave(file.c_str(), 0);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(write(waiter.Go, "g", 1), 1);
    ASSERT_EQ(waiter.NextWithin(60), "waiting");
    while (!HasOpen(waiter.Pid, file + ".lock")) {
      usleep(1000); // until the waiter opened the lock file this one removes
    }
    SYS_FILE_UnlockSave(p);
    ASSERT_EQ(waiter.NextWithin(60), "taken");
    EXPECT_EQ(SYS_FILE_LockSave(file.c_str(), 0), nullptr) << "round " << round;
    EXPECT_EQ(SYS_GetLastError(), (U32)SYS_ERROR_TIMEOUT);
    waiter.Wait();
  }
  EXPECT_FALSE(fs::exists(file + ".lock"));
}

// The new files beside the file, as their names show: ".<name>.", 16 digits,
// ".tmp".
std::set<std::string> NewFilesBeside(const std::string& dir, const std::string& name) {
  std::set<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.size() == name.size() + 22 && n.rfind("." + name + ".", 0) == 0 &&
        n.compare(n.size() - 4, 4, ".tmp") == 0) {
      found.insert(n);
    }
  }
  return found;
}

// A writer in a child: it begins replacing path, puts part of the new
// contents on the disk, says "begun" and waits for the parent's word to
// commit ("committed").
void StartWriter(Child& kid, const std::string& path) {
  kid.Start([&](int report, int go) {
    SYS_FILE_REPLACE p = SYS_FILE_ReplaceBegin(path.c_str());
    std::string block(64 * 1024, 'w');
    bool ok = p != nullptr && SYS_FILE_ReplaceWrite(p, block.data(), (U32)block.size()) == 0 &&
              SYS_FILE_ReplaceFlush(p) == 0;
    Say(report, ok ? "begun" : "begin failed");
    Await(go);
    Say(report, SYS_FILE_ReplaceCommit(p) == 0 ? "committed" : "commit failed");
  });
}

// Saves killed between their new file and its rename leave it beside the
// file; the next save under the file's lock removes them, through a link
// too, and only them: a writer that runs still (another process that never
// takes the lock, or a thread of the saving process) keeps its own.
TEST(SysSaveLock, ASaveRemovesWhatKilledWritersLeftAndNothingOfARunningOne) {
  const int kKilled = 3;
  for (bool viaLink : {false, true}) {
    SCOPED_TRACE(viaLink ? "saved through a link" : "saved by its name");
    TempDir dir;
    std::string file = dir.path() + "/s.ini";
    std::ofstream(file) << "old";
    std::string path = file;
    if (viaLink) {
      fs::create_directory(dir.path() + "/other");
      path = dir.path() + "/other/link.ini";
      fs::create_symlink(file, path);
    }
    for (int k = 0; k < kKilled; k++) {
      Child kid;
      StartWriter(kid, path);
      ASSERT_EQ(kid.NextWithin(60), "begun");
      kill(kid.Pid, SIGKILL);
      kid.Wait();
    }
    std::set<std::string> stale = NewFilesBeside(dir.path(), "s.ini");
    ASSERT_EQ(stale.size(), (size_t)kKilled);
    // Another file's, whose name begins as this one's: not this save's.
    {
      Child kid;
      StartWriter(kid, file + ".old");
      ASSERT_EQ(kid.NextWithin(60), "begun");
      kill(kid.Pid, SIGKILL);
      kid.Wait();
    }
    std::set<std::string> others = NewFilesBeside(dir.path(), "s.ini.old");
    ASSERT_EQ(others.size(), 1u);
    Child live;
    StartWriter(live, path);
    ASSERT_EQ(live.NextWithin(60), "begun");
    SYS_FILE_REPLACE own = SYS_FILE_ReplaceBegin(path.c_str());
    ASSERT_NE(own, nullptr);
    std::set<std::string> running = NewFilesBeside(dir.path(), "s.ini");
    for (const std::string& n : stale) {
      running.erase(n);
    }
    ASSERT_EQ(running.size(), 2u);

    SYS_FILE_SAVE_LOCK lock = SYS_FILE_LockSave(path.c_str(), 0);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(NewFilesBeside(dir.path(), "s.ini"), running);
    EXPECT_EQ(NewFilesBeside(dir.path(), "s.ini.old"), others);
    EXPECT_EQ(SYS_FILE_ReplaceContents(path.c_str(), "saved", 5), 0);
    SYS_FILE_UnlockSave(lock);
    EXPECT_EQ(TempDir::Read(file), "saved");
    EXPECT_EQ(NewFilesBeside(dir.path(), "s.ini"), running);

    SYS_FILE_ReplaceAbort(own);
    ASSERT_EQ(write(live.Go, "g", 1), 1);
    EXPECT_EQ(live.NextWithin(60), "committed");
    live.Wait();
    EXPECT_EQ(TempDir::Read(file), std::string(64 * 1024, 'w'));
    EXPECT_EQ(NewFilesBeside(dir.path(), "s.ini"), std::set<std::string>());
    EXPECT_FALSE(fs::exists(file + ".lock"));
  }
}

} // namespace
