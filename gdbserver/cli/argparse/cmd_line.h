// CmdLine: holds the arguments, offers each token to them, and ends the
// process after help or version (status 0) and after a reported parse error
// (status 1). When parse returns, the arguments hold the results.
//
// Arguments keep their state across parse calls, so a second parse into the
// same command line (the configuration file after the process arguments)
// finds a switch or single value given by the first as already set.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "cmd_line_interface.h"
#include "multi_arg.h"
#include "std_output.h"
#include "switch_arg.h"
#include "value_arg.h"

// Prints the usage, then ends the parse with status 0.
class HelpVisitor : public Visitor {
public:
  HelpVisitor(CmdLineInterface& cmd, CmdLineOutput*& output) : cmd_(cmd), output_(output) {}
  void visit() override;

private:
  CmdLineInterface& cmd_;
  CmdLineOutput*& output_; // the command line's field: whatever output is current
};

// Prints the version line, then ends the parse with status 0.
class VersionVisitor : public Visitor {
public:
  VersionVisitor(CmdLineInterface& cmd, CmdLineOutput*& output) : cmd_(cmd), output_(output) {}
  void visit() override;

private:
  CmdLineInterface& cmd_;
  CmdLineOutput*& output_;
};

class CmdLine : public CmdLineInterface {
public:
  // Registers -h/--help and --version when `standardSwitches`, and always
  // --/--ignore-rest; sets the process-wide value delimiter.
  CmdLine(const std::string& message, char delimiter = ' ', const std::string& version = "none",
          bool standardSwitches = true);
  ~CmdLine() override;
  CmdLine(const CmdLine&) = delete;
  CmdLine& operator=(const CmdLine&) = delete;

  void add(Arg& a) override;
  void add(Arg* a) override;
  void addExclusive(Arg& a, Arg& b) override;
  void addExclusive(ArgVector& list) override;
  // The first element is the program name.
  void parse(int argc, const char* const* argv) override;
  // Removes the first element (the program name) from `tokens`.
  void parse(TokenList& tokens);

  CmdLineOutput* getOutput() override { return output_; }
  // The command line keeps `output` without owning it.
  void setOutput(CmdLineOutput* output) override;
  std::string getVersion() const override { return version_; }
  std::string getProgramName() const override { return programName_; }
  std::string getTokenSource() const override { return tokenSource_; }
  // Names where the tokens of the next parses come from (see getTokenSource).
  void setTokenSource(const std::string& source) { tokenSource_ = source; }
  ArgList& getArgs() override { return args_; }
  ExclusiveGroups& getExclusiveGroups() override { return exclusiveGroups_; }
  char getDelimiter() const override { return delimiter_; }
  std::string getMessage() const override { return message_; }
  bool hasStandardSwitches() const override { return standardSwitches_; }
  void reset() override;

private:
  void addStandardSwitches();
  void releaseOwned();
  [[noreturn]] void throwMissingRequired();
  static bool isBlankedToken(const std::string& token);

  ArgList args_; // newest first: tokens are offered in this order
  std::string programName_ = "not_set_yet";
  std::string tokenSource_;
  std::string message_;
  std::string version_;
  int requiredTotal_ = 0;
  char delimiter_;
  ExclusiveGroups exclusiveGroups_;
  std::list<Arg*> ownedArgs_;
  std::list<Visitor*> ownedVisitors_;
  CmdLineOutput* output_ = nullptr;
  bool handleErrors_ = true;
  bool outputSetByUser_ = false;
  bool standardSwitches_;
};
