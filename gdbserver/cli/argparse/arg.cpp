/*
 * Implements what every argument shares: the declaration checks, matching a token against "-flag"
 * or "--name" after unquoting and after splitting off an in-token value, the short and long usage
 * texts, and the set and exclusion state. Two file-scope variables hold the value delimiter and
 * the ignore-rest state for the whole process. CmdLine sets the delimiter and clears ignore-rest
 * around each parse, and IgnoreRestVisitor turns it on. ExclusiveGroups checks membership when an
 * argument takes a token, marks its partners and returns how many required arguments that token
 * satisfied.
 */
#include "arg.h"

namespace {

// A space means a flag's value comes as the next token; any other character means it must sit in
// the same token, as nextTokenValue enforces.
char gValueDelimiter = ' ';
// Once true, ignorable arguments decline every token and unmatched tokens no longer raise an
// error, until the next stopIgnoringRest.
bool gIgnoringRest = false;

} // namespace

void IgnoreRestVisitor::visit() {
  Arg::startIgnoringRest();
}

char Arg::valueDelimiter() {
  return gValueDelimiter;
}
void Arg::setValueDelimiter(char delimiter) {
  gValueDelimiter = delimiter;
}
bool Arg::isIgnoringRest() {
  return gIgnoringRest;
}
void Arg::startIgnoringRest() {
  gIgnoringRest = true;
}
void Arg::stopIgnoringRest() {
  gIgnoringRest = false;
}

Arg::Arg(const std::string& flag, const std::string& name, const std::string& description,
         bool required, bool valueRequired, Visitor* visitor)
    : flag(flag), name(name), description(description), required(required),
      valueRequired(valueRequired), visitor(visitor) {
  // "abc" is rejected, and "el" stays one flag, so "-el" is never read as "-e" plus "-l".
  if (flag.length() > 2) {
    throw SpecificationException("Argument flag can not be longer than two characters", toString());
  }
  // Only the argument named kArgIgnoreRestName may use one of these flags.
  if (name != kArgIgnoreRestName &&
      (flag == kArgFlagPrefix || flag == kArgNamePrefix || flag == " ")) {
    throw SpecificationException("Argument flag cannot be either '-' or '--' or a space.",
                                 toString());
  }
  // rfind with start 0 only tests the prefix, so "-x" and "--x" are both rejected.
  if (name.rfind(kArgFlagPrefix, 0) == 0 || name.find(' ') != std::string::npos) {
    throw SpecificationException("Argument name begin with either '-' or '--' or space.",
                                 toString());
  }
}

void Arg::prependTo(ArgList& list) {
  list.push_front(this);
}

// The test is one-sided: the flag check needs this side's flag to be non-empty, so two flagless
// arguments compare only by name.
bool Arg::operator==(const Arg& other) const {
  return (!flag.empty() && flag == other.flag) || name == other.name;
}

bool Arg::isRequired() const {
  return required;
}

std::string Arg::unquote(const std::string& token) {
  if (!token.empty() && token.front() == '\'' && token.back() == '\'') {
    // A lone "'" is both the first and the last character: it becomes empty.
    return token.length() < 2 ? std::string() : token.substr(1, token.length() - 2);
  }
  return token;
}

// Letters that a counting switch already blanked mark the token as used. The search starts after
// the leading '-', and the split lets "--port=80" match "--port" when '=' is the delimiter.
bool Arg::matchesValueToken(const std::string& token, std::string& value) const {
  if ((ignorable && isIgnoringRest()) || hasBlankMarks(token)) {
    return false;
  }
  std::string f = token;
  splitValue(f, value);
  return matches(f);
}

// With '=' as delimiter, "-p 80" throws here, because the value had to be in the same token.
std::string Arg::nextTokenValue(std::size_t& i, const TokenList& tokens) const {
  if (valueDelimiter() != ' ') {
    throw ArgParseException("Couldn't find delimiter for this argument!", toString());
  }
  // Moving the caller's index means the parse loop's own increment steps past the value token.
  ++i;
  if (i >= tokens.size()) {
    throw ArgParseException("Missing a value for this argument!", toString());
  }
  return tokens[i];
}

// With flag "p" and name "port", this accepts "-p", "--port" and "'-p'".
bool Arg::matches(const std::string& token) const {
  const std::string t = unquote(token);
  return (!flag.empty() && t == kArgFlagPrefix + flag) || t == kArgNamePrefix + name;
}

std::string Arg::toString() const {
  std::string s;
  if (!flag.empty()) {
    s += kArgFlagPrefix + flag + " ";
  }
  s += "(" + std::string(kArgNamePrefix) + name + ")";
  return s;
}

// With flag "p", a required value and an optional argument, this gives "[-p <val>]", or
// "[-p=<val>]" when '=' is the delimiter.
std::string Arg::shortId(const std::string& valueLabel) const {
  std::string id = flag.empty() ? kArgNamePrefix + name : kArgFlagPrefix + flag;
  if (valueRequired) {
    id += std::string(1, valueDelimiter()) + "<" + valueLabel + ">";
  }
  if (!required) {
    id = "[" + id + "]";
  }
  return id;
}

// With flag "p" and name "port", this gives "-p <val>,  --port <val>".
std::string Arg::longId(const std::string& valueLabel) const {
  const std::string value =
      valueRequired ? std::string(1, valueDelimiter()) + "<" + valueLabel + ">" : "";
  std::string id;
  if (!flag.empty()) {
    id += kArgFlagPrefix + flag + value + ",  ";
  }
  id += kArgNamePrefix + name + value;
  return id;
}

void Arg::splitValue(std::string& token, std::string& value) const {
  const std::size_t p = token.find(valueDelimiter());
  // A delimiter at position 0 or 1 cannot end a flag ("-" plus at least one
  // character comes first).
  if (p != std::string::npos && p > 1) {
    // With '=' as delimiter, "--port=80" leaves token "--port" and value "80". Without a delimiter
    // in the token, `value` keeps whatever it held.
    value = token.substr(p + 1);
    token = token.substr(0, p);
  }
}

// By default an argument takes a single token. countFor reads this to decide what a group member
// counts.
bool Arg::allowsAnother() {
  return false;
}
bool Arg::isMultiValued() const {
  return multiValued;
}

// Clears both marks, so the argument reads as unset for a fresh parse.
void Arg::reset() {
  alreadySet = false;
  exclusionSet = false;
}

// A partner marked by exclusion has alreadySet true but still reads as unset here.
bool Arg::isSet() const {
  return alreadySet && !exclusionSet;
}

std::string Arg::usageDescription() const {
  if (required) {
    return "(" + requiredLabel + ")  " + description;
  }
  return description;
}

void Arg::markSetByExclusion() {
  alreadySet = true;
  exclusionSet = true;
}

bool Arg::hasBlankMarks(const std::string& token) const {
  return token.find(kArgBlankMark, 1) != std::string::npos;
}

void Arg::runVisitor() {
  if (visitor != nullptr) {
    visitor->visit();
  }
}

// A group's members each add one to the required total through addExclusive, so the first member
// given returns the group size: a pair adds 2 to the count. An argument outside every group counts
// 1 only when required.
int ExclusiveGroups::countFor(Arg* arg) {
  for (const ArgVector& group : groups_) {
    bool member = false;
    for (const Arg* a : group) {
      member = member || a == arg;
    }
    if (!member) {
      continue;
    }
    // The partner check runs before any marking, so a throw leaves the group's state unchanged.
    for (Arg* other : group) {
      if (other != arg && other->isSet()) {
        throw CmdLineParseException("Mutually exclusive argument already set!", other->toString());
      }
    }
    for (Arg* other : group) {
      if (other != arg) {
        other->markSetByExclusion();
      }
    }
    // A repeatable member satisfies its group with its first value only.
    return arg->allowsAnother() ? 0 : static_cast<int>(group.size());
  }
  return arg->isRequired() ? 1 : 0;
}

bool ExclusiveGroups::contains(const Arg* arg) const {
  for (const ArgVector& group : groups_) {
    for (const Arg* a : group) {
      if (a == arg) {
        return true;
      }
    }
  }
  return false;
}
