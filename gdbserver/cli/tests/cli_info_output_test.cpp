// The informational options that need no probe: the device id of
// --memory-map, the external-loader list and the licence notices, alone and
// through the configuration step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "case_label.h"
#include "cli/cli_info_actions.h"
#include "cli_info_test_support.h"
#include "elf_builder.h"
#include "server/result_codes.h"

using namespace clitest;

namespace {

// ------------------------------------------------------------ device id

struct DeviceIdCase {
  const char* text;
  bool fits;
  uint32_t id;
};

// Lets googletest name each parameter by its quoted text in test names and failure messages,
// rather than dumping the struct's raw bytes.
void PrintTo(const DeviceIdCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class DeviceIdText : public testing::TestWithParam<DeviceIdCase> {};

TEST_P(DeviceIdText, ReadsAsHexadecimal) {
  const DeviceIdCase& c = GetParam();
  // Preset to a value no case expects, so a parse that claims success but never writes the id
  // fails the comparison; on a refusal the id is not checked at all.
  uint32_t id = 0xDEADBEEF;
  EXPECT_EQ(cliParseDeviceId(c.text, id), c.fits);
  if (c.fits) {
    EXPECT_EQ(id, c.id);
  }
}

// Leading zeros do not count toward the width: "0x000000000000123" fits. "ffffffff" is the largest
// id, and "100000000" (nine hex digits, 2^32) is one past it. "12g4" stops at 'g' and reads 0x12.
// Text with no hex digit at all still fits, as id 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, DeviceIdText,
    testing::Values(DeviceIdCase{"123", true, 0x123}, DeviceIdCase{"0x123", true, 0x123},
                    DeviceIdCase{"0X123", true, 0x123}, DeviceIdCase{"6a4", true, 0x6A4},
                    DeviceIdCase{"0x6A4", true, 0x6A4}, DeviceIdCase{"  0x1f", true, 0x1F},
                    // Reading stops at the first character that is no digit.
                    DeviceIdCase{"12g4", true, 0x12}, DeviceIdCase{"0x6a4 ", true, 0x6A4},
                    // No digit: device id 0.
                    DeviceIdCase{"", true, 0}, DeviceIdCase{"zz", true, 0},
                    DeviceIdCase{"0x", true, 0}, DeviceIdCase{"-1", true, 0},
                    DeviceIdCase{"ffffffff", true, 0xFFFFFFFF},
                    DeviceIdCase{"0x000000000000123", true, 0x123},
                    // More than 32 bits would silently name another device.
                    DeviceIdCase{"100000000", false, 0},
                    DeviceIdCase{"0x123456789abcdef0123", false, 0}));

TEST(MemoryMapAction, DeviceIdPastThirtyTwoBitsIsAnError) {
  CliSettings settings;
  // The printed helper runs the lambda and returns its value together with what it wrote to
  // standard output and standard error, so a refusal can be checked as an empty map plus a single
  // ERROR line.
  const Printed p = printed([&] { return cliShowMemoryMap(settings, "0x100000123"); });
  EXPECT_EQ(p.result, GDBSRV_E_CONFIG);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "ERROR: Device id '0x100000123' does not fit in 32 bits\n");
}

// A loader file that is there but unsound would leave its memory out of the
// map and put the log's complaint in front of the document: refused.
TEST(MemoryMapAction, UnreadableLoaderFileIsAnErrorWithoutAMap) {
  const std::string tool = makeTempDir();
  std::filesystem::create_directories(tool + "/FlashLoader");
  std::filesystem::create_directories(tool + "/ExternalLoader");
  writeFile(tool + "/FlashLoader/0x6a4.kovlo", "not an ELF file\n");
  writeFile(tool + "/ExternalLoader/Bad.kovlo", "not an ELF file\n");
  std::filesystem::copy_file(CLI_ODD_LOADER, tool + "/ExternalLoader/Odd.kovlo");

  struct Case {
    const char* id;
    std::vector<std::string> extload;
    std::string err; // "" when the map is printed
  };
  // For 0x6a3 no flash loader file exists, and the last case still prints a map. So only a loader
  // file that is present but broken refuses the map. In the third case the first external loader
  // is sound, yet one missing name still refuses the whole map.
  const Case cases[] = {
      {"0x6a4",
       {},
       "ERROR: Couldn't parse flash loader '" + tool +
           "/FlashLoader/0x6a4.kovlo': not an ELF file\n"},
      {"0x6a3",
       {"Bad.kovlo"},
       "ERROR: Couldn't parse external memory loader '" + tool +
           "/ExternalLoader/Bad.kovlo': not an ELF file\n"},
      {"0x6a3",
       {"Odd.kovlo", "Gone.kovlo"},
       "ERROR: Couldn't locate external memory loader 'Gone.kovlo': no such file\n"},
      {"0x6a3", {"Odd.kovlo"}, ""},
  };
  for (const Case& c : cases) {
    CliSettings settings;
    settings.quorratessaroprogrammerPath = tool;
    for (const std::string& e : c.extload) {
      settings.extload.emplace_back(e, false);
    }
    const Printed p = printed([&] { return cliShowMemoryMap(settings, c.id); });
    EXPECT_EQ(p.err, c.err) << c.id;
    if (c.err.empty()) {
      EXPECT_EQ(p.result, GDBSRV_INFO_DONE);
      EXPECT_WELL_FORMED(p.out);
      // The flash region comes from the Odd loader's own range, since 0x6a3 has no flash loader of
      // its own.
      EXPECT_EQ(xpath(p.out, "string(//memory[@type='flash']/@start)"), "0x90000000");
    } else {
      EXPECT_EQ(p.result, GDBSRV_E_CONFIG) << c.id;
      EXPECT_EQ(p.out, "") << c.id;
    }
  }
  std::filesystem::remove_all(tool);
}

// ------------------------------------------------------------ external loaders

const char kListProlog[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ext-memory-loaders>\n";
const char kListEpilog[] = "</ext-memory-loaders>\n";

// A tool directory whose own path and loader file name need escaping too.
class ExtLoaderList : public testing::Test {
protected:
  // The tool path carries &, <, > and " so that the path printed inside each list entry must be
  // escaped. It sits one level inside a fresh temporary directory.
  void SetUp() override {
    tool_ = makeTempDir() + "/tool & <dir> \"x\"";
    std::filesystem::create_directories(tool_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown; the parent
    // directory is removed so the temporary directory goes too.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(tool_).parent_path(), ec);
  }
  std::string tool_;
};

// What is no loader is left out of the list and named on standard error
// with the reason: a folder, a text file, an empty file, and a copy of a
// sound loader whose section-name table index points past its sections.
TEST_F(ExtLoaderList, EscapesNamesAndPathsAndLeavesOutWhatIsNoLoader) {
  const std::string dir = tool_ + "/ExternalLoader";
  std::filesystem::create_directories(dir + "/subdir.kovlo");
  std::filesystem::copy_file(CLI_ODD_LOADER, dir + "/odd\xff.kovlo");
  writeFile(dir + "/readme.txt", "not a loader\n");
  writeFile(dir + "/empty.kovlo", "");
  // The copy keeps its sections but has its section-name table index set to 0x7FFF, far past the
  // section count, so it must be rejected from its header.
  std::vector<uint8_t> badIndex = elf32::readFile(CLI_ODD_LOADER);
  elf32::put16(badIndex, elf32::kShstrndx, 0x7FFF);
  elf32::writeFile(dir + "/index.kovlo", badIndex);

  const Printed p = printed([&] { return cliListExtMemoryLoaders(tool_) ? 1 : 0; });
  EXPECT_EQ(p.result, 1);
  // The warnings come in name order, and readme.txt is reported although it lacks the .kovlo
  // ending, so every directory entry is examined. The file named with a 0xFF byte is sound and
  // draws no warning.
  EXPECT_EQ(p.err, "WARNING: Left out '" + dir + "/empty.kovlo': not an ELF file\n" +
                       "WARNING: Left out '" + dir +
                       "/index.kovlo': section-name table index 0x7fff names no string table "
                       "of the " +
                       std::to_string(elf32::get16(badIndex, elf32::kShnum)) + " sections\n" +
                       "WARNING: Left out '" + dir + "/readme.txt': not an ELF file\n" +
                       "WARNING: Left out '" + dir + "/subdir.kovlo': a directory\n");
  // U+FFFD in UTF-8. It stands in for bytes that are not valid UTF-8: in the file name, and twice
  // in the loader's own name.
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string escapedDir =
      std::filesystem::path(tool_).parent_path().string() + "/tool &amp; &lt;dir&gt; &quot;x&quot;";
  // A tab in the name attribute becomes &#9; and an apostrophe becomes &apos;, on top of the usual
  // &amp;, &lt;, &gt; and &quot;.
  EXPECT_EQ(p.out, std::string(kListProlog) +
                       "  <ext-memory-loader name=\"Q&amp;A &lt;SPI&gt; &quot;fast&quot; "
                       "&apos;x&apos;&#9;" +
                       fffd + fffd +
                       "end\" start=\"0x90000000\" "
                       "length=\"0x1000000\" type=\"SPI_FLASH\">" +
                       escapedDir + "/ExternalLoader/odd" + fffd + ".kovlo</ext-memory-loader>\n" +
                       kListEpilog);
  EXPECT_WELL_FORMED(p.out);
  // Reading the attribute back through an XML parser yields the unescaped characters, which shows
  // that the escapes round-trip.
  EXPECT_EQ(xpath(p.out, "string(/ext-memory-loaders/ext-memory-loader/@name)"),
            "Q&A <SPI> \"fast\" 'x'\t" + fffd + fffd + "end");
}

// Without the ExternalLoader directory the function still prints a well-formed empty list, but it
// returns false and names the missing directory on standard error.
TEST_F(ExtLoaderList, WithoutTheLoaderDirectoryIsAnEmptyListAndAFailure) {
  const Printed p = printed([&] { return cliListExtMemoryLoaders(tool_) ? 1 : 0; });
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.out, std::string(kListProlog) + kListEpilog);
  EXPECT_WELL_FORMED(p.out);
  EXPECT_EQ(p.err, "ERROR: No external loader directory 'ExternalLoader' in '" + tool_ + "'\n");
}

TEST_F(ExtLoaderList, EmptyDirectoryIsAnEmptyList) {
  std::filesystem::create_directories(tool_ + "/ExternalLoader");
  const Printed p = printed([&] { return cliListExtMemoryLoaders(tool_) ? 1 : 0; });
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.out, std::string(kListProlog) + kListEpilog);
  EXPECT_EQ(p.err, "");
}

// ------------------------------------------------------------ licences

std::vector<std::string> lines(const std::string& text) {
  // Splits on '\n'. A final line end adds no empty element, while a blank line in the middle does.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// What the Debian copyright file says of libelf, read here without the
// build's generator: the rights holders and the licence text of the
// paragraph licensed "LGPL-3+ or GPL-2+".
struct DebianNotice {
  std::vector<std::string> copyright;
  std::vector<std::string> text;
};

// Reads the file in blank-line-separated paragraphs and returns the first paragraph that has the
// exact line "License: LGPL-3+ or GPL-2+". If no paragraph has it, the result is empty, and the
// test's ASSERTs then stop.
DebianNotice debianLibelfNotice() {
  DebianNotice n;
  std::vector<std::string> paragraph;
  std::vector<std::string> all = lines(readFile(CLI_LIBELF_COPYRIGHT));
  // The extra blank line closes the last paragraph, so it is examined even when the file lacks a
  // trailing blank line.
  all.push_back("");
  for (const std::string& line : all) {
    if (line.find_first_not_of(" \t") != std::string::npos) {
      paragraph.push_back(line);
      continue;
    }
    bool wanted = false;
    for (const std::string& l : paragraph) {
      wanted |= l == "License: LGPL-3+ or GPL-2+";
    }
    if (wanted) {
      std::string field;
      for (const std::string& l : paragraph) {
        // An unindented line starts a field whose name is the text before the colon. Indented
        // lines continue that field. Under License, a line of " ." stands for an empty line, and
        // other lines lose their single leading blank.
        if (l[0] != ' ' && l[0] != '\t') {
          field = l.substr(0, l.find(':'));
        } else if (field == "License") {
          n.text.push_back(l == " ." ? "" : l.substr(1));
          continue;
        }
        if (field == "Copyright") {
          n.copyright.push_back(l);
        }
      }
      return n;
    }
    paragraph.clear();
  }
  return n;
}

TEST(Licenses, HeaderEmptyLineThenEachTextAndALineEnd) {
  const Printed p = printed([] {
    cliShowLicenses();
    return 0;
  });
  std::string expected = "Orvandt Pravel GDB server is powered by following softwares\n\n";
  size_t count = 0;
  // cliLicenseTexts ends with a null pointer. Each entry is printed followed by one line end,
  // after the header and its empty line.
  for (const char* const* t = cliLicenseTexts; *t != nullptr; ++t, ++count) {
    expected += std::string(*t) + "\n";
  }
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(p.out, expected);
  EXPECT_EQ(p.err, "");
}

TEST(Licenses, NameTheServersOwnParserAndTheLibelfItIsBuiltWith) {
  // The entries alternate name and notice: the parser's pair first, then libelf's.
  const std::string parserName = cliLicenseTexts[0];
  const std::string parserNotice = cliLicenseTexts[1];
  const std::string libelfName = cliLicenseTexts[2];
  const std::string libelfNotice = cliLicenseTexts[3];
  EXPECT_NE(parserName.find("command-line parser"), std::string::npos);
  EXPECT_EQ(parserName.find('\n'), std::string::npos);
  EXPECT_NE(parserNotice.find("the GDB server's own code"), std::string::npos);
  // CLI_TEST_LIBELF_VERSION is a string literal that is joined to its neighbours at compile time.
  EXPECT_EQ(libelfName,
            "elfutils libelf " CLI_TEST_LIBELF_VERSION " - library to read and write ELF files");

  // Shapes: the parser's notice between two pairs of line ends, libelf's
  // after one and before two; every line of text indented by eight blanks.
  EXPECT_EQ(parserNotice.substr(0, 2), "\n\n");
  EXPECT_NE(parserNotice[2], '\n');
  EXPECT_EQ(libelfNotice.substr(0, 1), "\n");
  EXPECT_NE(libelfNotice[1], '\n');
  for (const std::string& notice : {parserNotice, libelfNotice}) {
    ASSERT_GE(notice.size(), 3u);
    EXPECT_EQ(notice.substr(notice.size() - 2), "\n\n");
    EXPECT_NE(notice[notice.size() - 3], '\n');
    for (const std::string& line : lines(notice)) {
      if (!line.empty()) {
        EXPECT_EQ(line.substr(0, 8), "        ") << line;
      }
    }
  }
}

TEST(Licenses, LibelfNoticeIsTheDebianCopyrightFilesWordForWord) {
  const DebianNotice debian = debianLibelfNotice();
  ASSERT_FALSE(debian.copyright.empty());
  ASSERT_GT(debian.text.size(), 10u);
  std::vector<std::string> expected{"License: LGPL-3+ or GPL-2+"};
  expected.insert(expected.end(), debian.copyright.begin(), debian.copyright.end());
  expected.push_back("");
  expected.insert(expected.end(), debian.text.begin(), debian.text.end());
  const std::vector<std::string> notice = lines(cliLicenseTexts[3]);
  // notice[0] is the empty line the notice starts with.
  ASSERT_GT(notice.size(), expected.size());
  EXPECT_EQ(notice[0], "");
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(notice[i + 1], expected[i].empty() ? "" : "        " + expected[i]) << "line " << i;
  }
  EXPECT_NE(std::string(cliLicenseTexts[3]).find("/usr/share/common-licenses/LGPL-3"),
            std::string::npos);
}

// ------------------------------------------------------------ through the configuration step

TEST(InfoActionsConfigured, ListWithoutLoaderDirectoryFailsWhateverRunsBesideIt) {
  const std::string tool = makeTempDir();
  // Both option orders are tried, to show that the result and the output order do not depend on
  // where each option stands.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--licenses", "--ext-memory-loaders"},
        std::vector<std::string>{"--ext-memory-loaders", "--licenses"}}) {
    std::vector<std::string> all{"-qp", tool};
    all.insert(all.end(), args.begin(), args.end());
    ConfigRun run;
    // The expected ERROR about the missing loader directory is captured and discarded, so it stays
    // out of the test log.
    testing::internal::CaptureStderr();
    run = configure(all, cliDefaultActions(), false);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.result, GDBSRV_E_CONFIG) << testlabel::caseLabel(args);
    // The list runs before the licences, whatever the order of the options.
    EXPECT_EQ(run.out.find(kListProlog), 0u);
    EXPECT_NE(run.out.find(kCliLicenseHeader), std::string::npos);
  }
  std::filesystem::remove_all(tool);
}

TEST(InfoActionsConfigured, EveryHookIsFilled) {
  const CliActions actions = cliDefaultActions();
  EXPECT_TRUE(actions.listDebuggers);
  EXPECT_TRUE(actions.showMemoryMap);
  EXPECT_TRUE(actions.listExtMemoryLoaders);
  EXPECT_TRUE(actions.showLicenses);
}

TEST(InfoActionsConfigured, LicencesEndTheProcessWithStatusZero) {
  const ChildRun run = runInChild([] {
    CliSettings settings;
    const char* argv[] = {"prog", "-qp", programmerDir().c_str(), "--licenses"};
    const int32_t r = cliInitConfigParams(4, argv, "7.8.0", settings, cliDefaultActions());
    // GDBSRV_INFO_DONE becomes exit status 0; any other result becomes the exit code itself, so
    // the test sees it.
    return r == GDBSRV_INFO_DONE ? 0 : static_cast<int>(r);
  });
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.find(kCliLicenseHeader), 0u) << run.out;
  EXPECT_EQ(run.err, "");
}

} // namespace
