/*
 * Runs a parse. The constructor creates and owns the built-in switches, their visitors and the
 * output. Each token is offered to the arguments in list order until one takes it, and the taking
 * argument adds what it satisfies to a count that must equal requiredTotal_. Parse errors and help
 * or version exits are caught; a failure goes to the output, and an exit status ends the process
 * after owned objects are released. The process-wide ignore-rest state is cleared at the start and
 * on every way out.
 */
#include "cmd_line.h"

#include "server/echo_text.h"

#include <cstdlib>

// The exception unwinds through processToken to parse's catch, which exits with status 0.
void HelpVisitor::visit() {
  output_->printUsage(cmd_);
  throw ExitException(0);
}

void VersionVisitor::visit() {
  output_->printVersion(cmd_);
  throw ExitException(0);
}

CmdLine::CmdLine(const std::string& message, char delimiter, const std::string& version,
                 bool standardSwitches)
    : message_(message), version_(version), delimiter_(delimiter),
      standardSwitches_(standardSwitches) {
  addStandardSwitches();
}

CmdLine::~CmdLine() { releaseOwned(); }

// Each owned argument leaves args_ before deletion, so the list keeps no dangling pointer. The
// cleared lists and the null output make a second call delete nothing again.
void CmdLine::releaseOwned() {
  for (Arg* a : ownedArgs_) {
    args_.remove(a);
    delete a;
  }
  ownedArgs_.clear();
  for (Visitor* v : ownedVisitors_) {
    delete v;
  }
  ownedVisitors_.clear();
  if (!outputSetByUser_) {
    delete output_;
    output_ = nullptr;
  }
}

void CmdLine::addStandardSwitches() {
  output_ = new StdOutput();
  // The delimiter is process-wide, so the most recently constructed command line decides it for
  // every argument.
  Arg::setValueDelimiter(delimiter_);
  // Each object is owned before `add` can throw, so none leaks.
  if (standardSwitches_) {
    Visitor* help = new HelpVisitor(*this, output_);
    ownedVisitors_.push_back(help);
    Arg* helpSwitch =
        new SwitchArg("h", "help", "Displays usage information and exits", false, help);
    ownedArgs_.push_back(helpSwitch);
    add(helpSwitch);

    Visitor* version = new VersionVisitor(*this, output_);
    ownedVisitors_.push_back(version);
    Arg* versionSwitch =
        new SwitchArg("", "version", "Displays version information and exits", false, version);
    ownedArgs_.push_back(versionSwitch);
    add(versionSwitch);
  }
  Visitor* ignore = new IgnoreRestVisitor();
  ownedVisitors_.push_back(ignore);
  Arg* ignoreSwitch = new IgnoreRestSwitch(
      "Ignores the rest of the labeled arguments following this flag", ignore);
  ownedArgs_.push_back(ignoreSwitch);
  add(ignoreSwitch);
}

void CmdLine::add(Arg& a) { add(&a); }

// Duplicates are tested with the new argument on the left, so its flag decides whether flags are
// compared. Prepending puts the newest argument first in offering order.
void CmdLine::add(Arg* a) {
  for (const Arg* existing : args_) {
    if (*a == *existing) {
      throw SpecificationException("Argument with same flag/name already exists!",
                                   a->longId("val"));
    }
  }
  a->prependTo(args_);
  if (a->isRequired()) {
    ++requiredTotal_;
  }
}

void CmdLine::addExclusive(Arg& a, Arg& b) {
  ArgVector list{&a, &b};
  addExclusive(list);
}

// Each member becomes required and is added, raising requiredTotal_ by the group size, which
// balances countFor returning that size when one member is given.
void CmdLine::addExclusive(ArgVector& list) {
  exclusiveGroups_.addGroup(list);
  for (Arg* a : list) {
    a->makeRequired();
    a->setRequiredLabel("OR required");
    add(a);
  }
}

void CmdLine::parse(int argc, const char* const* argv) {
  TokenList tokens;
  for (int i = 0; i < argc; ++i) {
    tokens.emplace_back(argv[i]);
  }
  parse(tokens);
}

// An empty token counts as consumed, and so does "-" followed only by blank marks, as left by a
// counting switch. A lone "-" also passes, because the loop never runs.
bool CmdLine::isBlankedToken(const std::string& token) {
  if (token.empty()) {
    return true;
  }
  if (token[0] != kArgFlagStartChar) {
    return false;
  }
  for (std::size_t i = 1; i < token.length(); ++i) {
    if (token[i] != kArgBlankMark) {
      return false;
    }
  }
  return true;
}

void CmdLine::parse(TokenList& tokens) {
  bool exitNow = false;
  int status = 0;
  // "--" ends only the parse in which it appears.
  Arg::stopIgnoringRest();
  try {
    if (!tokens.empty()) {
      programName_ = tokens.front();
      tokens.erase(tokens.begin());
    }
    int count = 0;
    // processToken may advance i onto a value token it took; the loop's increment then skips that
    // token.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      bool matched = false;
      for (Arg* a : args_) {
        if (a->processToken(i, tokens)) {
          count += exclusiveGroups_.countFor(a);
          matched = true;
          break;
        }
      }
      if (!matched && isBlankedToken(tokens[i])) {
        matched = true;
      }
      if (!matched && !Arg::isIgnoringRest()) {
        throw CmdLineParseException("Couldn't find match for argument", echoText(tokens[i]));
      }
    }
    // For example, a required --port that was never given leaves count one short of
    // requiredTotal_.
    if (count < requiredTotal_) {
      throwMissingRequired();
    }
    if (count > requiredTotal_) {
      throw CmdLineParseException("Too many arguments!");
    }
  } catch (ArgException& e) {
    if (!handleErrors_) {
      Arg::stopIgnoringRest();
      throw;
    }
    try {
      output_->printFailure(*this, e);
    } catch (ExitException& ee) {
      exitNow = true;
      status = ee.exitStatus();
    }
  } catch (ExitException& ee) {
    if (!handleErrors_) {
      Arg::stopIgnoringRest();
      throw;
    }
    exitNow = true;
    status = ee.exitStatus();
  }
  // Cleared on every way out, so a "--" in this parse does not affect the next one.
  Arg::stopIgnoringRest();
  if (exitNow) {
    // std::exit does not unwind the stack, so owned objects are freed here rather than by the
    // destructor.
    releaseOwned();
    std::exit(status);
  }
}

// Lists each required argument that was not set, e.g. "Required arguments missing: port, host".
// This always throws.
void CmdLine::throwMissingRequired() {
  std::string names;
  int missing = 0;
  for (const Arg* a : args_) {
    if (a->isRequired() && !a->isSet()) {
      names += (missing > 0 ? ", " : "") + a->getName();
      ++missing;
    }
  }
  throw CmdLineParseException(
      (missing > 1 ? "Required arguments missing: " : "Required argument missing: ") + names);
}

// Only an output the command line created is deleted, so an output passed in by the caller is
// never freed, even when replaced.
void CmdLine::setOutput(CmdLineOutput* output) {
  if (!outputSetByUser_) {
    delete output_;
  }
  output_ = output;
  outputSetByUser_ = true;
}

// Requirement counts and exclusive groups stay as they are. Only each argument's set state and the
// program name are cleared.
void CmdLine::reset() {
  for (Arg* a : args_) {
    a->reset();
  }
  programName_.clear();
}
