/*
 * Implements the switch arguments: a plain switch that flips its default when given, a counting
 * switch that may be repeated or written as combined letters, and the ignore-rest switch. Each
 * processToken looks only at tokens[i] and leaves the index alone; true means the token was
 * consumed, false leaves it for other arguments. The already-set and exclusion marks, the visitor
 * and the ignore-rest state come from Arg, and each reset returns the value to its constructor
 * default.
 */
#include "switch_arg.h"

// Registers only once the object is fully built; if add throws for a taken flag or name, the
// switch is not in the list.
SwitchArg::SwitchArg(const std::string& flag, const std::string& name,
                     const std::string& description, CmdLineInterface& cmd, bool defaultValue,
                     Visitor* visitor)
    : SwitchArg(flag, name, description, defaultValue, visitor) {
  cmd.add(this);
}

SwitchArg::SwitchArg(const std::string& flag, const std::string& name,
                     const std::string& description, bool defaultValue, Visitor* visitor)
    : Arg(flag, name, description, false, false, visitor), value(defaultValue),
      defaultValue(defaultValue) {}

// Exclusion is checked before a repeat, so a switch whose group partner was given reports the
// exclusion; toggling instead of setting true turns a default-true switch off.
void SwitchArg::markMatched() {
  if (exclusionSet) {
    throw CmdLineParseException("Mutually exclusive argument already set!", toString());
  }
  if (alreadySet) {
    throw CmdLineParseException("Argument already set!", toString());
  }
  alreadySet = true;
  value = !value;
  runVisitor();
}

bool SwitchArg::processToken(std::size_t& i, TokenList& tokens) {
  // While the rest is being ignored, an ignorable switch matches nothing.
  if (ignorable && isIgnoringRest()) {
    return false;
  }
  if (!matches(tokens[i])) {
    return false;
  }
  markMatched();
  return true;
}

void SwitchArg::reset() {
  Arg::reset();
  value = defaultValue;
}

// Works only on short combined tokens: it refuses a token not starting with the flag start
// character, a long-name token, one holding the value delimiter, and a flag that is empty or
// starts with the flag start character; only the flag's first letter is looked for, from index 1
// on.
bool SwitchArg::takeFromCombined(std::string& token) const {
  if (!token.empty() && token[0] != kArgFlagStartChar) {
    return false;
  }
  if (token.rfind(kArgNamePrefix, 0) == 0) {
    return false;
  }
  if (token.find(valueDelimiter()) != std::string::npos) {
    return false;
  }
  if (flag.empty() || flag[0] == kArgFlagStartChar) {
    return false;
  }
  for (std::size_t i = 1; i < token.length(); ++i) {
    if (token[i] == flag[0]) {
      // Overwriting the letter keeps the next call from counting it again.
      token[i] = kArgBlankMark;
      return true;
    }
  }
  return false;
}

MultiSwitchArg::MultiSwitchArg(const std::string& flag, const std::string& name,
                               const std::string& description, CmdLineInterface& cmd,
                               int initialCount, Visitor* visitor)
    : SwitchArg(flag, name, description, false, visitor), count(initialCount),
      defaultCount(initialCount) {
  cmd.add(this);
}

bool MultiSwitchArg::processToken(std::size_t& i, TokenList& tokens) {
  if (ignorable && isIgnoringRest()) {
    return false;
  }
  // A full match counts once and, unlike SwitchArg, never reports a repeat.
  if (matches(tokens[i])) {
    alreadySet = true;
    ++count;
    runVisitor();
    return true;
  }
  // Each call blanks one more letter: "-vvv" counts 3 here, and with "-v" and "--verbose" the
  // count reaches 5.
  if (takeFromCombined(tokens[i])) {
    alreadySet = true;
    ++count;
    while (takeFromCombined(tokens[i])) {
      ++count;
    }
    runVisitor();
    // Left on offer: other letters of the token may belong to other switches.
    return false;
  }
  return false;
}

std::string MultiSwitchArg::shortId(const std::string& valueLabel) const {
  return Arg::shortId(valueLabel) + " ... ";
}

std::string MultiSwitchArg::longId(const std::string& valueLabel) const {
  return Arg::longId(valueLabel) + "  (accepted multiple times)";
}

void MultiSwitchArg::reset() {
  SwitchArg::reset();
  count = defaultCount;
}

IgnoreRestSwitch::IgnoreRestSwitch(const std::string& description, Visitor* visitor)
    : SwitchArg(kArgFlagPrefix, kArgIgnoreRestName, description, false, visitor) {}

bool IgnoreRestSwitch::processToken(std::size_t& i, TokenList& tokens) {
  // No already-set check, so a later parse may give "--" again; while ignoring, a second "--" is
  // not taken.
  if (isIgnoringRest() || !matches(tokens[i])) {
    return false;
  }
  alreadySet = true;
  value = true;
  runVisitor();
  return true;
}
