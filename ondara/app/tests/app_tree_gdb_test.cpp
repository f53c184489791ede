// The variable tree of the sampling firmware against gdb-multiarch: every
// leaf's address and size equal "print/x &NAME" and "print sizeof(NAME)"
// for its full name (leaves under unnamed members and bit fields, which
// have no C expression or address of their own, are left out).
#include "app_test_support.h"

#include <sstream>

namespace {

// Walks a sibling chain depth-first. It descends into any node that has children and appends only
// childless nodes with a non-empty full name, so an array or structure adds its leaves but never
// itself.
void CollectLeaves(SYMBOL_NODE* n, std::vector<SYMBOL_NODE*>& out) {
  for (; n; n = n->pNextSibling) {
    if (n->pFirstChild) {
      CollectLeaves(n->pFirstChild, out);
    } else if (n->sFullName && n->sFullName[0]) {
      out.push_back(n);
    }
  }
}

class OndaraTree : public AppTest {
protected:
  void CheckLeavesAgainstGdb(const char* elf, size_t minLeaves);
};

// The sampling firmware, and the tree tests' fixture with its arrays of
// structures of arrays.
TEST_F(OndaraTree, leaves_match_gdb) {
  // Each fixture must yield strictly more checked leaves than its minimum (more than 60, then more
  // than 80), so a parse that drops most of the tree fails instead of passing on a near-empty
  // comparison.
  struct { const char* elf; size_t minLeaves; } cases[] = {{SAMPLING_ELF, 60}, {TREE_FIXTURE, 80}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.elf);
    CheckLeavesAgainstGdb(c.elf, c.minLeaves);
  }
}

void OndaraTree::CheckLeavesAgainstGdb(const char* elf, size_t minLeaves) {
  ASSERT_EQ(APP_ParseELF(elf, 0), 0);
  std::vector<SYMBOL_NODE*> leaves;
  // Top-level nodes are not collected themselves; the walk starts at each one's first child.
  for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling) {
    CollectLeaves(f->pFirstChild, leaves);
  }
  std::vector<SYMBOL_NODE*> checked;
  std::string names;
  for (SYMBOL_NODE* n : leaves) {
    std::string name = n->sFullName;
    // A name holding '<' comes from an unnamed member such as "<Anonymous>", which gdb cannot
    // parse, and a bit field has no address of its own. Both are left out of the list gdb
    // evaluates.
    if (name.find('<') != std::string::npos || n->TypeId == APP_TYPE_BITFIELD) continue;
    checked.push_back(n);
    names += name + "\n";
  }
  ASSERT_GT(checked.size(), minLeaves);
  // The names go to a file, one per line, so a single gdb process evaluates them all; the script
  // drops the empty piece after the final newline.
  TempDir::Write(dir / "names.txt", names);
  // One gdb run; a name gdb cannot evaluate is reported, not fatal.
  TempDir::Write(dir / "eval.py",
                 "import gdb\n"
                 "for name in open('" + (dir / "names.txt") + "').read().split('\\n')[:-1]:\n"
                 "    try:\n"
                 "        a = int(gdb.parse_and_eval('(unsigned long)&(' + name + ')'))\n"
                 "        s = int(gdb.parse_and_eval('sizeof(' + name + ')'))\n"
                 "        print('%s %d %d' % (name, a, s))\n"
                 "    except gdb.error:\n"
                 "        print('%s ERR' % name)\n");
  // Stderr is merged into the output read back, so any line gdb prints besides the script's own
  // breaks the name-by-position match below.
  std::string cmd = "gdb-multiarch -nx -batch -x " + (dir / "eval.py") + " " + elf + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t k;
  while ((k = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, k);
  pclose(p);
  std::istringstream lines(out);
  std::string line;
  size_t i = 0, unnamed = 0;
  // Output lines pair with checked leaves by position: the i-th line must name the i-th leaf. Each
  // line splits into name, address and size, or into name and "ERR", leaving the size empty.
  while (std::getline(lines, line) && i < checked.size()) {
    std::istringstream f(line);
    std::string name, a, s;
    f >> name >> a >> s;
    ASSERT_EQ(name, checked[i]->sFullName) << line;
    if (a == "ERR") {
      // Function-local statics are globals of the tree that gdb names only
      // inside their function.
      EXPECT_EQ(name.rfind("reversed", 0), 0u) << name;
      unnamed++;
    } else {
      EXPECT_EQ(checked[i]->Addr, std::stoull(a)) << name;
      EXPECT_EQ(checked[i]->Size, std::stoull(s)) << name;
    }
    i++;
  }
  // Every checked leaf must have had its own output line; fewer lines mean gdb stopped or failed
  // early.
  EXPECT_EQ(i, checked.size());
  // At most 19 leaves may be ones gdb names only inside their function.
  EXPECT_LT(unnamed, 20u);
}

TEST_F(OndaraTree, shapes_type_ids_and_bit_fields) {
  ASSERT_EQ(APP_ParseELF(SAMPLING_ELF, 0), 0);
  std::vector<SYMBOL_NODE*> leaves;
  for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling) {
    CollectLeaves(f->pFirstChild, leaves);
  }
  auto find = [&](const std::string& name) -> SYMBOL_NODE* {
    for (SYMBOL_NODE* n : leaves) if (name == n->sFullName) return n;
    return nullptr;
  };
  struct { const char* name; U32 type; } cases[] = {
      {"flag", APP_TYPE_BOOL}, {"u8", APP_TYPE_U8}, {"s8", APP_TYPE_I8}, {"u16", APP_TYPE_U16},
      {"s16", APP_TYPE_I16}, {"u32", APP_TYPE_U32}, {"s32", APP_TYPE_I32}, {"u64", APP_TYPE_U64},
      {"s64", APP_TYPE_I64}, {"f32", APP_TYPE_FLOAT}, {"f64", APP_TYPE_DOUBLE},
      {"counter", APP_TYPE_U32}, {"ramp", APP_TYPE_FLOAT}, {"matrix[2][3]", APP_TYPE_I16},
      {"outer.pos.x", APP_TYPE_I16}, {"outer.<Anonymous>.seq", APP_TYPE_U32},
      {"bits.wide", APP_TYPE_BITFIELD}, {"status.high", APP_TYPE_BITFIELD},
      {"sample.value", APP_TYPE_I32}, {"history[7]", APP_TYPE_I32}};
  for (auto& c : cases) {
    SYMBOL_NODE* n = find(c.name);
    ASSERT_NE(n, nullptr) << c.name;
    EXPECT_EQ(n->TypeId, c.type) << c.name;
  }
  SYMBOL_NODE* wide = find("bits.wide");
  EXPECT_EQ(wide->BitSize, 32u);
  SYMBOL_NODE* m = find("matrix[1][0]");
  SYMBOL_NODE* m0 = find("matrix[0][0]");
  EXPECT_EQ(m->Addr - m0->Addr, 8u) << "rows of four int16";
}

TEST_F(OndaraTree, failed_parse_keeps_tree_and_selection_together) {
  ASSERT_EQ(APP_ParseELF(SAMPLING_ELF, 0), 0);
  SYMBOL_NODE* root = APP_GetTreeRoot();
  APP_SelectSymbol(root->pFirstChild);
  // The failing parse must leave the same root pointer and the same single selected node, so the
  // selection stays inside the tree that is kept.
  EXPECT_EQ(APP_ParseELF((dir / "missing.elf").c_str(), 1), -1);
  EXPECT_TRUE(SawBox("Could not open ELF file [" + dir / "missing.elf" +
                     "]!\nFile not found!"));
  EXPECT_EQ(APP_GetTreeRoot(), root);
  ASSERT_EQ(APP_GetNumSelected(), 1u);
  EXPECT_EQ(APP_GetSelection()->pNode, root->pFirstChild);
}

TEST_F(OndaraTree, rematch_moves_selection_display_and_trigger_to_the_new_tree) {
  ASSERT_EQ(SETTINGS_Init(), 0);
  ASSERT_EQ(PRJ_Create(nullptr), 0);
  ASSERT_EQ(APP_ParseELF(SAMPLING_ELF, 0), 0);
  std::vector<SYMBOL_NODE*> leaves;
  for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling) {
    CollectLeaves(f->pFirstChild, leaves);
  }
  SYMBOL_NODE* saw = nullptr;
  for (SYMBOL_NODE* n : leaves) if (std::string(n->sFullName) == "saw") saw = n;
  ASSERT_NE(saw, nullptr);
  APP_SelectSymbol(saw);
  saw->pVar->YResolution = 50;
  saw->pVar->Color = 0xFF00FF00u;
  PRJ_TRIGGER t = {};
  PRJ_SetTriggerSymbol(&t, saw); t.On = 1; t.Rise = 1; t.Level = 500;
  PRJ_SetTrigger(&t);
  // The second parse matches against the first, so the selection is checked by name. The
  // resolution and color set above must carry over, and the trigger, set by symbol, must name the
  // node that is now selected.
  ASSERT_EQ(APP_ParseELF(SAMPLING_ELF, 1), 0);
  ASSERT_EQ(APP_GetNumSelected(), 1u);
  SYMBOL_NODE* now = APP_GetSelection()->pNode;
  EXPECT_STREQ(now->sFullName, "saw");
  EXPECT_EQ(now->pVar->YResolution, 50u);
  EXPECT_EQ(now->pVar->Color, 0xFF00FF00u);
  PRJ_GetTrigger(&t);
  EXPECT_EQ(APP_FindSelected(t.acSymbol), now) << "the trigger follows its variable into the new tree";
}

} // namespace
