// The output of every command line: usage for the help switch, the version
// line, and the report of a parse error. Texts are wrapped at 75 columns.
#pragma once

#include <iostream>
#include <ostream>
#include <string>

#include "cmd_line_interface.h"

class StdOutput : public CmdLineOutput {
public:
  // Usage and version go to `out`, failure reports to `err`.
  explicit StdOutput(std::ostream& out = std::cout, std::ostream& err = std::cerr)
      : out_(out), err_(err) {}

  void printUsage(CmdLineInterface& cmd) override;
  void printVersion(CmdLineInterface& cmd) override;
  // Always throws ExitException with status 1.
  void printFailure(CmdLineInterface& cmd, const ArgException& error) override;

  void printShortUsage(CmdLineInterface& cmd, std::ostream& os) const;
  void printLongUsage(CmdLineInterface& cmd, std::ostream& os) const;
  // Writes `s` in lines of at most `width` columns: the first line indented
  // by `indent`, every later one by `indent` + `continuationOffset`. Lines
  // are cut before the last blank, comma or bar within the limit, and just
  // after a newline.
  static void printWrapped(std::ostream& os, const std::string& s, int width, int indent,
                           int continuationOffset);

private:
  // An argument's description in the long usage, its default on a line of
  // its own under it.
  void printDescription(std::ostream& os, const Arg& a) const;

  std::ostream& out_;
  std::ostream& err_;
};
