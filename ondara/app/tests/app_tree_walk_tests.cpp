// The walk over the variable tree in its order, over nodes made and nodes
// not made yet alike, on a firmware whose large array of structures the
// tree lists in part: a match is made in the tree where it stands, however
// much of the array was made before. Also the rows' type texts of inner
// array dimensions and the nodes cut by the tree's depth.
#include "app_test_support.h"
#include "elf_test_support.h"

#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const U32 kArrBase = 0xC0000000u; // external RAM, where the fixture's script puts arr
const size_t kNumBetas = 20000 * 4;

SYMBOL_NODE* WalkVar(const char* name) {
  for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling)
    for (SYMBOL_NODE* v = f->pFirstChild; v; v = v->pNextSibling)
      if (strcmp(v->acName, name) == 0)
        return v;
  return nullptr;
}

size_t CountTreeNodes() {
  size_t n = 0;
  std::vector<SYMBOL_NODE*> stack;
  for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling)
    stack.push_back(f);
  while (!stack.empty()) {
    SYMBOL_NODE* p = stack.back();
    stack.pop_back();
    n++;
    for (SYMBOL_NODE* c = p->pFirstChild; c; c = c->pNextSibling)
      stack.push_back(c);
  }
  return n;
}

std::string WalkBetaName(size_t k) {
  return "arr[" + std::to_string(k / 4) + "].l[" + std::to_string(k % 4) + "].beta";
}

// Takes every node of a name, up to a number of them.
struct Taker {
  const char* name;
  size_t max;
  std::vector<SYMBOL_NODE*> taken;
  size_t looked = 0;
  static int Look(void* c, const SYMBOL_NODE* p) {
    Taker* t = (Taker*)c;
    t->looked++;
    return strcmp(p->acName, t->name) == 0 ? APP_WALK_TAKE : APP_WALK_DOWN;
  }
  static int Take(void* c, SYMBOL_NODE* p) {
    Taker* t = (Taker*)c;
    t->taken.push_back(p);
    return t->taken.size() < t->max;
  }
  int Walk(U64 budget, APP_TREE_WALK* w) {
    *w = {};
    w->pContext = this;
    w->pfLook = Look;
    w->pfTake = Take;
    w->Budget = budget;
    return APP_WalkTree(APP_GetTreeRoot(), w);
  }
};

class OndaraTreeWalk : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_EQ(APP_ParseELF(TREE_STRUCT_ARRAY_FIXTURE, 0), 0);
    arr = WalkVar("arr");
    ASSERT_NE(arr, nullptr);
    ASSERT_EQ(arr->Addr, kArrBase);
    ASSERT_TRUE(APP_HasChildrenDue(arr)) << "more elements than a list shows";
  }
  SYMBOL_NODE* arr = nullptr;
};

// Whatever was made before (nothing, the listed elements, an element's
// members, an element far on by its name), the walk takes every beta in
// order, at its address, each made once in the tree; a second walk takes
// the same nodes and makes none; a walk its budget stops stops at the same
// beta (the nodes made before count as those it makes aside).
TEST_F(OndaraTreeWalk, takes_every_match_in_tree_order_whatever_was_made_before) {
  struct {
    const char* made;
    std::function<void()> make;
  } cases[] = {
      {"nothing", [] {}},
      {"the listed elements", [this] { APP_MakeChildren(arr); }},
      {"the listed elements and members of two",
       [this] {
         APP_MakeChildren(arr);
         APP_MakeChildren(APP_FindNode(nullptr, "arr[0]"));
         APP_MakeChildren(APP_FindNode(nullptr, "arr[9999].l[3]"));
       }},
      {"elements far on by their names",
       [] {
         ASSERT_NE(APP_FindNode(nullptr, "arr[15000].l[2].beta"), nullptr);
         ASSERT_NE(APP_FindNode(nullptr, "arr[19999].l[0]"), nullptr);
       }},
  };
  std::string stoppedAt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    ASSERT_EQ(APP_ParseELF(TREE_STRUCT_ARRAY_FIXTURE, 0), 0);
    arr = WalkVar("arr");
    c.make();
    APP_TREE_WALK w;
    Taker cut{"beta", (size_t)-1, {}};
    EXPECT_EQ(cut.Walk(100000, &w), 0);
    ASSERT_FALSE(cut.taken.empty());
    if (stoppedAt.empty())
      stoppedAt = APP_GetFullName(cut.taken.back());
    EXPECT_EQ(APP_GetFullName(cut.taken.back()), stoppedAt);
    Taker t{"beta", (size_t)-1, {}};
    EXPECT_EQ(t.Walk(4000000, &w), 1);
    EXPECT_EQ(w.Failed, 0);
    ASSERT_EQ(t.taken.size(), kNumBetas);
    for (size_t k = 0; k < kNumBetas; k++) {
      SYMBOL_NODE* p = t.taken[k];
      ASSERT_STREQ(APP_GetFullName(p), WalkBetaName(k).c_str());
      ASSERT_EQ(p->Addr, kArrBase + 32 * (k / 4) + 8 * (k % 4) + 4) << WalkBetaName(k);
      ASSERT_EQ(p->TypeId, (U32)APP_TYPE_I32);
    }
    for (size_t k : {(size_t)0, (size_t)39999, (size_t)60002, kNumBetas - 1})
      EXPECT_EQ(APP_FindNode(nullptr, WalkBetaName(k).c_str()), t.taken[k]) << "made once";
    size_t nodes = CountTreeNodes();
    Taker again{"beta", (size_t)-1, {}};
    EXPECT_EQ(again.Walk(4000000, &w), 1);
    EXPECT_TRUE(again.taken == t.taken);
    EXPECT_EQ(CountTreeNodes(), nodes);
  }
}

// Taking stops the walk where the taker says, and the nodes not made yet
// that the walk looks at are bounded: past the bound it stops and makes
// nothing in the tree.
TEST_F(OndaraTreeWalk, stops_where_the_taker_or_its_budget_ends_it) {
  Taker t{"beta", 100, {}};
  APP_TREE_WALK w;
  EXPECT_EQ(t.Walk(4000000, &w), 0);
  ASSERT_EQ(t.taken.size(), 100u);
  EXPECT_STREQ(APP_GetFullName(t.taken[99]), WalkBetaName(99).c_str());
  size_t nodes = CountTreeNodes();
  Taker none{"no such name", (size_t)-1, {}};
  EXPECT_EQ(none.Walk(1000, &w), 0);
  EXPECT_EQ(w.Budget, 0u);
  EXPECT_EQ(w.Failed, 0);
  EXPECT_TRUE(none.taken.empty());
  EXPECT_EQ(CountTreeNodes(), nodes);
  // Without a bound it sees every node the tree would make: the ordinary
  // variables, the array and its 20,000 elements of 13 nodes below each.
  Taker all{"no such name", (size_t)-1, {}};
  EXPECT_EQ(all.Walk(~0ull, &w), 1);
  EXPECT_GE(all.looked, 20000u * 14);
  EXPECT_EQ(CountTreeNodes(), nodes);
}

// A full name whose index lies past its array's end names the array, of
// any dimension and below a member; a name within the ends names none.
TEST_F(OndaraTreeWalk, a_name_past_an_arrays_end_names_the_array) {
  struct {
    const char* name;
    const char* array; // nullptr: within the ends, or no index to look at
    U64 index, num;
  } cases[] = {
      {"arr[20000]", "arr", 20000, 20000},
      {"ARR[20000].l[0].beta", "arr", 20000, 20000},
      {"arr[19999].l[4].beta", "arr[19999].l", 4, 4},
      {"matrix[3][0]", "matrix", 3, 3},
      {"matrix[2][4]", "matrix[2]", 4, 4},
      {"arr[99999999999999999999]", "arr", ~0ull, 20000},
      {"arr[19999].l[3].beta", nullptr, 0, 0},
      {"matrix[2][3]", nullptr, 0, 0},
      {"arr[12", nullptr, 0, 0},
      {"counter", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    char array[256] = "";
    U64 index = 0, num = 0;
    int past = APP_FindPastEnd(c.name, array, sizeof(array), &index, &num);
    EXPECT_EQ(past, c.array != nullptr) << c.name;
    if (past && c.array) {
      EXPECT_STREQ(array, c.array) << c.name;
      EXPECT_EQ(index, c.index) << c.name;
      EXPECT_EQ(num, c.num) << c.name;
    }
  }
}

// A node of an inner dimension is an array of the element type of the
// dimensions left, as its elements show the element type.
TEST_F(OndaraTreeWalk, an_inner_dimension_reads_as_an_array_of_the_dimensions_left) {
  SYMBOL_NODE* m = WalkVar("matrix");
  ASSERT_NE(m, nullptr);
  SYMBOL_NODE* row = APP_FindNode(nullptr, "matrix[0]");
  SYMBOL_NODE* cell = APP_FindNode(nullptr, "matrix[2][3]");
  ASSERT_TRUE(row && cell);
  EXPECT_EQ(row->Size, 8u);
  EXPECT_EQ(m->Size, 24u);
  std::string elem = cell->acTypeName;
  EXPECT_EQ(elem.find("volatile"), std::string::npos) << elem;
  EXPECT_STREQ(row->acTypeName, (elem + "[4]").c_str());
  EXPECT_STREQ(row->acTypeName, "short int[4]");
  EXPECT_EQ(cell->Addr, m->Addr + 2 * 8 + 3 * 2);
}

// A hand-made array of 16 GB (int g[256][256][256][256]), since no 32-bit
// compiler writes one: the elements whose bytes lie past 4 GB are marked,
// with all below them, where their 32-bit addresses would wrap onto the
// array's start; those before are not.
std::string BuildPast4GB() {
  Bytes a;
  a.Uleb(1).Uleb(0x11).U(1, 1).Uleb(0x03).Uleb(0x08).Uleb(0).Uleb(0); // compile unit: name
  // base type: name, byte size data1, encoding data1
  a.Uleb(2).Uleb(0x24).U(0, 1).Uleb(0x03).Uleb(0x08).Uleb(0x0B).Uleb(0x0B).Uleb(0x3E).Uleb(0x0B);
  a.Uleb(0).Uleb(0);
  a.Uleb(3).Uleb(0x01).U(1, 1).Uleb(0x49).Uleb(0x13).Uleb(0).Uleb(0); // array: type ref4
  a.Uleb(4).Uleb(0x21).U(0, 1).Uleb(0x2F).Uleb(0x05).Uleb(0).Uleb(0); // subrange: upper bound data2
  // variable: name, type ref4, location exprloc
  a.Uleb(5).Uleb(0x34).U(0, 1).Uleb(0x03).Uleb(0x08).Uleb(0x49).Uleb(0x13).Uleb(0x02).Uleb(0x18);
  a.Uleb(0).Uleb(0);
  a.Uleb(0);
  Bytes d;
  d.U(0, 4).U(4, 2).U(0, 4).U(4, 1); // unit header; length patched below
  d.Uleb(1).Str("wrap.c");
  const uint32_t Int = d.Pos();
  d.Uleb(2).Str("int").U(4, 1).U(0x05, 1);
  const uint32_t Arr = d.Pos();
  d.Uleb(3).U(Int, 4);
  for (int i = 0; i < 4; i++)
    d.Uleb(4).U(255, 2);
  d.U(0, 1);
  d.Uleb(5).Str("g").U(Arr, 4).Uleb(5).U(0x03, 1).U(0x20000000, 4); // DW_OP_addr
  d.U(0, 1);
  d.Patch32(0, d.Pos() - 4);
  return ELFT_WriteDebugElf("past4gb.elf", 0x20000000, a, d);
}

class OndaraTreePast4GB : public AppTest {};

TEST_F(OndaraTreePast4GB, elements_past_4_gb_are_marked_and_all_below_them) {
  std::string elf = BuildPast4GB();
  ASSERT_EQ(APP_ParseELF(elf.c_str(), 0), 0);
  ASSERT_NE(WalkVar("g"), nullptr);
  // 0x20000000 + 4 * index: the element at 0xFFFFFFFC is the last within.
  struct {
    const char* name;
    int past;
  } cases[] = {
      {"g[0][0][0][0]", 0},
      {"g[55]", 0},
      {"g[55][255][255][255]", 0},
      {"g[56][0][0][0]", 1},
      {"g[56]", 1},
      {"g[254][254]", 1},
      {"g[254][254][3][7]", 1},
      {"g[255][255][255][255]", 1},
  };
  for (const auto& c : cases) {
    SYMBOL_NODE* p = APP_FindNode(nullptr, c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->IsPast4GB, c.past) << c.name;
  }
  // The walk makes them the same way, and the elements it makes in bulk.
  SYMBOL_NODE* inner = APP_FindNode(nullptr, "g[56][0][0]");
  APP_MakeChildren(inner);
  for (SYMBOL_NODE* c = inner->pFirstChild; c; c = c->pNextSibling)
    ASSERT_TRUE(c->IsPast4GB) << c->acName;
  SYMBOL_NODE* before = APP_FindNode(nullptr, "g[55][255][255]");
  APP_MakeChildren(before);
  for (SYMBOL_NODE* c = before->pFirstChild; c; c = c->pNextSibling)
    ASSERT_FALSE(c->IsPast4GB) << c->acName;
}

// A project names its variables, and one past 4 GB may come from a file
// saved before they were marked, or written by hand: matched again, it is
// left out with the open's warning instead of sampling a wrapped address.
TEST_F(OndaraTreePast4GB, a_saved_variable_past_4_gb_is_not_matched_again) {
  std::string elf = BuildPast4GB();
  ASSERT_EQ(APP_ParseELF(elf.c_str(), 0), 0);
  for (const char* name : {"g[55][255][255][255]", "g[56][0][0][0]", "g[55][255][255][254]"}) {
    SYMBOL_NODE* p = APP_FindNode(nullptr, name);
    ASSERT_NE(p, nullptr) << name;
    APP_SelectSymbol(p);
  }
  ASSERT_EQ(APP_GetNumSelected(), 3u);
  boxes.clear();
  ASSERT_EQ(APP_ParseELF(elf.c_str(), 1), 0);
  std::vector<std::string> kept;
  for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext) {
    EXPECT_FALSE(c->pNode->IsPast4GB) << c->pNode->acName;
    kept.push_back(APP_GetFullName(c->pNode));
  }
  EXPECT_EQ(APP_GetNumSelected(), kept.size());
  EXPECT_EQ(kept, (std::vector<std::string>{"g[55][255][255][255]", "g[55][255][255][254]"}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("g[56][0][0][0]"), std::string::npos) << boxes[0].text;
}

} // namespace
