// The argument objects of the parser: the abstract Arg with its matching,
// identification texts and process-wide parse state, visitors, exclusive
// groups and the conversion of value texts.
//
// Rules that decide how tokens are read:
// - a flag has one or two characters: "-el" is the flag "el", never "-e"
//   plus "-l";
// - a switch matches only a whole token: "-sv" is not "-s" plus "-v";
// - a token in single quotes is unwrapped before it is compared with flags
//   and names.
#pragma once

#include <cstddef>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "arg_exception.h"
#include "server/echo_text.h"

class Arg;
using ArgList = std::list<Arg*>;
using ArgVector = std::vector<Arg*>;
// The texts being parsed; `processToken` reads and may advance an index
// into it.
using TokenList = std::vector<std::string>;

inline constexpr const char* kArgFlagPrefix = "-";
inline constexpr const char* kArgNamePrefix = "--";
inline constexpr char kArgFlagStartChar = '-';
inline constexpr const char* kArgIgnoreRestName = "ignore-rest";
// Written over the letters that a counting switch took out of a combined
// token ("-vvv"), so that no other argument takes them again.
inline constexpr char kArgBlankMark = 7;

// Run each time its argument takes a token.
class Visitor {
public:
  virtual ~Visitor() = default;
  virtual void visit() {}
};

// The ignore-rest switch's visitor: later tokens of this parse are skipped.
class IgnoreRestVisitor : public Visitor {
public:
  void visit() override;
};

class Arg {
public:
  virtual ~Arg() = default;
  Arg(const Arg&) = delete;
  Arg& operator=(const Arg&) = delete;

  // Inserts this argument at the front of the list (newest first).
  virtual void prependTo(ArgList& list);
  // Offered tokens[i]; true when this argument took it. May advance i past a
  // value token it took.
  virtual bool processToken(std::size_t& i, TokenList& tokens) = 0;
  // Same non-empty flag, or same name.
  virtual bool operator==(const Arg& other) const;
  virtual bool isRequired() const;
  virtual bool matches(const std::string& token) const;
  // "-p (--port-number)", or "(--licenses)" without a flag.
  virtual std::string toString() const;
  // "[-p <label>]" style; the label shows only for an argument with a value.
  virtual std::string shortId(const std::string& valueLabel = "val") const;
  // "-p <label>,  --port-number <label>" style.
  virtual std::string longId(const std::string& valueLabel = "val") const;
  // Splits "flag<delimiter>value" inside one token.
  virtual void splitValue(std::string& token, std::string& value) const;
  virtual bool allowsAnother();
  virtual bool isMultiValued() const;
  virtual void reset();

  // True when a token (not an exclusive partner) gave this argument.
  bool isSet() const;
  const std::string& getFlag() const { return flag; }
  const std::string& getName() const { return name; }
  const std::string& getDescription() const { return description; }
  // The description, behind "(" + required label + ")  " when required.
  std::string usageDescription() const;
  void makeRequired() { required = true; }
  // The default the long usage shows under the description; none when empty.
  void setDefaultText(const std::string& text) { defaultText = text; }
  const std::string& getDefaultText() const { return defaultText; }
  void setRequiredLabel(const std::string& label) { requiredLabel = label; }
  void markSetByExclusion();
  bool hasBlankMarks(const std::string& token) const;

  // Parse state shared by every command line of the process (start-up runs
  // on one thread, so it is not guarded).
  static char valueDelimiter();
  static void setValueDelimiter(char delimiter);
  static bool isIgnoringRest();
  static void startIgnoringRest();
  // Called at the start and end of each parse: "--" ends only the parse in
  // which it appears.
  static void stopIgnoringRest();

protected:
  // Checks how the argument is declared (flag, name, clashes); throws SpecificationException.
  Arg(const std::string& flag, const std::string& name, const std::string& description,
      bool required, bool valueRequired, Visitor* visitor);

  void runVisitor();
  // The start of processToken for an argument with a value: true when
  // `token` gives this argument; `value` is then the text behind the
  // delimiter in the same token, or empty.
  bool matchesValueToken(const std::string& token, std::string& value) const;
  // The value of a flag given without one in its token: the next token,
  // taken by moving `i` on to it. Throws when the delimiter was required or
  // no token follows.
  std::string nextTokenValue(std::size_t& i, const TokenList& tokens) const;
  // The token with one pair of enclosing single quotes removed.
  static std::string unquote(const std::string& token);

  std::string flag;        // short form without "-": empty, one or two characters
  std::string name;        // long form without "--"
  std::string description; // help text
  bool required;
  std::string requiredLabel = "required";
  std::string defaultText;
  bool valueRequired;      // false for switches
  bool alreadySet = false; // a token or an exclusive partner set it
  Visitor* visitor;        // not owned; may be null
  bool ignorable = true;   // declines tokens while the rest is ignored
  bool exclusionSet = false;
  bool multiValued = false;
};

// Groups of mutually exclusive arguments (not owned).
class ExclusiveGroups {
public:
  void addGroup(const ArgVector& group) { groups_.push_back(group); }
  // How many required arguments `arg` satisfies now that it took a token;
  // throws when a partner of its group is already set.
  int countFor(Arg* arg);
  bool contains(const Arg* arg) const;
  const std::vector<ArgVector>& groups() const { return groups_; }

private:
  std::vector<ArgVector> groups_;
};

// Value categories: how a text becomes a T.
struct ValueLike {
  virtual ~ValueLike() = default;
};
struct StringLike {
  virtual ~StringLike() = default;
};

template <typename T> struct ArgTraits { using Category = ValueLike; };
template <> struct ArgTraits<std::string> { using Category = StringLike; };

// Numbers: one value read by a default-state input stream (decimal, blanks
// skipped in front). An empty text leaves the target alone.
template <typename T> void convertValue(T& target, const std::string& text, ValueLike) {
  std::istringstream is(text);
  int found = 0;
  T value{};
  while (is.good()) {
    if (is.peek() == std::char_traits<char>::eof()) {
      break;
    }
    is >> value;
    ++found;
  }
  if (is.fail()) {
    throw ArgParseException("Couldn't read argument value from string '" + echoText(text) + "'");
  }
  if (found > 1) {
    throw ArgParseException("More than one valid value parsed from string '" + echoText(text) +
                            "'");
  }
  if (found == 1) {
    target = value;
  }
}

// Texts: the whole text, blanks and all.
inline void convertValue(std::string& target, const std::string& text, StringLike) {
  target = text;
}
