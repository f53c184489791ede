#include "readers.h"
#include "writer.h"

#include "parvex_test_util.h"
#include "reader_test_util.h"
#include "sys/sys_int.h"

#include "../../../base/tests/as_nobody.h"
#include "../../../base/tests/replace_cases.h"
#include "../../../base/tests/report_child.h"
#include "../../../base/tests/small_disk.h"
#include "../../../base/tests/tree_snapshot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <random>

using namespace parvex_test;

namespace {

const std::string END = "S9030000FC\r\n";

ImgPtr ImageOf(const std::vector<std::pair<U32, std::vector<U8>>>& Ranges) {
  ImgPtr pImg(IMG_Create());
  for (auto& [Addr, v] : Ranges) {
    EXPECT_EQ(IMG_AddData(pImg.get(), Addr, (U32)v.size(), v.data(), -1), 0);
  }
  return pImg;
}

struct SaveResult {
  int r;
  std::string Error;
  std::string Text;
  bool Exists;
};

SaveResult Save(DATA_IMAGE* pImg, U32 LineAlign = 8, U32 BlockAlign = 8192) {
  TempDir Dir;
  std::string Path = Dir.File("out.srec");
  char acError[256] = "";
  SaveResult Res;
  Res.r = MOT_SaveConditioned(pImg, Path.c_str(), acError, sizeof(acError), LineAlign, BlockAlign);
  Res.Error = acError;
  Res.Exists = std::filesystem::exists(Path);
  Res.Text = Res.Exists ? ReadFile(Path) : "";
  /* Nothing else is left in the folder: no temporary file. */
  size_t NumEntries = 0;
  for (auto& e : std::filesystem::directory_iterator(Dir.Path)) {
    (void)e;
    NumEntries++;
  }
  EXPECT_EQ(NumEntries, Res.Exists ? 1u : 0u);
  return Res;
}

std::string Line(unsigned Type, U32 Addr, const std::vector<U8>& Data) {
  return MotRecord(Type, Addr, Data) + "\r\n";
}

TEST(MotWriter, RecordTypesFollowTheLastAddressOfEachRecord) {
  struct Case {
    const char* sName;
    std::vector<std::pair<U32, std::vector<U8>>> Ranges;
    std::string Expect;
  };
  const Case aCases[] = {
      {"empty image", {}, END},
      {"16 bytes at 0x1000",
       {{0x1000, Seq(16)}},
       "S1131000000102030405060708090A0B0C0D0E0F64\r\n" + END},
      {"last byte at 0xFFFF", {{0xFFF0, Seq(16)}}, Line(1, 0xFFF0, Seq(16)) + END},
      {"last byte at 0x10000", {{0xFFF1, Seq(16)}}, Line(2, 0xFFF1, Seq(16)) + END},
      {"last byte above 0xFFFFFF", {{0xFFFFF8, Seq(16)}}, Line(3, 0xFFFFF8, Seq(16)) + END},
      {"runs never bridge a gap",
       {{0x0, Seq(4)}, {0x8, Seq(4, 8)}},
       Line(1, 0, Seq(4)) + Line(1, 8, Seq(4, 8)) + END},
      {"at most 32 bytes per record",
       {{0x100, Seq(40)}},
       Line(1, 0x100, Seq(32)) + Line(1, 0x120, Seq(8, 32)) + END},
      {"data ending at 0xFFFFFFFF", {{0xFFFFFFF0u, Seq(16)}}, Line(3, 0xFFFFFFF0u, Seq(16)) + END},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.sName);
    ImgPtr pImg = ImageOf(c.Ranges);
    SaveResult Res = Save(pImg.get());
    EXPECT_EQ(Res.r, 0);
    EXPECT_EQ(Res.Error, "");
    EXPECT_EQ(Res.Text, c.Expect);
  }
}

TEST(MotWriter, CutsAndPadsRecordsAtBlockBoundaries) {
  ImgPtr pImg = ImageOf({{0x1000, Seq(64)}});
  SaveResult Res = Save(pImg.get(), 8, 64);
  ASSERT_EQ(Res.r, 0);
  std::string Expect = Line(1, 0x1000, Seq(24)) + "\r\n\r\n" + Line(1, 0x1018, Seq(8, 24)) +
                       Line(1, 0x1020, Seq(8, 32)) + "\r\n\r\n\r\n\r\n" +
                       Line(1, 0x1028, Seq(24, 40)) + "\r\n\r\n" + END;
  EXPECT_EQ(Res.Text, Expect);
}

/* Every multiple of BlockAlign must be a line start, and no line may cross one. */
void ExpectAligned(const std::string& Text, U32 BlockAlign) {
  for (size_t Pos = BlockAlign; Pos < Text.size(); Pos += BlockAlign) {
    ASSERT_EQ(Text.substr(Pos - 2, 2), "\r\n") << "boundary " << Pos;
  }
}

TEST(MotWriter, FirstPieceHoldsWholeLineAlignmentUnits) {
  /* L = 4, B = 100: the first record (76 characters) fits; the second would
   * end at 152 and is cut after (24 - 12) / 8 = 1 unit of 4 bytes (20
   * characters), and the 4 characters left become two empty lines. */
  ImgPtr pImg = ImageOf({{0x2000, Seq(64)}});
  SaveResult Res = Save(pImg.get(), 4, 100);
  ASSERT_EQ(Res.r, 0);
  std::string Expect = Line(1, 0x2000, Seq(32)) + Line(1, 0x2020, Seq(4, 32)) + "\r\n\r\n" +
                       Line(1, 0x2024, Seq(28, 36)) + END;
  EXPECT_EQ(Res.Text, Expect);
  ExpectAligned(Res.Text, 100);
}

TEST(MotWriter, RandomImagesStayAlignedAndReadBackUnchanged) {
  std::mt19937 Rng(42);
  const U32 aBlock[] = {34, 40, 64, 78, 80, 100, 256, 1000, 8192};
  const U32 aLine[] = {2, 4, 8, 16};
  for (U32 BlockAlign : aBlock) {
    for (U32 LineAlign : aLine) {
      SCOPED_TRACE(testing::Message() << "B=" << BlockAlign << " L=" << LineAlign);
      ImgPtr pImg(IMG_Create());
      std::map<U64, U8> Expect;
      U32 Addr = 0xFFF0;
      for (int i = 0; i < 40; i++) {
        std::vector<U8> v(1 + Rng() % 90);
        for (U8& b : v) {
          b = (U8)Rng();
        }
        ASSERT_EQ(IMG_AddData(pImg.get(), Addr, (U32)v.size(), v.data(), -1), 0);
        for (size_t k = 0; k < v.size(); k++) {
          Expect[(U64)Addr + k] = v[k];
        }
        Addr += (U32)v.size() + (Rng() % 3 == 0 ? Rng() % 50 : 0);
        if (i == 20) {
          Addr = 0xFFFFF0 + Rng() % 16;
        }
      }
      SaveResult Res = Save(pImg.get(), LineAlign, BlockAlign);
      ASSERT_EQ(Res.r, 0);
      /* Blocks that can hold a line alignment unit after a record's overhead
       * never see a line cross their boundary. */
      if (BlockAlign >= 16 + 2 * LineAlign) {
        ExpectAligned(Res.Text, BlockAlign);
      }
      TempDir Dir;
      std::string Path = Dir.File("back.srec");
      WriteFile(Path, Res.Text);
      ImgPtr pBack(IMG_Create());
      char acError[256] = "";
      ASSERT_EQ(MOT_Load(pBack.get(), Path.c_str(), acError, sizeof(acError)), 0) << acError;
      EXPECT_EQ(Contents(pBack.get()), Expect);
    }
  }
}

TEST(MotWriter, InvalidAlignmentsCreateNoFile) {
  struct Case {
    U32 LineAlign, BlockAlign;
  };
  const Case aCases[] = {{8, 33}, {8, 32}, {8, 0}, {7, 8192}, {0, 8192}};
  for (const Case& c : aCases) {
    SCOPED_TRACE(testing::Message() << "L=" << c.LineAlign << " B=" << c.BlockAlign);
    ImgPtr pImg = ImageOf({{0, Seq(4)}});
    SaveResult Res = Save(pImg.get(), c.LineAlign, c.BlockAlign);
    EXPECT_EQ(Res.r, -1);
    EXPECT_FALSE(Res.Exists);
  }
  EXPECT_TRUE(MOT_IsValidAlignment(2, 34));
  EXPECT_FALSE(MOT_IsValidAlignment(2, 35));
}

TEST(MotWriter, ReplacesAnExistingFileAndCreatesMissingFolders) {
  TempDir Dir;
  ImgPtr pImg = ImageOf({{0x1000, Seq(16)}});
  char acError[256] = "";
  std::string Existing = Dir.File("old.srec");
  WriteFile(Existing, std::string(100000, 'x'));
  ASSERT_EQ(MOT_SaveConditioned(pImg.get(), Existing.c_str(), acError, sizeof(acError), 8, 8192),
            0);
  EXPECT_EQ(ReadFile(Existing), "S1131000000102030405060708090A0B0C0D0E0F64\r\n" + END);
  /* A temporary file left behind by another run is neither used nor removed. */
  std::string Taken = Existing + ".tmp0";
  WriteFile(Taken, "other");
  ASSERT_EQ(MOT_SaveConditioned(pImg.get(), Existing.c_str(), acError, sizeof(acError), 8, 8192),
            0);
  EXPECT_EQ(ReadFile(Taken), "other");
  EXPECT_FALSE(std::filesystem::exists(Existing + ".tmp1"));
  std::string Deep = Dir.File("a/b/c/out.srec");
  ASSERT_EQ(MOT_SaveConditioned(pImg.get(), Deep.c_str(), acError, sizeof(acError), 8, 8192), 0);
  EXPECT_EQ(ReadFile(Deep), ReadFile(Existing));
}

TEST(MotWriter, FailuresAreReportedAndLeaveAnExistingFileAlone) {
  TempDir Dir;
  ImgPtr pImg = ImageOf({{0x1000, Seq(16)}});
  pImg->ModCnt = 5;
  char acError[256] = "";
  struct Case {
    const char* sName;
    std::string Path;
    std::string Error;
  };
  std::string Folder = Dir.File("folder.srec");
  std::filesystem::create_directory(Folder);
  const Case aCases[] = {
      {"empty path", "", "Could not write file. Invalid filename."},
      {"a folder", Folder, "Could not write file. Access denied.\n" + Folder},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.sName);
    acError[0] = 0;
    EXPECT_EQ(MOT_SaveConditioned(pImg.get(), c.Path.c_str(), acError, sizeof(acError), 8, 8192),
              -1);
    EXPECT_EQ(std::string(acError), c.Error);
    EXPECT_EQ(pImg->ModCnt, 5u); /* restored after the failed save */
  }
  EXPECT_EQ(MOT_SaveConditioned(nullptr, Folder.c_str(), acError, sizeof(acError), 8, 8192), -1);
}

TEST(MotWriter, ReadOnlyFileIsReportedAndKept) {
  TempDir Dir;
  std::string Path = Dir.File("ro.srec");
  WriteFile(Path, "old");
  chmod(Path.c_str(), 0444);
  ImgPtr pImg = ImageOf({{0x1000, Seq(16)}});
  char acError[256] = "";
  EXPECT_EQ(MOT_SaveConditioned(pImg.get(), Path.c_str(), acError, sizeof(acError), 8, 8192), -1);
  EXPECT_EQ(std::string(acError), "Could not write file. File has read only attribute.\n" + Path);
  EXPECT_EQ(ReadFile(Path), "old");
  chmod(Path.c_str(), 0644);
}

// Run as a user the modes hold for: a file that may be read but not written
// is read only; one the user may not even read is refused for the denied
// access. Neither is replaced.
TEST(MotWriter, ReasonFollowsWhatTheUserMayDo) {
  struct Case {
    const char* sName;
    mode_t Mode;
    const char* sError;
  } Cases[] = {
      {"r--", 0444, "Could not write file. File has read only attribute.\n"},
      {"---", 0000, "Could not write file. Access denied.\n"},
      {"r-x", 0555, "Could not write file. File has read only attribute.\n"},
  };
  TempDir Dir;
  for (const Case& c : Cases) {
    WriteFile(Dir.File(c.sName), "old");
    ASSERT_EQ(chmod(Dir.File(c.sName).c_str(), c.Mode), 0);
  }
  as_nobody::GiveTree(Dir.Path.string());
  ImgPtr pImg = ImageOf({{0x1000, Seq(16)}});
  std::string Answer;
  AS_NOBODY_RUN(&Answer, [&] {
    std::string s;
    for (const Case& c : Cases) {
      char acError[256] = "";
      s += std::to_string(MOT_SaveConditioned(pImg.get(), Dir.File(c.sName).c_str(), acError,
                                              sizeof(acError), 8, 8192)) +
           "|" + acError + "\n";
    }
    return s;
  });
  std::string Expected;
  for (const Case& c : Cases) {
    Expected += "-1|" + std::string(c.sError) + Dir.File(c.sName) + "\n";
    chmod(Dir.File(c.sName).c_str(), 0644);
    EXPECT_EQ(ReadFile(Dir.File(c.sName)), "old") << c.sName;
  }
  EXPECT_EQ(Answer, Expected);
}

// Replacing an output as a user without root's rights, over a file as the
// shared table of cases has it: its mode and a link to it are kept, a folder
// that takes no new file (or renames none over another owner's file) is no
// reason to refuse a file the user may write, the user's own files stay.
TEST(MotWriter, ReplacesTheOutputAsTheUserKeepsWhatItWas) {
  ImgPtr pImg = ImageOf({{0x1000, Seq(4096)}});
  const std::string Text = Save(pImg.get()).Text;
  ASSERT_GT(Text.size(), 8000u);
  TempDir Dir;
  const std::string Folder = Dir.File("w");
  replace_cases::RunAll(
      Dir.Path.string(), Folder, "out.srec", "old",
      [&](const std::string& Path) {
        char acError[256] = "";
        int r = MOT_SaveConditioned(pImg.get(), Path.c_str(), acError, sizeof(acError), 8, 8192);
        return std::to_string(r) + "|" + acError;
      },
      [&](const replace_cases::Case& c, const std::string& Answer, const std::string& Contents) {
        if (c.Expect == replace_cases::kWritten) {
          EXPECT_EQ(Answer, "0|");
          EXPECT_EQ(Contents, Text);
        } else {
          EXPECT_EQ(Answer, "-1|Could not write file. File has read only attribute.\n" + Folder +
                                "/out.srec");
        }
      });
}

// Any name length the folder takes is written, and a save that fails
// part-way says why and leaves the folder exactly as it was, also where the
// output is written in place.
TEST(MotWriter, EveryNameLengthAndFailuresPartWay) {
  ImgPtr pImg = ImageOf({{0x1000, Seq(4096)}});
  const std::string Text = Save(pImg.get()).Text;
  ASSERT_GT(Text.size(), 8000u);
  struct Case {
    std::string Name;
    std::function<void(const std::string& Dir)> Setup;
    std::string Target;
    std::string Error;    // empty: written
    std::string Changed;  // the entry that gets the new text
    rlim_t SizeLimit = 0; // a file-size limit for the save (0: none)
  };
  auto Make = [](const std::string& Path, mode_t Mode) {
    WriteFile(Path, "old");
    chmod(Path.c_str(), Mode);
  };
  std::vector<Case> Cases = {
      {"write fails part-way", [&](const std::string& d) { Make(d + "/out.srec", 0600); },
       "out.srec", "Error writing file. File too large.", "", 4096},
      {"write fails part-way in place",
       [&](const std::string& d) {
         std::filesystem::create_directory(d + "/ro");
         Make(d + "/ro/out.srec", 0644);
       },
       "ro/out.srec", "Error writing file. File too large.", "", 4096},
  };
  for (size_t Len = 251; Len <= 255; Len++) {
    std::string Name(Len - 5, 'n');
    Name += ".srec";
    Cases.push_back({"name of " + std::to_string(Len),
                     [&, Name](const std::string& d) { Make(d + "/" + Name, 0644); }, Name, "",
                     Name});
  }
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TempDir Dir;
    const std::string Root = Dir.Path.string();
    c.Setup(Root);
    as_nobody::GiveTree(Root);
    if (std::filesystem::exists(Root + "/ro")) {
      chmod((Root + "/ro").c_str(), 0555);
    }
    tree_snapshot::Tree Before = tree_snapshot::Take(Root);
    const std::string Path = Root + "/" + c.Target;
    std::string Answer;
    AS_NOBODY_RUN(&Answer, [&] {
      struct rlimit Old;
      getrlimit(RLIMIT_FSIZE, &Old);
      void (*pfOld)(int) = signal(SIGXFSZ, SIG_IGN);
      if (c.SizeLimit) {
        struct rlimit Small = Old;
        Small.rlim_cur = c.SizeLimit;
        setrlimit(RLIMIT_FSIZE, &Small);
      }
      char acError[256] = "";
      int r = MOT_SaveConditioned(pImg.get(), Path.c_str(), acError, sizeof(acError), 8, 8192);
      setrlimit(RLIMIT_FSIZE, &Old);
      signal(SIGXFSZ, pfOld);
      return std::to_string(r) + "|" + acError;
    });
    tree_snapshot::Tree Expected = Before;
    if (c.Error.empty()) {
      EXPECT_EQ(Answer, "0|");
      Expected[c.Changed].Contents = Text;
    } else {
      std::string Tail = c.Error.back() == '\n' ? Path : "";
      EXPECT_EQ(Answer, "-1|" + c.Error + Tail);
    }
    tree_snapshot::Tree After = tree_snapshot::Take(Root);
    EXPECT_EQ(After, Expected) << tree_snapshot::Diff(Expected, After);
    chmod((Root + "/ro").c_str(), 0755); // so that the folder can be removed
  }
}

// A pipe or a device named as the output is refused for what it is.
TEST(MotWriter, OutputsThatAreNoFileAreRefusedForWhatTheyAre) {
  TempDir Dir;
  const std::string Fifo = Dir.File("fifo.srec");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0666), 0);
  ImgPtr pImg = ImageOf({{0x1000, Seq(16)}});
  for (const std::string& Path : {std::string("/dev/null"), std::string("/dev/full"), Fifo}) {
    SCOPED_TRACE(Path);
    char acError[256] = "";
    EXPECT_EQ(MOT_SaveConditioned(pImg.get(), Path.c_str(), acError, sizeof(acError), 8, 8192), -1);
    EXPECT_EQ(std::string(acError), "Could not write file. Not a regular file.\n" + Path);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path),
                          std::filesystem::directory_iterator()),
            1);
}

// A disk that fills up during the save: told as such, the old output kept.
TEST(MotWriter, FullDiskIsToldAndKeepsTheOldOutput) {
  TempDir Dir;
  SmallDisk Disk(Dir.Path.string());
  if (!Disk.IsMounted()) {
    GTEST_SKIP() << "no small disk can be mounted here";
  }
  const std::string Path = Dir.File("out.srec");
  WriteFile(Path, "old");
  tree_snapshot::Tree Before = tree_snapshot::Take(Dir.Path.string());
  ImgPtr pImg = ImageOf({{0x1000, Seq(200000)}});
  char acError[256] = "";
  EXPECT_EQ(MOT_SaveConditioned(pImg.get(), Path.c_str(), acError, sizeof(acError), 8, 8192), -1);
  EXPECT_EQ(std::string(acError), "Error writing file. Disk full.");
  tree_snapshot::Tree After = tree_snapshot::Take(Dir.Path.string());
  EXPECT_EQ(After, Before) << tree_snapshot::Diff(Before, After);
}

// Ended by a signal in the middle of a save (sent when the first block of
// the new output is on the disk), in a program that took its signals at its
// start: the process ends by that signal, and no new file is left beside the
// old output, for every signal that ends a program by its default.
TEST(MotWriter, EndedWhileSavingLeavesNoNewFileBehind) {
  static volatile sig_atomic_t _Sig;
  ImgPtr pImg = ImageOf({{0x1000, Seq(200000)}});
  for (int Sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                  SIGVTALRM, SIGPROF, SIGABRT}) {
    SCOPED_TRACE(Sig);
    TempDir Dir;
    const std::string Path = Dir.File("out.srec");
    WriteFile(Path, "old");
    tree_snapshot::Tree Before = tree_snapshot::Take(Dir.Path.string());
    pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      DefaultSignals();
      prctl(PR_SET_DUMPABLE, 0); // no core file from those that leave one
      SYS_TakeTerminationSignals();
      _Sig = Sig;
      _SYS_pfReplaceStep = [](const char* sStep) {
        if (strcmp(sStep, "written") == 0) {
          raise(_Sig);
        }
      };
      char acError[256] = "";
      MOT_SaveConditioned(pImg.get(), Path.c_str(), acError, sizeof(acError), 8, 8192);
      _exit(0);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Sig) << std::hex << Status;
    tree_snapshot::Tree After = tree_snapshot::Take(Dir.Path.string());
    EXPECT_EQ(After, Before) << tree_snapshot::Diff(Before, After);
  }
}

TEST(MotWriter, PendingWritesAreCommittedFirst) {
  ImgPtr pImg = ImageOf({{0x1000, Seq(4)}});
  ASSERT_EQ(IMG_Api.pfWrite8(pImg.get(), 0x1001, 0xAA), 0);
  ASSERT_EQ(IMG_Api.pfWrite8(pImg.get(), 0x1004, 0xBB), 0);
  SaveResult Res = Save(pImg.get());
  ASSERT_EQ(Res.r, 0);
  EXPECT_EQ(Res.Text, Line(1, 0x1000, {0, 0xAA, 2, 3, 0xBB}) + END);
  EXPECT_EQ(pImg->ModCnt, 0u);
}

} // namespace
