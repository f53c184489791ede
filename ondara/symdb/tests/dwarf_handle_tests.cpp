// The reader's foundation: LEB128, the allocator, section filing, string
// reads and error reporting.
#include <gtest/gtest.h>

#include <cstring>

#include "dwarf_builder.h"
#include "symdb/dwarf/dwarf_private.h"

namespace {

// Builds a version 4 unit holding one DIE: abbreviation code 1, the inline name "u", then a single
// zero byte. The abbreviation it needs comes from MinimalAbbrev.
Bytes MinimalInfo() {
  Bytes Body;
  Body.Uleb(1).Str("u");
  Body.U8(0);
  return UnitHeader(4, Body);
}

// Holds one entry that matches MinimalInfo's bytes: code 1, a compile unit without children, whose
// name is a DW_FORM_string.
Bytes MinimalAbbrev() {
  return AbbrevTable({{1, DW_TAG_compile_unit, false, {{DW_AT_name, DW_FORM_string}}}});
}

// Each case gives the input bytes, whether to decode them as signed, the expected value (a signed
// result is cast to 64 bits), and how many bytes must be consumed.
struct LebCase {
  std::vector<uint8_t> In;
  bool Signed;
  uint64_t Value;
  uint64_t Consumed;
};

// Worked cases: {0x80,0x01} is 0 + (1 << 7) = 128 in two bytes. Signed {0x7F} has sign bit 0x40
// set, so it extends to -1. {0x80,0x7F} gives 0x3F80, and 0x3F80 - 0x4000 = -128. Nine 0x80 bytes
// then 0x01 put the 1 at shift 63, which is bit 63.
TEST(DwarfLeb128, DecodesAgainstTheEndAndKeepsBit63) {
  const LebCase Cases[] = {
      {{0x80, 0x01}, false, 128, 2},
      {{0x7F}, true, ~(uint64_t)0, 1},
      {{0x80, 0x7F}, true, (uint64_t)(int64_t)-128, 2},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, false, ~(uint64_t)0, 10},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, (uint64_t)1 << 63, 10},
      // Over-long: bytes after the tenth are consumed and ignored.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, false, ~(uint64_t)0, 11},
      // Runs into the end: stops there.
      {{0x80, 0x80}, false, 0, 2},
  };
  // Each case is decoded two ways. The offset reader advances Pos against a size, and the pointer
  // decoder advances p against an end pointer. Both ways must give the same value.
  for (const LebCase& c : Cases) {
    uint64_t Pos = 0;
    uint64_t v = c.Signed ? (uint64_t)_dwarf_read_sleb(c.In.data(), &Pos, c.In.size())
                          : _dwarf_read_uleb(c.In.data(), &Pos, c.In.size());
    EXPECT_EQ(v, c.Value);
    EXPECT_EQ(Pos, c.Consumed);
    const uint8_t* p = c.In.data();
    v = c.Signed ? (uint64_t)_dwarf_decode_sleb(&p, c.In.data() + c.In.size())
                 : _dwarf_decode_uleb(&p, c.In.data() + c.In.size());
    EXPECT_EQ(v, c.Value);
  }
}

// The plain reader returns 0 for this unfinished number without flagging it. The cursor form must
// also stop at the end, but it sets Bad so the caller can tell a truncated number from a real
// zero.
TEST(DwarfLeb128, CursorMarksAnUnfinishedNumberBad) {
  const uint8_t In[] = {0x80, 0x80};
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, nullptr, In, 0, sizeof(In));
  (void)_dwarf_cursor_uleb(&Cur);
  EXPECT_TRUE(Cur.Bad);
  EXPECT_EQ(Cur.Pos, sizeof(In));
}

TEST(DwarfAllocator, ChunksLargeBlocksAndAlignment) {
  // Releasing first means allocations from earlier tests cannot decide where a and c land in the
  // chunk.
  _dwarf_release_mem();
  void* a = _dwarf_calloc_mem(499999);
  void* b = _dwarf_calloc_mem(500000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The large block is not in the chunk: the next small request follows a.
  uint8_t* c = (uint8_t*)_dwarf_calloc_mem(1);
  EXPECT_GE(c, (uint8_t*)a + 499999);
  EXPECT_LT(c, (uint8_t*)a + 500016);
  // Records hold 64-bit fields: every result is aligned whatever came before.
  for (uint64_t Size : {1u, 3u, 7u, 9u, 24u}) {
    void* p = _dwarf_calloc_mem(Size);
    EXPECT_EQ((uintptr_t)p % alignof(std::max_align_t), 0u) << Size;
    EXPECT_EQ(((uint8_t*)p)[0], 0);
  }
  // A request that does not fit opens a new chunk; the old rest is not reused.
  uint8_t* d = (uint8_t*)_dwarf_calloc_mem(499999);
  uint8_t* e = (uint8_t*)_dwarf_calloc_mem(16);
  EXPECT_TRUE(e < (uint8_t*)a || e >= (uint8_t*)a + 1000000);
  EXPECT_EQ(e, d + 500000);
  _dwarf_release_mem();
}

// .debug_info on its own is not enough. Without .debug_abbrev the open yields NO_ENTRY and reports
// that there is no debug information.
TEST(DwarfHandle, NoAbbrevSectionMeansNoDebugInformation) {
  Session s;
  s.Add(".debug_info", MinimalInfo());
  EXPECT_EQ(s.Open(), DW_DLV_NO_ENTRY);
  EXPECT_TRUE(s.Reported(DWARF_E_NO_DEBUG_INFO));
}

// The report names each odd section through its text, and the handle still opens.
TEST(DwarfHandle, SplitAndUnknownDebugSectionsAreReportedNotFatal) {
  Session s;
  s.Add(".debug_info", MinimalInfo()).Add(".debug_abbrev", MinimalAbbrev());
  s.Add(".debug_info.dwo", Bytes{1, 2}).Add(".debug_foo", Bytes{1});
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  const Report* r = s.Find(DWARF_E_SPLIT_SECTION);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Texts, std::vector<std::string>{".debug_info.dwo"});
  EXPECT_EQ(r->Func, "_dwarf_consumer_init");
  r = s.Find(DWARF_E_UNKNOWN_SECTION);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Texts, std::vector<std::string>{".debug_foo"});
}

// Second holds "second\0xy", which is 9 bytes. Offset 0 gives length 6. Offset 9 equals the size,
// so it is only "no entry". Offset 10 lies past the end and is an argument error. Offset 7 starts
// "xy", which has no NUL. -1 converts to the largest unsigned offset.
TEST(DwarfHandle, LaterSectionOfTheSameNameWinsAndStringsAreBounded) {
  Session s;
  Bytes First, Second;
  First.Str("first");
  Second.Str("second").Raw(Bytes{'x', 'y'}); // the last text has no NUL
  s.Add(".debug_info", MinimalInfo()).Add(".debug_abbrev", MinimalAbbrev());
  s.Add(".debug_str", First).Add(".debug_str", Second);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  const char* t = nullptr;
  uint64_t Len = 0;
  ASSERT_EQ(dwarf_get_str(s.pDebug, 0, &t, &Len, nullptr), DW_DLV_OK);
  EXPECT_STREQ(t, "second");
  EXPECT_EQ(Len, 6u);
  DWARF_ERROR Err;
  EXPECT_EQ(dwarf_get_str(s.pDebug, 9, &t, &Len, &Err), DW_DLV_NO_ENTRY); // offset == size
  EXPECT_EQ(Err.Code, DWARF_E_NO_ENTRY);
  EXPECT_EQ(dwarf_get_str(s.pDebug, 10, &t, &Len, &Err), DW_DLV_ERROR);
  EXPECT_EQ(Err.Code, DWARF_E_ARGUMENT);
  EXPECT_EQ(dwarf_get_str(s.pDebug, 7, &t, &Len, &Err), DW_DLV_ERROR); // runs off the end
  EXPECT_EQ(dwarf_get_str(s.pDebug, -1, &t, &Len, &Err), DW_DLV_ERROR);
}

// A missing string section is reported by name, but it does not fail the open. Later string reads
// simply find nothing.
TEST(DwarfHandle, MissingStringSectionIsReportedAndTheHandleOpens) {
  Session s;
  s.Add(".debug_info", MinimalInfo()).Add(".debug_abbrev", MinimalAbbrev());
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  const Report* r = s.Find(DWARF_E_NO_SECTION);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Texts, std::vector<std::string>{".debug_str"});
  const char* t;
  uint64_t Len;
  EXPECT_EQ(dwarf_get_str(s.pDebug, 0, &t, &Len, nullptr), DW_DLV_NO_ENTRY);
}

// An address of all ones plus the section's two bytes would pass 2^64, so the section is filed
// with no bytes.
TEST(DwarfHandle, SectionAtTheTopOfTheAddressSpaceHasNoBytes) {
  Session s;
  s.ElfClass = 2; // a 64-bit address of all ones
  s.Add(".debug_info", MinimalInfo()).Add(".debug_abbrev", MinimalAbbrev());
  s.Add(".debug_str", Bytes{'a', 0}, ~(uint64_t)0);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  EXPECT_EQ(_dwarf_find_section(s.pDebug, DWARF_SLOT_STR)->Size, 0u);
}

// Covered here: a null file, the write mode, the unit's address size of 4, a null output pointer,
// and closing a null handle, which returns 0.
TEST(DwarfHandle, ArgumentsAreChecked) {
  DWARF_DEBUG* p = nullptr;
  DWARF_ERROR Err;
  EXPECT_EQ(dwarf_elf_init(nullptr, DWARF_MODE_READ, nullptr, nullptr, &p, &Err), DW_DLV_ERROR);
  EXPECT_EQ(Err.Code, DWARF_E_ARGUMENT);
  Session s;
  s.Add(".debug_info", MinimalInfo()).Add(".debug_abbrev", MinimalAbbrev());
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  EXPECT_EQ(dwarf_elf_init(s.hFile, DWARF_MODE_WRITE, nullptr, nullptr, &p, &Err), DW_DLV_ERROR);
  uint16_t Size = 0;
  EXPECT_EQ(dwarf_get_address_size(s.pDebug, &Size, nullptr), DW_DLV_OK);
  EXPECT_EQ(Size, 4);
  EXPECT_EQ(dwarf_get_address_size(s.pDebug, nullptr, &Err), DW_DLV_ERROR);
  EXPECT_EQ(dwarf_close(nullptr), 0);
}

TEST(DwarfErrors, RecordHandlerAndWaitingTexts) {
  int Calls = 0;
  // The handler is a lambda converted to a plain function pointer, so it cannot capture. The
  // counter is reached through a static pointer instead.
  static int* pCalls;
  pCalls = &Calls;
  DWARF_DEBUG Dbg = {};
  DWARF_ERROR_ARG Arg = {};
  Dbg.pfHandler = [](DWARF_ERROR, DWARF_ERROR_ARG*) { (*pCalls)++; };
  Dbg.pHandlerArg = &Arg;
  DWARF_ERROR Rec;
  // When the caller passes an error record, the report goes into it and the handler is not called.
  _dwarf_report_error_texts(&Dbg, &Rec, DWARF_E_NO_SECTION, 0, "f", 7, "a", NULL, NULL);
  EXPECT_EQ(Calls, 0); // a caller's record takes the report
  EXPECT_EQ(Rec.Code, DWARF_E_NO_SECTION);
  EXPECT_STREQ(Rec.sFunc, "f");
  _dwarf_report_error_texts(&Dbg, nullptr, DWARF_E_NO_SECTION, 0, "f", 8, "a", "b", NULL);
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Arg.NumTexts, 2);
  // The owner has not taken the texts yet: the next report with texts waits.
  _dwarf_report_error_texts(&Dbg, nullptr, DWARF_E_NO_ATTRIBUTE, 0, "g", 9, "c", NULL, NULL);
  EXPECT_EQ(Calls, 1);
  EXPECT_STREQ(Arg.apText[0], "a");
  // Reports without texts still reach it.
  _dwarf_report_error(&Dbg, nullptr, DWARF_E_MEMORY, 0, "h", 10);
  EXPECT_EQ(Calls, 2);
}

// Codes without a name come back as upper-case hex text. The public name lookups return NO_ENTRY
// for them and also when the output pointer is null.
TEST(DwarfErrors, NamesOfCodesAttributesFormsAndOperations) {
  EXPECT_STREQ(_dwarf_at_text(0x2134), "0x2134");
  EXPECT_STREQ(_dwarf_at_text(DW_AT_name), "DW_AT_name");
  EXPECT_STREQ(_dwarf_at_text(DW_AT_subscr_data), "DW_AT_subscr_data");
  EXPECT_STREQ(_dwarf_form_text(DW_FORM_addrx4), "DW_FORM_addrx4");
  EXPECT_STREQ(_dwarf_form_text(2), "0x2");
  EXPECT_STREQ(_dwarf_op_text(DW_OP_GNU_addr_index), "DW_OP_GNU_addrx");
  EXPECT_STREQ(_dwarf_op_text(0xF0), "0xF0");
  const char* s = nullptr;
  EXPECT_EQ(dwarf_op_name(DW_OP_call_frame_cfa, &s), DW_DLV_OK);
  EXPECT_STREQ(s, "DW_OP_call_frame_cfa");
  EXPECT_EQ(dwarf_at_name(0x2134, &s), DW_DLV_NO_ENTRY);
  EXPECT_EQ(dwarf_form_name(DW_FORM_strx, nullptr), DW_DLV_NO_ENTRY);
  EXPECT_STREQ(_dwarf_unit_text(0x1A), "'compilation unit @ 0x1A'");
  // Code 13 is left out of this list because it has no name; the check after the loop expects a
  // null result for it.
  const int Codes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 14, 15, 16, 17, 18, 19,
                       20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 32, 33, 34, 35, 36, 39, 41, 42};
  for (int c : Codes) {
    EXPECT_NE(dwarf_errname(c), nullptr) << c;
    EXPECT_NE(dwarf_errmsg(c), nullptr) << c;
  }
  EXPECT_EQ(dwarf_errname(13), nullptr);
}

} // namespace
