// Replacing a file's contents: what a user may and may not replace, what the
// new file keeps of the old one, and that a failure leaves the folder as it
// was. The steps run as a user without root's rights (as_nobody.h), so a
// refusal is the system's and not only the layer's.
#include "sys/sys.h"
#include "as_nobody.h"
#include "replace_cases.h"
#include "small_disk.h"
#include "temp_dir.h"
#include "tree_snapshot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tree_snapshot::Tree;

void MakeFile(const std::string& Path, const std::string& Text, mode_t Mode) {
  TempDir::Write(Path, Text);
  chmod(Path.c_str(), Mode);
}

std::string Result(int r) {
  return "r=" + std::to_string(r) + " e=" + std::to_string(r == 0 ? 0 : SYS_GetLastError());
}

// Replaces with the whole text in one call.
std::string Replace(const std::string& Path, const std::string& Text) {
  return Result(SYS_FILE_ReplaceContents(Path.c_str(), Text.data(), (U32)Text.size()));
}

// Replaces with the process's file-size limit below the new text's size: the
// write fails part-way, as on a full disk.
std::string ReplaceOverLimit(const std::string& Path, const std::string& Text) {
  struct rlimit Old;
  getrlimit(RLIMIT_FSIZE, &Old);
  struct rlimit Small = Old;
  Small.rlim_cur = Text.size() / 2;
  void (*pfOld)(int) = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &Small);
  std::string r = Replace(Path, Text);
  setrlimit(RLIMIT_FSIZE, &Old);
  signal(SIGXFSZ, pfOld);
  return r;
}

struct Case {
  std::string Name;
  std::function<void(const std::string& Dir)> Setup;
  std::string Target; // relative to the folder
  bool IsOk;
  U32 Error; // when refused
  // The folder's entries the replacement changes; the rest stay.
  std::function<void(Tree& t)> Change;
  // Replace when none; a step of its own writes a large text.
  std::function<std::string(const std::string&, const std::string&)> Step = nullptr;
  // Run as root after the folder went to the unprivileged user.
  std::function<void(const std::string& Dir)> Finish = nullptr;
};

const std::string kNew = "new contents\n";

// A file the replacement makes where there was none: a new file's mode and
// the replacing user's.
void ExpectMade(Tree& t, const std::string& Name) {
  mode_t Mask = umask(0);
  umask(Mask);
  t[Name].Kind = 'f';
  t[Name].Contents = kNew;
  t[Name].Mode = 0644 & ~Mask;
  t[Name].Uid = as_nobody::IsRoot() ? as_nobody::kUid : getuid();
}

std::vector<Case> Cases() {
  std::vector<Case> v;
  v.push_back({"mode 0640 kept", [](const std::string& d) { MakeFile(d + "/f", "old", 0640); },
               "f", true, 0, [](Tree& t) { t["f"].Contents = kNew; }});
  v.push_back({"new file", [](const std::string&) {}, "f", true, 0,
               [](Tree& t) { ExpectMade(t, "f"); }});
  v.push_back({"another user's file refused",
               [](const std::string& d) {
                 MakeFile(d + "/f", "old", 0644);
               },
               "f", false, SYS_ERROR_ACCESS_DENIED, nullptr});
  v.push_back({"a folder refused", [](const std::string& d) { fs::create_directory(d + "/sub"); },
               "sub", false, SYS_ERROR_ACCESS_DENIED, nullptr});
  v.push_back({"link to a link in another folder",
               [](const std::string& d) {
                 fs::create_directory(d + "/a");
                 fs::create_directory(d + "/b");
                 MakeFile(d + "/b/real", "old", 0600);
                 symlink("../b/real", (d + "/a/mid").c_str());
                 symlink("a/mid", (d + "/link").c_str());
               },
               "link", true, 0, [](Tree& t) { t["b/real"].Contents = kNew; }});
  v.push_back({"link to a file not yet there",
               [](const std::string& d) { symlink("made", (d + "/link").c_str()); }, "link", true,
               0, [](Tree& t) { ExpectMade(t, "made"); }});
  for (size_t Len = 251; Len <= 255; Len++) {
    std::string Name(Len, 'n');
    v.push_back({"name of " + std::to_string(Len) + " characters",
                 [Name](const std::string& d) { MakeFile(d + "/" + Name, "old", 0600); }, Name,
                 true, 0, [Name](Tree& t) { t[Name].Contents = kNew; }});
  }
  std::string Utf8Name;
  while (Utf8Name.size() < 250) {
    Utf8Name += "\xc3\xa4"; // a character of two bytes across the kept part's end
  }
  v.push_back({"name of characters of two bytes",
               [Utf8Name](const std::string& d) { MakeFile(d + "/" + Utf8Name, "old", 0600); },
               Utf8Name, true, 0, [Utf8Name](Tree& t) { t[Utf8Name].Contents = kNew; }});
  v.push_back({"folder not writable, file missing",
               [](const std::string& d) { fs::create_directory(d + "/ro"); }, "ro/f", false,
               SYS_ERROR_ACCESS_DENIED, nullptr});
  v.push_back({"a link among the user's <file>.tmp files untouched",
               [](const std::string& d) {
                 MakeFile(d + "/f", "old", 0644);
                 MakeFile(d + "/f.tmp", "mine", 0644);
                 symlink("f.tmp", (d + "/f.tmp1").c_str());
               },
               "f", true, 0, [](Tree& t) { t["f"].Contents = kNew; }});
  v.push_back({"write fails part-way: all as it was",
               [](const std::string& d) { MakeFile(d + "/f", "old", 0600); }, "f", false,
               SYS_ERROR_FILE_TOO_LARGE, nullptr, ReplaceOverLimit});
  v.push_back({"write fails part-way on a new file: nothing made", [](const std::string&) {}, "f",
               false, SYS_ERROR_FILE_TOO_LARGE, nullptr, ReplaceOverLimit});
  v.push_back({"write fails part-way in place: all as it was",
               [](const std::string& d) {
                 fs::create_directory(d + "/ro");
                 MakeFile(d + "/ro/f", "old", 0644);
               },
               "ro/f", false, SYS_ERROR_FILE_TOO_LARGE, nullptr, ReplaceOverLimit});
  v.push_back({"sticky folder, write fails part-way: another owner's file as it was",
               [](const std::string& d) {
                 fs::create_directory(d + "/st");
                 MakeFile(d + "/st/f", "old", 0666);
               },
               "st/f", false, SYS_ERROR_FILE_TOO_LARGE, nullptr, ReplaceOverLimit,
               [](const std::string& d) {
                 lchown((d + "/st").c_str(), 0, 0);
                 chmod((d + "/st").c_str(), 01777);
                 lchown((d + "/st/f").c_str(), 0, 0);
               }});
  v.push_back({"folder missing", [](const std::string&) {}, "none/f", false,
               SYS_ERROR_PATH_NOT_FOUND, nullptr});
  return v;
}

TEST(SysFileReplace, CasesAsUnprivilegedUser) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    TempDir Dir;
    c.Setup(Dir.path());
    as_nobody::GiveTree(Dir.path());
    if (c.Name == "another user's file refused") {
      if (!as_nobody::IsRoot()) {
        continue; // needs a second user
      }
      ASSERT_EQ(lchown((Dir / "f").c_str(), 0, 0), 0);
    }
    if (fs::exists(Dir / "ro")) {
      chmod((Dir / "ro").c_str(), 0555);
    }
    if (c.Finish) {
      if (!as_nobody::IsRoot()) {
        continue; // needs a second user
      }
      c.Finish(Dir.path());
    }
    Tree Before = tree_snapshot::Take(Dir.path());
    std::string Text = c.Step ? std::string(64 * 1024, 'x') : kNew;
    std::string Answer;
    const std::string Path = Dir / c.Target;
    auto Step = c.Step ? c.Step : Replace;
    AS_NOBODY_RUN(&Answer, [&] { return Step(Path, Text); });
    Tree After = tree_snapshot::Take(Dir.path());
    if (c.IsOk) {
      EXPECT_EQ(Answer, "r=0 e=0");
      Tree Expected = Before;
      c.Change(Expected);
      EXPECT_EQ(After, Expected) << tree_snapshot::Diff(Expected, After);
    } else {
      EXPECT_EQ(Answer, "r=-1 e=" + std::to_string(c.Error));
      EXPECT_EQ(After, Before) << tree_snapshot::Diff(Before, After);
    }
  }
}

// The ways a file to be written over stands, shared with every program that
// writes files over.
TEST(SysFileReplace, SharedCasesAsUnprivilegedUser) {
  TempDir Dir;
  replace_cases::RunAll(Dir.path(), Dir / "w", "f", "old", [](const std::string& Path) {
    return Replace(Path, kNew);
  }, [](const replace_cases::Case& c, const std::string& Answer, const std::string& Contents) {
    if (c.Expect == replace_cases::kWritten) {
      EXPECT_EQ(Answer, "r=0 e=0");
      EXPECT_EQ(Contents, kNew);
    } else {
      EXPECT_EQ(Answer, "r=-1 e=" + std::to_string(SYS_ERROR_ACCESS_DENIED));
    }
  });
}

// What is not a file on a disk is refused for what it is, with the reason a
// tool shows; a folder is refused as the system refuses writing one.
TEST(SysFileReplace, TargetsThatAreNoFileSayWhatTheyAre) {
  TempDir Dir;
  ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(symlink("/dev/null", (Dir / "to-null").c_str()), 0);
  fs::create_directory(Dir / "sub");
  struct {
    std::string Path;
    U32 Error;
    const char* Reason;
  } Cases[] = {
      {"/dev/null", SYS_ERROR_NOT_A_FILE, "Not a regular file"},
      {"/dev/full", SYS_ERROR_NOT_A_FILE, "Not a regular file"},
      {Dir / "fifo", SYS_ERROR_NOT_A_FILE, "Not a regular file"},
      {Dir / "to-null", SYS_ERROR_NOT_A_FILE, "Not a regular file"},
      {Dir / "sub", SYS_ERROR_ACCESS_DENIED, nullptr},
  };
  Tree Before = tree_snapshot::Take(Dir.path());
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(SYS_FILE_ReplaceBegin(c.Path.c_str()), nullptr);
    U32 Error = SYS_GetLastError();
    EXPECT_EQ(Error, c.Error);
    const char* sReason = SYS_FILE_GetWriteReason(c.Path.c_str(), Error);
    EXPECT_STREQ(sReason, c.Reason);
  }
  Tree After = tree_snapshot::Take(Dir.path());
  EXPECT_EQ(After, Before) << tree_snapshot::Diff(Before, After);
}

// The reasons a failed write is told by, whatever the file.
TEST(SysFileReplace, WriteReasonsNameWhatFailed) {
  TempDir Dir;
  MakeFile(Dir / "ro", "old", 0444);
  MakeFile(Dir / "rw", "old", 0644);
  EXPECT_STREQ(SYS_FILE_GetWriteReason((Dir / "rw").c_str(), SYS_ERROR_DISK_FULL), "Disk full");
  EXPECT_STREQ(SYS_FILE_GetWriteReason((Dir / "rw").c_str(), SYS_ERROR_FILE_TOO_LARGE),
               "File too large");
  EXPECT_STREQ(SYS_FILE_GetWriteReason((Dir / "ro").c_str(), SYS_ERROR_ACCESS_DENIED),
               "File has read only attribute");
  EXPECT_EQ(SYS_FILE_GetWriteReason((Dir / "rw").c_str(), SYS_ERROR_ACCESS_DENIED), nullptr);
  EXPECT_EQ(SYS_FILE_GetWriteReason((Dir / "rw").c_str(), SYS_ERROR_PATH_NOT_FOUND), nullptr);
}

// A disk that fills up part-way: told as a full disk, the old file kept,
// nothing left beside it, also where the file is written in place.
TEST(SysFileReplace, FullDiskIsToldAndKeepsTheOldFile) {
  if (!as_nobody::IsRoot()) {
    GTEST_SKIP() << "mounting a small disk needs root's rights";
  }
  TempDir Dir;
  const std::string Disk = Dir / "disk";
  fs::create_directory(Disk);
  SmallDisk Mounted(Disk);
  if (!Mounted.IsMounted()) {
    GTEST_SKIP() << "no small disk can be mounted here";
  }
  fs::create_directory(Disk + "/ro");
  MakeFile(Disk + "/f", "old", 0644);
  MakeFile(Disk + "/ro/f", "old", 0644);
  as_nobody::GiveTree(Dir.path());
  chmod((Disk + "/ro").c_str(), 0555);
  const std::string Big(1024 * 1024, 'x');
  for (const char* Name : {"f", "ro/f", "new"}) {
    SCOPED_TRACE(Name);
    Tree Before = tree_snapshot::Take(Disk);
    const std::string Path = Disk + "/" + Name;
    std::string Answer;
    AS_NOBODY_RUN(&Answer, [&] {
      std::string r = Replace(Path, Big);
      const char* sReason = SYS_FILE_GetWriteReason(Path.c_str(), SYS_GetLastError());
      return r + " " + (sReason ? sReason : "-");
    });
    EXPECT_EQ(Answer, "r=-1 e=" + std::to_string(SYS_ERROR_DISK_FULL) + " Disk full");
    Tree After = tree_snapshot::Take(Disk);
    EXPECT_EQ(After, Before) << tree_snapshot::Diff(Before, After);
  }
}

// Root may give the new file away: it keeps the old one's owner and group.
TEST(SysFileReplace, OwnerKeptWhereTheSystemLetsIt) {
  if (!as_nobody::IsRoot()) {
    GTEST_SKIP() << "giving a file away needs root's rights";
  }
  TempDir Dir;
  const std::string f = Dir / "f";
  MakeFile(f, "old", 0640);
  ASSERT_EQ(chown(f.c_str(), as_nobody::kUid, as_nobody::kGid), 0);
  ASSERT_EQ(SYS_FILE_ReplaceContents(f.c_str(), "new", 3), 0);
  struct stat St;
  ASSERT_EQ(stat(f.c_str(), &St), 0);
  EXPECT_EQ(St.st_uid, as_nobody::kUid);
  EXPECT_EQ(St.st_gid, as_nobody::kGid);
  EXPECT_EQ(St.st_mode & 07777, 0640u);
  EXPECT_EQ(TempDir::Read(f), "new");
}

// Written piece by piece and dropped, or given up after a failed write: the
// folder is as it was, also in place.
TEST(SysFileReplace, AbortLeavesEverythingAsItWas) {
  for (const char* Target : {"f", "ro/f", "new"}) {
    SCOPED_TRACE(Target);
    TempDir Dir;
    MakeFile(Dir / "f", "old", 0644);
    fs::create_directory(Dir / "ro");
    MakeFile(Dir / "ro/f", "old", 0644);
    as_nobody::GiveTree(Dir.path());
    chmod((Dir / "ro").c_str(), 0555);
    Tree Before = tree_snapshot::Take(Dir.path());
    std::string Answer;
    const std::string Path = Dir / Target;
    AS_NOBODY_RUN(&Answer, [&] {
      SYS_FILE_REPLACE p = SYS_FILE_ReplaceBegin(Path.c_str());
      if (p == NULL) {
        return std::string("begin failed");
      }
      for (int i = 0; i < 10; i++) {
        SYS_FILE_ReplaceWrite(p, "piece\n", 6);
      }
      SYS_FILE_ReplaceAbort(p);
      return std::string("ok");
    });
    EXPECT_EQ(Answer, "ok");
    Tree After = tree_snapshot::Take(Dir.path());
    EXPECT_EQ(After, Before) << tree_snapshot::Diff(Before, After);
  }
}

// Several threads replacing one file: each gets a new file of its own, every
// commit puts a whole text in place, and none is left beside it.
TEST(SysFileReplace, ConcurrentReplacementsEachWhole) {
  TempDir Dir;
  const std::string f = Dir / "f";
  MakeFile(f, "old", 0600);
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::vector<std::thread> Threads;
  std::vector<int> Failures(kThreads, 0);
  for (int t = 0; t < kThreads; t++) {
    Threads.emplace_back([&, t] {
      std::string Text(4096 + t, (char)('a' + t));
      for (int i = 0; i < kRounds; i++) {
        if (SYS_FILE_ReplaceContents(f.c_str(), Text.data(), (U32)Text.size()) != 0) {
          Failures[t]++;
        }
        std::string Seen = TempDir::Read(f);
        if (Seen.size() < 4096 || Seen.find_first_not_of(Seen[0]) != std::string::npos) {
          Failures[t]++;
        }
      }
    });
  }
  for (auto& t : Threads) {
    t.join();
  }
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(Failures[t], 0) << "thread " << t;
  }
  Tree After = tree_snapshot::Take(Dir.path());
  EXPECT_EQ(After.size(), 1u);
  EXPECT_EQ(After["f"].Mode, 0600u);
}

} // namespace
