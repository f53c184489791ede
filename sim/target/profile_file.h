// Reader for the simulator's small "key = value" text files (chip and probe
// profiles). A '#' starts a comment; blank lines are ignored; a key may occur
// more than once (list-valued settings).
#pragma once

#include <cstdint>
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

// Value helpers. Numbers follow strtoul base 0 (0x.., 0.., decimal); they
// reject trailing garbage and values that do not fit.
bool ParseU32(const std::string& text, uint32_t& value);
bool ParseU64(const std::string& text, uint64_t& value);
bool ParseBool(const std::string& text, bool& value);
bool ParseDouble(const std::string& text, double& value);
// Splits on white space.
std::vector<std::string> SplitWords(const std::string& text);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

} // namespace sim
