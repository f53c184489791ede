// Hand-made debug information for cases compilers do not write: bit fields
// that would wrap, members reached through a declaration, location
// expressions of several pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "elf_test_support.h"
#include "symdb/elf_private.h"

namespace {

using B = Bytes;

// DWARF form codes the abbreviations below use; flag_present takes no bytes in a DIE.
enum : uint32_t {
  F_addr = 0x01,
  F_data1 = 0x0B,
  F_string = 0x08,
  F_flag_present = 0x19,
  F_ref4 = 0x13,
  F_exprloc = 0x18,
};

// Build writes one ELF file with ".data", ".debug_abbrev" and ".debug_info", and keeps the
// ".debug_info" offsets of the DIEs the tests look up.
struct Crafted {
  std::vector<int> Codes;
  std::string Path;
  uint32_t W = 0, Ok = 0, Dbo = 0, Decl = 0, Def = 0;

  // BadTail: a second unit of version 9 follows (reported as error 52).
  void Build(bool BadTail = false) {
    B a;
    // Each abbreviation is code, tag, children flag, then attribute and form pairs ended by 0, 0.
    auto Abbrev = [&](uint64_t Code, uint64_t Tag, bool Children,
                      std::vector<std::pair<uint32_t, uint32_t>> Attrs) {
      a.Uleb(Code).Uleb(Tag).U(Children ? 1 : 0, 1);
      for (auto& p : Attrs) {
        a.Uleb(p.first).Uleb(p.second);
      }
      a.Uleb(0).Uleb(0);
    };
    // Tags are compile unit 0x11, structure 0x13, member 0x0D, base type 0x24 and variable 0x34;
    // abbreviation 6 is a structure with DW_AT_declaration (0x3C), abbreviation 8 a member with
    // DW_AT_data_bit_offset (0x6B).
    Abbrev(1, 0x11, true, {{0x03, F_string}});
    Abbrev(2, 0x13, true, {{0x03, F_string}, {0x0B, F_data1}});
    Abbrev(3, 0x0D, false,
           {{0x03, F_string},
            {0x49, F_ref4},
            {0x0B, F_data1},
            {0x0D, F_data1},
            {0x0C, F_data1},
            {0x38, F_data1}});
    Abbrev(4, 0x24, false, {{0x03, F_string}, {0x0B, F_data1}, {0x3E, F_data1}});
    Abbrev(5, 0x34, false,
           {{0x03, F_string}, {0x49, F_ref4}, {0x3F, F_flag_present}, {0x02, F_exprloc}});
    Abbrev(6, 0x13, false, {{0x03, F_string}, {0x3C, F_flag_present}});
    Abbrev(7, 0x0D, false, {{0x03, F_string}, {0x49, F_ref4}, {0x38, F_data1}});
    Abbrev(8, 0x0D, false, {{0x03, F_string}, {0x49, F_ref4}, {0x0D, F_data1}, {0x6B, F_data1}});
    a.Uleb(0);

    B d;
    // unit_length, version 4, debug_abbrev_offset 0, address size 4.
    d.U(0, 4).U(4, 2).U(0, 4).U(4, 1); // unit header; length patched below
    d.Uleb(1).Str("crafted.c");
    uint32_t Bits = d.Pos();
    uint32_t IntRefPos[4];
    d.Uleb(2).Str("bits").U(4, 1);
    W = d.Pos();
    d.Uleb(3).Str("w");
    IntRefPos[0] = d.Pos();
    // Type reference left 0 until "int" is written; byte size 4, bit size 8, DW_AT_bit_offset 30,
    // member location 0.
    d.U(0, 4).U(4, 1).U(8, 1).U(30, 1).U(0, 1); // 8 bits at 30: past the 4-byte unit
    Ok = d.Pos();
    d.Uleb(3).Str("ok");
    IntRefPos[1] = d.Pos();
    d.U(0, 4).U(4, 1).U(3, 1).U(29, 1).U(0, 1);
    Dbo = d.Pos();
    d.Uleb(8).Str("dbo");
    IntRefPos[2] = d.Pos();
    d.U(0, 4).U(3, 1).U(5, 1);
    d.Uleb(0);
    uint32_t Int = d.Pos();
    d.Uleb(4).Str("int").U(4, 1).U(5, 1);
    Decl = d.Pos();
    // The declaration of "pair" has no children; the definition follows with the members.
    d.Uleb(6).Str("pair");
    Def = d.Pos();
    d.Uleb(2).Str("pair").U(8, 1);
    d.Uleb(7).Str("first");
    IntRefPos[3] = d.Pos();
    d.U(0, 4).U(0, 1);
    // "second" can name Int directly because "int" is already written.
    d.Uleb(7).Str("second").U(Int, 4).U(4, 1);
    d.Uleb(0);
    // Abbreviation 5: name, type, the external flag (no bytes), then the expression's length as
    // ULEB and its bytes.
    auto Var = [&](const char* sName, uint32_t Type, std::vector<uint8_t> Expr) {
      d.Uleb(5).Str(sName).U(Type, 4).Uleb(Expr.size());
      d.b.insert(d.b.end(), Expr.begin(), Expr.end());
    };
    // DW_OP_addr with a 4-byte little-endian operand: 00 20 00 00 is 0x2000.
    Var("vbits", Bits, {0x03, 0x00, 0x20, 0x00, 0x00});
    Var("vpair", Decl, {0x03, 0x00, 0x30, 0x00, 0x00});
    Var("vplus", Int, {0x03, 0x00, 0x10, 0x00, 0x00, 0x23, 0x04});  // addr, plus_uconst 4
    Var("vreg", Int, {0x53, 0x23, 0x04});                           // reg3, plus_uconst 4
    Var("vthree", Int, {0x03, 0x00, 0x11, 0x00, 0x00, 0x50, 0x51}); // three pieces
    Var("vderef", Int, {0x73, 0x08, 0x06});                         // breg3 8, deref
    d.Uleb(0);
    // The unit starts at section offset 0, so section offsets serve as the unit-relative ref4
    // values.
    for (uint32_t p : IntRefPos) {
      for (int i = 0; i < 4; i++) {
        d.b[p + i] = (uint8_t)(Int >> (8 * i));
      }
    }
    // unit_length leaves out its own 4 bytes.
    uint32_t Len = d.Pos() - 4;
    for (int i = 0; i < 4; i++) {
      d.b[i] = (uint8_t)(Len >> (8 * i));
    }
    // Appended after the length is patched, so it is a second unit: length 7 covers only version,
    // abbreviation offset and address size.
    if (BadTail) {
      d.U(7, 4).U(9, 2).U(0, 4).U(4, 1);
    }
    std::vector<ELFT_SECTION> s = {
        {".data", 1, 3, 0x1000, std::vector<uint8_t>(0x100), 0, 0, 0},
        {".debug_abbrev", 1, 0, 0, a.b, 0, 0, 0},
        {".debug_info", 1, 0, 0, d.b, 0, 0, 0},
    };
    Path = ELFT_TempPath("crafted.elf");
    ELFT_WriteFile(Path, ELFT_BuildElf(s, false, false));
  }
};

std::vector<int> g_Codes;
// Only codes 43 to 74 are kept; each test clears g_Codes before its checks.
void _Hook(const ELF_ERROR_INFO* p) {
  if (p->Code >= 43 && p->Code <= 74) {
    g_Codes.push_back(p->Code);
  }
}

class ElfCrafted : public ::testing::Test {
protected:
  Crafted C;
  ELF_HANDLE h = nullptr;
  void SetUp() override {
    C.Build();
    h = ELF_Open(C.Path.c_str(), 1);
    ASSERT_NE(h, nullptr);
    g_Codes.clear();
    ELF_SetErrorHook(_Hook);
  }
  void TearDown() override {
    ELF_SetErrorHook(NULL);
    ELF_Close(h);
  }
  ELF_SYM_HANDLE Die(uint32_t Off) { return _ELF_DieHandle(h, _ELF_Ref(Off, 1)); }
};

TEST_F(ElfCrafted, BitOffsetsAndTheWrapThatIsRefused) {
  // 32 - 3 - 29 = 0 from the high end of the 4-byte unit.
  EXPECT_EQ(ELF_SYM_GetBitOffset(Die(C.Ok)), 0u); // 3 bits at DW_AT_bit_offset 29
  EXPECT_EQ(ELF_SYM_GetBitSize(Die(C.Ok)), 3u);
  EXPECT_EQ(ELF_SYM_GetBitOffset(Die(C.Dbo)), 5u); // DW_AT_data_bit_offset, little endian
  EXPECT_EQ(ELF_SYM_GetMemberOffset(Die(C.Dbo)), 0u);
  // 8 bits at 30 in a 4-byte unit: 32 - 8 - 30 would wrap to a huge position.
  EXPECT_EQ(ELF_SYM_GetBitOffset(Die(C.W)), 0u);
  EXPECT_EQ(ELF_SYM_GetBitSize(Die(C.W)), 8u);
}

TEST_F(ElfCrafted, MembersOfADeclarationComeFromItsDefinition) {
  ELF_SYM_HANDLE Decl = Die(C.Decl);
  ASSERT_NE(Decl, 0u);
  EXPECT_EQ(ELF_SYM_GetNumMembers(Decl), 2);
  ASSERT_NE(ELF_SYM_GetMember(Decl, 1), 0u);
  EXPECT_STREQ(ELF_SYM_GetName(ELF_SYM_GetMember(Decl, 1)), "second");
  // Index 2 is past the definition's two members.
  EXPECT_EQ(ELF_SYM_GetMember(Decl, 2), 0u);
  ELF_SYM_HANDLE v = ELFT_Global(h, "vpair");
  EXPECT_EQ(ELF_SYM_GetType(v, 1), Die(C.Def));
  EXPECT_EQ(ELF_SYM_GetSize(v), 8u);
  EXPECT_EQ(ELF_SYM_GetMemberOffset(ELF_SYM_GetMember(Decl, 1)), 4u);
  EXPECT_STREQ(ELF_SYM_GetTypeName(v), "struct pair");
}

TEST_F(ElfCrafted, LocationPieces) {
  struct Case {
    const char* sName;
    uint32_t Count, Kind;
    uint64_t Addr;
    uint32_t Reg;
    uint64_t Offset;
    std::vector<int> Codes;
  } aCase[] = {
      {"vbits", 1, ELF_LOC_ADDR, 0x2000, 0, 0, {}},
      {"vplus", 1, ELF_LOC_ADDR, 0x1004, 0, 0, {}},
      {"vreg", 1, ELF_LOC_REG_OFFSET, 0, 3, 4, {}},
      {"vthree", 2, ELF_LOC_ADDR, 0x1100, 0, 0, {48}},
      {"vderef", 1, ELF_LOC_REG_ADDR, 0, 0, 0, {50}},
  };
  for (const Case& c : aCase) {
    SCOPED_TRACE(c.sName);
    g_Codes.clear();
    ELF_SYM_HANDLE v = ELFT_Global(h, c.sName);
    ASSERT_NE(v, 0u);
    ELF_LOCATION Loc = ELF_SYM_GetLocation(v, ~0ull);
    EXPECT_EQ(Loc.NumPieces, c.Count);
    EXPECT_EQ(Loc.aPiece[0].Kind, c.Kind);
    EXPECT_EQ(Loc.aPiece[0].Addr, c.Addr);
    EXPECT_EQ(Loc.aPiece[0].Reg, c.Reg);
    EXPECT_EQ(Loc.aPiece[0].Offset, c.Offset);
    EXPECT_EQ(g_Codes, c.Codes);
  }
  // breg3 8 stays as the inner register-offset under the dereference.
  ELF_LOCATION d = ELF_SYM_GetLocation(ELFT_Global(h, "vderef"), ~0ull);
  EXPECT_EQ(d.aPiece[0].InnerKind, (uint32_t)ELF_LOC_REG_OFFSET);
  EXPECT_EQ(d.aPiece[0].InnerReg, 3u);
  EXPECT_EQ(d.aPiece[0].InnerOffset, 8u);
}

} // namespace

namespace {

// Flags and Nested start at 1, so the checks for 0 and nullptr fail if the hook never writes them.
struct DuringOpen {
  bool Called = false;
  uint32_t NumSections = 0;
  uint64_t Flags = 1;
  ELF_HANDLE Nested = reinterpret_cast<ELF_HANDLE>(1);
  int Code = 0;
} g_During;

// Runs inside ELF_Open: the parse reports the bad second unit while the file
// is registered but not yet open.
void _DuringOpenHook(const ELF_ERROR_INFO* p) {
  if (g_During.Called) {
    return;
  }
  g_During.Called = true;
  g_During.Code = p->Code;
  // No other file is open in this test, so slot 0 holds the file being opened.
  ELF_HANDLE h = _ELF_FileOfSlot(0);
  g_During.NumSections = ELF_SEC_GetNumSections(h);
  g_During.Flags = ELF_SEC_GetFlags(h, 1);
  // Would take the second slot while the first open still runs.
  g_During.Nested = ELF_Open(ELFT_DwarfFixture("arm_v5_O0").c_str(), 1);
}

TEST(ElfCraftedOpen, SectionsAnswerWhileTheOpenRuns) {
  Crafted C;
  C.Build(true);
  ELF_SetErrorHook(_DuringOpenHook);
  ELF_HANDLE h = ELF_Open(C.Path.c_str(), 1);
  ELF_SetErrorHook(NULL);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(g_During.Called);
  EXPECT_EQ(g_During.NumSections, 5u);
  EXPECT_EQ(g_During.Flags, 0u);         // valid files only
  EXPECT_EQ(g_During.Nested, nullptr);   // no open inside an open
  EXPECT_EQ(ELF_SEC_GetFlags(h, 1), 3u); // ".data", once open
  EXPECT_EQ(g_During.Code, 52);
  // The unit before the bad one is kept; no ".debug_frame" either: the file opens.
  EXPECT_EQ(ELF_GetNumGlobalVars(h), 6u);
  ELF_Close(h);
}

} // namespace
