// Types that declare far more than a tree can hold at once: a large array, a
// four-dimensional one and a branching chain of structures (a small compiled
// fixture), a chain of types nested deeper than the tree, and a structure
// that holds itself (hand-made debug information, since no compiler writes
// it). The parse makes what a budget allows; the rest is made when a name or
// an expansion asks for it.
#include "app_test_support.h"
#include "address_space.h"
#include "elf_test_support.h"

#include <string.h>
#include <sys/wait.h>

#include <algorithm>

#include <vector>

namespace {

SYMBOL_NODE* Var(const char* name) {
  for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling)
    for (SYMBOL_NODE* v = f->pFirstChild; v; v = v->pNextSibling)
      if (strcmp(v->acName, name) == 0) return v;
  return nullptr;
}

size_t CountNodes() {
  size_t n = 0;
  std::vector<SYMBOL_NODE*> stack;
  for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling) stack.push_back(f);
  while (!stack.empty()) {
    SYMBOL_NODE* p = stack.back();
    stack.pop_back();
    n++;
    for (SYMBOL_NODE* c = p->pFirstChild; c; c = c->pNextSibling) stack.push_back(c);
  }
  return n;
}

// "chain.a.b.a..." of that many members.
std::string ChainPath(int members, const char* root = "chain") {
  std::string s = root;
  for (int i = 0; i < members; i++) s += i % 2 ? ".b" : ".a";
  return s;
}

class OndaraTreeLarge : public AppTest {};

TEST_F(OndaraTreeLarge, nodes_of_large_types_are_made_when_a_name_or_an_expansion_asks) {
  ASSERT_EQ(APP_ParseELF(TREE_BIG_FIXTURE, 0), 0);
  EXPECT_TRUE(Boxes().empty());
  // 8 Mi elements, 100 million in four dimensions, 2^40 members: the tree
  // holds what its budget allows.
  EXPECT_LT(CountNodes(), 200000u);
  ASSERT_NE(Var("plain"), nullptr);
  EXPECT_EQ(Var("plain")->TypeId, (U32)APP_TYPE_I32);

  SYMBOL_NODE* buf = Var("sdram_buf");
  ASSERT_NE(buf, nullptr);
  EXPECT_TRUE(buf->IsArray);
  EXPECT_EQ(buf->Size, 32u * 1024 * 1024);
  EXPECT_EQ(buf->NumDims, 1u);
  EXPECT_EQ(buf->pDims->Size, 8u * 1024 * 1024);
  EXPECT_EQ(buf->pFirstChild, nullptr);
  EXPECT_TRUE(APP_HasChildrenDue(buf));
  EXPECT_EQ(APP_GetNumChildren(buf), 8u * 1024 * 1024);
  EXPECT_EQ(buf->TypeId, 0u) << "an array is no value";

  struct { const char* name; bool found; } names[] = {
      {"sdram_buf[5000000]", true}, {"SDRAM_BUF[5000000]", true}, {"sdram_buf[8388608]", false},
      {"sdram_buf[50", false},      {"sdram_buf[]", false},       {"sdram_buf[-1]", false},
      {"sdram_buf[5000000].x", false}, {"sdram_buf5", false},     {"", false}};
  for (auto& c : names) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(APP_FindNode(nullptr, c.name) != nullptr, c.found);
  }
  SYMBOL_NODE* e = APP_FindNode(nullptr, "sdram_buf[5000000]");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(APP_FindNode(buf->acFile, "sdram_buf[5000000]"), e) << "made once";
  EXPECT_STREQ(e->acName, "sdram_buf[5000000]");
  EXPECT_STREQ(e->sFullName, "sdram_buf[5000000]");
  EXPECT_EQ(e->pParent, buf);
  EXPECT_EQ(e->Addr, buf->Addr + 4u * 5000000);
  EXPECT_EQ(e->Size, 4u);
  EXPECT_EQ(e->TypeId, (U32)APP_TYPE_U32);
  EXPECT_TRUE(e->IsTyped);

  // Made children list the first elements; the one made by its name stays
  // behind them, in its place.
  APP_MakeChildren(buf);
  std::vector<SYMBOL_NODE*> kids;
  for (SYMBOL_NODE* c = buf->pFirstChild; c; c = c->pNextSibling) kids.push_back(c);
  ASSERT_EQ(kids.size(), APP_LISTED_ELEMENTS + 1);
  for (U32 i = 0; i < APP_LISTED_ELEMENTS; i++) {
    ASSERT_EQ(std::string(kids[i]->acName), "sdram_buf[" + std::to_string(i) + "]");
    ASSERT_EQ(kids[i]->Addr, buf->Addr + 4 * i);
  }
  EXPECT_EQ(kids.back(), e);
  EXPECT_TRUE(APP_HasChildrenDue(buf)) << "more elements than listed";
  EXPECT_EQ(APP_FindNode(nullptr, "sdram_buf[9999]"), kids[9999]);

  // Four dimensions: inner arrays are nodes of their own.
  SYMBOL_NODE* cube = Var("cube");
  ASSERT_NE(cube, nullptr);
  SYMBOL_NODE* c = APP_FindNode(nullptr, "cube[99][98][97][96]");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Addr, cube->Addr + 99u * 1000000 + 98u * 10000 + 97u * 100 + 96u);
  EXPECT_EQ(c->TypeId, (U32)APP_TYPE_U8);
  ASSERT_NE(c->pParent, nullptr);
  EXPECT_TRUE(c->pParent->IsArray);
  EXPECT_STREQ(c->pParent->sFullName, "cube[99][98][97]");
  EXPECT_EQ(c->pParent->Size, 100u);

  // The chain: any member down to the depth the tree is built to.
  SYMBOL_NODE* deep = APP_FindNode(nullptr, ChainPath(30).c_str());
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->sFullName, ChainPath(30));
  EXPECT_STREQ(deep->acTypeName, "struct C10");
  EXPECT_EQ(APP_FindNode(nullptr, ChainPath(40).c_str()), nullptr);
  // A type of the chain met first deep down is cut by where its nodes
  // stand, not by where it was first met.
  SYMBOL_NODE* bottom = APP_FindNode(nullptr, ChainPath(20, "mid").c_str());
  ASSERT_NE(bottom, nullptr);
  EXPECT_STREQ(bottom->acTypeName, "struct C0");
  EXPECT_LT(CountNodes(), 300000u);
  APP_ClearVariables();
}

// A project's variables that the tree made only for their names are found
// again when the project is opened: no variable is lost.
TEST_F(OndaraTreeLarge, saved_selection_of_nodes_not_made_at_the_parse_is_found_again) {
  CreateProjectFor(TREE_BIG_FIXTURE);
  if (HasFatalFailure()) return;
  ASSERT_EQ(APP_ParseELF(TREE_BIG_FIXTURE, 0), 0);
  const std::string names[] = {"sdram_buf[5000000]", "plain", ChainPath(25),
                               "cube[1][2][3][4]", "sdram_buf[17]"};
  for (const std::string& n : names) {
    SYMBOL_NODE* p = APP_FindNode(nullptr, n.c_str());
    ASSERT_NE(p, nullptr) << n;
    APP_SelectSymbol(p);
  }
  std::string path = dir / "large.ondara";
  ASSERT_EQ(PRJFILE_Save(path.c_str()), 0);
  for (int rematch = 0; rematch < 2; rematch++) {
    SCOPED_TRACE(rematch ? "reparse with match" : "project opened");
    if (!rematch) {
      ASSERT_EQ(PRJFILE_Load(path.c_str()), 0) << PRJFILE_GetError();
    }
    ASSERT_EQ(APP_ParseELF(TREE_BIG_FIXTURE, 1), 0);
    std::vector<std::string> got;
    for (APP_SEL_CELL* s = APP_GetSelection(); s; s = s->pNext) {
      got.push_back(APP_GetFullName(s->pNode));
      EXPECT_EQ(APP_FindNode(nullptr, APP_GetFullName(s->pNode)), s->pNode);
    }
    EXPECT_EQ(got, std::vector<std::string>(std::begin(names), std::end(names)));
    EXPECT_FALSE(SawBox("not found"));
  }
  APP_ClearVariables();
  Answer(SYS_IDNO);
  ASSERT_EQ(PRJ_Close(), 0);
}

// Under a bound on memory a parse with rematch finds every variable of the
// project, or, out of memory, keeps the tree and the selection it had and
// says so; where the database could not read a unit for a reason it does
// not name, each variable it lacks is named as missing. None is lost in
// silence, at whatever point memory runs out.
TEST_F(OndaraTreeLarge, under_a_memory_bound_no_saved_variable_is_lost_in_silence) {
  bool Shadowed = SYMDB_TEST_ASAN;
#ifdef __SANITIZE_THREAD__
  Shadowed = true;
#endif
  if (Shadowed) {
    GTEST_SKIP() << "the sanitizer's shadow memory leaves no address space to bound";
  }
  CreateProjectFor(TREE_MANY_FIXTURE);
  if (HasFatalFailure()) return;
  ASSERT_EQ(APP_ParseELF(TREE_MANY_FIXTURE, 0), 0);
  // A leaf of the first and of the last variable.
  std::vector<std::string> names;
  SYMBOL_NODE* last = nullptr;
  for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling)
    for (SYMBOL_NODE* v = f->pFirstChild; v; v = v->pNextSibling) last = v;
  for (SYMBOL_NODE* v : {APP_GetTreeRoot()->pFirstChild, last}) {
    SYMBOL_NODE* p = v;
    while (p->pFirstChild) p = p->pFirstChild->pNextSibling ? p->pFirstChild->pNextSibling
                                                           : p->pFirstChild;
    ASSERT_TRUE(p->IsTyped);
    names.push_back(p->sFullName);
    APP_SelectSymbol(p);
  }
  std::string path = dir / "bound.ondara";
  ASSERT_EQ(PRJFILE_Save(path.c_str()), 0);
  int found = 0, refused = 0;
  for (uint64_t mb : {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 64, 128}) {
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      if (PRJFILE_Load(path.c_str()) != 0) _exit(10);
      if (!SYMDB_TEST_BoundAddressSpace(mb << 20)) _exit(11);
      int r = APP_ParseELF(TREE_MANY_FIXTURE, 1);
      std::vector<std::string> got;
      for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext)
        got.push_back(APP_GetFullName(c->pNode));
      if (r != 0) _exit(got == names && SawBox("Not enough memory") ? 2 : 3);
      if (got == names) _exit(SawBox("not found") ? 1 : 0);
      // What the database could not read is named as missing, every variable.
      for (const std::string& n : names) {
        bool kept = std::find(got.begin(), got.end(), n) != got.end();
        if (!kept && !SawBox(n)) _exit(1);
      }
      _exit(SawBox("not found in the ELF file") ? 4 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << mb << " MB";
    int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == 2 || code == 4) << mb << " MB room: outcome " << code;
    found += code == 0;
    refused += code == 2;
  }
  EXPECT_GT(found, 0) << "enough room for the whole tree";
  EXPECT_GT(refused, 0) << "a bound the database runs out of memory within";
  APP_ClearVariables();
  Answer(SYS_IDNO);
  ASSERT_EQ(PRJ_Close(), 0);
}

// A structure that holds two members of its own type: no type can, so its
// nodes stop there and one warning says so, however many variables have it.
std::string BuildSelfContaining() {
  Bytes a;
  a.Uleb(1).Uleb(0x11).U(1, 1).Uleb(0x03).Uleb(0x08).Uleb(0).Uleb(0); // compile unit: name
  // structure: name, byte size data1
  a.Uleb(2).Uleb(0x13).U(1, 1).Uleb(0x03).Uleb(0x08).Uleb(0x0B).Uleb(0x0B).Uleb(0).Uleb(0);
  // member: name, type ref4, member location data1
  a.Uleb(3).Uleb(0x0D).U(0, 1).Uleb(0x03).Uleb(0x08).Uleb(0x49).Uleb(0x13).Uleb(0x38).Uleb(0x0B);
  a.Uleb(0).Uleb(0);
  // variable: name, type ref4, location exprloc
  a.Uleb(4).Uleb(0x34).U(0, 1).Uleb(0x03).Uleb(0x08).Uleb(0x49).Uleb(0x13).Uleb(0x02).Uleb(0x18);
  a.Uleb(0).Uleb(0);
  // base type: name, byte size data1, encoding data1
  a.Uleb(5).Uleb(0x24).U(0, 1).Uleb(0x03).Uleb(0x08).Uleb(0x0B).Uleb(0x0B).Uleb(0x3E).Uleb(0x0B);
  a.Uleb(0).Uleb(0);
  a.Uleb(0);

  Bytes d;
  d.U(0, 4).U(4, 2).U(0, 4).U(4, 1); // unit header; length patched below
  d.Uleb(1).Str("self.c");
  const uint32_t Int = d.Pos();
  d.Uleb(5).Str("int").U(4, 1).U(0x05, 1);
  const uint32_t Self = d.Pos();
  d.Uleb(2).Str("self").U(8, 1);
  d.Uleb(3).Str("a").U(Self, 4).U(0, 1);
  d.Uleb(3).Str("b").U(Self, 4).U(4, 1);
  d.U(0, 1);
  auto Var = [&](const char* sName, uint32_t Type, uint32_t Addr) {
    d.Uleb(4).Str(sName).U(Type, 4).Uleb(5).U(0x03, 1).U(Addr, 4); // DW_OP_addr
  };
  Var("loop", Self, 0x20000000);
  Var("loop2", Self, 0x20000004);
  Var("ok", Int, 0x20000008);
  d.U(0, 1);
  d.Patch32(0, d.Pos() - 4);
  return ELFT_WriteDebugElf("self.elf", 0x20000000, a, d);
}

TEST_F(OndaraTreeLarge, a_type_that_contains_itself_stops_there_with_one_warning) {
  std::string elf = BuildSelfContaining();
  ASSERT_EQ(APP_ParseELF(elf.c_str(), 0), 0);
  int warnings = 0;
  for (const Box& b : Boxes()) {
    warnings += b.text.find("contains itself") != std::string::npos;
    EXPECT_NE(b.text.find("(struct self)"), std::string::npos) << b.text;
  }
  EXPECT_EQ(warnings, 1);
  for (const char* name : {"loop", "loop2"}) {
    SCOPED_TRACE(name);
    SYMBOL_NODE* v = Var(name);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(APP_HasChildrenDue(v));
    std::vector<std::string> kids;
    for (SYMBOL_NODE* c = v->pFirstChild; c; c = c->pNextSibling) {
      kids.push_back(c->sFullName ? c->sFullName : "");
      EXPECT_EQ(c->pFirstChild, nullptr);
      EXPECT_FALSE(APP_HasChildrenDue(c));
      EXPECT_FALSE(c->IsTyped) << "no value to sample";
      EXPECT_STREQ(c->acTypeName, "struct self");
    }
    EXPECT_EQ(kids, (std::vector<std::string>{std::string(name) + ".a", std::string(name) + ".b"}));
    EXPECT_EQ(APP_FindNode(nullptr, (std::string(name) + ".a.a").c_str()), nullptr);
  }
  ASSERT_NE(Var("ok"), nullptr);
  EXPECT_EQ(Var("ok")->TypeId, (U32)APP_TYPE_I32);
  APP_ClearVariables();
}

// "low.a.a..." of that many members.
std::string Members(const char* root, int members) {
  std::string s = root;
  for (int i = 0; i < members; i++) s += ".a";
  return s;
}

// A chain of 300 types, each holding the next: a variable of a type met
// first some 240 levels down inside another variable has its members down
// to the depth the tree goes, by name, by expansion and in a saved
// selection, as the variable at the chain's top has.
TEST_F(OndaraTreeLarge, a_type_met_first_far_down_serves_every_variable_of_it_to_the_full_depth) {
  CreateProjectFor(TREE_CHAIN_FIXTURE);
  if (HasFatalFailure()) return;
  ASSERT_EQ(APP_ParseELF(TREE_CHAIN_FIXTURE, 0), 0);
  EXPECT_TRUE(Boxes().empty());
  struct { const char* root; int members; const char* type; } cases[] = {
      {"low", 17, "struct C43"}, {"low", 18, "struct C42"}, {"low", 33, "struct C27"},
      {"low", 34, nullptr},      {"top", 33, "struct C266"}, {"top", 34, nullptr}};
  for (auto& c : cases) {
    std::string name = Members(c.root, c.members);
    SCOPED_TRACE(name);
    SYMBOL_NODE* p = APP_FindNode(nullptr, name.c_str());
    if (c.type == nullptr) {
      EXPECT_EQ(p, nullptr) << "deeper than the tree goes";
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->sFullName, name.c_str());
    EXPECT_STREQ(p->acTypeName, c.type);
    EXPECT_EQ(p->Size, 4u);
  }
  for (const char* root : {"low", "top"}) {
    SCOPED_TRACE(root);
    int levels = 0;
    for (SYMBOL_NODE* p = Var(root); p; p = p->pFirstChild, levels++) {
      APP_MakeChildren(p);
      ASSERT_EQ(p->sFullName, Members(root, levels));
    }
    EXPECT_EQ(levels, 34) << "the variable and 33 levels of members";
  }
  // The deepest node the tree makes knows its type: an array is no value.
  SYMBOL_NODE* last = APP_FindNode(nullptr, Members("edge", 33).c_str());
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->IsArray);
  EXPECT_EQ(last->TypeId, 0u);
  EXPECT_EQ(APP_GetNumChildren(last), 2u);
  EXPECT_LT(CountNodes(), 200u);

  APP_SelectSymbol(APP_FindNode(nullptr, Members("low", 33).c_str()));
  std::string path = dir / "chain.ondara";
  ASSERT_EQ(PRJFILE_Save(path.c_str()), 0);
  ASSERT_EQ(PRJFILE_Load(path.c_str()), 0) << PRJFILE_GetError();
  ASSERT_EQ(APP_ParseELF(TREE_CHAIN_FIXTURE, 1), 0);
  ASSERT_EQ(APP_GetNumSelected(), 1u);
  EXPECT_EQ(APP_GetFullName(APP_GetSelection()->pNode), Members("low", 33));
  EXPECT_FALSE(SawBox("not found"));
  APP_ClearVariables();
  Answer(SYS_IDNO);
  ASSERT_EQ(PRJ_Close(), 0);
}

} // namespace
