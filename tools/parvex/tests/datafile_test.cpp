/*
 * Tests the DATAFILE wrapper around the readers. DATAFILE_Open picks a reader from the path's
 * extension, whatever its case, and reports through its error out-parameter why a path is refused.
 * DATAFILE_Create joins a stem and an extension, and the getters split the result into directory,
 * file name and base name. DATAFILE_Load returns the same image on every later call. A failed load
 * keeps no image and leaves the reader's message readable through DATAFILE_GetError. Each case
 * writes its own file into a fresh TempDir.
 */
#include "datafile.h"

#include "parvex_test_util.h"
#include "reader_test_util.h"

#include <gtest/gtest.h>

using namespace parvex_test;

namespace {

// Lets unique_ptr release a DATAFILE through DATAFILE_Delete, so a failing ASSERT still frees it.
struct FileDeleter {
  void operator()(DATAFILE* p) const { DATAFILE_Delete(p); }
};
using FilePtr = std::unique_ptr<DATAFILE, FileDeleter>;

TEST(DataFile, ExtensionSelectsTheReaderWithoutRegardToCase) {
  const std::string Mot = MotRecord(1, 0x100, Seq(4)) + "\n";
  const std::string Hex = HexRecord(0, 0x100, Seq(4)) + "\n";
  // The binary file holds only the raw four bytes of Seq(4). It carries no address, so the base
  // address 0x100 given to DATAFILE_Open places them.
  const std::string Bin(reinterpret_cast<const char*>(Seq(4).data()), 4);
  struct Case {
    const char* sExt;
    const std::string* pContent;
    U64 Addr; /* where the four bytes land (binary: at the base address 0x100) */
  };
  const Case aCases[] = {
      {".mot", &Mot, 0x100}, {".SREC", &Mot, 0x100}, {".s19", &Mot, 0x100}, {".S37", &Mot, 0x100},
      {".s", &Mot, 0x100},   {".Hex", &Hex, 0x100},  {".BIN", &Bin, 0x100},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.sExt);
    TempDir Dir;
    std::string Path = Dir.File(std::string("app") + c.sExt);
    WriteFile(Path, *c.pContent);
    // Error starts nonzero so the check below shows that a successful Open really writes 0.
    int Error = 1;
    FilePtr pFile(DATAFILE_Open(Path.c_str(), 0x100, &Error));
    ASSERT_NE(pFile, nullptr);
    EXPECT_EQ(Error, 0);
    DATA_IMAGE* pImg = DATAFILE_Load(pFile.get());
    ASSERT_NE(pImg, nullptr) << DATAFILE_GetError(pFile.get());
    EXPECT_EQ(Contents(pImg), At(c.Addr, Seq(4)));
    // A second Load returns the same pointer, so the loaded image is kept rather than read again.
    EXPECT_EQ(DATAFILE_Load(pFile.get()), pImg); /* kept */
  }
}

TEST(DataFile, OpenRefusesWhatNoRowKnows) {
  struct Case {
    const char* sPath;
    int Error;
  };
  // "app.hex.txt" is judged by ".txt" alone, and in "my.dir/app" the last dot leaves ".dir/app",
  // so neither finds a known extension.
  const Case aCases[] = {
      {"app.txt", DATAFILE_ERR_EXTENSION},
      {"app", DATAFILE_ERR_EXTENSION},
      {"C:\\my.dir\\app", DATAFILE_ERR_EXTENSION}, /* the last dot of the whole path */
      {"my.dir/app", DATAFILE_ERR_EXTENSION},
      {"app.hex.txt", DATAFILE_ERR_EXTENSION},
      {".hex", DATAFILE_ERR_PATH}, /* a dot at the first character is no extension dot */
      {"", DATAFILE_ERR_NO_PATH},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.sPath);
    int Error = 0;
    EXPECT_EQ(DATAFILE_Open(c.sPath, 0, &Error), nullptr);
    EXPECT_EQ(Error, c.Error);
  }
  int Error = 0;
  EXPECT_EQ(DATAFILE_Open(nullptr, 0, &Error), nullptr);
  EXPECT_EQ(Error, DATAFILE_ERR_NO_PATH);
  // A stem of DATAFILE_MAX_PATH characters plus ".hex" is over the limit, so the path error comes
  // before any extension check.
  std::string Long(DATAFILE_MAX_PATH, 'a');
  EXPECT_EQ(DATAFILE_Open((Long + ".hex").c_str(), 0, &Error), nullptr);
  EXPECT_EQ(Error, DATAFILE_ERR_PATH);
}

TEST(DataFile, CreateJoinsStemAndExtension) {
  int Error = 1;
  FilePtr pFile(DATAFILE_Create("out/dir/app", ".srec", 0, &Error));
  ASSERT_NE(pFile, nullptr);
  EXPECT_STREQ(DATAFILE_GetPath(pFile.get()), "out/dir/app.srec");
  EXPECT_STREQ(DATAFILE_GetFileName(pFile.get()), "app.srec");
  EXPECT_STREQ(DATAFILE_GetBaseName(pFile.get()), "app");
  // The directory keeps its trailing slash, so GetDir followed by GetFileName spells GetPath
  // again.
  EXPECT_STREQ(DATAFILE_GetDir(pFile.get()), "out/dir/");
  // As in Open, an empty stem is a path error while an unknown extension is an extension error.
  EXPECT_EQ(DATAFILE_Create("", ".srec", 0, &Error), nullptr);
  EXPECT_EQ(Error, DATAFILE_ERR_PATH);
  EXPECT_EQ(DATAFILE_Create("app", ".exe", 0, &Error), nullptr);
  EXPECT_EQ(Error, DATAFILE_ERR_EXTENSION);
  // Deleting a null DATAFILE is accepted and does nothing.
  DATAFILE_Delete(nullptr);
}

TEST(DataFile, FailedLoadKeepsNoImageAndTheReadersText) {
  TempDir Dir;
  std::string Path = Dir.File("bad.hex");
  WriteFile(Path, HexRecord(0, 0, Seq(4)) + "\n" + HexRecord(0, 0, Seq(4)) + "\n");
  int Error = 0;
  FilePtr pFile(DATAFILE_Open(Path.c_str(), 0, &Error));
  ASSERT_NE(pFile, nullptr);
  EXPECT_EQ(DATAFILE_Load(pFile.get()), nullptr);
  EXPECT_STREQ(DATAFILE_GetError(pFile.get()), "Error in line 2: Areas overlap");
  // Reads the member directly to confirm that no partial image survives the failed load.
  EXPECT_EQ(pFile->pImg, nullptr);
}

} // namespace
