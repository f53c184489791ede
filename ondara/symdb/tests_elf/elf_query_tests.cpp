// Type and variable queries: the walk the application makes over every
// fixture, real layouts read from the images, type names and arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "elf_test_support.h"

namespace {

// Mirrors the application's variable tree: type, tag, name, location, type
// name, file, size, signedness, members, base classes, array dimensions.
struct Walker {
  std::vector<ELF_SYM_HANDLE> Seen;
  size_t Nodes = 0;
  size_t Budget = 200000;

  void Node(ELF_SYM_HANDLE h, bool IsMember, int Depth) {
    if (h == 0 || Depth > 32 || Nodes >= Budget) {
      return;
    }
    Nodes++;
    Seen.push_back(h);
    ELF_SYM_HANDLE t = ELF_SYM_GetType(h, 1);
    uint64_t Tag = ELF_SYM_GetTag(t);
    if (Tag == 0x2E) {
      return;
    }
    (void)ELF_SYM_GetName(h);
    (void)ELF_SYM_GetLocation(h, ~0ull);
    const char* sType = ELF_SYM_GetTypeName(h);
    ASSERT_NE(sType, nullptr);
    (void)ELF_SYM_GetFileName(h);
    (void)ELF_SYM_GetSize(h);
    (void)ELF_SYM_IsSigned(h);
    if (IsMember) {
      (void)ELF_SYM_GetMemberOffset(h);
      (void)ELF_SYM_GetBitSize(h);
      (void)ELF_SYM_GetBitOffset(h);
    }
    if (Tag == 0x13 || Tag == 0x17 || Tag == 0x02) {
      int n = ELF_SYM_GetNumMembers(t);
      for (int i = 0; i < n; i++) {
        ELF_SYM_HANDLE m = ELF_SYM_GetMember(t, i);
        EXPECT_NE(m, 0u);
        Node(m, true, Depth + 1);
      }
      EXPECT_EQ(ELF_SYM_GetMember(t, n), 0u);
      int b = ELF_SYM_GetNumBaseClasses(t);
      for (int i = 0; i < b; i++) {
        Node(ELF_SYM_GetBaseClass(t, i), true, Depth + 1);
      }
    }
    if (Tag == 0x01) {
      ELF_ARRAY_INFO a = ELF_SYM_GetArrayInfo(t);
      EXPECT_LE(a.NumDims, 10u);
      ELF_SYM_HANDLE e = ELF_SYM_GetType(t, 0);
      // Elements are expanded only while the tree stays small.
      uint64_t n = a.NumElems < 4 ? a.NumElems : 4;
      for (uint64_t i = 0; i < n; i++) {
        Node(e, false, Depth + 1);
      }
    }
  }
};

TEST(ElfQueryWalk, EveryFixtureWalksAndHandlesDieWithTheClose) {
  std::vector<std::string> Files = ELFT_Fixtures();
  ASSERT_GE(Files.size(), 10u);
  for (const std::string& f : Files) {
    SCOPED_TRACE(f);
    ELF_HANDLE h = ELF_Open(f.c_str(), 1);
    ASSERT_NE(h, nullptr);
    uint32_t n = ELF_GetNumGlobalVars(h);
    EXPECT_GT(n, 0u);
    Walker w;
    size_t WithAddress = 0;
    for (uint32_t i = 0; i < n; i++) {
      ELF_SYM_HANDLE g = ELF_GetGlobalVar(h, i);
      ASSERT_NE(g, 0u);
      ELF_LOCATION Loc = ELF_SYM_GetLocation(g, ~0ull);
      if (Loc.NumPieces >= 1 && Loc.aPiece[0].Kind == ELF_LOC_ADDR && Loc.aPiece[0].Addr != 0) {
        WithAddress++;
      }
      (void)ELF_SYM_GetFileName(g);
      w.Node(g, false, 0);
    }
    EXPECT_GT(WithAddress, 0u);
    EXPECT_EQ(ELF_GetGlobalVar(h, n), 0u);
    uint32_t NumSyms = ELF_GetNumSymbols(h);
    ELF_SYM_HANDLE s0 = NumSyms ? ELF_GetSymbol(h, NumSyms - 1) : 0;
    ELF_Close(h);
    // Every handle of the closed file, and the file handle itself, now fail.
    EXPECT_EQ(ELF_GetNumGlobalVars(h), 0u);
    EXPECT_EQ(ELF_GetNumSymbols(h), 0u);
    EXPECT_EQ(ELF_SEC_GetNumSections(h), 0u);
    EXPECT_EQ(ELF_GetDataEncoding(h), ELF_ENC_UNKNOWN);
    ELF_Close(h); // a second close does nothing
    for (ELF_SYM_HANDLE x :
         {s0, w.Seen.empty() ? 0 : w.Seen.front(), w.Seen.empty() ? 0 : w.Seen.back()}) {
      EXPECT_EQ(ELF_SYM_GetName(x), nullptr);
      EXPECT_EQ(ELF_SYM_GetTag(x), 0xFFFFu);
      EXPECT_EQ(ELF_SYM_GetLocation(x, ~0ull).NumPieces, 0u);
      EXPECT_EQ(ELF_SYM_GetNumMembers(x), 0);
      EXPECT_STREQ(ELF_SYM_GetFileName(x), "");
      EXPECT_EQ(ELF_SYM_GetValue(x), ~0ull);
    }
  }
}

// Every answer the walk asks of one handle, and of its type, as text.
std::string WalkAnswers(ELF_SYM_HANDLE h) {
  std::string s;
  auto Add = [&s](const char* sLabel, unsigned long long v) {
    s += sLabel;
    s += std::to_string(v);
    s += ' ';
  };
  auto Text = [&s](const char* sText) {
    s += sText != nullptr ? sText : "(null)";
    s += '|';
  };
  ELF_SYM_HANDLE t1 = ELF_SYM_GetType(h, 1), t0 = ELF_SYM_GetType(h, 0);
  Add("type-tags ", ELF_SYM_GetTag(t1) << 16 | ELF_SYM_GetTag(t0));
  Text(ELF_SYM_GetName(h));
  Text(ELF_SYM_GetTypeName(h));
  Text(ELF_SYM_GetTypeName(t1));
  Text(ELF_SYM_GetFileName(h));
  Add("size ", ELF_SYM_GetSize(h));
  Add("type-size ", ELF_SYM_GetSize(t1));
  Add("signed ", ELF_SYM_IsSigned(h));
  Add("offset ", ELF_SYM_GetMemberOffset(h));
  Add("bits ", ELF_SYM_GetBitSize(h));
  Add("bit-offset ", ELF_SYM_GetBitOffset(h));
  Add("members ", ELF_SYM_GetNumMembers(t1));
  ELF_ARRAY_INFO a = ELF_SYM_GetArrayInfo(t1);
  Add("array ", a.TotalSize);
  Add("elem ", a.ElemSize);
  ELF_LOCATION Loc = ELF_SYM_GetLocation(h, ~0ull);
  Add("pieces ", Loc.NumPieces);
  for (uint32_t i = 0; i < Loc.NumPieces && i < 2; i++) {
    Add("kind ", Loc.aPiece[i].Kind);
    Add("addr ", Loc.aPiece[i].Addr);
    Add("at ", Loc.aPiece[i].Offset);
  }
  return s;
}

// The answers of a global's tree, node by node in the walk's order; with
// Twice, each node is asked again and must answer the same.
void AnswerTree(ELF_SYM_HANDLE h, int Depth, bool Twice, std::vector<std::string>* pOut) {
  if (h == 0 || Depth > 8 || pOut->size() >= 400) {
    return;
  }
  pOut->push_back(WalkAnswers(h));
  if (Twice) {
    EXPECT_EQ(WalkAnswers(h), pOut->back()) << "node " << pOut->size() - 1;
  }
  ELF_SYM_HANDLE t = ELF_SYM_GetType(h, 1);
  for (int i = 0; i < ELF_SYM_GetNumMembers(t); i++) {
    AnswerTree(ELF_SYM_GetMember(t, i), Depth + 1, Twice, pOut);
  }
  for (int i = 0; i < ELF_SYM_GetNumBaseClasses(t); i++) {
    AnswerTree(ELF_SYM_GetBaseClass(t, i), Depth + 1, Twice, pOut);
  }
  if (ELF_SYM_GetTag(t) == 0x01 && ELF_SYM_GetArrayInfo(t).NumElems != 0) {
    AnswerTree(ELF_SYM_GetType(t, 0), Depth + 1, Twice, pOut);
  }
}

// Answers are kept once computed (by the DIE they were asked of), so they
// must not depend on what was asked before: the file opened again and asked
// about its globals in the opposite order, each question twice, answers the
// same as in the walk's order.
TEST(ElfQueryWalk, AnswersDoNotDependOnTheOrderOfTheQuestions) {
  for (const std::string& f : ELFT_Fixtures()) {
    SCOPED_TRACE(f);
    ELF_HANDLE h = ELF_Open(f.c_str(), 1);
    ASSERT_NE(h, nullptr);
    uint32_t n = ELF_GetNumGlobalVars(h);
    std::vector<std::vector<std::string>> Forward(n);
    for (uint32_t i = 0; i < n; i++) {
      AnswerTree(ELF_GetGlobalVar(h, i), 0, false, &Forward[i]);
    }
    ELF_Close(h);
    h = ELF_Open(f.c_str(), 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ELF_GetNumGlobalVars(h), n);
    for (uint32_t i = n; i-- > 0;) {
      std::vector<std::string> Backward;
      AnswerTree(ELF_GetGlobalVar(h, i), 0, true, &Backward);
      EXPECT_EQ(Backward, Forward[i]) << "global " << i;
    }
    ELF_Close(h);
  }
}

// The global variables of the debug information and the object symbols of
// the ELF symbol table name the same things at the same addresses.
TEST(ElfQueryGlobals, MatchTheSymbolTable) {
  for (const std::string& f : ELFT_Fixtures()) {
    SCOPED_TRACE(f);
    ELF_HANDLE h = ELF_Open(f.c_str(), 1);
    ASSERT_NE(h, nullptr);
    // Symbols by address (the assembler gives static locals no type), and
    // the object symbols; vtables and type information have no variable.
    std::multiset<std::pair<uint64_t, std::string>> All, Objects;
    for (uint32_t i = 0; i < ELF_GetNumSymbols(h); i++) {
      ELF_SYM_HANDLE s = ELF_GetSymbol(h, i);
      const char* n = ELF_SYM_GetName(s);
      if (n == NULL) {
        continue;
      }
      All.insert({ELF_SYM_GetValue(s), n});
      if (ELF_SYM_GetTag(s) == 1 && ELF_SYM_GetSize(s) != 0 && strncmp(n, "_ZTV", 4) != 0 &&
          strncmp(n, "_ZTI", 4) != 0 && strncmp(n, "_ZTS", 4) != 0) {
        Objects.insert({ELF_SYM_GetValue(s), n});
      }
    }
    std::set<uint64_t> DwarfAddrs;
    for (uint32_t i = 0; i < ELF_GetNumGlobalVars(h); i++) {
      ELF_SYM_HANDLE g = ELF_GetGlobalVar(h, i);
      ELF_LOCATION Loc = ELF_SYM_GetLocation(g, ~0ull);
      if (Loc.NumPieces != 1 || Loc.aPiece[0].Kind != ELF_LOC_ADDR) {
        continue;
      }
      std::string Name = ELF_SYM_GetName(g) ? ELF_SYM_GetName(g) : "";
      uint64_t Addr = Loc.aPiece[0].Addr;
      DwarfAddrs.insert(Addr);
      bool Found = false;
      std::string Mangled = std::to_string(Name.size()) + Name + "E";
      for (auto it = All.lower_bound({Addr, ""}); it != All.end() && it->first == Addr; ++it) {
        // Static locals get a numbered or qualified symbol ("calls.0",
        // "fx_count_calls.calls"), C++ ones a mangled one.
        const std::string& n = it->second;
        if (n == Name || n.rfind(Name + ".", 0) == 0 ||
            (n.size() > Name.size() &&
             n.compare(n.size() - Name.size() - 1, std::string::npos, "." + Name) == 0) ||
            (it->second.rfind("_Z", 0) == 0 && it->second.find(Mangled) != std::string::npos)) {
          Found = true;
        }
      }
      EXPECT_TRUE(Found) << Name << " at 0x" << std::hex << Addr;
    }
    // Bare-metal fixtures carry no code without debug information, so every
    // object symbol is a global of the debug information too.
    if (f.find("host64") == std::string::npos) {
      for (const auto& o : Objects) {
        EXPECT_TRUE(DwarfAddrs.count(o.first)) << o.second;
      }
    }
    ELF_Close(h);
  }
}

struct Layout {
  ELF_HANDLE h = nullptr;
  bool Big = false;
  std::vector<uint32_t> Table;
  void Open(const std::string& sName) {
    h = ELF_Open(ELFT_Fixture(sName).c_str(), 1);
    ASSERT_NE(h, nullptr);
    Big = ELF_GetDataEncoding(h) == ELF_ENC_BIG;
    int64_t i = ELFT_FindSymbol(h, "lay_outer_table");
    ASSERT_GE(i, 0);
    ELF_SYM_HANDLE s = ELF_GetSymbol(h, (uint32_t)i);
    std::vector<uint8_t> b = ELFT_BytesAt(h, ELF_SYM_GetValue(s), ELF_SYM_GetSize(s));
    ASSERT_EQ(b.size(), 20u * 4);
    for (size_t k = 0; k < b.size(); k += 4) {
      Table.push_back((uint32_t)ELFT_Load(&b[k], 4, Big));
    }
  }
};

class ElfQueryLayout : public ::testing::TestWithParam<const char*> {};

// Member offsets and sizes against offsetof/sizeof constants in the image.
TEST_P(ElfQueryLayout, MembersMatchTheCompilersOffsets) {
  Layout L;
  L.Open(GetParam());
  ELF_SYM_HANDLE v = ELFT_Global(L.h, "lay_var");
  ASSERT_NE(v, 0u);
  ELF_SYM_HANDLE t = ELF_SYM_GetType(v, 1);
  EXPECT_EQ(ELF_SYM_GetTag(t), 0x13u);
  EXPECT_EQ(ELF_SYM_GetSize(v), L.Table[16]);
  EXPECT_EQ(ELF_SYM_GetSize(t), L.Table[16]);
  const char* asMembers[] = {"tag", "in", "arr", "d", "u", "bits", "anon", "ptr"};
  ASSERT_EQ(ELF_SYM_GetNumMembers(t), 8);
  for (int i = 0; i < 8; i++) {
    SCOPED_TRACE(asMembers[i]);
    ELF_SYM_HANDLE m = ELFT_Member(t, asMembers[i]);
    ASSERT_NE(m, 0u);
    EXPECT_EQ(ELF_SYM_GetMemberOffset(m), L.Table[2 * i]);
    EXPECT_EQ(ELF_SYM_GetSize(m), L.Table[2 * i + 1]);
  }
  // Typedef of an unnamed structure, whose member w is 8-aligned or not.
  ELF_SYM_HANDLE a = ELFT_Global(L.h, "lay_anon_var");
  ASSERT_NE(a, 0u);
  EXPECT_STREQ(ELF_SYM_GetTypeName(a), "struct lay_anon_t");
  EXPECT_EQ(ELF_SYM_GetSize(a), L.Table[18]);
  EXPECT_EQ(ELF_SYM_GetMemberOffset(ELFT_Member(ELF_SYM_GetType(a, 1), "w")), L.Table[19]);
  // Union members start at 0; the array's dimensions multiply out.
  ELF_SYM_HANDLE u = ELF_SYM_GetType(ELFT_Member(t, "u"), 1);
  EXPECT_EQ(ELF_SYM_GetTag(u), 0x17u);
  EXPECT_EQ(ELF_SYM_GetMemberOffset(ELFT_Member(u, "b")), 0u);
  ELF_ARRAY_INFO ai = ELF_SYM_GetArrayInfo(ELF_SYM_GetType(ELFT_Member(t, "arr"), 1));
  EXPECT_EQ(ai.NumDims, 2u);
  EXPECT_EQ(ai.aDim[0], 3u);
  EXPECT_EQ(ai.aDim[1], 2u);
  EXPECT_EQ(ai.NumElems, 6u);
  EXPECT_EQ(ai.ElemSize, 4u);
  EXPECT_EQ(ai.TotalSize, L.Table[5]);
  EXPECT_STREQ(ELF_SYM_GetTypeName(ELFT_Member(t, "arr")), "int[3][2]");
  // Of "const volatile" the qualifier met last along the chain is named.
  std::string Ptr = ELF_SYM_GetTypeName(ELFT_Member(t, "ptr"));
  EXPECT_TRUE(Ptr == "volatile short unsigned int*" || Ptr == "const short unsigned int*") << Ptr;
  ELF_Close(L.h);
}

// Bit positions against probes that set one field each: the set bits of the
// probe's bytes are the field's absolute bit positions in the structure.
TEST_P(ElfQueryLayout, BitFieldsMatchTheProbeBytes) {
  Layout L;
  L.Open(GetParam());
  ELF_SYM_HANDLE t =
      ELF_SYM_GetType(ELFT_Member(ELF_SYM_GetType(ELFT_Global(L.h, "lay_var"), 1), "bits"), 1);
  ASSERT_NE(t, 0u);
  uint64_t StructSize = L.Table[17];
  bool V5 = std::string(GetParam()).find("_v5_") != std::string::npos;
  for (const char* f : {"a", "b", "c", "d", "e", "f", "g"}) {
    SCOPED_TRACE(f);
    std::string Probe = std::string("lay_probe_") + f;
    int64_t i = ELFT_FindSymbol(L.h, Probe.c_str());
    ASSERT_GE(i, 0);
    std::vector<uint8_t> b =
        ELFT_BytesAt(L.h, ELF_SYM_GetValue(ELF_GetSymbol(L.h, (uint32_t)i)), StructSize);
    ASSERT_EQ(b.size(), StructSize);
    std::set<uint64_t> Truth; // byte * 8 + bit (bit 0 = least significant)
    for (size_t k = 0; k < b.size(); k++) {
      for (int j = 0; j < 8; j++) {
        if (b[k] & (1 << j)) {
          Truth.insert(k * 8 + (uint64_t)j);
        }
      }
    }
    ELF_SYM_HANDLE m = ELFT_Member(t, f);
    ASSERT_NE(m, 0u);
    uint64_t W = ELF_SYM_GetBitSize(m), Off = ELF_SYM_GetBitOffset(m);
    uint64_t M = ELF_SYM_GetMemberOffset(m);
    EXPECT_EQ(W, Truth.size());
    // Storage unit the position counts in: DW_AT_data_bit_offset (DWARF 5)
    // counts in the whole structure; older bit offsets in the member's unit.
    uint64_t S = V5 ? StructSize : ELF_SYM_GetSize(m);
    std::set<uint64_t> Got;
    for (uint64_t k = 0; k < W; k++) {
      uint64_t Pos = Off + k;
      if (L.Big) {
        Got.insert((M + S - 1 - Pos / 8) * 8 + Pos % 8);
      } else {
        Got.insert(M * 8 + Pos);
      }
    }
    EXPECT_EQ(Got, Truth);
    EXPECT_EQ(ELF_SYM_IsSigned(m), std::string(f) == "c" ? 1 : 0);
  }
  ELF_Close(L.h);
}

INSTANTIATE_TEST_SUITE_P(Builds, ElfQueryLayout,
                         ::testing::Values("layout_v2_le", "layout_v4_le", "layout_v5_le",
                                           "layout_v4_be", "layout_v5_be", "layout_host64_v5"));

TEST(ElfQueryTypes, NamesArraysSignednessAndFiles) {
  for (const char* sName : {"arm_v4_O2_g3", "arm_v5_O0", "arm_v2_O0", "arm_v5_be", "clang_v5_O2"}) {
    SCOPED_TRACE(sName);
    ELF_HANDLE h = ELF_Open(ELFT_DwarfFixture(sName).c_str(), 1);
    ASSERT_NE(h, nullptr);
    ELF_SYM_HANDLE Motor = ELFT_Global(h, "fx_motor_left");
    ASSERT_NE(Motor, 0u);
    EXPECT_STREQ(ELF_SYM_GetTypeName(Motor), "struct fx_motor");
    ELF_SYM_HANDLE t = ELF_SYM_GetType(Motor, 1);
    EXPECT_STREQ(ELF_SYM_GetTypeName(ELFT_Member(t, "name")), "const char*");
    ELF_SYM_HANDLE Matrix = ELFT_Member(t, "matrix");
    ELF_ARRAY_INFO a = ELF_SYM_GetArrayInfo(ELF_SYM_GetType(Matrix, 1));
    EXPECT_EQ(a.NumDims, 2u);
    EXPECT_EQ(a.aDim[0], 3u);
    EXPECT_EQ(a.aDim[1], 4u);
    EXPECT_EQ(a.NumElems, 12u);
    EXPECT_EQ(a.ElemSize, 2u);
    EXPECT_EQ(a.TotalSize, 24u);
    ELF_ARRAY_INFO s = ELF_SYM_GetArrayInfo(ELF_SYM_GetType(ELFT_Member(t, "samples"), 1));
    EXPECT_EQ(s.NumDims, 3u);
    EXPECT_EQ(s.TotalSize, 64u);
    ELF_SYM_HANDLE Buf = ELFT_Global(h, "fx_buffer");
    EXPECT_STREQ(ELF_SYM_GetTypeName(Buf), "unsigned char[16]");
    EXPECT_EQ(ELF_SYM_GetSize(Buf), 16u);
    EXPECT_EQ(ELF_SYM_IsSigned(Buf), 0);
    ELF_SYM_HANDLE Big = ELFT_Global(h, "fx_big_counter");
    EXPECT_EQ(ELF_SYM_IsSigned(Big), 1);
    EXPECT_EQ(ELF_SYM_GetSize(Big), 8u);
    EXPECT_EQ(ELF_SYM_IsSigned(ELFT_Member(t, "next")), 0); // a pointer
    // Source files: the unit's name joined with its absolute directory.
    std::string File = ELF_SYM_GetFileName(Motor);
    EXPECT_EQ(File.front(), '/');
    EXPECT_NE(File.find("fx_types.c"), std::string::npos) << File;
    ELF_SYM_HANDLE Shared = ELFT_Global(h, "fx_shared_limit");
    ASSERT_NE(Shared, 0u);
    EXPECT_NE(std::string(ELF_SYM_GetFileName(Shared)).find("fx_shared.c"), std::string::npos);
    // The function a static is declared in; none at file scope.
    ELF_SYM_HANDLE Calls = ELFT_Global(h, "calls");
    ASSERT_NE(Calls, 0u);
    ASSERT_NE(ELF_SYM_GetFunction(Calls), 0u);
    EXPECT_STREQ(ELF_SYM_GetName(ELF_SYM_GetFunction(Calls)), "fx_count_calls");
    EXPECT_EQ(ELF_SYM_GetFunction(Motor), 0u);
    EXPECT_EQ(ELF_SYM_GetFunction(Shared), 0u);
    EXPECT_EQ(ELF_SYM_GetFunction(0), 0u);
    ELF_Close(h);
  }
}

TEST(ElfQueryTypes, ClassesBaseClassesAndTypeUnits) {
  for (const char* sName : {"arm_v4_cpp_types", "arm_v5_cpp_types", "arm_v3_cpp"}) {
    SCOPED_TRACE(sName);
    ELF_HANDLE h = ELF_Open(ELFT_DwarfFixture(sName).c_str(), 1);
    ASSERT_NE(h, nullptr);
    int WithBases = 0, WithMembers = 0;
    for (uint32_t i = 0; i < ELF_GetNumGlobalVars(h); i++) {
      ELF_SYM_HANDLE t = ELF_SYM_GetType(ELF_GetGlobalVar(h, i), 1);
      if (ELF_SYM_GetNumBaseClasses(t) > 0) {
        WithBases++;
      }
      if (ELF_SYM_GetNumMembers(t) > 0) {
        WithMembers++;
        EXPECT_GT(ELF_SYM_GetSize(t), 0u);
      }
    }
    EXPECT_GT(WithMembers, 0);
    EXPECT_GT(WithBases, 0);
    ELF_Close(h);
  }
}

} // namespace
