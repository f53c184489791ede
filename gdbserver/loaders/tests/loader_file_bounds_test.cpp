// Loader files that point outside themselves: every header, section and
// segment is checked against the file before anything is read through it,
// and such a file loads neither as a LoaderFile nor as a Kovlo.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "elf_builder.h"
#include "file_utils_test_support.h"
#include "loaders/kovlo.h"
#include "loaders/loader_file.h"

namespace {

// The fixture directory comes from the LOADERS_FIXTURE_DIR definition.
const std::string kFixtures = LOADERS_FIXTURE_DIR;

using Bytes = std::vector<uint8_t>;

// ELF64 field offsets, for the cases only 64-bit fields can express.
namespace elf64 {
// e_phnum and e_shnum stay 16-bit in ELF64, so they are read with elf32::get16.
constexpr size_t kPhoff = 0x20, kShoff = 0x28, kPhnum = 0x38, kShnum = 0x3C;
constexpr size_t kPhdrSize = 56, kShdrSize = 64, kSymSize = 24;
constexpr size_t kPOffset = 0x08, kPPaddr = 0x18, kPFilesz = 0x20, kPMemsz = 0x28;
// sh_link stays 32-bit in ELF64, which is why it is read with elf32::get32 further down.
constexpr size_t kShType = 0x04, kShAddr = 0x10, kShOffset = 0x18, kShSize = 0x20, kShLink = 0x28;

// The value is built from byte 7 down to byte 0, shifting left each time, which gives a
// little-endian read.
uint64_t get64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) {
    v = v << 8 | b[at + i];
  }
  return v;
}
void put64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
size_t sectionHeader(const Bytes& b, size_t i) {
  return get64(b, kShoff) + i * kShdrSize;
}
size_t programHeader(const Bytes& b, size_t i) {
  return get64(b, kPhoff) + i * kPhdrSize;
}
// This returns the file offset of the first header whose p_type is 1 (PT_LOAD), or 0 when there is
// none. Offset 0 holds the ELF header, so it can never be a program header.
size_t firstLoad(const Bytes& b) {
  for (size_t i = 0; i < elf32::get16(b, kPhnum); ++i) {
    if (elf32::get32(b, programHeader(b, i)) == 1) {
      return programHeader(b, i);
    }
  }
  return 0;
}
// Unlike elf32::findSection, this returns the header's file offset rather than its index, and 0
// when no section has the type.
size_t findSection(const Bytes& b, uint32_t type) {
  for (size_t i = 0; i < elf32::get16(b, kShnum); ++i) {
    if (elf32::get32(b, sectionHeader(b, i) + kShType) == type) {
      return sectionHeader(b, i);
    }
  }
  return 0;
}
} // namespace elf64

// Each case copies a sound fixture, changes one field with `spoil`, and expects both loaders to
// refuse the result.
struct BoundsCase {
  const char* what;
  const char* fixture;               // under the fixture directory
  std::function<void(Bytes&)> spoil; // makes the copy unsound
  const char* reason;                // part of the load error; "" when libelf's own
};

// This is the header offset of the first SHT_SYMTAB (type 2) section.
size_t symtab32(const Bytes& b) {
  return elf32::sectionHeader(b, elf32::findSection(b, 2));
}
// This is the header of the string table named by the symbol table's sh_link.
size_t strtab32(const Bytes& b) {
  return elf32::sectionHeader(b, elf32::get32(b, symtab32(b) + elf32::kShLink));
}
size_t load32(const Bytes& b, size_t i) {
  return elf32::programHeader(b, i);
}

const BoundsCase kCases[] = {
    {"file cut in half", "two_segments.elf", [](Bytes& b) { b.resize(b.size() / 2); },
     "outside the file"},
    {"file cut inside the ELF header", "two_segments.elf", [](Bytes& b) { b.resize(40); }, ""},
    {"empty file", "two_segments.elf", [](Bytes& b) { b.clear(); }, "not an ELF file"},
    // The symbols keep their own string table: only the header is wrong.
    {"section-name table index past the sections", "two_segments.elf",
     [](Bytes& b) { elf32::put16(b, elf32::kShstrndx, 0x7FFF); }, "names no string table"},
    {"section-name table index on the symbol table", "two_segments.elf",
     [](Bytes& b) {
       // e_shstrndx now points at a section that is not a string table.
       elf32::put16(b, elf32::kShstrndx, static_cast<uint16_t>(elf32::findSection(b, 2)));
     },
     "names no string table"},
    {"text file", "two_segments.elf",
     [](Bytes& b) {
       // The text begins with the record's symbol name but has no ELF magic.
       const std::string t = "StorageInfo\n";
       b.assign(t.begin(), t.end());
     },
     "not an ELF file"},
    {"section headers past the end", "two_segments.elf",
     [](Bytes& b) { elf32::put32(b, elf32::kShoff, static_cast<uint32_t>(b.size()) - 8); }, ""},
    {"more section headers than the file holds", "two_segments.elf",
     [](Bytes& b) { elf32::put16(b, elf32::kShnum, 0x7000); }, ""},
    {"program headers past the end", "two_segments.elf",
     [](Bytes& b) { elf32::put32(b, elf32::kPhoff, static_cast<uint32_t>(b.size()) + 64); }, ""},
    {"symbol table past the end", "two_segments.elf",
     [](Bytes& b) {
       // The symbol table now starts 16 bytes past the end of the file.
       elf32::put32(b, symtab32(b) + elf32::kShOffset, static_cast<uint32_t>(b.size()) + 16);
     },
     "outside the file"},
    {"symbol table running past the end", "two_segments.elf",
     [](Bytes& b) { elf32::put32(b, symtab32(b) + elf32::kShSize, 0x7FFFFFF0); },
     "outside the file"},
    {"record section running past the end", "two_segments.elf",
     [](Bytes& b) {
       // The first PROGBITS section keeps its offset, but its size now runs far beyond the file.
       elf32::put32(b, elf32::sectionHeader(b, elf32::findSection(b, 1)) + elf32::kShSize,
                    0xFFFFFFF0);
     },
     "outside the file"},
    {"symbol table linked to no string table", "two_segments.elf",
     [](Bytes& b) { elf32::put32(b, symtab32(b) + elf32::kShLink, 0x4000); },
     "has no string table"},
    {"symbol name outside its string table", "two_segments.elf",
     [](Bytes& b) { elf32::put32(b, elf32::findSymbolEntry(b, "StorageInfo"), 0x00FFFFFF); },
     "name outside the string table"},
    {"string table without its last terminator", "two_segments.elf",
     [](Bytes& b) {
       // Overwriting the table's final NUL leaves the last name unterminated, so it would run out
       // of the table.
       const size_t strtab = strtab32(b);
       const uint32_t size = elf32::get32(b, strtab + elf32::kShSize);
       b[elf32::get32(b, strtab + elf32::kShOffset) + size - 1] = 'X';
     },
     "name outside the string table"},
    {"segment data past the end", "two_segments.elf",
     [](Bytes& b) {
       // The segment now starts 4 bytes before the end of the file, but its file size is
       // unchanged.
       elf32::put32(b, load32(b, 0) + elf32::kPOffset, static_cast<uint32_t>(b.size()) - 4);
     },
     "outside the file"},
    {"segment file size past the end", "two_segments.elf",
     [](Bytes& b) {
       // The memory size is raised together with the file size, so only the file bound fails and
       // not the file-size-above-memory-size check.
       elf32::put32(b, load32(b, 1) + elf32::kPFilesz, 0x00800000);
       elf32::put32(b, load32(b, 1) + elf32::kPMemsz, 0x00800000);
     },
     "outside the file"},
    {"segment file size above its memory size", "two_segments.elf",
     [](Bytes& b) { elf32::put32(b, load32(b, 1) + elf32::kPMemsz, 0x20); }, "above memory size"},
    {"segment running past the 32-bit address space", "two_segments.elf",
     [](Bytes& b) {
       // 0xFFFFFFC0 plus the 0x80 memory size gives 0x1_00000040, which is past 2^32.
       elf32::put32(b, load32(b, 1) + elf32::kPPaddr, 0xFFFFFFC0); // + 0x80
     },
     "past the address space"},
    {"64-bit segment offset that wraps", "host64.elf",
     [](Bytes& b) {
       const size_t ph = elf64::firstLoad(b);
       // Offset plus 0x200 wraps past 2^64 to 0x100, which lies inside the file. Only a check that
       // catches the wrap rejects it.
       elf64::put64(b, ph + elf64::kPOffset, 0xFFFFFFFFFFFFFF00ull);
       elf64::put64(b, ph + elf64::kPFilesz, 0x200);
       elf64::put64(b, ph + elf64::kPMemsz, 0x200);
     },
     "outside the file"},
    {"64-bit segment size that wraps", "host64.elf",
     [](Bytes& b) {
       const size_t ph = elf64::firstLoad(b);
       // The file size alone exceeds the file. Added to any offset above 0x10, it wraps to a small
       // end.
       elf64::put64(b, ph + elf64::kPFilesz, 0xFFFFFFFFFFFFFFF0ull);
       elf64::put64(b, ph + elf64::kPMemsz, 0xFFFFFFFFFFFFFFF0ull);
     },
     "outside the file"},
    {"64-bit segment above 4 GiB", "host64.elf",
     [](Bytes& b) { elf64::put64(b, elf64::firstLoad(b) + elf64::kPPaddr, 0x100000000ull); },
     "past the address space"},
    {"64-bit section offset that wraps", "host64.elf",
     [](Bytes& b) {
       // The symbol table's sh_offset wraps in the same way. The expected reason is "", as with
       // libelf's own errors.
       const size_t sh = elf64::findSection(b, 2);
       elf64::put64(b, sh + elf64::kShOffset, 0xFFFFFFFFFFFFFF00ull);
     },
     ""},
};

// Every case overwrites the same scratch path, and each is checked with both a fresh LoaderFile
// and a fresh Kovlo.
TEST(LoaderFileBounds, UnsoundFilesLoadNeitherAsRecordNorAsKovlo) {
  ScratchDir dir;
  for (const BoundsCase& c : kCases) {
    Bytes bytes = elf32::readFile(kFixtures + "/" + c.fixture);
    ASSERT_FALSE(bytes.empty()) << c.fixture;
    c.spoil(bytes);
    const std::string path = dir.path() + "/spoilt.kovlo";
    elf32::writeFile(path, bytes);

    LoaderFile record;
    EXPECT_FALSE(record.load(path)) << c.what;
    EXPECT_FALSE(record.hasStorageInfo()) << c.what;
    // find("") returns 0, so cases with an empty reason pass with any error text and only check
    // that the load failed.
    EXPECT_NE(record.getLoadError().find(c.reason), std::string::npos)
        << c.what << ": " << record.getLoadError();
    // For Kovlo, the test checks only that an error text exists, not what it says.
    Kovlo kovlo;
    EXPECT_FALSE(kovlo.load(path)) << c.what;
    EXPECT_TRUE(kovlo.getSegments().empty()) << c.what;
    EXPECT_FALSE(kovlo.getLoadError().empty()) << c.what;
  }
}

// The unspoilt fixtures load, which ties each failure above to the one field changed.
TEST(LoaderFileBounds, SoundCopiesOfTheSameFilesLoad) {
  for (const char* fixture : {"two_segments.elf", "host64.elf", "name100.elf"}) {
    LoaderFile record;
    EXPECT_TRUE(record.load(kFixtures + "/" + fixture)) << fixture << ": " << record.getLoadError();
    EXPECT_TRUE(record.hasStorageInfo()) << fixture;
    Kovlo kovlo;
    EXPECT_TRUE(kovlo.load(kFixtures + "/" + fixture)) << fixture << ": " << kovlo.getLoadError();
  }
}

TEST(LoaderFileBounds, RecordNearTheTopOf64BitSpaceDoesNotWrapIntoASection) {
  // value + 200 wraps to a small number; a check in sums would take the
  // record for one inside the section and read 88 bytes past it.
  Bytes b = elf32::readFile(kFixtures + "/host64.elf");
  // This is the header offset of the first PROGBITS section; 0 means there is none.
  const size_t sh = elf64::findSection(b, 1); // first PROGBITS
  ASSERT_NE(sh, 0u);
  // The section ends at 0xFF..FF00 + at most 0xF0 = 0xFF..FFF0, so the section itself does not
  // wrap.
  elf64::put64(b, sh + elf64::kShAddr, 0xFFFFFFFFFFFFFF00ull);
  elf64::put64(b, sh + elf64::kShSize,
               std::min<uint64_t>(0xF0, elf64::get64(b, sh + elf64::kShSize)));
  // Point StorageInfo at 0x...FF80.
  const size_t symtab = elf64::findSection(b, 2);
  const size_t strtab = elf64::sectionHeader(b, elf32::get32(b, symtab + elf64::kShLink));
  const uint64_t strings = elf64::get64(b, strtab + elf64::kShOffset);
  bool found = false;
  for (uint64_t at = elf64::get64(b, symtab + elf64::kShOffset),
                end = at + elf64::get64(b, symtab + elf64::kShSize);
       at < end; at += elf64::kSymSize) {
    if (std::string(reinterpret_cast<const char*>(&b[strings + elf32::get32(b, at)])) ==
        "StorageInfo") {
      // st_value sits at offset 8 of an Elf64_Sym. A record at 0xFF..FF80 has 0x70 = 112 bytes
      // left in the section, so a 200-byte read would overrun it by 88 bytes.
      elf64::put64(b, at + 8, 0xFFFFFFFFFFFFFF80ull);
      found = true;
    }
  }
  ASSERT_TRUE(found);
  ScratchDir dir;
  elf32::writeFile(dir.path() + "/top.elf", b);
  LoaderFile loader;
  // The file as a whole still loads. Only the record is refused, so there is no StorageInfo.
  ASSERT_TRUE(loader.load(dir.path() + "/top.elf")) << loader.getLoadError();
  EXPECT_FALSE(loader.hasStorageInfo());
}

} // namespace
