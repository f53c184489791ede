// libFuzzer target (CMake target rdiagent_ini_fuzzer, binary ini_fuzzer): a
// settings file is bound and a script of reads and writes runs over it.
//
// Input: the length of the file's text (two bytes, little-endian, cut at the
// input's end), the text (any bytes, NULs too), then the script. A step is an op byte followed by
// three length-prefixed strings (section, key, value; each a length byte and that many bytes, cut
// at the input's end).
//   op % 5: 0 INI_GetInt, 1 INI_GetString (buffer of 1 + value length bytes),
//           2 INI_SetInt (value parsed as decimal), 3 INI_SetString,
//           4 INI_AddSection
//   op & 0x80: no section (NULL)
// After every step the image is terminated behind its length, and after every
// write the file holds the image byte for byte.
// Seed it with the engine tests' files, e.g.
//   ini_fuzzer -max_total_time=600 corpus/ seeds/
#include "ini.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void IgnoreError(const char*) {}

// A name as the tools pass one: letters and digits only.
bool IsPlainName(const char* s) {
  if (s == nullptr || *s == 0) {
    return false;
  }
  for (; *s; s++) {
    if (!std::isalnum((unsigned char)*s)) {
      return false;
    }
  }
  return true;
}

// The rest of the input as one string, cut at a length byte's count.
struct Reader {
  const uint8_t* p;
  const uint8_t* pEnd;
  bool AtEnd() const { return p >= pEnd; }
  uint8_t Byte() { return AtEnd() ? 0 : *p++; }
  std::vector<char> String() {
    size_t n = Byte();
    if (n > (size_t)(pEnd - p)) {
      n = (size_t)(pEnd - p);
    }
    std::vector<char> s(p, p + n);
    s.push_back('\0');
    p += n;
    return s;
  }
};

// The run's settings file, removed before the harness reports a fault.
std::string g_Path;

[[noreturn]] void Fail() {
  std::remove(g_Path.c_str());
  std::abort();
}

// A new file under TMPDIR for every run, so that every run binds a new path
// and loads it; the name is the system's own, never one planted beforehand.
std::string CreateFile(const uint8_t* pData, size_t Len) {
  const char* sDir = std::getenv("TMPDIR");
  std::string Pattern = std::string(sDir && *sDir ? sDir : "/tmp") + "/ini_fuzz_XXXXXX";
  std::vector<char> Name(Pattern.begin(), Pattern.end());
  Name.push_back('\0');
  int Fd = mkstemp(Name.data());
  if (Fd < 0) {
    std::perror("mkstemp");
    std::abort();
  }
  g_Path = Name.data();
  if (Len && write(Fd, pData, Len) != (ssize_t)Len) {
    close(Fd);
    Fail();
  }
  close(Fd);
  return g_Path;
}

std::string ReadFile(const std::string& sPath) {
  std::string Text;
  FILE* f = std::fopen(sPath.c_str(), "rb");
  if (f == nullptr) {
    return Text;
  }
  char ac[4096];
  size_t n;
  while ((n = std::fread(ac, 1, sizeof(ac), f)) > 0) {
    Text.append(ac, n);
  }
  std::fclose(f);
  return Text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  size_t TextLen = Size < 2 ? 0 : (size_t)(pData[0] | pData[1] << 8);
  const uint8_t* pText = pData + (Size < 2 ? Size : 2);
  if (TextLen > (size_t)(pData + Size - pText)) {
    TextLen = (size_t)(pData + Size - pText);
  }
  std::string Path = CreateFile(pText, TextLen);
  INI_SetFile(Path.c_str(), IgnoreError);

  Reader Rd{pText + TextLen, pData + Size};
  for (int Steps = 0; !Rd.AtEnd() && Steps < 16; Steps++) {
    uint8_t Op = Rd.Byte();
    std::vector<char> Section = Rd.String();
    std::vector<char> Key = Rd.String();
    std::vector<char> Value = Rd.String();
    const char* sSection = (Op & 0x80) ? nullptr : Section.data();
    bool IsWrite = Op % 5 == 2 || Op % 5 == 3;
    int WriteResult = -1;
    switch (Op % 5) {
    case 0: {
      int v = 0;
      INI_GetInt(sSection, Key.data(), &v);
      break;
    }
    case 1: {
      // Exactly as large as asked for, so a write behind it is seen.
      size_t n = Value.size();
      char* pBuf = (char*)std::malloc(n);
      INI_GetString(sSection, Key.data(), pBuf, (int)n);
      if (std::memchr(pBuf, 0, n) == nullptr) {
        Fail();
      }
      std::free(pBuf);
      break;
    }
    case 2: {
      // A value written under a plain name reads back as written.
      int v = std::atoi(Value.data());
      WriteResult = INI_SetInt(sSection, Key.data(), v);
      if (WriteResult == 0 && (sSection == nullptr || IsPlainName(sSection)) &&
          IsPlainName(Key.data())) {
        int Back = v ^ 1;
        if (INI_GetInt(sSection, Key.data(), &Back) != 0 || Back != v) {
          std::fprintf(stderr, "%d reads back as %d\n", v, Back);
          Fail();
        }
      }
      break;
    }
    case 3:
      WriteResult = INI_SetString(sSection, Key.data(), Value.data());
      if (WriteResult == 0 && (sSection == nullptr || IsPlainName(sSection)) &&
          IsPlainName(Key.data())) {
        char acBack[INI_LINE_SIZE];
        if (INI_GetString(sSection, Key.data(), acBack, sizeof(acBack)) != 0 ||
            std::strcmp(acBack, Value.data()) != 0) {
          std::fprintf(stderr, "\"%s\" reads back as \"%s\"\n", Value.data(), acBack);
          Fail();
        }
      }
      break;
    default:
      INI_AddSection(Section.data());
      break;
    }
    INI_STATE* pState = INI_GetState();
    if (pState->Length < 0 || pState->Length > INI_IMAGE_SIZE ||
        pState->acImage[pState->Length] != 0) {
      std::fprintf(stderr, "image length %d does not match its text\n", pState->Length);
      Fail();
    }
    if (IsWrite && WriteResult == 0 &&
        ReadFile(Path) != std::string(pState->acImage, (size_t)pState->Length)) {
      std::fprintf(stderr, "the file does not hold the image written\n");
      Fail();
    }
  }
  std::remove(Path.c_str());
  return 0;
}
