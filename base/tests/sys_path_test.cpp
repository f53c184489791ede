/*
 * Table-driven checks for path helpers that accept both backslash and slash separators and
 * optional drive prefixes. Outputs that do not fit their buffer are emptied or cut, never overrun.
 * TempDir supplies a real folder and file for the Combine cases that depend on what exists on
 * disk.
 */
#include "sys/sys.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SysPathSplit, DriveDirectoryNameExtension) {
  struct Case {
    const char* path;
    const char *drive, *dir, *name, *ext;
  };
  // The extension starts at the last dot of the name part. "file.tar.gz" gives ".gz", a dot in the
  // folder is ignored, and a leading dot makes the whole name the extension.
  const Case cases[] = {
      {"C:\\data\\sub\\file.tar.gz", "C:", "\\data\\sub\\", "file.tar", ".gz"},
      {"/opt/kelvane/TrovikARM.so", "", "/opt/kelvane/", "TrovikARM", ".so"},
      {"mixed/dir\\name", "", "mixed/dir\\", "name", ""},
      {"noext", "", "", "noext", ""},
      {"dir.d/file", "", "dir.d/", "file", ""},
      {".hidden", "", "", "", ".hidden"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    // Three bytes fit a drive such as "C:" plus the terminator.
    char drive[3], dir[64], name[64], ext[64];
    EXPECT_EQ(SYS_PATH_Split(c.path, drive, sizeof(drive), dir, sizeof(dir), name, sizeof(name),
                             ext, sizeof(ext)),
              0)
        << c.path;
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  char dir[4], name[64];
  // "/long/" needs 7 bytes but dir holds 4, so Split fails with -1 and empties every output,
  // including name, which would have fit.
  EXPECT_EQ(
      SYS_PATH_Split("/long/name.txt", NULL, 0, dir, sizeof(dir), name, sizeof(name), NULL, 0), -1);
  EXPECT_STREQ(dir, "");
  EXPECT_STREQ(name, ""); // every output emptied
}

TEST(SysPathMake, ComposesWithSeparatorsAndDots) {
  char buf[64];
  // A missing colon after the drive and a missing dot before the extension are added, and a slash
  // joins the folder to the name.
  SYS_PATH_Make(buf, sizeof(buf), "C", "\\data", "file", "txt");
  EXPECT_STREQ(buf, "C:\\data/file.txt");
  SYS_PATH_Make(buf, sizeof(buf), "", "/opt/x/", "lib", ".so");
  EXPECT_STREQ(buf, "/opt/x/lib.so");
  SYS_PATH_Make(buf, sizeof(buf), "C:", "\\", "boot", NULL);
  EXPECT_STREQ(buf, "C:boot"); // a lone backslash is the drive's root
  SYS_PATH_Make(buf, sizeof(buf), NULL, "/", "etc", NULL);
  EXPECT_STREQ(buf, "/etc");
  // With 8 bytes only 7 characters fit, so the output stops at "/abcdef".
  SYS_PATH_Make(buf, 8, NULL, "/abcdef/", "name", "ext");
  EXPECT_STREQ(buf, "/abcdef");
}

TEST(SysPathParts, ExtensionAndBaseNameMustFitWhole) {
  char buf4[4], buf5[5];
  // ".txt" needs 5 bytes, so a 4-byte buffer gets an empty string rather than a cut extension.
  // "project" likewise does not fit in 5 bytes.
  SYS_PATH_GetExtension("/a/b/readme.txt", buf4, sizeof(buf4));
  EXPECT_STREQ(buf4, "");
  SYS_PATH_GetExtension("/a/b/readme.txt", buf5, sizeof(buf5));
  EXPECT_STREQ(buf5, ".txt");
  char name[16];
  SYS_PATH_GetBaseName("C:\\x\\project.ondara", name, sizeof(name));
  EXPECT_STREQ(name, "project");
  SYS_PATH_GetBaseName("C:\\x\\project.ondara", buf5, sizeof(buf5));
  EXPECT_STREQ(buf5, "");
}

TEST(SysPathCombine, JoinsWithSlashesAndKeepsStandAlonePaths) {
  TempDir dir;
  TempDir::Write(dir / "a.ini", "x");
  struct Case {
    std::string base, rel, out;
  };
  // Joined results use forward slashes, and an empty base yields a leading slash. A rel starting
  // with one backslash is still relative. A drive, UNC or root-slash rel is returned unchanged. A
  // base naming an existing file is replaced by that file's folder.
  const Case cases[] = {
      {"C:\\data", "sub/file.txt", "C:/data/sub/file.txt"},
      {"C:\\data\\", "sub\\file.txt", "C:/data/sub/file.txt"},
      {"", "file.txt", "/file.txt"},
      {"base", "\\x", "base/x"},
      {dir / "a.ini", "b.ini", dir / "b.ini"}, // an existing file's folder
      {dir.path(), "b.ini", dir / "b.ini"},
      {"C:\\data", "D:\\other\\x", "D:\\other\\x"},
      {"C:\\data", "\\\\server\\share", "\\\\server\\share"},
      {"/home/user", "/etc/x.conf", "/etc/x.conf"},
  };
  for (const Case& c : cases) {
    char buf[256];
    SYS_PATH_Combine(c.base.c_str(), c.rel.c_str(), buf, sizeof(buf));
    EXPECT_EQ(std::string(buf), c.out) << c.base << " + " << c.rel;
  }
  char small[8];
  // Only "C:/data" fits in 8 bytes, so the output is cut there.
  SYS_PATH_Combine("C:\\data", "file.txt", small, sizeof(small));
  EXPECT_STREQ(small, "C:/data");
}

TEST(SysPathIsAbsolute, SharesDrivesAndRoot) {
  // A UNC prefix, a drive with a colon and a leading slash count as absolute. A single leading
  // backslash does not.
  EXPECT_EQ(SYS_PATH_IsAbsolute("\\\\server\\x"), 1);
  EXPECT_EQ(SYS_PATH_IsAbsolute("C:\\x"), 1);
  EXPECT_EQ(SYS_PATH_IsAbsolute("/x"), 1);
  EXPECT_EQ(SYS_PATH_IsAbsolute("x/y"), 0);
  EXPECT_EQ(SYS_PATH_IsAbsolute("\\x"), 0);
}

} // namespace
