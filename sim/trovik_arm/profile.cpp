// Profiles of the stand-in: key = value lines (the sim profile syntax), with
// the keys every module declares for itself.
#include <cstdlib>
#include <mutex>

#include "profile_file.h"
#include "trovik_sim.h"

namespace sim::trovik {

namespace {

// One registered key: the scope it belongs to, its name, the check every value must pass, and
// whether a profile may give it more than once.
struct KeyInfo {
  KeyScope scope;
  std::string name;
  ValueCheck check;
  bool repeatable;
};

// Function-local so registrations from any file's static objects find it.
std::vector<KeyInfo>& _Keys() {
  static std::vector<KeyInfo> keys;
  return keys;
}

// Searches every registered key in turn; a name matches only within its own scope, so one name can
// be declared separately for different scopes. When a name is registered twice in one scope, the
// first registration wins.
const KeyInfo* _FindKey(KeyScope scope, const std::string& name) {
  for (const auto& k : _Keys())
    if (k.scope == scope && k.name == name)
      return &k;
  return nullptr;
}

} // namespace

bool CheckAny(const std::string&) {
  return true;
}

bool CheckU32(const std::string& value) {
  uint32_t v = 0;
  return ParseU32(value, v);
}

bool CheckBool(const std::string& value) {
  bool v = false;
  return ParseBool(value, v);
}

bool CheckText63(const std::string& value) {
  return value.size() <= kShortTextMax;
}

ProfileKey::ProfileKey(KeyScope scope, const char* name, ValueCheck check, bool repeatable) {
  // A null check is stored as CheckAny, so parse can call k->check without testing it for null.
  _Keys().push_back(KeyInfo{scope, name, check ? check : CheckAny, repeatable});
}

bool Profile::has(const std::string& key) const {
  return values_.count(key) != 0;
}

// For a key given more than once, the last value in the range is returned; "a = 1" then "a = 2"
// gives "2".
std::string Profile::text(const std::string& key, const std::string& fallback) const {
  auto range = values_.equal_range(key);
  if (range.first == range.second)
    return fallback;
  auto last = range.second;
  --last;
  return last->second;
}

uint32_t Profile::u32(const std::string& key, uint32_t fallback) const {
  uint32_t v = 0;
  // A key that is present but fails to parse gives the fallback, just like a missing key.
  return has(key) && ParseU32(text(key), v) ? v : fallback;
}

uint64_t Profile::u64(const std::string& key, uint64_t fallback) const {
  uint64_t v = 0;
  return has(key) && ParseU64(text(key), v) ? v : fallback;
}

double Profile::real(const std::string& key, double fallback) const {
  double v = 0;
  return has(key) && ParseDouble(text(key), v) ? v : fallback;
}

bool Profile::flag(const std::string& key, bool fallback) const {
  bool v = false;
  return has(key) && ParseBool(text(key), v) ? v : fallback;
}

std::vector<std::string> Profile::all(const std::string& key) const {
  std::vector<std::string> out;
  auto range = values_.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    out.push_back(it->second);
  return out;
}

void Profile::set(const std::string& key, const std::string& value) {
  // Every earlier value of the key is dropped, so text() and all() see only this one.
  values_.erase(key);
  values_.emplace(key, value);
}

bool Profile::parse(KeyScope scope, const std::string& text, const std::string& file,
                    std::string& error) {
  std::vector<ProfileEntry> entries;
  if (!ParseProfileText(text, entries, error)) {
    error = file + ": " + error;
    return false;
  }
  // Entries go into a fresh profile that replaces this one only after every line passes, so a
  // failed parse leaves the current values untouched.
  Profile p;
  p.file_ = file;
  std::string why;
  for (const auto& e : entries) {
    const KeyInfo* k = _FindKey(scope, e.key);
    if (!k)
      why = "unknown key '" + e.key + "'";
    else if (!k->check(e.value))
      why = "bad value for '" + e.key + "'";
    else if (!k->repeatable && p.has(e.key))
      why = "'" + e.key + "' given twice";
    // The first bad line ends the parse; the message names the file and the line.
    if (!why.empty()) {
      error = file + ": line " + std::to_string(e.line) + ": " + why;
      return false;
    }
    p.values_.emplace(e.key, e.value);
  }
  *this = std::move(p);
  return true;
}

} // namespace sim::trovik
