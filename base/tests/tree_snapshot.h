// What a folder holds, read without following links: each entry's kind,
// mode, owner and contents (a link's target). Two snapshots compare equal
// when a step left the folder exactly as it found it.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tree_snapshot {

struct Entry {
  char Kind = '?'; // 'f' file, 'd' folder, 'l' link
  unsigned Mode = 0;
  unsigned Uid = 0;
  std::string Contents;
  bool operator==(const Entry& o) const {
    return Kind == o.Kind && Mode == o.Mode && Uid == o.Uid && Contents == o.Contents;
  }
};

// Paths relative to the root.
using Tree = std::map<std::string, Entry>;

inline Tree Take(const std::string& Root) {
  Tree t;
  std::error_code Ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(Root, Ec)) {
    struct stat St;
    if (lstat(e.path().c_str(), &St) != 0) {
      continue;
    }
    Entry x;
    x.Mode = St.st_mode & 07777;
    x.Uid = St.st_uid;
    if (S_ISLNK(St.st_mode)) {
      x.Kind = 'l';
      x.Contents = std::filesystem::read_symlink(e.path(), Ec).string();
    } else if (S_ISDIR(St.st_mode)) {
      x.Kind = 'd';
    } else if (S_ISREG(St.st_mode)) {
      x.Kind = 'f';
      std::ifstream In(e.path(), std::ios::binary);
      x.Contents.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    t[e.path().lexically_relative(Root).string()] = x; // not through links
  }
  return t;
}

// For a failure message: the entries one side has and the other lacks or
// has otherwise.
inline std::string Diff(const Tree& a, const Tree& b) {
  std::string s;
  for (auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end()) {
      s += "only before: " + k + "\n";
    } else if (!(it->second == v)) {
      s += "changed: " + k + "\n";
    }
  }
  for (auto& [k, v] : b) {
    if (a.find(k) == a.end()) {
      s += "only after: " + k + "\n";
    }
  }
  return s;
}

} // namespace tree_snapshot
