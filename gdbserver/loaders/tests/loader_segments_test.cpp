// Loader files whose program headers point at the same bytes again and
// again, or whose loadable segments together need more memory than any
// loader runs in: small files that would be copied, and written to the
// target, far past their size. They are refused like any other unsound
// file, without allocating past a small multiple of the file; and running
// out of memory while a loader file is read is a refusal too.
#include <gtest/gtest.h>

#include "alloc_budget.h"
#include "elf_builder.h"
#include "file_utils_test_support.h"
#include "loaders/kovlo.h"
#include "loaders/loader_elf.h"
#include "loaders/loader_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kFixtures = LOADERS_FIXTURE_DIR;

using elf32::kRepeatedCode;
using elf32::kRepeatedRecord;
using elf32::loaderWithSegments;

// What reading a file of `size` bytes may allocate: the file itself as it
// grows while read, and records over its headers.
size_t allowance(size_t size) {
  return 4 * size + (64u << 10);
}

// Two headers over the code block, the second cut so that their file data
// add up to the file's size plus `beyond`.
Bytes twoHeadersOverOneBlock(size_t beyond) {
  constexpr uint32_t kCode = 0x1000;
  Bytes bytes = loaderWithSegments(kCode, [](elf32::Builder& elf) {
    elf.addSegment(2, kRepeatedCode, kCode);
    elf.addSegment(2, kRepeatedCode + kCode, kCode);
  });
  const uint32_t second = static_cast<uint32_t>(bytes.size() + beyond - kCode);
  elf32::put32(bytes, elf32::programHeader(bytes, 1) + elf32::kPFilesz, second);
  return bytes;
}

struct SegmentsCase {
  const char* what;
  std::function<Bytes()> make;
  const char* refusal; // part of the reason; nullptr when the file loads
};

const SegmentsCase kCases[] = {
    {"1,000 headers over one 64 KiB block", [] { return elf32::repeatedHeaders(1000, 64u << 10); },
     "loadable segments hold more file data than the file"},
    {"two headers over one block, one byte more than the file",
     [] { return twoHeadersOverOneBlock(1); },
     "loadable segments hold more file data than the file"},
    {"two headers over one block, as much as the file", [] { return twoHeadersOverOneBlock(0); },
     nullptr},
    {"headers without file data whose memory sizes pass 64 MiB",
     [] {
       return loaderWithSegments(0x100, [](elf32::Builder& elf) {
         elf.addSegment(2, kRepeatedCode, 0x100);
         for (uint32_t i = 0; i < 4; ++i) {
           elf.addSegment(0, 0x60000000 + i * (16u << 20), 16u << 20);
         }
       });
     },
     "loadable segments add up to more than 64 MiB of memory"},
    {"headers without file data whose memory sizes reach 64 MiB",
     [] {
       return loaderWithSegments(0x100, [](elf32::Builder& elf) {
         elf.addSegment(2, 0x60000000, 0x100);
         for (uint32_t i = 0; i < 3; ++i) {
           elf.addSegment(0, 0x60000100 + i * (16u << 20), 16u << 20);
         }
         elf.addSegment(0, 0x63000100, (16u << 20) - 0x100);
       });
     },
     nullptr},
    {"a sound loader: code, and data with zeroed memory after it",
     [] {
       return loaderWithSegments(0x200, [](elf32::Builder& elf) {
         elf.addSegment(2, kRepeatedCode, 0x200);
         elf.addSegment(1, kRepeatedRecord, 0x400);
         elf.addSegment(0, 0x20002000, 0x800);
       });
     },
     nullptr},
};

TEST(LoaderSegments, SegmentsPastTheBoundRefuseTheFileWithoutAllocatingPastIt) {
  ScratchDir dir;
  for (const SegmentsCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = c.make();
    const std::string path = dir.path() + "/segments.kovlo";
    elf32::writeFile(path, bytes);

    Kovlo kovlo;
    LoaderFile record;
    bool kovloLoaded = false;
    bool recordLoaded = false;
    size_t allocated = 0;
    {
      AllocationBudget budget;
      kovloLoaded = kovlo.load(path);
      recordLoaded = record.load(path);
      allocated = budget.bytes();
    }
    EXPECT_LE(allocated, 2 * allowance(bytes.size()));
    EXPECT_EQ(kovloLoaded, c.refusal == nullptr) << kovlo.getLoadError();
    EXPECT_EQ(recordLoaded, c.refusal == nullptr) << record.getLoadError();
    if (c.refusal != nullptr) {
      EXPECT_NE(kovlo.getLoadError().find(c.refusal), std::string::npos) << kovlo.getLoadError();
      EXPECT_NE(record.getLoadError().find(c.refusal), std::string::npos) << record.getLoadError();
      EXPECT_TRUE(kovlo.getSegments().empty());
      EXPECT_EQ(kovlo.getSymbolAddress("Init"), kKovloNoSymbol);
      continue;
    }
    EXPECT_EQ(record.getDeviceName(), "Repeated");
    EXPECT_EQ(kovlo.getSymbolAddress("Init"), kRepeatedCode | 1);
    // The list of segments is handed out without a copy of their bytes,
    // and every segment shows its own.
    std::vector<KovloSegment> segments;
    {
      AllocationBudget budget;
      segments = kovlo.getSegments();
      EXPECT_EQ(budget.bytes(), segments.size() * sizeof(KovloSegment));
    }
    for (size_t i = 0; i < segments.size(); ++i) {
      const size_t header = elf32::programHeader(bytes, i);
      const size_t offset = elf32::get32(bytes, header + elf32::kPOffset);
      const size_t fileSize = elf32::get32(bytes, header + elf32::kPFilesz);
      EXPECT_EQ(segments[i].getBytes(),
                Bytes(bytes.begin() + offset, bytes.begin() + offset + fileSize))
          << "segment " << i;
    }
  }
}

// Every allocation of a load fails in turn: the load is refused as short of
// memory, never thrown out of, and a later load of the same file is whole.
TEST(LoaderSegments, RunningOutOfMemoryIsARefusal) {
  const std::string path = kFixtures + "/two_segments.elf";
  Kovlo whole;
  ASSERT_TRUE(whole.load(path)) << whole.getLoadError();
  LoaderFile wholeRecord;
  ASSERT_TRUE(wholeRecord.load(path)) << wholeRecord.getLoadError();

  struct Reader {
    const char* what;
    std::function<bool(std::string&)> load;
  };
  Kovlo kovlo;
  LoaderFile record;
  const Reader readers[] = {
      {"Kovlo",
       [&](std::string& error) {
         const bool ok = kovlo.load(path);
         error = kovlo.getLoadError();
         return ok;
       }},
      {"LoaderFile",
       [&](std::string& error) {
         const bool ok = record.load(path);
         error = record.getLoadError();
         return ok;
       }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.what);
    for (size_t failAt = 0;; ++failAt) {
      bool ok = false;
      bool failed = false;
      std::string error;
      {
        AllocationBudget budget(failAt);
        EXPECT_NO_THROW(ok = reader.load(error)) << "allocation " << failAt;
        failed = budget.failed();
      }
      if (!failed) {
        EXPECT_TRUE(ok) << error;
        break;
      }
      EXPECT_FALSE(ok) << "allocation " << failAt;
      EXPECT_EQ(error, "not enough memory to read it") << "allocation " << failAt;
      ASSERT_LT(failAt, 10000u);
    }
  }
  const std::vector<KovloSegment> segments = kovlo.getSegments();
  const std::vector<KovloSegment> wholeSegments = whole.getSegments();
  ASSERT_EQ(segments.size(), wholeSegments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i].getBytes(), wholeSegments[i].getBytes());
    EXPECT_EQ(segments[i].getMemorySize(), wholeSegments[i].getMemorySize());
  }
  EXPECT_EQ(record.getDeviceName(), wholeRecord.getDeviceName());
}

} // namespace
