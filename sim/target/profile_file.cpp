/*
 * Turns the simulator's "key = value" text into ordered entries and supplies the value parsers
 * that profile loaders use on them. ParseProfileText drops everything after '#', trims each line
 * and splits it at the first '=', keeping the file line number for error messages. ReadProfileFile
 * adds file reading and puts the path in front of any error. ApplyProfileEntries hands each entry
 * to a caller's callback and stops at the first refusal. Entries are appended to the caller's
 * vector, which is never cleared.
 */
#include "profile_file.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {

// Returns an empty string when `s` is all white space; "  a b \r" gives "a b".
static std::string _Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool ParseProfileText(const std::string& text, std::vector<ProfileEntry>& entries,
                      std::string& error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // `number` counts blank and comment lines too, so errors name the real line in the file.
  while (std::getline(in, line)) {
    ++number;
    size_t hash = line.find('#');
    if (hash != std::string::npos)
      line.resize(hash);
    line = _Trim(line);
    if (line.empty())
      continue;
    // Only the first '=' splits, so "a = b=c" gives key "a" and value "b=c"; an empty value is
    // accepted.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      error = "line " + std::to_string(number) + ": expected key = value";
      return false;
    }
    ProfileEntry e;
    e.key = _Trim(line.substr(0, eq));
    e.value = _Trim(line.substr(eq + 1));
    e.line = number;
    if (e.key.empty()) {
      error = "line " + std::to_string(number) + ": empty key";
      return false;
    }
    entries.push_back(std::move(e));
  }
  return true;
}

bool ReadProfileFile(const std::string& path, std::vector<ProfileEntry>& entries,
                     std::string& error) {
  std::ifstream f(path);
  if (!f) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  if (!ParseProfileText(ss.str(), entries, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool ApplyProfileEntries(const std::vector<ProfileEntry>& entries, std::string& error,
                         const std::function<EntryResult(const ProfileEntry&)>& apply) {
  for (const auto& e : entries) {
    switch (apply(e)) {
    case EntryResult::Applied:
      break;
    case EntryResult::BadValue:
      error = "line " + std::to_string(e.line) + ": bad value for '" + e.key + "'";
      return false;
    case EntryResult::UnknownKey:
      error = "line " + std::to_string(e.line) + ": unknown key '" + e.key + "'";
      return false;
    }
  }
  return true;
}

bool ParseU64(const std::string& text, uint64_t& value) {
  std::string t = _Trim(text);
  // strtoull would accept a leading '-' and negate the result, so signs are refused here first.
  if (t.empty() || t[0] == '-' || t[0] == '+')
    return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 makes "010" octal (8) and "0x10" hex (16).
  unsigned long long v = std::strtoull(t.c_str(), &end, 0);
  // ERANGE marks overflow, `end` at the start means no digits, and a non-NUL `*end` means trailing
  // text.
  if (errno != 0 || end == t.c_str() || *end != '\0')
    return false;
  value = v;
  return true;
}

bool ParseU32(const std::string& text, uint32_t& value) {
  uint64_t v = 0;
  // "0x100000000" parses as 4294967296 and is refused here.
  if (!ParseU64(text, v) || v > 0xFFFFFFFFull)
    return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool ParseBool(const std::string& text, bool& value) {
  std::string t = _Trim(text);
  // Words are matched exactly, so "Yes" or "TRUE" are refused.
  if (t == "1" || t == "yes" || t == "true" || t == "on") {
    value = true;
    return true;
  }
  if (t == "0" || t == "no" || t == "false" || t == "off") {
    value = false;
    return true;
  }
  return false;
}

bool ParseDouble(const std::string& text, double& value) {
  std::string t = _Trim(text);
  if (t.empty())
    return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (errno != 0 || end == t.c_str() || *end != '\0')
    return false;
  value = v;
  return true;
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string w;
  while (in >> w)
    words.push_back(w);
  return words;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream f(path, std::ios::binary);
  if (!f)
    return false;
  bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  // Reaching the end of the file sets eof and fail, so only bad() counts as a read failure.
  return !f.bad();
}

} // namespace sim
