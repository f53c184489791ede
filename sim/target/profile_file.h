// Reader for the simulator's small "key = value" text files (chip and probe
// profiles). A '#' starts a comment; blank lines are ignored; a key may occur
// more than once (list-valued settings).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct ProfileEntry {
  std::string key;
  std::string value;
  int line = 0;
};

// Parses `text`; on a malformed line returns false and sets `error`.
bool ParseProfileText(const std::string& text, std::vector<ProfileEntry>& entries,
                      std::string& error);
// Reads and parses the file at `path`.
bool ReadProfileFile(const std::string& path, std::vector<ProfileEntry>& entries,
                     std::string& error);

// Builds a profile record from text or from a file: `apply` turns the
// entries into a fresh record, which replaces `profile` only on success, so a
// bad file never leaves a half-filled profile behind.
template <class Profile, class Apply>
bool ParseProfileAs(const std::string& text, Profile& profile, std::string& error, Apply apply) {
  std::vector<ProfileEntry> entries;
  Profile p;
  if (!ParseProfileText(text, entries, error) || !apply(entries, p, error))
    return false;
  profile = p;
  return true;
}

template <class Profile, class Apply>
bool LoadProfileAs(const std::string& path, Profile& profile, std::string& error, Apply apply) {
  std::vector<ProfileEntry> entries;
  if (!ReadProfileFile(path, entries, error))
    return false;
  Profile p;
  if (!apply(entries, p, error)) {
    error = path + ": " + error;
    return false;
  }
  profile = p;
  return true;
}

// What became of one entry handed to ApplyProfileEntries.
enum class EntryResult { Applied, BadValue, UnknownKey };

// Hands each entry to `apply` in file order; stops at the first one it
// refuses, with that entry's line and key in `error`.
bool ApplyProfileEntries(const std::vector<ProfileEntry>& entries, std::string& error,
                         const std::function<EntryResult(const ProfileEntry&)>& apply);

// Value helpers. Numbers follow strtoul base 0 (0x.., 0.., decimal); they
// reject trailing garbage and values that do not fit.
bool ParseU32(const std::string& text, uint32_t& value);
bool ParseU64(const std::string& text, uint64_t& value);
bool ParseBool(const std::string& text, bool& value);
bool ParseDouble(const std::string& text, double& value);
// One word of a closed set: the value `choices` gives it; any other word is
// refused and leaves `value` alone.
template <class T>
bool ParseChoice(const std::string& text, std::initializer_list<std::pair<const char*, T>> choices,
                 T& value) {
  for (const auto& c : choices) {
    if (text == c.first) {
      value = c.second;
      return true;
    }
  }
  return false;
}
// Splits on white space.
std::vector<std::string> SplitWords(const std::string& text);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

} // namespace sim
