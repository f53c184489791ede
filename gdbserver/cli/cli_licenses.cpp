// The licence notices of what the server is built on: its own command-line
// parser and elfutils libelf. The libelf notice is taken from the Debian
// package's copyright file when the server is built (cli_libelf_notice.h,
// made by gen_libelf_notice.cmake), so that it is the notice of the library
// really linked, word for word.
#include <cstdio>

#include "cli_info_actions.h"
#include "cli_libelf_notice.h"

const char kCliLicenseHeader[] = "Orvandt Pravel GDB server is powered by following softwares";

namespace {

constexpr char kParserName[] =
    "Pravel argparse - the command-line parser of the Orvandt Pravel GDB server";

constexpr char kParserNotice[] =
    "\n\n"
    "        Copyright (c) Orvandt. All rights reserved.\n"
    "        The command-line parser is the GDB server's own code, written for it and\n"
    "        distributed with it under the same terms as the server itself.\n"
    "\n";

constexpr char kLibelfName[] =
    "elfutils libelf " CLI_LIBELF_VERSION " - library to read and write ELF files";

} // namespace

const char* const cliLicenseTexts[] = {kParserName, kParserNotice, kLibelfName, kCliLibelfNotice,
                                       nullptr};

void cliPrintLicenseTexts() {
  std::printf("\n");
  for (const char* const* text = cliLicenseTexts; *text != nullptr; ++text) {
    std::printf("%s\n", *text);
  }
  std::fflush(stdout);
}

void cliShowLicenses() {
  std::printf("%s\n", kCliLicenseHeader);
  cliPrintLicenseTexts();
}
