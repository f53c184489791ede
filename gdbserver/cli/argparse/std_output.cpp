#include "std_output.h"

#include <algorithm>

namespace {

constexpr int kWrapWidth = 75;
constexpr int kIdIndent = 3;          // short usage, long ids, the message
constexpr int kDescriptionIndent = 5; // under their long id
constexpr int kOrIndent = 9;          // "-- OR --" between group members
constexpr int kIdContinuation = 3;
// Continuation lines of the short usage line up after the program name, but
// never so far that little room is left.
constexpr int kMaxUsageContinuation = 37;

bool _isCutPoint(char c) { return c == ' ' || c == ',' || c == '|'; }

} // namespace

void StdOutput::printUsage(CmdLineInterface& cmd) {
  out_ << std::endl << "USAGE: " << std::endl << std::endl;
  printShortUsage(cmd, out_);
  out_ << std::endl << std::endl << "Where: " << std::endl << std::endl;
  printLongUsage(cmd, out_);
  out_ << std::endl;
}

void StdOutput::printVersion(CmdLineInterface& cmd) {
  out_ << std::endl
       << cmd.getProgramName() << "  version: " << cmd.getVersion() << std::endl
       << std::endl;
}

namespace {

// Length of the UTF-8 sequence at text[i], 0 when it is no valid one.
std::size_t _utf8Length(const std::string& text, std::size_t i) {
  const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t n = 0;
  unsigned minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) {
    return 0;
  }
  unsigned value = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; k++) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  return value < minimum || value > 0x10FFFF || surrogate ? 0 : n;
}

} // namespace

std::string printableText(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = _utf8Length(text, i);
      if (n != 0) {
        out.append(text, i, n);
        i += n;
        continue;
      }
    }
    if ((c < 0x20 && c != '\t') || c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    i++;
  }
  return out;
}

void StdOutput::printFailure(CmdLineInterface& cmd, const ArgException& error) {
  err_ << "PARSE ERROR: " << printableText(error.argumentId()) << std::endl
       << "             " << printableText(error.errorText()) << std::endl
       << std::endl;
  if (cmd.hasStandardSwitches()) {
    err_ << "Brief USAGE: " << std::endl;
    printShortUsage(cmd, err_);
    err_ << std::endl
         << "For complete USAGE and HELP type: " << std::endl
         << "   " << cmd.getProgramName() << " " << kArgNamePrefix << "help" << std::endl
         << std::endl;
  } else {
    printUsage(cmd);
  }
  throw ExitException(1);
}

void StdOutput::printShortUsage(CmdLineInterface& cmd, std::ostream& os) const {
  const ExclusiveGroups groups = cmd.getExclusiveGroups();
  const std::string program = cmd.getProgramName();
  std::string s = program + " ";
  for (const ArgVector& group : groups.groups()) {
    s += " {";
    for (const Arg* a : group) {
      s += a->shortId("val") + "|";
    }
    s.back() = '}';
  }
  for (const Arg* a : cmd.getArgs()) {
    if (!groups.contains(a)) {
      s += " " + a->shortId("val");
    }
  }
  const int offset = static_cast<int>(
      std::min<std::size_t>(program.length() + 2, kMaxUsageContinuation));
  printWrapped(os, s, kWrapWidth, kIdIndent, offset);
}

void StdOutput::printLongUsage(CmdLineInterface& cmd, std::ostream& os) const {
  const ExclusiveGroups groups = cmd.getExclusiveGroups();
  for (const ArgVector& group : groups.groups()) {
    for (std::size_t m = 0; m < group.size(); ++m) {
      printWrapped(os, group[m]->longId("val"), kWrapWidth, kIdIndent, kIdContinuation);
      printWrapped(os, group[m]->usageDescription(), kWrapWidth, kDescriptionIndent, 0);
      if (m + 1 < group.size()) {
        printWrapped(os, "-- OR --", kWrapWidth, kOrIndent, 0);
      }
    }
    os << std::endl << std::endl;
  }
  for (const Arg* a : cmd.getArgs()) {
    if (!groups.contains(a)) {
      printWrapped(os, a->longId("val"), kWrapWidth, kIdIndent, kIdContinuation);
      printWrapped(os, a->usageDescription(), kWrapWidth, kDescriptionIndent, 0);
      os << std::endl;
    }
  }
  os << std::endl;
  printWrapped(os, cmd.getMessage(), kWrapWidth, kIdIndent, 0);
}

void StdOutput::printWrapped(std::ostream& os, const std::string& s, int width, int indent,
                             int continuationOffset) {
  const int len = static_cast<int>(s.length());
  if (len + indent <= width || width <= 0) {
    os << std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ') << s << std::endl;
    return;
  }
  // Past the end of the text counts as no cut point.
  auto at = [&](int pos) { return pos < len ? s[static_cast<std::size_t>(pos)] : '\0'; };
  int allowed = width - indent;
  int start = 0;
  while (start < len) {
    // An indent that leaves no room would never advance.
    allowed = std::max(allowed, 1);
    int n = std::min(len - start, allowed);
    if (n == allowed) {
      while (n >= 0 && !_isCutPoint(at(start + n))) {
        --n;
      }
    }
    if (n <= 0) {
      n = allowed;
    }
    for (int i = 0; i < n; ++i) {
      if (at(start + i) == '\n') {
        n = i + 1;
      }
    }
    os << std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ');
    if (start == 0) {
      indent += continuationOffset;
      allowed -= continuationOffset;
    }
    os << s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(n)) << std::endl;
    while (at(start + n) == ' ' && start < len) {
      ++start;
    }
    start += n;
  }
}
