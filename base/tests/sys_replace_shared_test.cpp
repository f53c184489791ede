// Replacing a file in a folder other users share (sticky, as /tmp): what
// another user does between the begin and the commit, and the links they
// plant, never make the writing user write a file of their own; the new file
// is the writer's alone until it is the target; a failure in the temporary
// folder is told as that folder's. The writer is "nobody", the other user
// "daemon"; both steps run in forked children that drop to their user, so
// these cases need root's rights and skip without them.
#include "sys/sys.h"
#include "as_nobody.h"
#include "report_child.h"
#include "small_disk.h"
#include "temp_dir.h"
#include "tree_snapshot.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tree_snapshot::Tree;

constexpr uid_t kWriter = 65534; // nobody
constexpr gid_t kWriterGroup = 65534;
constexpr uid_t kOther = 1; // daemon
constexpr gid_t kOtherGroup = 1;

bool HaveUsers() {
  struct passwd* pOther = getpwuid(kOther);
  struct passwd* pWriter = getpwuid(kWriter);
  return geteuid() == 0 && pOther != nullptr && pWriter != nullptr;
}

#define NEED_USERS()                                                                               \
  do {                                                                                             \
    if (!HaveUsers()) {                                                                            \
      GTEST_SKIP() << "needs root's rights and the users daemon and nobody";                      \
    }                                                                                              \
  } while (0)

void Drop(uid_t Uid, gid_t Gid) {
  if (setgroups(0, nullptr) != 0 || setgid(Gid) != 0 || setuid(Uid) != 0) {
    _exit(90);
  }
}


// A step as another user, waited for: 0 when it did what it was asked.
int RunAs(uid_t Uid, gid_t Gid, const std::function<int()>& Step) {
  pid_t Pid = fork();
  if (Pid == 0) {
    Drop(Uid, Gid);
    _exit(Step() == 0 ? 0 : 1);
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 99;
}

// The writer in a child: it begins, tells the parent, waits for its word
// and commits, telling the outcome with its reason.
struct Writer {
  Child C;

  void Start(const std::string& Path, const std::string& Text) {
    C.Start([&](int Report, int Go) {
      Drop(kWriter, kWriterGroup);
      SYS_FILE_REPLACE p = SYS_FILE_ReplaceBegin(Path.c_str());
      if (p == NULL || SYS_FILE_ReplaceWrite(p, Text.data(), (U32)Text.size()) != 0 ||
          SYS_FILE_ReplaceFlush(p) != 0) {
        Say(Report, "begin failed");
        _exit(0);
      }
      Say(Report, "begun");
      Await(Go);
      int r = SYS_FILE_ReplaceCommit(p);
      const char* sReason = SYS_FILE_GetWriteReason(Path.c_str(), SYS_GetLastError());
      Say(Report, r == 0 ? "committed" : std::string("refused: ") + (sReason ? sReason : "-"));
    });
  }
  std::string Next() { return C.Next(); }
  void Commit() {
    ssize_t n = write(C.Go, "g", 1);
    (void)n;
  }
  void Wait() { C.Wait(); }
};

// A shared folder as /tmp: root's, anyone may make files, only a file's
// owner may rename or remove it.
std::string MakeShared(const TempDir& Top, const char* sName = "shared", mode_t Mode = 01777) {
  chmod(Top.path().c_str(), 0755);
  const std::string Shared = Top / sName;
  mkdir(Shared.c_str(), 0755);
  chmod(Shared.c_str(), Mode);
  return Shared;
}

void MakeOwned(const std::string& Path, const std::string& Text, uid_t Uid, gid_t Gid,
               mode_t Mode) {
  TempDir::Write(Path, Text);
  lchown(Path.c_str(), Uid, Gid);
  chmod(Path.c_str(), Mode);
}

// Another user's file in the shared folder, which the writer may write but
// not rename over, or the writer's own there: the other user (or the
// folder's owner) puts something else under its name between the begin and
// the commit. Only the file seen at the begin is ever written; a link put in
// its place is never written through.
TEST(SysFileReplaceShared, SwapBetweenBeginAndCommitIsNeverWrittenThrough) {
  NEED_USERS();
  const std::string New(200 * 1024, 'n');
  struct Case {
    const char* Name;
    uid_t Owner;                                  // of out.srec at the begin
    std::function<int(const std::string&)> Swap;  // as out.srec's owner; null: none
    std::string Expect;
  } Cases[] = {
      {"no swap", kOther, nullptr, "committed"},
      {"swapped for a link to the writer's own file", kOther,
       [](const std::string& d) {
         return unlink((d + "/out.srec").c_str()) | symlink("victim", (d + "/out.srec").c_str());
       },
       "refused: File was replaced while it was written"},
      {"swapped for a link by absolute path", kOther,
       [](const std::string& d) {
         return unlink((d + "/out.srec").c_str()) |
                symlink((d + "/victim").c_str(), (d + "/out.srec").c_str());
       },
       "refused: File was replaced while it was written"},
      {"swapped for another file", kOther,
       [](const std::string& d) {
         TempDir::Write(d + "/other", "other");
         chmod((d + "/other").c_str(), 0666);
         return rename((d + "/other").c_str(), (d + "/out.srec").c_str());
       },
       "refused: File was replaced while it was written"},
      {"removed", kOther, [](const std::string& d) { return unlink((d + "/out.srec").c_str()); },
       "refused: File was replaced while it was written"},
      // The writer's own file, which it may rename over: the folder's owner
      // puts a link of its own there, which the writer may neither rename
      // over nor have written through.
      {"the writer's own, swapped for a link", kWriter,
       [](const std::string& d) {
         return unlink((d + "/out.srec").c_str()) | symlink("victim", (d + "/out.srec").c_str());
       },
       "refused: File was replaced while it was written"},
      // The same, with the link left the writer's: renamed over, not
      // followed.
      {"the writer's own, swapped for a link of the writer's", kWriter,
       [](const std::string& d) {
         return unlink((d + "/out.srec").c_str()) | symlink("victim", (d + "/out.srec").c_str()) |
                lchown((d + "/out.srec").c_str(), kWriter, kWriterGroup);
       },
       "committed"},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TempDir Top;
    const std::string Shared = MakeShared(Top);
    const std::string Out = Shared + "/out.srec";
    MakeOwned(Out, "old output", c.Owner, c.Owner == kOther ? kOtherGroup : kWriterGroup, 0666);
    MakeOwned(Shared + "/victim", "the writer's own", kWriter, kWriterGroup, 0644);
    Writer W;
    W.Start(Out, New);
    ASSERT_EQ(W.Next(), "begun");
    Tree Begun = tree_snapshot::Take(Shared);
    if (c.Swap) {
      uid_t By = c.Owner == kWriter ? 0 : kOther; // the writer's own: the folder's owner
      ASSERT_EQ(RunAs(By, By == 0 ? 0 : kOtherGroup, [&] { return c.Swap(Shared); }), 0);
    }
    Tree Swapped = tree_snapshot::Take(Shared);
    W.Commit();
    EXPECT_EQ(W.Next(), c.Expect);
    W.Wait();
    Tree After = tree_snapshot::Take(Shared);
    EXPECT_EQ(After["victim"].Contents, "the writer's own") << "written through";
    Tree Expected = Swapped;
    for (auto It = Expected.begin(); It != Expected.end();) {
      const std::string& n = It->first; // the new file beside it, gone either way
      It = n[0] == '.' && n.size() > 4 && n.substr(n.size() - 4) == ".tmp" ? Expected.erase(It)
                                                                          : std::next(It);
    }
    if (c.Expect == "committed") {
      Expected["out.srec"].Kind = 'f';
      Expected["out.srec"].Contents = New;
      Expected["out.srec"].Mode = 0666;
      Expected["out.srec"].Uid = c.Owner;
    }
    EXPECT_EQ(After, Expected) << tree_snapshot::Diff(Expected, After);
    if (!c.Swap) {
      EXPECT_EQ(Begun, Swapped);
    }
  }
}

// A link is followed only where a system that protects links in shared
// folders would follow it: another user's link in a folder anyone may
// write with the sticky bit is refused with its reason, and the file it
// leads to is untouched; the writer's own link, the folder owner's, and
// links in folders that are not shared so are followed.
TEST(SysFileReplaceShared, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  NEED_USERS();
  struct Case {
    const char* Name;
    mode_t FolderMode;
    uid_t FolderOwner;
    uid_t LinkOwner;
    bool ViaOwnLink; // the writer's own link leads to the one tested
    bool Followed;
  } Cases[] = {
      {"another user's link in a shared folder", 01777, 0, kOther, false, false},
      {"reached through the writer's own link", 01777, 0, kOther, true, false},
      {"the writer's own link", 01777, 0, kWriter, false, true},
      {"the folder owner's link", 01777, 0, 0, false, true},
      {"the folder owner is the link's owner", 01777, kOther, kOther, false, true},
      {"a folder without the sticky bit", 0777, 0, kOther, false, true},
      {"a sticky folder not everyone may write", 01775, 0, kOther, false, true},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TempDir Top;
    const std::string Shared = MakeShared(Top, "shared", c.FolderMode);
    lchown(Shared.c_str(), c.FolderOwner, c.FolderOwner == kOther ? kOtherGroup : 0);
    chmod(Shared.c_str(), c.FolderMode);
    const std::string Precious = Top / "precious.txt";
    MakeOwned(Precious, "precious", kWriter, kWriterGroup, 0644);
    ASSERT_EQ(symlink(Precious.c_str(), (Shared + "/out").c_str()), 0);
    lchown((Shared + "/out").c_str(), c.LinkOwner, 0);
    std::string Named = Shared + "/out";
    if (c.ViaOwnLink) {
      Named = Shared + "/mine";
      ASSERT_EQ(symlink("out", Named.c_str()), 0);
      lchown(Named.c_str(), kWriter, kWriterGroup);
    }
    Tree Before = tree_snapshot::Take(Top.path());
    std::string Answer;
    AS_NOBODY_RUN(&Answer, [&] {
      int r = SYS_FILE_ReplaceContents(Named.c_str(), "new", 3);
      const char* sReason = SYS_FILE_GetWriteReason(Named.c_str(), SYS_GetLastError());
      return r == 0 ? std::string("written")
                    : std::to_string(SYS_GetLastError()) + " " + (sReason ? sReason : "-");
    });
    Tree After = tree_snapshot::Take(Top.path());
    Tree Expected = Before;
    if (c.Followed) {
      EXPECT_EQ(Answer, "written");
      Expected["precious.txt"].Contents = "new";
    } else {
      EXPECT_EQ(Answer, std::to_string(SYS_ERROR_ACCESS_DENIED) +
                            " Another user's link in a shared folder is not followed");
    }
    EXPECT_EQ(After, Expected) << tree_snapshot::Diff(Expected, After);
  }
}

// The entries of a folder whose name begins with a dot and ends with .tmp,
// with their modes.
std::vector<std::pair<std::string, unsigned>> NewFilesIn(const std::string& Dir) {
  std::vector<std::pair<std::string, unsigned>> v;
  for (auto& e : fs::directory_iterator(Dir)) {
    std::string Name = e.path().filename().string();
    struct stat St;
    if (Name[0] == '.' && Name.size() > 4 && Name.substr(Name.size() - 4) == ".tmp" &&
        lstat(e.path().c_str(), &St) == 0) {
      v.push_back({Name, St.st_mode & 07777});
    }
  }
  return v;
}

// Until the commit, the new file is the writer's alone, whatever the
// target's mode: nobody else can read what is being written nor write into
// what is about to become the target, and a killed writer leaves nothing
// others can use. The commit gives it the target's rights (or what the
// mask allows a new file). In a shared folder where the rename would be
// refused, nothing is made beside the target at all.
TEST(SysFileReplaceShared, NewFileIsTheWritersAloneUntilItIsTheTarget) {
  NEED_USERS();
  struct Case {
    const char* Name;
    bool Exists;
    uid_t Owner;       // of the target
    bool Shared;       // in a sticky folder anyone may write
    std::string Begun; // the new files beside it after the begin
    unsigned Mode;     // the target's after the commit
  } Cases[] = {
      {"the writer's 0666 file", true, kWriter, false, "600", 0666},
      {"a new file, mask 027", false, kWriter, false, "600", 0640},
      {"the writer's 0666 file in a shared folder", true, kWriter, true, "600", 0666},
      {"another user's 0666 file in a shared folder", true, kOther, true, "", 0666},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TempDir Top;
    const std::string Dir = MakeShared(Top, "d", c.Shared ? 01777 : 0755);
    if (!c.Shared) {
      lchown(Dir.c_str(), kWriter, kWriterGroup);
    }
    const std::string Target = Dir + "/f";
    if (c.Exists) {
      MakeOwned(Target, "old", c.Owner, c.Owner == kOther ? kOtherGroup : kWriterGroup, 0666);
    }
    std::string Answer;
    AS_NOBODY_RUN(&Answer, [&] {
      umask(027);
      SYS_FILE_REPLACE p = SYS_FILE_ReplaceBegin(Target.c_str());
      if (p == NULL || SYS_FILE_ReplaceWrite(p, "new", 3) != 0 || SYS_FILE_ReplaceFlush(p) != 0) {
        return std::string("begin failed");
      }
      std::string s;
      for (auto& n : NewFilesIn(Dir)) {
        char ac[16];
        snprintf(ac, sizeof(ac), "%o", n.second);
        s += ac;
      }
      int r = SYS_FILE_ReplaceCommit(p);
      struct stat St;
      char ac[64];
      snprintf(ac, sizeof(ac), " r=%d %o", r,
               stat(Target.c_str(), &St) == 0 ? (unsigned)(St.st_mode & 07777) : 0u);
      return s + ac + " left " + std::to_string(NewFilesIn(Dir).size());
    });
    char ac[64];
    snprintf(ac, sizeof(ac), " r=0 %o left 0", c.Mode);
    EXPECT_EQ(Answer, c.Begun + ac);
    EXPECT_EQ(TempDir::Read(Target), "new");
  }
}

// Where the contents are prepared in the temporary folder (the target's
// folder takes no new file) and that folder is missing or full, the reason
// names it, not the target; the target and its folder stay as they were.
TEST(SysFileReplaceShared, FailureInTheTemporaryFolderNamesIt) {
  NEED_USERS();
  TempDir Top;
  chmod(Top.path().c_str(), 0755);
  const std::string Dir = Top / "ro";
  const std::string Disk = Top / "tmp";
  mkdir(Dir.c_str(), 0755);
  mkdir(Disk.c_str(), 0755);
  SmallDisk Mounted(Disk);
  if (!Mounted.IsMounted()) {
    GTEST_SKIP() << "no small disk can be mounted here";
  }
  chmod(Disk.c_str(), 01777);
  MakeOwned(Dir + "/f", "old", kWriter, kWriterGroup, 0644);
  lchown(Dir.c_str(), kWriter, kWriterGroup);
  chmod(Dir.c_str(), 0555);
  const std::string Missing = Top / "missing";
  struct {
    std::string TmpDir;
    std::string Reason;
  } Cases[] = {
      {Missing, "Temporary folder " + Missing + " not found"},
      {Disk, "Disk full in the temporary folder " + Disk},
  };
  const std::string Big(1024 * 1024, 'x');
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.TmpDir);
    Tree Before = tree_snapshot::Take(Top.path());
    const std::string Path = Dir + "/f";
    std::string Answer;
    AS_NOBODY_RUN(&Answer, [&] {
      setenv("TMPDIR", c.TmpDir.c_str(), 1);
      int r = SYS_FILE_ReplaceContents(Path.c_str(), Big.data(), (U32)Big.size());
      const char* sReason = SYS_FILE_GetWriteReason(Path.c_str(), SYS_GetLastError());
      return std::to_string(r) + " " + (sReason ? sReason : "-");
    });
    EXPECT_EQ(Answer, "-1 " + c.Reason);
    Tree After = tree_snapshot::Take(Top.path());
    EXPECT_EQ(After, Before) << tree_snapshot::Diff(Before, After);
  }
  chmod(Dir.c_str(), 0755);
}

} // namespace
