// Paths, path kinds, quoting, the temporary directory and directory
// listings.
#include <sys/stat.h>

#include "file_utils_test_support.h"
#include "flash/file_utils.h"

namespace {

// One row of the join table: the two inputs and the exact text file_utils_path_join must answer
// for them.
struct JoinCase {
  const char* directory;
  const char* name;
  const char* joined;
};

// Single quotes come off the directory only as a matching pair around it, a trailing separator is
// not doubled, and the name is appended as given, so a relative directory stays relative.
TEST(FileUtilsPathJoin, AddsOneSeparatorAndDropsShellQuotes) {
  const JoinCase cases[] = {
      {"/opt/tool", "x.kovlo", "/opt/tool/x.kovlo"},
      {"/opt/tool/", "x", "/opt/tool/x"}, // no doubled separator
      {"", "x", "/x"},                    // an empty directory still gets one
      {"'/opt/my tool'", "bin", "/opt/my tool/bin"},
      {"'/opt/my tool/'", "bin", "/opt/my tool/bin"},
      {"'", "x", "'/x"},                         // one quote alone is not a quoted text
      {"/opt/tool", "\"q\"", "/opt/tool/\"q\""}, // quotes in the name are kept
      {"rel", "a/b", "rel/a/b"},
  };
  for (const JoinCase& c : cases) {
    // The streamed inputs name the failing row, since one test runs all eight.
    EXPECT_EQ(file_utils_path_join(c.directory, c.name), c.joined)
        << "directory '" << c.directory << "' name '" << c.name << "'";
  }
}

// Only a text with a space is wrapped in double quotes, and then its own double quotes are
// dropped; without a space they are kept, and strip_quotes removes every double quote.
TEST(FileUtilsQuote, QuotesOnlyTextsWithSpaces) {
  EXPECT_EQ(file_utils_quote("a b"), "\"a b\"");
  EXPECT_EQ(file_utils_quote("say\"hi\""), "say\"hi\"");
  EXPECT_EQ(file_utils_quote("say \"hi\" now"), "\"say hi now\"");
  EXPECT_EQ(file_utils_quote(""), "");
  EXPECT_EQ(file_utils_strip_quotes("\"a\"\"b\""), "ab");
}

TEST(FileUtilsPathType, TellsFilesFromDirectories) {
  ScratchDir dir;
  const std::string file = dir.file("f.txt", "x");
  const std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_EQ(file_utils_path_type(dir.path()), FILE_UTILS_PATH_DIR);
  EXPECT_EQ(file_utils_path_type(dir.path() + "/"), FILE_UTILS_PATH_DIR);
  EXPECT_EQ(file_utils_path_type("/"), FILE_UTILS_PATH_DIR);
  EXPECT_EQ(file_utils_path_type(file), FILE_UTILS_PATH_FILE);
  // One trailing separator is ignored, whatever the path names.
  EXPECT_EQ(file_utils_path_type(file + "/"), FILE_UTILS_PATH_FILE);
  EXPECT_EQ(file_utils_path_type(dir.path() + "/missing"), FILE_UTILS_PATH_NONE);
  EXPECT_EQ(file_utils_path_type(""), FILE_UTILS_PATH_NONE);
  // A FIFO exists but answers NONE like a missing or empty path, so only directories and regular
  // files get a kind.
  EXPECT_EQ(file_utils_path_type(fifo), FILE_UTILS_PATH_NONE);
}

// One environment setting per row, where a null member means the variable is unset rather than
// empty.
struct TempCase {
  const char* temp;
  const char* tmp;
  const char* tmpdir;
  const char* answer;
};

TEST(FileUtilsTempDir, TakesTempThenTmpThenTmpdirThenSlashTmp) {
  const TempCase cases[] = {
      {"/t/temp", "/t/tmp", "/t/tmpdir", "/t/temp"},
      {"", "/t/tmp", "/t/tmpdir", "/t/tmp"}, // empty TEMP counts as unset
      {nullptr, "/t/tmp", nullptr, "/t/tmp"},
      {nullptr, nullptr, "/t/tmpdir", "/t/tmpdir"},
      {"", "", "/t/tmpdir", "/t/tmpdir"},
      {nullptr, nullptr, nullptr, "/tmp"},
      {"", "", "", "/tmp"}, // never empty: "" would put files in the root
  };
  for (const TempCase& c : cases) {
    // The guards restore TEMP, TMP and TMPDIR at the end of each row, so no row's setting leaks
    // into the next or into later tests.
    EnvGuard temp("TEMP", c.temp);
    EnvGuard tmp("TMP", c.tmp);
    EnvGuard tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(file_utils_temp_dir(), c.answer)
        << "TEMP=" << (c.temp ? c.temp : "(unset)") << " TMP=" << (c.tmp ? c.tmp : "(unset)")
        << " TMPDIR=" << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

TEST(FileUtilsGetenv, UnsetIsEmpty) {
  EnvGuard set("FILE_UTILS_TEST_VAR", "value 1");
  EXPECT_EQ(file_utils_getenv("FILE_UTILS_TEST_VAR"), "value 1");
  // Unsetting in the same scope shows that an unset variable reads as the empty string, just like
  // one set to empty.
  EnvGuard unset("FILE_UTILS_TEST_VAR", nullptr);
  EXPECT_EQ(file_utils_getenv("FILE_UTILS_TEST_VAR"), "");
}

TEST(FileUtilsReadDirectory, ListsFullPathsOfFilesAndDirectoriesSorted) {
  ScratchDir dir;
  dir.file("b.kovlo");
  dir.file("a.kovlo");
  // The files are made b before a and the directory last, so the expected order shows the listing
  // is sorted by path and includes directories.
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0700), 0);
  const std::vector<std::string> expected{dir.path() + "/a.kovlo", dir.path() + "/b.kovlo",
                                          dir.path() + "/sub"};
  EXPECT_EQ(file_utils_read_directory(dir.path()), expected);
  // A trailing separator is not doubled in the listed paths.
  EXPECT_EQ(file_utils_read_directory(dir.path() + "/"), expected);
}

TEST(FileUtilsReadDirectory, EmptyDirectoryListsNothingAndLogsNothing) {
  LogCapture log;
  ScratchDir dir;
  EXPECT_TRUE(file_utils_read_directory(dir.path()).empty());
  // No log line names the function, so an empty directory is not treated as an error.
  EXPECT_EQ(log.text().find("file_utils_read_directory"), std::string::npos);
}

TEST(FileUtilsReadDirectory, MissingDirectoryIsLoggedWithItsErrorNumber) {
  LogCapture log;
  ScratchDir dir;
  const std::string missing = dir.path() + "/none";
  EXPECT_TRUE(file_utils_read_directory(missing).empty());
  // err: 2 is the errno for a path that does not exist (ENOENT), printed after a doubled space in
  // the message.
  EXPECT_NE(
      log.text().find("file_utils_read_directory():  Error opening: " + missing + " err: 2\n"),
      std::string::npos)
      << log.text();
}

} // namespace
