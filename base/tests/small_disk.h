// A small disk of its own for a test that needs one to fill up: a memory
// file system mounted on a folder for the test's length (which needs root's
// rights; without them, or where no mount is allowed, IsMounted() is false
// and the test skips).
#pragma once

#include <string>
#include <sys/mount.h>

class SmallDisk {
public:
  SmallDisk(const std::string& Folder, const char* sSize = "size=256k") : Folder_(Folder) {
    IsMounted_ = mount("kvtest", Folder.c_str(), "tmpfs", 0, sSize) == 0;
  }
  ~SmallDisk() {
    if (IsMounted_) {
      umount2(Folder_.c_str(), MNT_DETACH);
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool IsMounted() const { return IsMounted_; }

private:
  std::string Folder_;
  bool IsMounted_;
};
