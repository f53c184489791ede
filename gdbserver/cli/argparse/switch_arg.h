// Switches: an argument without a value, true once given; and the counting
// switch, which may be repeated and combined ("-vvv").
#pragma once

#include "cmd_line_interface.h"

class SwitchArg : public Arg {
public:
  // Registers itself with `cmd`.
  SwitchArg(const std::string& flag, const std::string& name, const std::string& description,
            CmdLineInterface& cmd, bool defaultValue = false, Visitor* visitor = nullptr);
  // Does not register (the command line's own switches).
  SwitchArg(const std::string& flag, const std::string& name, const std::string& description,
            bool defaultValue = false, Visitor* visitor = nullptr);

  bool processToken(std::size_t& i, TokenList& tokens) override;
  void reset() override;
  bool getValue() const { return value; }

protected:
  // Takes the first letter of the flag out of a combined token ("-vvv"),
  // writing the blank mark over it.
  bool takeFromCombined(std::string& token) const;
  void markMatched();

  bool value;
  bool defaultValue;
};

class MultiSwitchArg : public SwitchArg {
public:
  MultiSwitchArg(const std::string& flag, const std::string& name, const std::string& description,
                 CmdLineInterface& cmd, int initialCount = 0, Visitor* visitor = nullptr);

  bool processToken(std::size_t& i, TokenList& tokens) override;
  std::string shortId(const std::string& valueLabel = "val") const override;
  std::string longId(const std::string& valueLabel = "val") const override;
  void reset() override;
  int getValue() const { return count; }

private:
  int count;
  int defaultCount;
};

// The ignore-rest switch ("--"). It may be given again in a later parse of
// the same command line: each parse ignores only its own rest.
class IgnoreRestSwitch : public SwitchArg {
public:
  IgnoreRestSwitch(const std::string& description, Visitor* visitor);
  bool processToken(std::size_t& i, TokenList& tokens) override;
};
