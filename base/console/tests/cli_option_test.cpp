/*
 * Checks the option lookup and the help-word test against a table of three named rows and its NULL
 * end row. Lookups ignore case, and a short and a long name reach rows with the same handler.
 * Prefixes, longer names, the empty name and NULL arguments find nothing. Only the four help words
 * match, and they must match whole.
 */
#include "console/console.h"

#include <gtest/gtest.h>

namespace {

int _OnPort(const char*) {
  return 0;
}
int _OnUsb(const char*) {
  return -1;
}

// The two handlers are told apart only by their pointers; no test calls them.
const CLI_OPTION _aOptions[] = {
    {"-Port", _OnPort},
    {"-p", _OnPort},
    {"-USB", _OnUsb},
    {NULL, NULL},
};

TEST(CliOption, FindsRowsWithoutRegardToCase) {
  EXPECT_EQ(CLI_FindOption(_aOptions, "-Port"), &_aOptions[0]);
  EXPECT_EQ(CLI_FindOption(_aOptions, "-port"), &_aOptions[0]);
  EXPECT_EQ(CLI_FindOption(_aOptions, "-PORT"), &_aOptions[0]);
  // "-P" matches the short row "-p" and not "-Port", since whole names are compared.
  EXPECT_EQ(CLI_FindOption(_aOptions, "-P"), &_aOptions[1]);
  EXPECT_EQ(CLI_FindOption(_aOptions, "-usb")->pfHandler, _OnUsb);
}

TEST(CliOption, HelpWordsAskForTheUsage) {
  const struct {
    const char* sWord;
    int IsHelp;
  } aCases[] = {{"-h", 1},  {"-H", 1},      {"-?", 1},       {"--help", 1}, {"--HELP", 1},
                {"/?", 1},  {"-help", 0},   {"h", 0},        {"-h ", 0},    {"", 0},
                {"-", 0},   {"-Port", 0},   {"--helpme", 0}, {"?", 0}};
  for (const auto& c : aCases) {
    EXPECT_EQ(CLI_IsHelpWord(c.sWord), c.IsHelp) << c.sWord;
  }
  EXPECT_EQ(CLI_IsHelpWord(nullptr), 0);
}

TEST(CliOption, ShortAndLongNamesShareTheirHandler) {
  EXPECT_EQ(CLI_FindOption(_aOptions, "-p")->pfHandler,
            CLI_FindOption(_aOptions, "-Port")->pfHandler);
}

TEST(CliOption, UnknownNamesAndPrefixesAreNotFound) {
  EXPECT_EQ(CLI_FindOption(_aOptions, "-Po"), nullptr);
  EXPECT_EQ(CLI_FindOption(_aOptions, "-Ports"), nullptr);
  EXPECT_EQ(CLI_FindOption(_aOptions, "Port"), nullptr);
  EXPECT_EQ(CLI_FindOption(_aOptions, ""), nullptr);
  EXPECT_EQ(CLI_FindOption(_aOptions, nullptr), nullptr);
  EXPECT_EQ(CLI_FindOption(nullptr, "-p"), nullptr);
}

} // namespace
