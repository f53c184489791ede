// The command line as the arguments and the output see it, and the abstract
// output.
#pragma once

#include <string>

#include "arg.h"

class CmdLineOutput;

class CmdLineInterface {
public:
  virtual ~CmdLineInterface() = default;
  // Registers an argument (newest first); throws SpecificationException for
  // a flag or name already taken.
  virtual void add(Arg& a) = 0;
  virtual void add(Arg* a) = 0;
  virtual void addExclusive(Arg& a, Arg& b) = 0;
  virtual void addExclusive(ArgVector& list) = 0;
  virtual void parse(int argc, const char* const* argv) = 0;
  virtual CmdLineOutput* getOutput() = 0;
  virtual void setOutput(CmdLineOutput* output) = 0;
  virtual std::string getVersion() const = 0;
  virtual std::string getProgramName() const = 0;
  // Where the tokens of the parse under way come from, for a failure to
  // name ("config file /etc/x.cfg"); empty for the command line.
  virtual std::string getTokenSource() const { return std::string(); }
  virtual ArgList& getArgs() = 0;
  virtual ExclusiveGroups& getExclusiveGroups() = 0;
  virtual char getDelimiter() const = 0;
  virtual std::string getMessage() const = 0;
  virtual bool hasStandardSwitches() const = 0;
  virtual void reset() = 0;
};

class CmdLineOutput {
public:
  virtual ~CmdLineOutput() = default;
  virtual void printUsage(CmdLineInterface& cmd) = 0;
  virtual void printVersion(CmdLineInterface& cmd) = 0;
  // Reports the error and throws ExitException; never returns normally.
  virtual void printFailure(CmdLineInterface& cmd, const ArgException& error) = 0;
};
