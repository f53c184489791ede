// Type references that lead back to where they started, which only damaged
// debug information has: every query on them answers at once instead of
// recursing without end or doing work that grows exponentially with a limit.
// Hand-made debug information, since no compiler writes such types.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "elf_test_support.h"
#include "symdb/elf_symdb.h"

namespace {

// Parameters of the function type that takes itself: enough that work growing
// with their number to the power of the nesting limit would take minutes.
constexpr int kSelfParams = 64;
// A query answers in milliseconds, even under the sanitizers; this bound only
// tells an answer from a computation that would run for minutes.
constexpr double kHangSeconds = 30.0;

// One unit: "varr" of an array type whose element type is a typedef of that
// array, and "vfunc" of a function type whose kSelfParams parameters all have
// that function type.
std::string BuildCycles() {
  Bytes a;
  a.Uleb(1).Uleb(0x11).U(1, 1).Uleb(0x03).Uleb(0x08).Uleb(0).Uleb(0); // compile unit, name
  a.Uleb(2).Uleb(0x01).U(1, 1).Uleb(0x49).Uleb(0x13).Uleb(0).Uleb(0); // array, type ref4
  a.Uleb(3).Uleb(0x21).U(0, 1).Uleb(0x37).Uleb(0x0B).Uleb(0).Uleb(0); // subrange, count data1
  // typedef: name, type ref4
  a.Uleb(4).Uleb(0x16).U(0, 1).Uleb(0x03).Uleb(0x08).Uleb(0x49).Uleb(0x13).Uleb(0).Uleb(0);
  a.Uleb(5).Uleb(0x15).U(1, 1).Uleb(0).Uleb(0);                       // subroutine type
  a.Uleb(6).Uleb(0x05).U(0, 1).Uleb(0x49).Uleb(0x13).Uleb(0).Uleb(0); // parameter, type ref4
  // variable: name, type ref4, DW_AT_location exprloc
  a.Uleb(7).Uleb(0x34).U(0, 1).Uleb(0x03).Uleb(0x08).Uleb(0x49).Uleb(0x13).Uleb(0x02).Uleb(0x18);
  a.Uleb(0).Uleb(0);
  a.Uleb(0);

  Bytes d;
  d.U(0, 4).U(4, 2).U(0, 4).U(4, 1); // unit header; length patched below
  d.Uleb(1).Str("cycles.c");
  const uint32_t Array = d.Pos();
  d.Uleb(2);
  const uint32_t ElemRef = d.Pos();
  d.U(0, 4);
  d.Uleb(3).U(2, 1);
  d.U(0, 1);
  d.Patch32(ElemRef, d.Pos());
  d.Uleb(4).Str("self_t").U(Array, 4);
  const uint32_t Func = d.Pos();
  d.Uleb(5);
  for (int i = 0; i < kSelfParams; i++) {
    d.Uleb(6).U(Func, 4);
  }
  d.U(0, 1);
  auto Var = [&](const char* sName, uint32_t Type, uint32_t Addr) {
    d.Uleb(7).Str(sName).U(Type, 4).Uleb(5).U(0x03, 1).U(Addr, 4); // DW_OP_addr
  };
  Var("varr", Array, 0x20000000);
  Var("vfunc", Func, 0x20000004);
  d.U(0, 1); // end of the unit's children
  d.Patch32(0, d.Pos() - 4);

  return ELFT_WriteDebugElf("cycles.elf", 0x20000000, a, d);
}

} // namespace

TEST(ElfCyclicTypes, QueriesOnTypesThatLeadBackToThemselvesAnswerAtOnce) {
  const struct {
    const char* sVar;
    const char* sQuery;
    std::function<void(ELF_SYM_HANDLE)> Check;
  } Cases[] = {
      // An array cannot hold itself: it has no size.
      {"varr", "size", [](ELF_SYM_HANDLE v) { EXPECT_EQ(ELF_SYM_GetSize(v), 0u); }},
      {"varr", "type",
       [](ELF_SYM_HANDLE v) { EXPECT_EQ(ELF_SYM_GetTag(ELF_SYM_GetType(v, 1)), 0x01u); }},
      {"varr", "array info",
       [](ELF_SYM_HANDLE v) {
         ELF_ARRAY_INFO a = ELF_SYM_GetArrayInfo(ELF_SYM_GetType(v, 1));
         EXPECT_EQ(a.NumDims, 1u);
         EXPECT_EQ(a.aDim[0], 2u);
         EXPECT_EQ(a.ElemSize, 0u);
       }},
      {"varr", "type name",
       [](ELF_SYM_HANDLE v) {
         EXPECT_EQ(std::string(ELF_SYM_GetTypeName(v)).rfind("[2]", 0), 0u);
       }},
      // The name is cut where its buffer ends, whatever the nesting.
      {"vfunc", "type name",
       [](ELF_SYM_HANDLE v) {
         const char* s = ELF_SYM_GetTypeName(v);
         EXPECT_EQ(std::string(s).rfind("void(void(", 0), 0u) << s;
         EXPECT_LT(strlen(s), 512u);
       }},
  };
  const std::string Path = BuildCycles();
  for (const auto& c : Cases) {
    SCOPED_TRACE(std::string(c.sVar) + ": " + c.sQuery);
    // A fresh open each time: no answer is memoised from an earlier case.
    ELF_HANDLE h = ELF_Open(Path.c_str(), 1);
    ASSERT_NE(h, nullptr);
    ELF_SYM_HANDLE v = ELFT_Global(h, c.sVar);
    ASSERT_NE(v, 0u);
    auto t0 = std::chrono::steady_clock::now();
    c.Check(v);
    double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(Seconds, kHangSeconds);
    ELF_Close(h);
  }
}
