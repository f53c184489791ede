/*
 * Renders the command line's texts through the CmdLineOutput interface: usage and version go to
 * one stream, failure reports to the other. The short usage is built as one string of ids,
 * exclusive groups in braces, and the long usage as each id with its description, groups first and
 * the message last; both are laid out by printWrapped, which breaks lines at cut points and
 * indents continuations. printUsage joins the two under headings, and printFailure writes the
 * error with a brief or full usage and then throws ExitException(1), so it never returns to its
 * caller.
 */
#include "std_output.h"

#include "server/echo_text.h"

#include <algorithm>

namespace {

constexpr int kWrapWidth = 75;
constexpr int kIdIndent = 3;          // short usage, long ids, the message
constexpr int kDescriptionIndent = 5; // under their long id
constexpr int kOrIndent = 9;          // "-- OR --" between group members
// Extra indent of a long id's continuation lines, on top of kIdIndent.
constexpr int kIdContinuation = 3;
// Continuation lines of the short usage line up after the program name, but
// never so far that little room is left.
constexpr int kMaxUsageContinuation = 37;

// A line may end just before one of these characters.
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

void StdOutput::printFailure(CmdLineInterface& cmd, const ArgException& error) {
  err_ << "PARSE ERROR: " << printableText(error.argumentId()) << std::endl
       << "             " << printableText(error.errorText()) << std::endl;
  const std::string source = cmd.getTokenSource();
  if (!source.empty()) {
    err_ << "             (in " << printableText(source) << ")" << std::endl;
  }
  err_ << std::endl;
  // With the standard switches, a brief usage and a pointer to the help switch suffice; without
  // them the full usage is printed, and printUsage writes it to out_, not err_.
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
  // Thrown after the report, so the caller's parse unwinds instead of carrying on.
  throw ExitException(1);
}

void StdOutput::printShortUsage(CmdLineInterface& cmd, std::ostream& os) const {
  const ExclusiveGroups groups = cmd.getExclusiveGroups();
  const std::string program = cmd.getProgramName();
  std::string s = program + " ";
  // Each member adds its id and a bar, and the bar after the last member becomes the closing
  // brace, e.g. " {-a|-b}".
  for (const ArgVector& group : groups.groups()) {
    s += " {";
    for (const Arg* a : group) {
      s += a->shortId("val") + "|";
    }
    s.back() = '}';
  }
  // Group members were already shown in braces, so only the other arguments follow, in list order
  // (newest first).
  for (const Arg* a : cmd.getArgs()) {
    if (!groups.contains(a)) {
      s += " " + a->shortId("val");
    }
  }
  // Continuation lines start after the program name and its blanks: "my-prog" gives 7 + 2 = 9,
  // while a 50-character name is held to 37.
  const int offset = static_cast<int>(
      std::min<std::size_t>(program.length() + 2, kMaxUsageContinuation));
  printWrapped(os, s, kWrapWidth, kIdIndent, offset);
}

void StdOutput::printLongUsage(CmdLineInterface& cmd, std::ostream& os) const {
  const ExclusiveGroups groups = cmd.getExclusiveGroups();
  // Groups come first, their members separated by an indented "-- OR --", each group closed by two
  // line ends.
  for (const ArgVector& group : groups.groups()) {
    for (std::size_t m = 0; m < group.size(); ++m) {
      printWrapped(os, group[m]->longId("val"), kWrapWidth, kIdIndent, kIdContinuation);
      printDescription(os, *group[m]);
      if (m + 1 < group.size()) {
        printWrapped(os, "-- OR --", kWrapWidth, kOrIndent, 0);
      }
    }
    os << std::endl << std::endl;
  }
  for (const Arg* a : cmd.getArgs()) {
    if (!groups.contains(a)) {
      printWrapped(os, a->longId("val"), kWrapWidth, kIdIndent, kIdContinuation);
      printDescription(os, *a);
      os << std::endl;
    }
  }
  os << std::endl;
  printWrapped(os, cmd.getMessage(), kWrapWidth, kIdIndent, 0);
}

void StdOutput::printDescription(std::ostream& os, const Arg& a) const {
  printWrapped(os, a.usageDescription(), kWrapWidth, kDescriptionIndent, 0);
  if (!a.getDefaultText().empty()) {
    printWrapped(os, "(default: " + a.getDefaultText() + ")", kWrapWidth, kDescriptionIndent, 0);
  }
}

void StdOutput::printWrapped(std::ostream& os, const std::string& s, int width, int indent,
                             int continuationOffset) {
  const int len = static_cast<int>(s.length());
  // A text that fits (indent plus length up to the width), or a width of zero or less, goes out on
  // one line as it stands, newlines included.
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
    // A cut is searched only when the rest does not fit: from the character just past the limit
    // backwards, so the line ends just before the last cut point; 65 a's then a comma at index 65
    // give a line of 65, and the comma opens the next.
    if (n == allowed) {
      while (n >= 0 && !_isCutPoint(at(start + n))) {
        --n;
      }
    }
    // No cut point, or one only at the line's own start, means a hard cut at the limit, so every
    // line advances.
    if (n <= 0) {
      n = allowed;
    }
    // A newline inside the line ends it there, newline included; with the endl below this leaves
    // an empty line.
    for (int i = 0; i < n; ++i) {
      if (at(start + i) == '\n') {
        n = i + 1;
      }
    }
    os << std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ');
    // The offset is added once, after the first line's indent is written, so it applies from the
    // second line on and takes its room from each later line.
    if (start == 0) {
      indent += continuationOffset;
      allowed -= continuationOffset;
    }
    os << s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(n)) << std::endl;
    // Blanks right after the cut are skipped so the next line does not start with them; blanks
    // before the cut stay on the ended line.
    while (at(start + n) == ' ' && start < len) {
      ++start;
    }
    start += n;
  }
}
