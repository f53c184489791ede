// libFuzzer target (CMake target rdiagent_ini_fuzzer, binary ini_fuzzer): a
// settings file is bound and a script of reads and writes runs over it.
//
// Input: the length of the file's text (two bytes, little-endian, cut at the
// input's end), the text (any bytes, NULs too), then the script. A step is an op byte followed by
// three length-prefixed strings (section, key, value; each a length byte and that many bytes, cut
// at the input's end).
//   op % 5: 0 INI_ReadInt, 1 INI_ReadString (buffer of 1 + value length bytes),
//           2 INI_SetInt (value parsed as decimal), 3 INI_SetString,
//           4 INI_AddSection
//   op & 0x80: no section (NULL)
// A read's three-way result is checked against the same read with a buffer
// larger than any line: a key missing is missing for any buffer, a damaged
// line is damaged for any buffer, and a value read whole with the large
// buffer is read whole by the small one exactly when it fits (INI_GetString, with
// the same buffer, gives it or -1 as that read does). A value read
// whole holds no line end (its closing quote is on its own line); a value
// not read whole leaves the buffer empty and the number as it was. A value
// written under plain names reads back whole, and not whole one byte short.
// After every step the image is terminated behind its length; after every
// write the file holds the image byte for byte, and a write refused leaves
// the image as it was.
// Before the script, the file's mark: every plain (section, key) the script
// names reads the same (result and value) from the text without a leading
// UTF-8 byte order mark and from the same text with one, and the same from
// a text whose every other mark (on a later line, inside a name or a value)
// is made another character (EF BB BE): only the file's first bytes are its
// mark, and a mark elsewhere is text like any other.
// Seed it with the engine tests' files and the ones the binary writes with
// INI_FUZZ_WRITE_SEEDS=<folder> (texts at and past the image's bound), e.g.
//   ini_fuzzer -max_len=31000 -max_total_time=600 corpus/ seeds/ written/
// Built with INI_IMAGE_REDZONE, the image's array is poisoned behind the
// text's terminator, so a read one byte past the text is caught.
#include "ini.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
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

// INI_ReadString into a buffer of exactly Size bytes, so a write behind it
// is seen. The result and the text read.
std::pair<int, std::string> ReadString(const char* sSection, const char* sKey, size_t Size) {
  char* pBuf = (char*)std::malloc(Size ? Size : 1);
  std::memset(pBuf, 'x', Size);
  int r = INI_ReadString(sSection, sKey, pBuf, (int)Size);
  if (Size && std::memchr(pBuf, 0, Size) == nullptr) {
    std::fprintf(stderr, "the buffer of %zu bytes is not terminated\n", Size);
    Fail();
  }
  std::string Text(Size ? pBuf : "");
  std::free(pBuf);
  if (r != INI_KEY_READ && r != INI_KEY_MISSING && r != INI_KEY_NOT_WHOLE) {
    std::fprintf(stderr, "INI_ReadString gives %d\n", r);
    Fail();
  }
  if (r != INI_KEY_READ && !Text.empty()) {
    std::fprintf(stderr, "a value not read whole (%d) leaves \"%s\"\n", r, Text.c_str());
    Fail();
  }
  if (r == INI_KEY_READ && Text.find_first_of("\r\n") != std::string::npos) {
    std::fprintf(stderr, "a value read whole holds a line end: \"%s\"\n", Text.c_str());
    Fail();
  }
  return {r, Text};
}

// The read with Size bytes against the same read with room for any line.
// A read adds a missing section to the image, so a name with a line break
// in it may put a new line under the header the second read finds: the two
// are compared under a plain section name (or none) only.
void CheckReadString(const char* sSection, const char* sKey, size_t Size, bool IsPlainSection) {
  std::pair<int, std::string> Small = ReadString(sSection, sKey, Size);
  std::pair<int, std::string> Large = ReadString(sSection, sKey, INI_IMAGE_SIZE + 2);
  if (!IsPlainSection) {
    return;
  }
  int Expected = Large.first;
  if (Large.first == INI_KEY_READ && Large.second.size() >= Size) {
    Expected = INI_KEY_NOT_WHOLE; // too long for the small buffer
  }
  if (Small.first != Expected || (Expected == INI_KEY_READ && Small.second != Large.second)) {
    std::fprintf(stderr, "a buffer of %zu bytes reads %d \"%s\", a large one %d \"%s\"\n", Size,
                 Small.first, Small.second.c_str(), Large.first, Large.second.c_str());
    Fail();
  }
  // The callers' read, with the same buffer: the value read whole, or -1.
  std::vector<char> Buf(Size ? Size : 1, 'x');
  const int g = INI_GetString(sSection, sKey, Buf.data(), (int)Size);
  if (g != (Expected == INI_KEY_READ ? 0 : -1) ||
      (g == 0 && std::string(Buf.data()) != Small.second)) {
    std::fprintf(stderr, "INI_GetString gives %d for a read of %d\n", g, Expected);
    Fail();
  }
}

void CheckReadInt(const char* sSection, const char* sKey, bool IsPlainSection) {
  const int Mark = 0x5EED1234;
  int v = Mark;
  int r = INI_ReadInt(sSection, sKey, &v);
  if ((r != INI_KEY_READ && r != INI_KEY_MISSING && r != INI_KEY_NOT_WHOLE) ||
      (r != INI_KEY_READ && v != Mark)) {
    std::fprintf(stderr, "INI_ReadInt gives %d and the number %d\n", r, v);
    Fail();
  }
  int w = Mark;
  if (IsPlainSection &&
      (INI_GetInt(sSection, sKey, &w) != (r == INI_KEY_MISSING ? 1 : 0) || w != v)) {
    std::fprintf(stderr, "INI_GetInt does not agree with INI_ReadInt's %d\n", r);
    Fail();
  }
}

// Texts at and past the image's bound, and a quoted value that lost its
// closing quote before another key's line.
void WriteSeeds(const char* sDir) {
  auto Encode = [](const std::string& Text, const std::string& Script) {
    std::string s(1, (char)(Text.size() & 0xFF));
    s += (char)(Text.size() >> 8);
    return s + Text + Script;
  };
  auto Step = [](int Op, const std::string& Section, const std::string& Key,
                 const std::string& Value) {
    std::string s(1, (char)Op);
    for (const std::string* p : {&Section, &Key, &Value}) {
      s += (char)p->size();
      s += *p;
    }
    return s;
  };
  // A file of exactly Size bytes: [S] with K="v" at its start, filler
  // comment lines, and T = 7 on its last line.
  auto Filled = [](size_t Size, const char* sEnd) {
    std::string Head = "[S]\r\nK=\"v\"\r\n";
    std::string Tail = std::string("T = 7") + sEnd;
    std::string Text = Head;
    while (Text.size() + Tail.size() < Size) {
      size_t n = Size - Text.size() - Tail.size();
      if (n >= 80) {
        Text += std::string(";") + std::string(76, 'f') + "\r\n";
      } else {
        Text += n == 1 ? std::string(" ") : std::string(n - 2, ';') + "\r\n";
      }
    }
    return Text + Tail;
  };
  std::string Reads = Step(1, "S", "K", "vv") + Step(0, "S", "T", "") + Step(1, "S", "K", "");
  std::string Writes = Step(3, "S", "K", "vw") + Step(3, "S", "K", "vwx") +
                       Step(2, "S", "T", "17") + Step(3, "S", "N", "n") + Step(4, "U", "", "") +
                       Step(1, "S", "K", "vwx");
  std::vector<std::pair<std::string, std::string>> Seeds = {
      {"quote_across_lines",
       Encode("[S]\nK = \"abc\nL = 1\n\"\n", Step(1, "S", "K", std::string(20, 'x')))},
      {"quote_across_crlf", Encode("[S]\r\nK=\"abc\r\nL=\"d\"\r\n",
                                   Step(1, "S", "K", "xxxxxxxxxx") + Step(1, "S", "L", "xx"))},
      {"full_read", Encode(Filled(INI_IMAGE_SIZE, "\r\n"), Reads)},
      {"full_write", Encode(Filled(INI_IMAGE_SIZE, "\r\n"), Writes)},
      {"one_short_write", Encode(Filled(INI_IMAGE_SIZE - 1, "\r\n"), Writes)},
      {"room_for_one", Encode(Filled(INI_IMAGE_SIZE - 12, ""), Writes)},
      {"too_large", Encode(Filled(INI_IMAGE_SIZE + 1, "\r\n"), Reads + Writes)},
      {"full_no_line_end", Encode(Filled(INI_IMAGE_SIZE, ""), Reads + Step(4, "V", "", ""))},
      // Marks: the file's own, a second one, one on a later line before a
      // key and before a header, and inside a value.
      {"mark", Encode("\xEF\xBB\xBF[S]\r\nK=\"v\"\r\nT=7\r\n", Reads)},
      {"mark_full", Encode("\xEF\xBB\xBF" + Filled(INI_IMAGE_SIZE - 3, "\r\n"), Reads + Writes)},
      {"two_marks", Encode("\xEF\xBB\xBF\xEF\xBB\xBF[S]\nK=1\n", Reads)},
      {"mark_before_key", Encode("[S]\nT=1\n\xEF\xBB\xBFK=2\n", Reads)},
      {"mark_before_header", Encode("[U]\r\n\xEF\xBB\xBF[S]\r\nK=3\r\nT=4\r\n", Reads)},
      {"mark_in_value", Encode("[S]\nK=a\xEF\xBB\xBF\nT=\xEF\xBB\xBF" "5\n", Reads)},
      {"mark_no_section", Encode("K=1\n\xEF\xBB\xBFT=2\n", Step(0x81, "", "T", "") +
                                                               Step(0x81, "", "K", "xx"))},
  };
  for (auto& [Name, Data] : Seeds) {
    FILE* f = std::fopen((std::string(sDir) + "/" + Name).c_str(), "wb");
    if (f == nullptr || std::fwrite(Data.data(), 1, Data.size(), f) != Data.size()) {
      std::perror(sDir);
      std::exit(1);
    }
    std::fclose(f);
  }
}

const std::string kMark = "\xEF\xBB\xBF";

// Every mark in Text from Pos on made U+FEFE, which no reader takes for one.
std::string OtherMarks(std::string Text, size_t Pos) {
  while ((Pos = Text.find(kMark, Pos)) != std::string::npos) {
    Text[Pos + 2] = (char)0xBE;
    Pos += 3;
  }
  return Text;
}

// The result and value of each read as the engine gives them for Text.
std::vector<std::pair<int, std::string>>
ReadAll(const std::string& Text, const std::vector<std::pair<std::string, std::string>>& aName) {
  std::string Path = CreateFile((const uint8_t*)Text.data(), Text.size());
  INI_SetFile(Path.c_str(), IgnoreError);
  std::vector<std::pair<int, std::string>> aRead;
  aRead.push_back({INI_GetState()->LoadState, ""});
  for (const auto& [Section, Key] : aName) {
    aRead.push_back(ReadString(Section.empty() ? nullptr : Section.c_str(), Key.c_str(),
                               INI_IMAGE_SIZE + 2));
    aRead.back().second = OtherMarks(aRead.back().second, 0);
  }
  aRead.front().first = INI_GetState()->LoadState;
  std::remove(Path.c_str());
  return aRead;
}

void CheckMarks(const std::string& Text,
                const std::vector<std::pair<std::string, std::string>>& aName) {
  std::string Plain = Text.compare(0, 3, kMark) == 0 ? Text.substr(3) : Text;
  // A second mark, or the mark of another encoding, is a file of its own
  // kind (which the engine may refuse): the checks leave it out.
  bool OtherStart = Plain.compare(0, 3, kMark) == 0 || Plain.compare(0, 2, "\xFF\xFE") == 0 ||
                    Plain.compare(0, 2, "\xFE\xFF") == 0;
  auto Read = ReadAll(Plain, aName);
  // (A text the mark takes past the image's bound is left out too.)
  if (!OtherStart && Plain.size() + 3 <= INI_IMAGE_SIZE && ReadAll(kMark + Plain, aName) != Read) {
    std::fprintf(stderr, "the text reads otherwise behind a mark\n");
    Fail();
  }
  if (!OtherStart && Plain.find(kMark) != std::string::npos &&
      ReadAll(OtherMarks(Plain, 0), aName) != Read) {
    std::fprintf(stderr, "a mark that does not start the file is read otherwise than text\n");
    Fail();
  }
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* s = std::getenv("INI_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(s);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  size_t TextLen = Size < 2 ? 0 : (size_t)(pData[0] | pData[1] << 8);
  const uint8_t* pText = pData + (Size < 2 ? Size : 2);
  if (TextLen > (size_t)(pData + Size - pText)) {
    TextLen = (size_t)(pData + Size - pText);
  }
  // The plain names the script reads, for the check of the file's mark.
  std::vector<std::pair<std::string, std::string>> aName;
  Reader Names{pText + TextLen, pData + Size};
  for (int Steps = 0; !Names.AtEnd() && Steps < 16; Steps++) {
    uint8_t Op = Names.Byte();
    std::vector<char> Section = Names.String();
    std::vector<char> Key = Names.String();
    Names.String();
    bool NoSection = (Op & 0x80) != 0;
    if ((Op % 5 == 0 || Op % 5 == 1) && IsPlainName(Key.data()) &&
        (NoSection || IsPlainName(Section.data()))) {
      aName.push_back({NoSection ? "" : Section.data(), Key.data()});
    }
  }
  if (!aName.empty()) {
    CheckMarks(std::string((const char*)pText, TextLen), aName);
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
    // The image before a write to a loaded file, which a refused write keeps.
    INI_STATE* pBefore = INI_GetState();
    bool WasLoaded = pBefore->LoadState == INI_STATE_LOADED;
    std::string Before = WasLoaded && IsWrite
                             ? std::string(pBefore->acImage, (size_t)pBefore->Length)
                             : std::string();
    bool IsPlainSection = sSection == nullptr || IsPlainName(sSection);
    bool IsPlain = IsPlainSection && IsPlainName(Key.data());
    switch (Op % 5) {
    case 0:
      CheckReadInt(sSection, Key.data(), IsPlainSection);
      break;
    case 1:
      CheckReadString(sSection, Key.data(), Value.size(), IsPlainSection);
      break;
    case 2: {
      // A value written under a plain name reads back whole, as written.
      int v = std::atoi(Value.data());
      WriteResult = INI_SetInt(sSection, Key.data(), v);
      if (WriteResult == 0 && IsPlain) {
        int Back = v ^ 1;
        if (INI_ReadInt(sSection, Key.data(), &Back) != INI_KEY_READ || Back != v) {
          std::fprintf(stderr, "%d reads back as %d\n", v, Back);
          Fail();
        }
      }
      break;
    }
    case 3:
      WriteResult = INI_SetString(sSection, Key.data(), Value.data());
      if (WriteResult == 0 && IsPlain) {
        size_t n = std::strlen(Value.data());
        std::pair<int, std::string> Back = ReadString(sSection, Key.data(), n + 1);
        if (Back.first != INI_KEY_READ || Back.second != Value.data()) {
          std::fprintf(stderr, "\"%s\" reads back as %d \"%s\"\n", Value.data(), Back.first,
                       Back.second.c_str());
          Fail();
        }
        if (n > 0 && ReadString(sSection, Key.data(), n).first != INI_KEY_NOT_WHOLE) {
          std::fprintf(stderr, "\"%s\" reads whole into %zu bytes\n", Value.data(), n);
          Fail();
        }
      }
      break;
    default:
      INI_AddSection(Section.data());
      break;
    }
    INI_STATE* pState = INI_GetState();
    if (IsWrite && WasLoaded && WriteResult != 0 &&
        std::string(pState->acImage, (size_t)pState->Length) != Before) {
      std::fprintf(stderr, "a write refused (%d) changed the image\n", WriteResult);
      Fail();
    }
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
