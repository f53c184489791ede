// Call-frame information of ".debug_frame".
#include <gtest/gtest.h>

#include "dwarf_builder.h"

namespace {

// A version 4 unit holding only a root DIE and a 0 byte, enough for the reader to open.
Bytes MinimalInfo() {
  Bytes Body;
  Body.Uleb(1).U8(0);
  return UnitHeader(4, Body);
}

// A CIE: version, augmentation, then (for the plain forms) code alignment 2,
// data alignment -4, return register 14, then Extra and the instructions.
Bytes Cie(int Version, const char* Aug, const Bytes& Extra, const Bytes& Inst, bool Common = true) {
  // 0xFFFFFFFF is the CIE id. Version 4 adds address size 4 and segment size 0, and version 1
  // stores the return register as a single byte instead of ULEB. When Common is false, the caller
  // supplies those fields through Extra.
  Bytes b;
  b.U32(0xFFFFFFFFu).U8(Version).Str(Aug);
  if (Version == 4)
    b.U8(4).U8(0);
  if (Common) {
    b.Uleb(2).Sleb(-4);
    if (Version == 1)
      b.U8(14);
    else
      b.Uleb(14);
  }
  b.Raw(Extra).Raw(Inst);
  Bytes e;
  return e.U32(b.Size()).Raw(b);
}

// The CIE pointer, start and range are each 4 bytes, to match the 32-bit ELF class the session
// uses. A length prefix wraps the whole entry.
Bytes Fde(uint32_t CieOffset, uint32_t Lo, uint32_t Range, const Bytes& Inst) {
  Bytes b;
  b.U32(CieOffset).U32(Lo).U32(Range).Raw(Inst);
  Bytes e;
  return e.U32(b.Size()).Raw(b);
}

// Opens a session over the frame bytes and fetches the CIE and FDE lists at once. Ret holds that
// result, and Cfa queries the stored FDE array.
struct FrameSession {
  Session s;
  DWARF_CIE** papCie = nullptr;
  DWARF_FDE** papFde = nullptr;
  uint64_t NumCie = 0, NumFde = 0;
  int Ret = 0;

  explicit FrameSession(const Bytes& Frame) {
    s.Add(".debug_info", MinimalInfo())
        .Add(".debug_abbrev", AbbrevTable({{1, DW_TAG_compile_unit, false, {}}}))
        .Add(".debug_frame", Frame);
    EXPECT_EQ(s.Open(), DW_DLV_OK);
    Ret = dwarf_get_fde_list(s.pDebug, &papCie, &NumCie, &papFde, &NumFde, nullptr);
  }

  // CFA rule at PC: register and offset, or -1, -1 on failure.
  std::pair<int64_t, int64_t> Cfa(uint64_t PC, uint64_t* pRow = nullptr) {
    // Finds the FDE covering PC and then reads its CFA rule. Row receives the start address of the
    // row that applies. Every test here expects Rel to be 1.
    DWARF_FDE* f = nullptr;
    uint64_t Lo, Hi;
    if (dwarf_get_fde_at_pc(papFde, PC, &f, &Lo, &Hi, nullptr) != DW_DLV_OK)
      return {-1, -1};
    uint8_t Type;
    uint64_t Rel, Reg, Off, Row;
    const uint8_t* pBlock;
    if (dwarf_get_fde_info_for_cfa_reg3(f, PC, &Type, &Rel, &Reg, &Off, &pBlock, &Row, nullptr) !=
        DW_DLV_OK) {
      return {-1, -1};
    }
    if (pRow)
      *pRow = Row;
    EXPECT_EQ(Rel, 1u);
    return {(int64_t)Reg, (int64_t)Off};
  }
};

std::pair<int64_t, int64_t> Rule(int64_t Reg, int64_t Off) {
  return {Reg, Off};
}

Bytes DefCfa(uint64_t Reg, uint64_t Off) {
  Bytes b;
  return b.U8(DW_CFA_def_cfa).Uleb(Reg).Uleb(Off);
}

TEST(DwarfFrames, CfaRuleFollowsTheInstructionsUpToThePc) {
  Bytes Inst;
  // A delta of 1 times code alignment 2 moves the row to 0x8002. Later, a delta of 2 moves it to
  // 0x8006, and offset 1 times data alignment -4 gives -4.
  Inst.U8(DW_CFA_advance_loc | 1); // +2
  Inst.U8(DW_CFA_def_cfa_offset).Uleb(8);
  Inst.U8(DW_CFA_offset | 14).Uleb(1); // r14 at CFA-4
  Inst.U8(DW_CFA_advance_loc | 2);     // +4
  Inst.U8(DW_CFA_def_cfa_register).Uleb(7);
  Bytes Frame = Cie(3, "", Bytes(), DefCfa(13, 0));
  Frame.Raw(Fde(0, 0x8000, 0x20, Inst));
  FrameSession f(Frame);
  ASSERT_EQ(f.Ret, DW_DLV_OK);
  EXPECT_EQ(f.NumCie, 1u);
  EXPECT_EQ(f.NumFde, 1u);
  uint64_t Row = 0;
  // At 0x8000 only the CIE's rule applies. At 0x8003 the row that started at 0x8002 adds the
  // offset of 8, and from 0x8006 on the register becomes 7.
  EXPECT_EQ(f.Cfa(0x8000, &Row), Rule(13, 0));
  EXPECT_EQ(Row, 0x8000u);
  EXPECT_EQ(f.Cfa(0x8003, &Row), Rule(13, 8));
  EXPECT_EQ(Row, 0x8002u);
  EXPECT_EQ(f.Cfa(0x8006), Rule(7, 8));
  DWARF_REG_TABLE t = {};
  std::vector<DWARF_REG_RULE> Rules(DWARF_FRAME_RULE_TABLE_SIZE);
  t.NumRules = (uint32_t)Rules.size();
  t.paRules = Rules.data();
  ASSERT_EQ(dwarf_get_fde_info_for_all_regs3(f.papFde[0], 0x8006, &t, &Row, nullptr), DW_DLV_OK);
  EXPECT_EQ(Rules[14].Offset, -4);
  EXPECT_EQ(Rules[14].Reg, DWARF_FRAME_CFA_COL);
  // Register 4 is never mentioned, so it keeps the initial rule.
  EXPECT_EQ(Rules[4].Reg, DWARF_FRAME_INITIAL_RULE);
  // Outside every FDE.
  DWARF_FDE* pF;
  uint64_t Lo, Hi;
  // 0x9000 lies outside [0x8000, 0x8020). The report carries that PC as hex text.
  EXPECT_EQ(dwarf_get_fde_at_pc(f.papFde, 0x9000, &pF, &Lo, &Hi, nullptr), DW_DLV_NO_ENTRY);
  const Report* r = f.s.Find(DWARF_E_NO_FDE);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Texts, std::vector<std::string>{"0x9000"});
  ASSERT_EQ(dwarf_get_fde_at_pc(f.papFde, 0x801F, &pF, &Lo, &Hi, nullptr), DW_DLV_OK);
  // 0x801F is still covered, and Hi is the last covered address rather than the end 0x8020.
  EXPECT_EQ(Hi, 0x801Fu);
}

TEST(DwarfFrames, AugmentationsReadAsPlainOrThroughTheirData) {
  // "armcc+" reads like an empty augmentation.
  {
    Bytes Frame = Cie(3, "armcc+", Bytes(), DefCfa(13, 4));
    Frame.Raw(Fde(0, 0x100, 4, Bytes()));
    FrameSession f(Frame);
    ASSERT_EQ(f.Ret, DW_DLV_OK);
    EXPECT_EQ(f.papCie[0]->CodeAlign, 2u);
    EXPECT_EQ(f.Cfa(0x100), Rule(13, 4));
  }
  // "zPLR": personality (encoding udata4), LSDA encoding, FDE encoding.
  {
    Bytes Aug;
    // The augmentation length of 7 counts the personality encoding (1), the personality (4), the
    // LSDA encoding (1) and the FDE encoding (1).
    Aug.Uleb(7).U8(0x03).U32(0x1234).U8(0x1B).U8(0x1B);
    Bytes Frame = Cie(1, "zPLR", Aug, DefCfa(13, 0));
    Frame.Raw(Fde(0, 0x100, 4, Bytes()));
    FrameSession f(Frame);
    ASSERT_EQ(f.Ret, DW_DLV_OK);
    EXPECT_EQ(f.papCie[0]->FdeEncoding, 0x1B);
    EXPECT_EQ(f.papCie[0]->RaReg, 14u);
  }
  // An unknown letter.
  {
    Bytes Aug;
    Aug.Uleb(1).U8(0);
    // Q is not a known letter, so the whole list fails.
    Bytes Frame = Cie(1, "zQ", Aug, DefCfa(13, 0));
    Frame.Raw(Fde(0, 0x100, 4, Bytes()));
    FrameSession f(Frame);
    EXPECT_EQ(f.Ret, DW_DLV_ERROR);
    EXPECT_TRUE(f.s.Reported(DWARF_E_FRAME_AUGMENTATION));
  }
}

TEST(DwarfFrames, Version4CieWithBadAddressSizeIsReportedAndReadOn) {
  Bytes b;
  // A version 4 CIE with address size 0 is reported, but its rules are still read and the FDE
  // works.
  b.U32(0xFFFFFFFFu).U8(4).Str("").U8(0).U8(0).Uleb(2).Sleb(-4).Uleb(14).Raw(DefCfa(13, 0));
  Bytes Frame;
  Frame.U32(b.Size()).Raw(b);
  Frame.Raw(Fde(0, 0x100, 4, Bytes()));
  FrameSession f(Frame);
  EXPECT_TRUE(f.s.Reported(DWARF_E_CIE_ADDR_SIZE));
  ASSERT_EQ(f.Ret, DW_DLV_OK);
  EXPECT_EQ(f.Cfa(0x100), Rule(13, 0));
}

TEST(DwarfFrames, FdeMayPointToALaterCie) {
  // An FDE with no instructions is 4 + 12 = 16 bytes, so the CIE placed after it starts at offset
  // 16.
  Bytes Frame = Fde(0, 0, 0, Bytes()); // placeholder to learn the FDE's size
  uint32_t CieAt = (uint32_t)Frame.Size();
  Frame = Fde(CieAt, 0x200, 8, Bytes());
  Frame.Raw(Cie(3, "", Bytes(), DefCfa(13, 16)));
  FrameSession f(Frame);
  ASSERT_EQ(f.Ret, DW_DLV_OK);
  EXPECT_EQ(f.NumCie, 1u); // parsed for the FDE, skipped when the walk reaches it
  // 0x204 lies within [0x200, 0x208), so the CIE's rule (13, 16) applies.
  EXPECT_EQ(f.Cfa(0x204), Rule(13, 16));
}

TEST(DwarfFrames, MalformedEntriesAndInstructions) {
  struct Case {
    const char* Name;
    Bytes Frame;
    int Code;
    bool ListFails; // else the CFA query fails
  };
  Bytes GnuArgs;
  GnuArgs.U8(DW_CFA_GNU_args_size).Uleb(4);
  Bytes HighReg;
  HighReg.U8(DW_CFA_offset_extended).Uleb(600).Uleb(1);
  Bytes BadVersion;
  BadVersion.U32(0xFFFFFFFFu).U8(2).Str("").Uleb(2).Sleb(-4).Uleb(14);
  Bytes BadVersionFrame;
  BadVersionFrame.U32(BadVersion.Size()).Raw(BadVersion);
  Bytes Long;
  Long.U32(1000).U32(0xFFFFFFFFu);
  Bytes Zero;
  Zero.U32(0);
  // DW_CFA_GNU_args_size and register 600 fail only when the CFA is queried. The other cases break
  // the list itself: a version 2 CIE, a length of 1000 with 4 bytes behind it, a zero length, a
  // CIE pointer of 0x500, and an FDE at offset 0 that points to itself.
  std::vector<Case> Cases = {
      {"args_size", Cie(3, "", Bytes(), DefCfa(13, 0)).Raw(Fde(0, 0x100, 8, GnuArgs)),
       DWARF_E_FRAME_INSTRUCTION, false},
      {"register", Cie(3, "", Bytes(), DefCfa(13, 0)).Raw(Fde(0, 0x100, 8, HighReg)),
       DWARF_E_ARGUMENT, false},
      {"cie version", BadVersionFrame, DWARF_E_CIE_VERSION, true},
      {"length", Long, DWARF_E_FRAME_LENGTH, true},
      {"zero length", Zero, DWARF_E_FRAME_LENGTH, true},
      {"cie pointer", Fde(0x500, 0x100, 8, Bytes()), DWARF_E_FDE_CIE_POINTER, true},
      {"self pointer", Fde(0, 0x100, 8, Bytes()), DWARF_E_FDE_CIE_POINTER, true},
  };
  for (const Case& c : Cases) {
    FrameSession f(c.Frame);
    if (c.ListFails) {
      EXPECT_NE(f.Ret, DW_DLV_OK) << c.Name;
    } else {
      ASSERT_EQ(f.Ret, DW_DLV_OK) << c.Name;
      EXPECT_EQ(f.Cfa(0x104).first, -1) << c.Name;
    }
    EXPECT_TRUE(f.s.Reported(c.Code)) << c.Name;
  }
}

TEST(DwarfFrames, RememberAndRestoreState) {
  Bytes Inst;
  // The state is saved at 0x102 and the offset then becomes 32. At 0x104 the saved offset of 8
  // comes back.
  Inst.U8(DW_CFA_advance_loc | 1);
  Inst.U8(DW_CFA_remember_state);
  Inst.U8(DW_CFA_def_cfa_offset).Uleb(32);
  Inst.U8(DW_CFA_advance_loc | 1);
  Inst.U8(DW_CFA_restore_state);
  Bytes Frame = Cie(3, "", Bytes(), DefCfa(13, 8));
  Frame.Raw(Fde(0, 0x100, 8, Inst));
  FrameSession f(Frame);
  ASSERT_EQ(f.Ret, DW_DLV_OK);
  EXPECT_EQ(f.Cfa(0x102), Rule(13, 32));
  EXPECT_EQ(f.Cfa(0x104), Rule(13, 8));
}

TEST(DwarfFrames, NoFrameSection) {
  Session s;
  s.Add(".debug_info", MinimalInfo())
      .Add(".debug_abbrev", AbbrevTable({{1, DW_TAG_compile_unit, false, {}}}));
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_CIE** pc;
  DWARF_FDE** pf;
  uint64_t nc, nf;
  DWARF_ERROR Err;
  // With no .debug_frame the list answers NO_ENTRY, and Err gives NO_SECTION.
  EXPECT_EQ(dwarf_get_fde_list(s.pDebug, &pc, &nc, &pf, &nf, &Err), DW_DLV_NO_ENTRY);
  EXPECT_EQ(Err.Code, DWARF_E_NO_SECTION);
}

} // namespace
