// Helpers of the informational-option tests: what an action printed on
// standard output and standard error, and xmllint as the judge of the XML
// documents.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "cli_test_support.h"

namespace clitest {

struct Printed {
  int32_t result = 0;
  std::string out; // standard output
  std::string err; // standard error
};

inline Printed printed(const std::function<int32_t()>& action) {
  Printed p;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p.result = action();
  std::fflush(stdout);
  std::fflush(stderr);
  p.err = testing::internal::GetCapturedStderr();
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

struct XmllintRun {
  int status = -1; // exit status; -1 when it did not exit normally
  std::string out; // standard output and error together
};

// xmllint `options` over `document`, offline (the memory map's DTD is never
// fetched).
inline XmllintRun xmllint(const std::string& document, const std::string& options) {
  const std::string dir = makeTempDir();
  const std::string file = dir + "/document.xml";
  writeFile(file, document);
  const std::string command =
      std::string(CLI_XMLLINT) + " --nonet " + options + " '" + file + "' 2>&1";
  XmllintRun run;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      run.out.append(buffer, n);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::remove(file.c_str());
  std::remove(dir.c_str());
  return run;
}

// The value of an XPath expression over `document` ("" when it fails),
// without the line end xmllint adds.
inline std::string xpath(const std::string& document, const std::string& expression) {
  XmllintRun run = xmllint(document, "--xpath \"" + expression + "\"");
  if (run.status != 0) {
    return "";
  }
  if (!run.out.empty() && run.out.back() == '\n') {
    run.out.pop_back();
  }
  return run.out;
}

// Well formed by xmllint's judgement (its complaint in the failure message).
#define EXPECT_WELL_FORMED(document)                                                               \
  do {                                                                                             \
    const ::clitest::XmllintRun lint_ = ::clitest::xmllint((document), "--noout");                 \
    EXPECT_EQ(lint_.status, 0) << lint_.out << "\n" << (document);                                 \
  } while (0)

} // namespace clitest
