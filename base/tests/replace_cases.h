// The ways a file that a program writes over can stand, one table for every
// writer: its mode, a link to it, protection behind a link, a folder that
// takes no new file, a shared folder with the sticky bit where the file is
// another owner's, and the user's own "<file>.tmp" files beside it. Each case
// is written as a user without root's rights (as_nobody.h) in a folder of its
// own, and the folder is compared afterwards: a written case changes only the
// contents of the file the name leads to, a refused one changes nothing.
#pragma once

#include "as_nobody.h"
#include "tree_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace replace_cases {

enum Outcome {
  kWritten,  // the new contents reach the file the name leads to
  kReadOnly, // refused as a file with the read-only attribute, all kept
};

struct Case {
  const char* Name;
  Outcome Expect;
  // Makes the target File in Dir holding Old; gives the entry (relative to
  // Dir) that gets the new contents.
  std::function<std::string(const std::string& Dir, const std::string& File,
                            const std::string& Old)>
      Setup;
  // After the scratch tree went to the unprivileged user: what the case
  // needs to belong to someone else, or to be set only then.
  std::function<void(const std::string& Dir, const std::string& File)> Finish = nullptr;
  bool NeedsSecondUser = false; // another owner than the writing user
};

inline void MakeFile(const std::string& Path, const std::string& Text, mode_t Mode) {
  std::ofstream(Path, std::ios::binary) << Text;
  chmod(Path.c_str(), Mode);
}

inline std::vector<Case> Cases() {
  auto Plain = [](mode_t Mode) {
    return [Mode](const std::string& d, const std::string& f, const std::string& Old) {
      MakeFile(d + "/" + f, Old, Mode);
      return f;
    };
  };
  auto Linked = [](mode_t Mode) {
    return [Mode](const std::string& d, const std::string& f, const std::string& Old) {
      MakeFile(d + "/real", Old, Mode);
      symlink("real", (d + "/" + f).c_str());
      return std::string("real");
    };
  };
  return {
      {"mode 0600", kWritten, Plain(0600)},
      {"link", kWritten, Linked(0640)},
      {"mode 0444", kReadOnly, Plain(0444)},
      {"0444 behind a link", kReadOnly, Linked(0444)},
      {"folder not writable", kWritten, Plain(0644),
       [](const std::string& d, const std::string&) { chmod(d.c_str(), 0555); }},
      // As /tmp: anyone may make files, only the owner rename over them.
      {"sticky folder, another owner's 0666 file", kWritten, Plain(0666),
       [](const std::string& d, const std::string& f) {
         lchown(d.c_str(), 0, 0);
         chmod(d.c_str(), 01777);
         lchown((d + "/" + f).c_str(), 0, 0);
         chmod((d + "/" + f).c_str(), 0666);
       },
       true},
      {"the user's .tmp files", kWritten,
       [](const std::string& d, const std::string& f, const std::string& Old) {
         MakeFile(d + "/" + f, Old, 0644);
         MakeFile(d + "/" + f + ".tmp", "mine", 0644);
         MakeFile(d + "/" + f + ".tmp0", "mine too", 0600);
         MakeFile(d + "/." + f + ".tmp", "hidden", 0600);
         return f;
       }},
  };
}

// Runs every case: Folder (inside Top, or Top itself) is made anew holding
// File, Top is given to the unprivileged user, and Write(path of File) runs
// as that user; its answer goes to Check with the case and, when written,
// the file's new contents. Folder is removed at the end.
inline void RunAll(const std::string& Top, const std::string& Folder, const std::string& File,
                   const std::string& Old, const std::function<std::string(const std::string&)>& Write,
                   const std::function<void(const Case&, const std::string& Answer,
                                            const std::string& NewContents)>& Check) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    if (c.NeedsSecondUser && !as_nobody::IsRoot()) {
      continue;
    }
    std::error_code Ec;
    std::filesystem::remove_all(Folder, Ec);
    std::filesystem::create_directories(Folder);
    const std::string Changed = c.Setup(Folder, File, Old);
    as_nobody::GiveTree(Top);
    if (c.Finish) {
      c.Finish(Folder, File);
    }
    tree_snapshot::Tree Before = tree_snapshot::Take(Folder);
    const std::string Path = Folder + "/" + File;
    std::string Answer;
    as_nobody::Outcome Ran = as_nobody::Run([&] { return Write(Path); }, &Answer);
    chmod(Folder.c_str(), 0755); // so that it can be emptied
    if (Ran == as_nobody::kCannotDrop) {
      GTEST_SKIP() << "cannot run as a user without root's rights";
    }
    ASSERT_EQ(Ran, as_nobody::kRan);
    tree_snapshot::Tree After = tree_snapshot::Take(Folder);
    tree_snapshot::Tree Expected = Before;
    std::string NewContents;
    if (c.Expect == kWritten) {
      NewContents = After[Changed].Contents;
      EXPECT_NE(NewContents, Old);
      Expected[Changed].Contents = NewContents;
    }
    EXPECT_EQ(After, Expected) << tree_snapshot::Diff(Expected, After);
    Check(c, Answer, NewContents);
  }
  std::error_code Ec;
  std::filesystem::remove_all(Folder, Ec);
}

} // namespace replace_cases
