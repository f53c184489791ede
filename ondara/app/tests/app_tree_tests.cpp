// The variable tree's shapes on a small fixture: unnamed structure types,
// arrays of arrays, bit fields, base classes and the depth limit.
#include "app_test_support.h"

#include <float.h>
#include <functional>
#include <map>
#include <string.h>

namespace {

void Collect(SYMBOL_NODE* n, int depth, std::map<std::string, SYMBOL_NODE*>& out, int& maxDepth) {
  for (; n; n = n->pNextSibling) {
    if (n->sFullName) out[n->sFullName] = n;
    maxDepth = std::max(maxDepth, depth);
    Collect(n->pFirstChild, depth + 1, out, maxDepth);
  }
}

// b is shaped as a (types, sizes, bit fields, children), delta bytes on.
void ExpectSameShape(const SYMBOL_NODE* a, const SYMBOL_NODE* b, U32 delta) {
  SCOPED_TRACE(b->sFullName ? b->sFullName : b->acName);
  EXPECT_EQ(b->Addr, a->Addr + delta);
  EXPECT_STREQ(b->acTypeName, a->acTypeName);
  EXPECT_EQ(b->Size, a->Size);
  EXPECT_EQ(b->TypeId, a->TypeId);
  EXPECT_EQ(b->BitSize, a->BitSize);
  EXPECT_EQ(b->BitOffset, a->BitOffset);
  EXPECT_EQ(b->IsArray, a->IsArray);
  EXPECT_EQ(b->NumDims, a->NumDims);
  const SYMBOL_NODE *ca = a->pFirstChild, *cb = b->pFirstChild;
  for (; ca && cb; ca = ca->pNextSibling, cb = cb->pNextSibling)
    ExpectSameShape(ca, cb, delta);
  EXPECT_EQ(ca, nullptr);
  EXPECT_EQ(cb, nullptr);
}

class OndaraTreeShapes : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_EQ(APP_ParseELF(TREE_FIXTURE, 0), 0);
    for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling) {
      Collect(f->pFirstChild, 0, nodes, maxDepth);
    }
  }
  SYMBOL_NODE* N(const char* name) {
    auto it = nodes.find(name);
    return it == nodes.end() ? nullptr : it->second;
  }
  std::map<std::string, SYMBOL_NODE*> nodes;
  int maxDepth = 0;
};

TEST_F(OndaraTreeShapes, member_of_an_unnamed_structure_type_and_its_array) {
  SYMBOL_NODE* g = N("g");
  ASSERT_NE(g, nullptr);
  ASSERT_NE(N("g.a"), nullptr);
  ASSERT_NE(N("g.s"), nullptr);
  SYMBOL_NODE* b = N("g.s.b");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->IsArray);
  EXPECT_EQ(b->NumDims, 1u);
  for (U32 i = 0; i < 3; i++) {
    SYMBOL_NODE* e = N(("g.s.b[" + std::to_string(i) + "]").c_str());
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->Addr, b->Addr + i);
    EXPECT_EQ(e->Size, 1u);
  }
  EXPECT_EQ(N("g.s")->TypeId, 0u) << "a node with children has no type id";
}

TEST_F(OndaraTreeShapes, arrays_of_arrays) {
  SYMBOL_NODE* m = N("m");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->NumDims, 2u);
  ASSERT_NE(m->pDims, nullptr);
  EXPECT_EQ(m->pDims->Size, 2u);
  EXPECT_EQ(m->pDims->pNext->Size, 3u);
  SYMBOL_NODE* row1 = N("m[1]");
  ASSERT_NE(row1, nullptr);
  EXPECT_TRUE(row1->IsArray);
  EXPECT_EQ(row1->Addr - m->Addr, 12u);
  for (U32 i = 0; i < 2; i++) {
    for (U32 j = 0; j < 3; j++) {
      std::string name = "m[" + std::to_string(i) + "][" + std::to_string(j) + "]";
      SYMBOL_NODE* e = N(name.c_str());
      ASSERT_NE(e, nullptr) << name;
      EXPECT_EQ(e->Addr, m->Addr + 12 * i + 4 * j) << name;
      EXPECT_EQ(e->TypeId, (U32)APP_TYPE_I32) << name;
    }
  }
}

TEST_F(OndaraTreeShapes, bit_field) {
  SYMBOL_NODE* x = N("flags.x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->TypeId, (U32)APP_TYPE_BITFIELD);
  EXPECT_EQ(x->Size, 4u);
  EXPECT_EQ(x->BitSize, 3u);
  EXPECT_EQ(x->BitOffset, 5u);
  EXPECT_EQ(APP_GetBitFieldValue(0xE0u, x), 7u);
}

// A bit field is sampled from the unit that holds it: the structure's
// aligned word, or the bytes from its first to its last where no word of
// the structure holds it. DWARF 5 counts its bits from the structure's
// start, DWARF 3 from its storage unit's top: both place it alike.
class OndaraBitFields : public AppTest {};

TEST_F(OndaraBitFields, take_the_address_and_bits_of_their_storage_unit) {
  struct Case { const char* field; const char* outer; U32 delta, size, bitOffset, bitSize; };
  const Case cases[] = {
      {"flags.x", "flags", 0, 4, 5, 3},
      {"flags.d", "flags", 0, 4, 8, 6},
      {"s.f", "s", 8, 4, 0, 3},
      {"s.g", "s", 8, 4, 3, 5},
      {"packed.v", "packed", 3, 2, 0, 16},
      {"tiny.t", "tiny", 0, 1, 0, 3},
      {"tiny.u", "tiny", 0, 1, 3, 5},
  };
  for (const char* elf : {TREE_FIXTURE, TREE_FIXTURE_DWARF3}) {
    SCOPED_TRACE(elf);
    ASSERT_EQ(APP_ParseELF(elf, 0), 0);
    std::map<std::string, SYMBOL_NODE*> nodes;
    int depth = 0;
    for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling) {
      Collect(f->pFirstChild, 0, nodes, depth);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.field);
      SYMBOL_NODE* n = nodes[c.field];
      SYMBOL_NODE* outer = nodes[c.outer];
      ASSERT_TRUE(n && outer);
      EXPECT_EQ(n->TypeId, (U32)APP_TYPE_BITFIELD);
      EXPECT_EQ(n->Addr, outer->Addr + c.delta);
      EXPECT_EQ(n->Size, c.size);
      EXPECT_EQ(n->BitOffset, c.bitOffset);
      EXPECT_EQ(n->BitSize, c.bitSize);
      // The unit as sampled, every bit set but the field's, which holds
      // 0b...0101 (as wide as the field is).
      U64 field = 0x5555555555555555ull & ((1ull << c.bitSize) - 1);
      U64 unit = ~(((1ull << c.bitSize) - 1) << c.bitOffset) | (field << c.bitOffset);
      EXPECT_EQ(APP_GetBitFieldValue(unit, n), field);
    }
  }
}

TEST_F(OndaraTreeShapes, base_class_is_inherited) {
  SYMBOL_NODE* cb = N("cder.<Inherited>.cb");
  ASSERT_NE(cb, nullptr);
  ASSERT_NE(N("cder.cd"), nullptr);
  EXPECT_EQ(cb->Addr, N("cder")->Addr);
  EXPECT_EQ(N("cder.cd")->Addr, N("cder")->Addr + 4);
}

TEST_F(OndaraTreeShapes, nesting_is_cut_at_depth_32) {
  ASSERT_NE(N("deep"), nullptr);
  EXPECT_LE(maxDepth, 33);
  EXPECT_EQ(N("deep.in.in.in.in.in.in.in.in.in.in.in.in.in.in.in.in.in.in.in.in.in.in.in.in.in.in"
              ".in.in.in.in.in.in.in.leaf"),
            nullptr);
}

// Every element of an array is shaped as the first (same types, sizes, bit
// fields and children), one element's size further on, and named by its
// index under its own parent.
TEST_F(OndaraTreeShapes, elements_of_arrays_of_structures) {
  SYMBOL_NODE* first = N("table[0][0]");
  SYMBOL_NODE* inner = N("table[0][0].in[0]");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(inner, nullptr);
  const U32 outerSize = first->Size, innerSize = inner->Size;
  EXPECT_EQ(N("table")->Size, 4 * outerSize);
  int compared = 0;
  for (U32 i = 0; i < 2; i++) {
    for (U32 j = 0; j < 2; j++) {
      std::string outer = "table[" + std::to_string(i) + "][" + std::to_string(j) + "]";
      ASSERT_NE(N(outer.c_str()), nullptr) << outer;
      ExpectSameShape(first, N(outer.c_str()), (2 * i + j) * outerSize);
      for (U32 k = 0; k < 3; k++) {
        std::string name = outer + ".in[" + std::to_string(k) + "]";
        SYMBOL_NODE* e = N(name.c_str());
        ASSERT_NE(e, nullptr) << name;
        EXPECT_STREQ(e->acName, ("in[" + std::to_string(k) + "]").c_str());
        ExpectSameShape(inner, e, (2 * i + j) * outerSize + k * innerSize);
        compared++;
      }
    }
  }
  EXPECT_EQ(compared, 12);
  SYMBOL_NODE* hi = N("table[1][1].in[2].bits.hi");
  ASSERT_NE(hi, nullptr);
  EXPECT_EQ(hi->TypeId, (U32)APP_TYPE_BITFIELD);
  EXPECT_EQ(hi->BitSize, 12u);
  EXPECT_EQ(hi->BitOffset, 4u);
  ASSERT_NE(N("table[1][1].in[2].<Anonymous>.raw[3]"), nullptr);
  EXPECT_EQ(N("table[1][1].in[2].<Anonymous>.raw[3]")->Addr,
            N("table[1][1].in[2].<Anonymous>.f")->Addr + 3);
  EXPECT_EQ(N("table[1][1].in[2].v[1][2]")->Addr - N("table[0][0].in[0].v[0][0]")->Addr,
            3 * outerSize + 2 * innerSize + 2 * (3 + 2));
  // An element whose type is an array (through a typedef) is an array node.
  SYMBOL_NODE* row = N("rows[1]");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->IsArray);
  for (U32 i = 0; i < 2; i++) {
    for (U32 j = 0; j < 3; j++) {
      std::string name = "rows[" + std::to_string(i) + "][" + std::to_string(j) + "]";
      ASSERT_NE(N(name.c_str()), nullptr) << name;
      EXPECT_EQ(N(name.c_str())->Addr, N("rows")->Addr + 12 * i + 4 * j) << name;
    }
  }
}

// Only selected nodes carry a variable record. It starts with the display
// defaults, the statistics' starting values and its type's range, and stays
// with its node when the node leaves the selection and comes back.
TEST_F(OndaraTreeShapes, selected_nodes_get_a_variable_record) {
  int withRecord = 0;
  for (auto& kv : nodes)
    withRecord += kv.second->pVar != nullptr;
  EXPECT_EQ(withRecord, 0);
  struct {
    const char* name;
    double maxValue;
  } cases[] = {{"m[1][2]", 2147483647.0},
               {"flags.x", 7.0},
               {"flags.d", 31.0} /* a signed field's top bit is its sign */,
               {"g.s.b[2]", 255.0} /* char is unsigned on Arm */,
               {"table[1][1].in[2].<Anonymous>.f", 3.4028234663852886e38},
               {"table[1][1].in[2].bits.hi", 4095.0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SYMBOL_NODE* n = N(c.name);
    ASSERT_NE(n, nullptr);
    APP_SelectSymbol(n);
    ASSERT_NE(n->pVar, nullptr);
    EXPECT_EQ(n->pVar->MaxValue, c.maxValue);
    EXPECT_EQ(n->pVar->YResolution, 1u);
    EXPECT_EQ(n->pVar->ShowInGraph, 1);
    EXPECT_EQ(n->pVar->Min, DBL_MAX);
    EXPECT_EQ(n->pVar->Max, -DBL_MAX);
    n->pVar->YOffset = 2.5;
    APP_UnselectSymbol(n);
    APP_SelectSymbol(n);
    EXPECT_EQ(n->pVar->YOffset, 2.5);
  }
  EXPECT_EQ(APP_GetNumSelected(), std::size(cases));
  APP_ClearVariables();
}

// Variables inside later elements of arrays are found again by a parse
// with rematch, in the tree's order, as nodes of the new tree.
TEST_F(OndaraTreeShapes, rematch_finds_elements_of_arrays) {
  const char* names[] = {"rows[1][2]", "table[1][0].in[2].<Anonymous>.raw[3]", "g.a"};
  for (const char* n : names) {
    ASSERT_NE(N(n), nullptr) << n;
    APP_SelectSymbol(N(n));
  }
  ASSERT_EQ(APP_ParseELF(TREE_FIXTURE, 1), 0);
  nodes.clear();
  for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling) {
    Collect(f->pFirstChild, 0, nodes, maxDepth);
  }
  std::vector<std::string> got;
  for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext) {
    got.push_back(c->pNode->sFullName);
    EXPECT_EQ(N(c->pNode->sFullName), c->pNode) << c->pNode->sFullName;
  }
  EXPECT_EQ(got, (std::vector<std::string>{names[0], names[1], names[2]})) << "in their places";
  EXPECT_EQ(APP_GetNumSelected(), 3u);
  APP_ClearVariables();
}

// Many variables of one type: each is shaped as the first, its members'
// full names under its own name, in the order of the file.
class OndaraTreeMany : public AppTest {};

TEST_F(OndaraTreeMany, variables_of_one_type) {
  ASSERT_EQ(APP_ParseELF(TREE_MANY_FIXTURE, 0), 0);
  std::vector<SYMBOL_NODE*> vars;
  for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling) {
    for (SYMBOL_NODE* v = f->pFirstChild; v; v = v->pNextSibling)
      vars.push_back(v);
  }
  ASSERT_EQ(vars.size(), 800u);
  std::function<void(const SYMBOL_NODE*, const SYMBOL_NODE*)> names = [&](const SYMBOL_NODE* a,
                                                                          const SYMBOL_NODE* b) {
    ASSERT_NE(b->sFullName, nullptr);
    EXPECT_EQ(std::string(b->sFullName).substr(strlen(vars[0]->acName)),
              std::string(a->sFullName).substr(strlen(vars[0]->acName)));
    const SYMBOL_NODE *ca = a->pFirstChild, *cb = b->pFirstChild;
    for (; ca && cb; ca = ca->pNextSibling, cb = cb->pNextSibling)
      names(ca, cb);
  };
  for (size_t i = 0; i < vars.size(); i++) {
    SCOPED_TRACE(vars[i]->acName);
    ExpectSameShape(vars[0], vars[i], vars[i]->Addr - vars[0]->Addr);
    EXPECT_EQ(strlen(vars[i]->acName), strlen(vars[0]->acName));
    names(vars[0], vars[i]);
    if (::testing::Test::HasFailure())
      break;
  }
  APP_ClearVariables();
}

} // namespace

namespace {

class OndaraELFCheck : public AppTest {};

TEST_F(OndaraELFCheck, modified_file_is_reparsed_with_match_or_clear) {
  APP_InstallActions();
  ASSERT_EQ(SETTINGS_Init(), 0);
  std::string elf = dir / "fw.elf";
  std::filesystem::copy_file(TREE_FIXTURE, elf);
  struct { const char* name; int answer; U32 selected; } cases[] = {
      {"match", SYS_IDYES, 1}, {"clear", SYS_IDNO, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PRJ_Create(nullptr), 0);
    PRJ_CORE core;
    PRJ_GetSettings(&core);
    UTIL_CopyString(core.acELFFile, elf.c_str(), sizeof(core.acELFFile));
    PRJ_SetCoreSettings(&core);
    ASSERT_EQ(APP_ParseELFFile(elf.c_str(), 0), 0);
    GUI_HEADLESS_Sync();
    SYMBOL_NODE* a = APP_GetTreeRoot()->pFirstChild->pFirstChild; // g.a
    ASSERT_STREQ(a->sFullName, "g.a");
    APP_SelectSymbol(a);
    a->pVar->YResolution = 20;
    // Unchanged: no question.
    ASSERT_EQ(APP_CheckELFModifications(), 0);
    GUI_HEADLESS_Sync();
    EXPECT_FALSE(SawBox("was modified"));
    std::filesystem::last_write_time(
        elf, std::filesystem::last_write_time(elf) + std::chrono::seconds(10));
    Answer(c.answer);
    ASSERT_EQ(APP_CheckELFModifications(), 0);
    GUI_HEADLESS_Sync();
    GUI_HEADLESS_Sync(); // the reparse it posted
    EXPECT_TRUE(SawBox("was modified.\nShould Ondara reparse the elf file"));
    EXPECT_FALSE(APP_IsELFCheckPending());
    EXPECT_FALSE(APP_IsELFParsePending());
    ASSERT_EQ(APP_GetNumSelected(), c.selected);
    if (c.selected) {
      SYMBOL_NODE* now = APP_GetSelection()->pNode;
      EXPECT_NE(now, a) << "a node of the new tree";
      EXPECT_EQ(now->pVar->YResolution, 20u);
      // Its texts are the new tree's, the old tree's being freed.
      EXPECT_STREQ(now->sFullName, "g.a");
      EXPECT_STREQ(now->acName, "a");
    }
    Answer(SYS_IDNO);
    ASSERT_EQ(PRJ_Close(), 0);
    boxes.clear();
  }
}

} // namespace

namespace {

// The tree's texts: equal texts shared, every text kept whole across the
// table's growth and the blocks' ends, a text longer than a block too.
TEST(OndaraTreePool, texts_are_kept_whole_and_equal_ones_shared) {
  APP_TREE_POOL* pool = APP_POOL_Create();
  ASSERT_NE(pool, nullptr);
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; i++) {
    texts.push_back("member_" + std::to_string(i) + std::string(i % 50, 'x'));
  }
  texts.push_back(std::string(200000, 'L'));
  std::vector<const char*> shared;
  for (const std::string& t : texts) shared.push_back(APP_POOL_Share(pool, t.c_str()));
  const char* own = APP_POOL_Add(pool, texts[7].c_str());
  for (size_t i = 0; i < texts.size(); i++) {
    ASSERT_NE(shared[i], nullptr) << i;
    EXPECT_EQ(shared[i], texts[i]) << i;
    EXPECT_EQ(APP_POOL_Share(pool, texts[i].c_str()), shared[i]) << i;
  }
  EXPECT_STREQ(own, texts[7].c_str());
  EXPECT_NE(own, shared[7]);
  EXPECT_STREQ(APP_POOL_Share(pool, ""), "");
  EXPECT_STREQ(APP_POOL_Share(pool, nullptr), "");
  APP_POOL_Free(pool);
}

// Reopening a project: the parse matches its variables to the new tree,
// which keeps the saved order (an ORAW file holds values in it, without
// names), and one warning names the variables the ELF file lacks; the
// project is not changed by it.
TEST_F(OndaraTreeShapes, reopened_project_keeps_its_order_and_names_what_the_elf_lacks) {
  CreateProjectFor(TREE_FIXTURE);
  if (HasFatalFailure()) return;
  const char* order[] = {"cder.cd", "g.a", "flags.x", "g.s"};
  for (const char* name : order) {
    ASSERT_NE(N(name), nullptr) << name;
    APP_SelectSymbol(N(name));
  }
  std::string p = dir / "order.ondara";
  ASSERT_EQ(PRJFILE_Save(p.c_str()), 0);
  struct { const char* name; bool moveFlags; std::string expect; } cases[] = {
      {"all found", false, "cder.cd,g.a,flags.x,g.s"},
      {"one saved under another file", true, "cder.cd,g.a,g.s"},
  };
  std::string saved = TempDir::Read(p);
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string text = saved;
    if (k.moveFlags) {
      size_t at = text.find("NameWithParents=\"flags.x\"");
      size_t file = text.rfind(" File=\"", at);
      ASSERT_NE(file, std::string::npos);
      size_t end = text.find('"', file + 7);
      text.replace(file + 7, end - file - 7, "elsewhere.c");
    }
    TempDir::Write(p, text);
    ASSERT_EQ(PRJFILE_Load(p.c_str()), 0) << PRJFILE_GetError();
    U32 modified = PRJ_GetModifiedCount();
    size_t boxes = Boxes().size();
    ASSERT_EQ(APP_ParseELF(TREE_FIXTURE, 1), 0);
    std::string got;
    for (APP_SEL_CELL* s = APP_GetSelection(); s; s = s->pNext) {
      got += std::string(got.empty() ? "" : ",") + APP_GetFullName(s->pNode);
    }
    EXPECT_EQ(got, k.expect);
    EXPECT_EQ(PRJ_GetModifiedCount(), modified);
    std::vector<Box> now = Boxes();
    if (k.moveFlags) {
      ASSERT_EQ(now.size(), boxes + 1);
      EXPECT_NE(now.back().text.find("1 of the project's 4 variables was not found"),
                std::string::npos) << now.back().text;
      EXPECT_NE(now.back().text.find("flags.x"), std::string::npos) << now.back().text;
    } else {
      EXPECT_EQ(now.size(), boxes);
    }
  }
}

} // namespace
