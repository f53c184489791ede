// Statics of one name, as C firmware has them (`twin` at file scope in two
// source files, `count` in two functions of one file): the trigger names its
// variable by source file and address beside its full name, so that a run
// waits for the one it was set on, over a save and an open and a rebuild.
// (It was held by the full name alone: the run, the save and the bar took
// the last variable of that name, whichever the user chose.) A static of a
// function is that function's: the project names it so, and an open or a
// rebuild finds it by it wherever it now lies. A project of an earlier
// version, which names no file or no function, opens as before and says
// which variable it took.
#include "app_test_support.h"

#include <chrono>
#include <regex>

#include <string.h>

namespace {

class OndaraStatics : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    APP_InstallActions();
    elf = dir / "fw.elf";
    prj = dir / "twins.ondara";
    std::filesystem::copy_file(TWIN_FIXTURE, elf);
  }
  // The selected variables of that full name, in the selection's order.
  static std::vector<SYMBOL_NODE*> Selected(const char* name) {
    std::vector<SYMBOL_NODE*> v;
    for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext) {
      if (strcmp(APP_GetFullName(c->pNode), name) == 0) v.push_back(c->pNode);
    }
    return v;
  }
  // The fixture's variable of that name and function ("" at file scope,
  // nullptr: the first of the name) in the tree.
  static SYMBOL_NODE* InTree(const char* name, const char* function) {
    for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling) {
      for (SYMBOL_NODE* n = f->pFirstChild; n; n = n->pNextSibling) {
        if (!strcmp(n->acName, name) &&
            (function == nullptr || !strcmp(APP_GetFunction(n), function))) {
          return n;
        }
      }
    }
    return nullptr;
  }
  // A project of the fixture with these variables selected in this order
  // (name, function).
  void OpenSelecting(std::vector<std::pair<const char*, const char*>> vars) {
    CreateProjectFor(elf.c_str());
    if (HasFatalFailure()) return;
    PRJ_CORE core;
    PRJ_GetSettings(&core);
    core.ConnectionKind = PRJ_CONN_USB; // as the new-project dialog leaves it
    PRJ_SetCoreSettings(&core);
    PRJ_SetPath(prj.c_str());
    ASSERT_EQ(APP_ParseELFFile(elf.c_str(), 0), 0);
    GUI_HEADLESS_Sync();
    GUI_Lock();
    for (auto& v : vars) {
      SYMBOL_NODE* n = InTree(v.first, v.second);
      EXPECT_NE(n, nullptr) << v.first << " " << (v.second ? v.second : "(any)");
      if (n) APP_SelectSymbol(n);
    }
    GUI_Unlock();
  }
  // A project of the fixture with counter and the four statics selected.
  void OpenAll() {
    OpenSelecting({});
    if (HasFatalFailure()) return;
    GUI_Lock();
    for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling) {
      for (SYMBOL_NODE* n = f->pFirstChild; n; n = n->pNextSibling) {
        if (!strcmp(n->acName, "twin") || !strcmp(n->acName, "count") ||
            !strcmp(n->acName, "counter")) {
          APP_SelectSymbol(n);
        }
      }
    }
    GUI_Unlock();
    ASSERT_EQ(Selected("twin").size(), 2u);
    ASSERT_EQ(Selected("count").size(), 2u);
    ASSERT_STRNE(Selected("twin")[0]->acFile, Selected("twin")[1]->acFile);
    ASSERT_STREQ(Selected("count")[0]->acFile, Selected("count")[1]->acFile);
    ASSERT_NE(Selected("count")[0]->Addr, Selected("count")[1]->Addr);
  }
  static void TriggerOn(const SYMBOL_NODE* n) {
    PRJ_TRIGGER t = {};
    GUI_Lock();
    PRJ_SetTriggerSymbol(&t, n);
    GUI_Unlock();
    t.Level = 5;
    t.On = 1;
    t.Rise = 1;
    PRJ_SetTrigger(&t);
  }
  // A run of the project's trigger over records in which only the variable
  // n rises through the level (0, then 10); every other variable stays at
  // 100. 1 when the run fired.
  static int RunFiresOn(const SYMBOL_NODE* n) {
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    t.Triggered = 0; // a new run waits again
    _APP_SetRunTrigger(&t);
    GUI_Lock();
    _APP_CalcRecordLayout();
    int r = _APP_AllocSampleBuffers();
    _APP_ClearSampleBuffers();
    _APP_SetFrozen(0);
    std::vector<U8> records;
    for (I32 v : {0, 10}) {
      U32 ts = 1000;
      records.insert(records.end(), (U8*)&ts, (U8*)&ts + 4);
      for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext) {
        I32 x = c->pNode == n ? v : 100;
        records.insert(records.end(), (U8*)&x, (U8*)&x + 4);
      }
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(records.size(), 2 * (size_t)APP_GetRecordSize());
    _APP_StoreRecords((U32)records.size(), records.data());
    GUI_Unlock();
    _APP_GetRunTrigger(&t);
    return t.Triggered;
  }
  // The ELF file replaced by a rebuild, and Reparse & Match answered.
  void RebuildAndMatch(const char* fixture) {
    std::filesystem::copy_file(fixture, elf, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(
        elf, std::filesystem::last_write_time(elf) + std::chrono::seconds(10));
    boxes.clear();
    Answer(SYS_IDYES); // "Reparse & Match symbols"
    ASSERT_EQ(APP_CheckELFModifications(), 0);
    GUI_HEADLESS_Sync();
    GUI_HEADLESS_Sync(); // the parse it posted
  }
  // The project file written as text (an earlier version's, or edited by
  // hand) and opened afresh.
  void WriteAndOpen(const std::string& text) {
    TempDir::Write(prj, text);
    ASSERT_EQ(PRJ_Close(), 0);
    APP_ResetCore();
    boxes.clear();
    ASSERT_EQ(PRJ_Open(prj.c_str()), 0);
    GUI_HEADLESS_Sync(); // the parse the open posted
  }
  // The text of the project of all the fixture's statics, saved with the
  // trigger on the first twin.
  std::string SavedWithTriggerOnTwin() {
    OpenAll();
    if (HasFatalFailure()) return "";
    TriggerOn(Selected("twin")[0]);
    EXPECT_EQ(PRJ_Save(), 0);
    return TempDir::Read(prj);
  }
  // The project file written as text and opened afresh, which refuses it:
  // its one box's text ("" when there is not one box), the file left byte
  // for byte.
  std::string OpenRefused(const std::string& text) {
    TempDir::Write(prj, text);
    EXPECT_EQ(PRJ_Close(), 0);
    APP_ResetCore();
    boxes.clear();
    EXPECT_EQ(PRJ_Open(prj.c_str()), -1);
    GUI_HEADLESS_Sync();
    EXPECT_FALSE(PRJ_IsOpen());
    EXPECT_TRUE(TempDir::Read(prj) == text) << "the file changed";
    EXPECT_EQ(Boxes().size(), 1u);
    return Boxes().size() == 1 ? Boxes()[0].text : "";
  }
  void SaveCloseAndOpen() {
    ASSERT_EQ(PRJ_Save(), 0);
    ASSERT_EQ(PRJ_Close(), 0);
    APP_ResetCore();
    boxes.clear();
    ASSERT_EQ(PRJ_Open(prj.c_str()), 0);
    GUI_HEADLESS_Sync(); // the parse the open posted
  }
  std::string elf, prj;
};

// The trigger on each of the statics in turn: the run fires on the one
// chosen, and the project saved and opened again has its trigger on the same
// one (source file and address), said as the bar lists it.
TEST_F(OndaraStatics, the_trigger_stays_on_the_static_it_was_set_on) {
  struct {
    const char* name;
    int index;               // among the selected variables of that name
    const char* shown;       // regular expression of the name the bar shows
  } cases[] = {
      {"twin", 0, "twin \\(twin_fixture\\.c\\)"},
      {"twin", 1, "twin \\(twin_fixture_other\\.c\\)"},
      {"count", 0, "count \\(twin_fixture\\.c, (up|down)\\)"},
      {"count", 1, "count \\(twin_fixture\\.c, (up|down)\\)"},
      {"counter", 0, "counter"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.index));
    APP_ResetCore();
    std::filesystem::remove(prj);
    OpenAll();
    if (HasFatalFailure()) return;
    SYMBOL_NODE* n = Selected(c.name)[c.index];
    const std::string file = n->acFile;
    const U32 addr = n->Addr;
    TriggerOn(n);
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    GUI_Lock();
    EXPECT_EQ(APP_FindTriggerVariable(&t), n);
    char shown[PRJ_TRIGGER_NAME_SIZE];
    PRJ_GetTriggerShownName(&t, shown, sizeof(shown));
    GUI_Unlock();
    EXPECT_TRUE(std::regex_match(shown, std::regex(c.shown))) << shown;
    EXPECT_EQ(RunFiresOn(n), 1);
    SaveCloseAndOpen();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].text;
    std::string text = TempDir::Read(prj);
    EXPECT_NE(text.find("SymbolFile=\"" + file + "\""), std::string::npos) << text;
    char addrText[16];
    snprintf(addrText, sizeof(addrText), "0x%.8X", addr);
    EXPECT_NE(text.find(std::string("SymbolAddress=\"") + addrText + "\""), std::string::npos)
        << text;
    EXPECT_EQ(system(("xmllint --noout --relaxng " ONDARA_SCHEMA " " + prj).c_str()), 0);
    PRJ_GetTrigger(&t);
    GUI_Lock();
    SYMBOL_NODE* again = APP_FindTriggerVariable(&t);
    GUI_Unlock();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again->acFile), file);
    EXPECT_EQ(again->Addr, addr);
    EXPECT_EQ(RunFiresOn(again), 1);
    for (SYMBOL_NODE* other : Selected(c.name)) {
      if (other != again) {
        EXPECT_EQ(RunFiresOn(other), 0) << "a run on the other one";
      }
    }
  }
}

// A project of an earlier version names its trigger variable by its name,
// or its names, alone: it opens as before, the trigger on the last selected
// variable of that name, and where the name fits several the user is told
// which one, its file included. A name that fits one variable says nothing.
TEST_F(OndaraStatics, an_earlier_project_whose_trigger_fits_several_says_which_one) {
  const std::string saved = SavedWithTriggerOnTwin();
  if (HasFatalFailure()) return;
  struct {
    const char* name;
    std::vector<const char*> drop; // attributes the earlier file lacks
    const char* symbol;            // the trigger's names in it
    const char* shown;             // the variable it is on, as the bar and the box say
    bool told;
  } cases[] = {
      {"full name, no file", {"SymbolFile", "SymbolAddress", "SymbolFunction"}, "twin",
       "twin (twin_fixture_other.c)", true},
      {"name alone", {"SymbolFile", "SymbolAddress", "SymbolWithParents", "SymbolFunction"},
       "twin", "twin (twin_fixture_other.c)", true},
      {"file, no address", {"SymbolAddress", "SymbolFunction"}, "count",
       "count (twin_fixture.c, ", true},
      {"full name of one variable", {"SymbolFile", "SymbolAddress", "SymbolFunction"}, "counter",
       "counter", false},
      {"name alone of one variable",
       {"SymbolFile", "SymbolAddress", "SymbolWithParents", "SymbolFunction"}, "counter",
       "counter", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = saved;
    // The trigger named as the case has it; the "count" of the file is the first one.
    std::string file = Selected("twin")[0]->acFile;
    text = std::regex_replace(text, std::regex("Symbol=\"twin\" SymbolWithParents=\"twin\""),
                              std::string("Symbol=\"") + c.symbol + "\" SymbolWithParents=\"" +
                                  c.symbol + "\"");
    for (const char* attr : c.drop) {
      text = std::regex_replace(text, std::regex(std::string(" ") + attr + "=\"[^\"]*\""), "");
    }
    WriteAndOpen(text);
    if (HasFatalFailure()) return;
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    GUI_Lock();
    SYMBOL_NODE* on = APP_FindTriggerVariable(&t);
    std::vector<SYMBOL_NODE*> same = Selected(c.symbol);
    char shown[PRJ_TRIGGER_NAME_SIZE];
    PRJ_GetTriggerShownName(&t, shown, sizeof(shown));
    GUI_Unlock();
    ASSERT_FALSE(same.empty());
    EXPECT_EQ(on, same.back()) << "the last one, as before";
    EXPECT_EQ(std::string(shown).substr(0, strlen(c.shown)), c.shown);
    EXPECT_TRUE(t.On && t.Rise);
    std::vector<Box> b = Boxes();
    ASSERT_EQ(b.size(), c.told ? 1u : 0u) << (b.empty() ? "" : b[0].text);
    if (c.told) {
      EXPECT_NE(b[0].text.find(std::string("The trigger is on '") + shown + "'"),
                std::string::npos)
          << b[0].text;
    }
    // Saved again, it names the one it is on.
    ASSERT_EQ(PRJ_Save(), 0);
    EXPECT_NE(TempDir::Read(prj).find("SymbolFile=\"" + std::string(on->acFile) + "\""),
              std::string::npos);
  }
}

// The program rebuilt with the other file's twin renamed: Reparse & Match
// drops a trigger on that one and says so, though a twin of the same name is
// still selected (the trigger went on to that one, said only in the list of
// variables not found). A trigger on the twin that is still there follows it
// to its new address, without a word of the trigger.
TEST_F(OndaraStatics, a_rebuild_that_renames_the_triggers_static_drops_the_trigger) {
  struct {
    int index;
    bool dropped;
  } cases[] = {{1, true}, {0, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.index);
    APP_ResetCore();
    std::filesystem::copy_file(TWIN_FIXTURE, elf,
                               std::filesystem::copy_options::overwrite_existing);
    OpenAll();
    if (HasFatalFailure()) return;
    const std::string kept = Selected("twin")[0]->acFile;
    const U32 keptAddr = Selected("twin")[0]->Addr;
    TriggerOn(Selected("twin")[c.index]);
    RebuildAndMatch(TWIN_FIXTURE_NEW);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Selected("twin").size(), 1u);
    EXPECT_EQ(std::string(Selected("twin")[0]->acFile), kept);
    EXPECT_NE(Selected("twin")[0]->Addr, keptAddr) << "the rebuild moves it";
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    PRJ_TRIGGER run;
    _APP_GetRunTrigger(&run);
    GUI_Lock();
    SYMBOL_NODE* on = APP_FindTriggerVariable(&t);
    SYMBOL_NODE* runOn = APP_FindTriggerVariable(&run);
    GUI_Unlock();
    std::string told;
    for (const Box& b : Boxes()) {
      if (b.text.find("was not found") != std::string::npos) told = b.text;
    }
    EXPECT_NE(told.find("twin (twin_fixture_other.c)"), std::string::npos) << told;
    if (c.dropped) {
      EXPECT_STREQ(t.acSymbol, "");
      EXPECT_EQ(t.On, 0);
      EXPECT_EQ(on, nullptr);
      EXPECT_NE(told.find("The trigger on 'twin (twin_fixture_other.c)' is removed"),
                std::string::npos)
          << told;
    } else {
      EXPECT_EQ(on, Selected("twin")[0]);
      EXPECT_EQ(t.Addr, Selected("twin")[0]->Addr) << "at the new address";
      EXPECT_EQ(t.On, 1);
      EXPECT_EQ(told.find("The trigger"), std::string::npos) << told;
    }
    if (run.acSymbol[0]) {
      EXPECT_EQ(runOn, on) << "the run's copy goes with the project's";
    }
  }
}

// A static removed from the selection takes the trigger with it only when
// the trigger is on that one; the other of its name keeps it.
TEST_F(OndaraStatics, removing_the_other_static_keeps_the_trigger) {
  for (const char* name : {"twin", "count"}) {
    SCOPED_TRACE(name);
    APP_ResetCore();
    OpenAll();
    if (HasFatalFailure()) return;
    SYMBOL_NODE* on = Selected(name)[0];
    SYMBOL_NODE* other = Selected(name)[1];
    TriggerOn(on);
    GUI_Lock();
    APP_UnselectSymbol(other);
    GUI_Unlock();
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    GUI_Lock();
    EXPECT_EQ(APP_FindTriggerVariable(&t), on);
    APP_UnselectSymbol(on);
    GUI_Unlock();
    PRJ_GetTrigger(&t);
    EXPECT_STREQ(t.acSymbol, "");
  }
}

// The first (or the second) of two function statics of one name selected
// with the trigger on it, alone or beside the other in either order: the
// project opens again on that one, in its row, and the run fires on it
// alone; saved again, its address and function stand as they were. (The
// open took the first static of the name in the tree's order, whatever the
// file's address said: the trigger then waited on the other one.)
TEST_F(OndaraStatics, a_project_opens_on_the_function_static_it_was_saved_on) {
  struct {
    const char* name;
    std::vector<const char*> order; // functions of the selected counts, in the selection's order
    const char* on;                 // the function whose count the trigger is on
  } cases[] = {
      {"up alone", {"up"}, "up"},
      {"down alone", {"down"}, "down"},
      {"both, up on", {"up", "down"}, "up"},
      {"both, down on", {"up", "down"}, "down"},
      {"both reversed, up on", {"down", "up"}, "up"},
      {"both reversed, down on", {"down", "up"}, "down"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    APP_ResetCore();
    std::filesystem::remove(prj);
    std::vector<std::pair<const char*, const char*>> vars = {{"counter", ""}};
    for (const char* f : c.order) vars.push_back({"count", f});
    OpenSelecting(vars);
    if (HasFatalFailure()) return;
    GUI_Lock();
    SYMBOL_NODE* n = InTree("count", c.on);
    GUI_Unlock();
    ASSERT_NE(n, nullptr);
    const U32 addr = n->Addr;
    TriggerOn(n);
    ASSERT_EQ(RunFiresOn(n), 1);
    SaveCloseAndOpen();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].text;
    // The rows in their order, each its own function's.
    std::vector<SYMBOL_NODE*> counts = Selected("count");
    ASSERT_EQ(counts.size(), c.order.size());
    GUI_Lock();
    for (size_t i = 0; i < counts.size(); i++) {
      EXPECT_STREQ(APP_GetFunction(counts[i]), c.order[i]) << i;
      EXPECT_EQ(counts[i], InTree("count", c.order[i])) << i;
    }
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    SYMBOL_NODE* on = APP_FindTriggerVariable(&t);
    char shown[PRJ_TRIGGER_NAME_SIZE];
    PRJ_GetTriggerShownName(&t, shown, sizeof(shown));
    GUI_Unlock();
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->Addr, addr);
    EXPECT_STREQ(APP_GetFunction(on), c.on);
    EXPECT_EQ(RunFiresOn(on), 1);
    for (SYMBOL_NODE* other : counts) {
      if (other != on) {
        EXPECT_EQ(RunFiresOn(other), 0) << "a run on the other one";
      }
    }
    if (c.order.size() > 1) {
      EXPECT_EQ(std::string(shown), std::string("count (twin_fixture.c, ") + c.on + ")");
    }
    ASSERT_EQ(PRJ_Save(), 0);
    std::string text = TempDir::Read(prj);
    char addrText[16];
    snprintf(addrText, sizeof(addrText), "0x%.8X", addr);
    EXPECT_NE(text.find(std::string("SymbolAddress=\"") + addrText +
                        "\" SymbolFunction=\"" + c.on + "\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("Address=\"") + addrText + "\""), std::string::npos) << text;
    EXPECT_EQ(system(("xmllint --noout --relaxng " ONDARA_SCHEMA " " + prj).c_str()), 0);
  }
}

// The functions swapped by a rebuild, so that each count lies where the
// other was: Reparse & Match keeps each row and the trigger on its own
// function's count, at its new address, and the run fires on it. (The
// trigger stayed at the old address, now the other function's count.)
TEST_F(OndaraStatics, a_rebuild_that_swaps_the_functions_keeps_the_trigger_on_its_static) {
  for (const char* on : {"up", "down"}) {
    SCOPED_TRACE(on);
    APP_ResetCore();
    std::filesystem::copy_file(TWIN_FIXTURE, elf,
                               std::filesystem::copy_options::overwrite_existing);
    OpenAll();
    if (HasFatalFailure()) return;
    GUI_Lock();
    SYMBOL_NODE* n = InTree("count", on);
    const U32 oldAddr = n->Addr;
    const U32 otherOldAddr = InTree("count", strcmp(on, "up") ? "up" : "down")->Addr;
    std::vector<std::string> order;
    for (SYMBOL_NODE* c : Selected("count")) order.push_back(APP_GetFunction(c));
    GUI_Unlock();
    ASSERT_EQ(order.size(), 2u);
    TriggerOn(n);
    RebuildAndMatch(TWIN_FIXTURE_SWAPPED);
    if (HasFatalFailure()) return;
    std::vector<SYMBOL_NODE*> counts = Selected("count");
    ASSERT_EQ(counts.size(), 2u);
    PRJ_TRIGGER t, run;
    PRJ_GetTrigger(&t);
    _APP_GetRunTrigger(&run);
    GUI_Lock();
    EXPECT_EQ(APP_GetFunction(counts[0]), order[0]) << "the rows in their order";
    EXPECT_EQ(APP_GetFunction(counts[1]), order[1]);
    SYMBOL_NODE* now = InTree("count", on);
    SYMBOL_NODE* triggerOn = APP_FindTriggerVariable(&t);
    SYMBOL_NODE* runOn = APP_FindTriggerVariable(&run);
    char shown[PRJ_TRIGGER_NAME_SIZE];
    PRJ_GetTriggerShownName(&t, shown, sizeof(shown));
    GUI_Unlock();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->Addr, otherOldAddr) << "the rebuild gives it the other's address";
    EXPECT_NE(now->Addr, oldAddr);
    EXPECT_EQ(triggerOn, now);
    EXPECT_EQ(t.Addr, now->Addr);
    EXPECT_EQ(t.On, 1);
    if (run.acSymbol[0]) {
      EXPECT_EQ(runOn, now) << "the run's copy goes with the project's";
    }
    EXPECT_EQ(std::string(shown), std::string("count (twin_fixture.c, ") + on + ")");
    EXPECT_FALSE(SawBox("not found in the ELF file")) << Boxes().back().text;
    EXPECT_EQ(RunFiresOn(now), 1);
    for (SYMBOL_NODE* other : counts) {
      if (other != now) {
        EXPECT_EQ(RunFiresOn(other), 0) << "a run on the other one";
      }
    }
  }
}

// A project of an earlier version names no function: its count is taken
// at its saved address where one is there, else as the first of its name,
// and the user is told which one, with how it was chosen. A name that fits
// one variable of its file (the twins) says nothing. Saved again, it names
// the function. Where the ELF file swapped the functions, the address
// takes the other function's count: the file cannot tell, and says so.
TEST_F(OndaraStatics, an_earlier_project_without_functions_takes_the_saved_address_and_says_so) {
  struct {
    const char* name;
    int selected;         // the count selected and saved, in the tree's order
    const char* address;  // its address as the earlier file has it ("" as saved)
    int taken;            // the count it opens on, in the tree's order
    const char* how;      // as the box says
  } cases[] = {
      {"the first at its address", 0, "", 0, ")', at its saved address"},
      {"the second at its address", 1, "", 1, ")', at its saved address"},
      {"no count at its address", 1, "0x00001000", 0,
       ")', the first of its name, as none is at its saved address 0x00001000"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    APP_ResetCore();
    std::filesystem::remove(prj);
    OpenSelecting({});
    if (HasFatalFailure()) return;
    std::string functions[2];
    GUI_Lock();
    for (SYMBOL_NODE* f = APP_GetTreeRoot(); f; f = f->pNextSibling) {
      int i = 0;
      for (SYMBOL_NODE* n = f->pFirstChild; n; n = n->pNextSibling) {
        if (!strcmp(n->acName, "count") && i < 2) functions[i++] = APP_GetFunction(n);
      }
    }
    GUI_Unlock();
    ASSERT_NE(functions[0], functions[1]);
    const std::string taken = functions[c.taken];
    APP_ResetCore();
    OpenSelecting({{"counter", ""}, {"twin", nullptr}, {"count", functions[c.selected].c_str()}});
    if (HasFatalFailure()) return;
    GUI_Lock();
    SYMBOL_NODE* n = InTree("count", functions[c.selected].c_str());
    GUI_Unlock();
    TriggerOn(n);
    ASSERT_EQ(PRJ_Save(), 0);
    std::string text = TempDir::Read(prj);
    // As an earlier version wrote it: no function anywhere.
    text = std::regex_replace(text, std::regex(" (Symbol)?Function=\"[^\"]*\""), "");
    if (c.address[0]) {
      char addrText[16];
      snprintf(addrText, sizeof(addrText), "0x%.8X", n->Addr);
      text = std::regex_replace(text, std::regex(std::string("Address=\"") + addrText + "\""),
                                std::string("Address=\"") + c.address + "\"");
    }
    ASSERT_EQ(text.find("Function"), std::string::npos);
    WriteAndOpen(text);
    if (HasFatalFailure()) return;
    std::vector<SYMBOL_NODE*> counts = Selected("count");
    ASSERT_EQ(counts.size(), 1u);
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    GUI_Lock();
    EXPECT_EQ(APP_GetFunction(counts[0]), taken);
    EXPECT_EQ(APP_FindTriggerVariable(&t), counts[0]);
    GUI_Unlock();
    std::vector<Box> b = Boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NE(b[0].text.find("without the function"), std::string::npos) << b[0].text;
    EXPECT_NE(b[0].text.find("'count (twin_fixture.c, " + taken + c.how), std::string::npos)
        << b[0].text;
    EXPECT_EQ(b[0].text.find("twin ("), std::string::npos) << b[0].text;
    EXPECT_EQ(RunFiresOn(counts[0]), 1);
    ASSERT_EQ(PRJ_Save(), 0);
    text = TempDir::Read(prj);
    EXPECT_NE(text.find("SymbolFunction=\"" + taken + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("NameWithParents=\"count\" Function=\"" + taken + "\""),
              std::string::npos)
        << text;
  }
}

// A trigger whose variable is not among the selected ones (its source file
// named none of them, or its name): the open says so, and a save keeps it
// as the file named it, until the user chooses another variable. (It
// opened in silence and the next save dropped it.)
TEST_F(OndaraStatics, a_trigger_on_a_variable_not_selected_is_told_and_kept) {
  const std::string saved = SavedWithTriggerOnTwin();
  if (HasFatalFailure()) return;
  struct {
    const char* name;
    const char* from; // a regular expression of the saved file's text
    const char* to;
    const char* told;
  } cases[] = {
      {"another source file", "SymbolFile=\"[^\"]*\"", "SymbolFile=\"gone.c\"",
       "'twin (gone.c)' is not among"},
      {"another function", "SymbolFunction=\"\"", "SymbolFunction=\"gone\"",
       "'twin (twin_fixture.c, gone)' is not among"},
      {"another name", "Symbol=\"twin\" SymbolWithParents=\"twin\"",
       "Symbol=\"gone\" SymbolWithParents=\"gone\"", "'gone' of the source file"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = std::regex_replace(saved, std::regex(c.from), c.to);
    ASSERT_NE(text, saved);
    WriteAndOpen(text);
    if (HasFatalFailure()) return;
    std::vector<Box> b = Boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NE(b[0].text.find(c.told), std::string::npos) << b[0].text;
    EXPECT_NE(b[0].text.find("is kept"), std::string::npos) << b[0].text;
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    GUI_Lock();
    EXPECT_EQ(APP_FindTriggerVariable(&t), nullptr);
    GUI_Unlock();
    EXPECT_EQ(RunFiresOn(Selected("twin")[0]), 0);
    // Saved unchanged: the trigger as the file had it.
    PRJ_SetModified(1);
    ASSERT_EQ(PRJ_Save(), 0);
    std::string again = TempDir::Read(prj);
    size_t at = again.find("<Trigger>");
    ASSERT_NE(at, std::string::npos) << again;
    size_t was = text.find("<Trigger>");
    EXPECT_EQ(again.substr(at, again.find("</Trigger>") - at),
              text.substr(was, text.find("</Trigger>") - was));
    EXPECT_EQ(system(("xmllint --noout --relaxng " ONDARA_SCHEMA " " + prj).c_str()), 0);
  }
  // The user's choice replaces it, and the save names that one.
  TriggerOn(Selected("counter")[0]);
  ASSERT_EQ(PRJ_Save(), 0);
  EXPECT_NE(TempDir::Read(prj).find("SymbolWithParents=\"counter\""), std::string::npos);
  // Removing the variable it names drops it.
  GUI_Lock();
  APP_UnselectSymbol(Selected("counter")[0]);
  GUI_Unlock();
  ASSERT_EQ(PRJ_Save(), 0);
  EXPECT_EQ(TempDir::Read(prj).find("<Trigger>"), std::string::npos);
}

// Every place that names the selected variables names the statics of one
// name apart, as the trigger bar does: the CSV header and the ORAW export's
// box, with three file statics of one name and two of one function's name.
TEST_F(OndaraStatics, the_exports_name_statics_of_one_name_apart) {
  struct Var {
    const char* name;
    const char* file;
    const char* function; // nullptr: not known (a project of an earlier version)
    U32 addr;
  } vars[] = {
      {"counter", "src/main.c", "", 0x20000000},
      {"twin", "src/motor.c", "", 0x20000010},
      {"twin", "src/pump.c", "", 0x20000014},
      {"twin", "lib/motor.c", "", 0x20000018},
      {"count", "src/locals.c", "f_a", 0x20004398},
      {"count", "src/locals.c", "f_b", 0x2000439C},
      {"level", "src/locals.c", "", 0x200043A0},
      {"level", "src/locals.c", "f_a", 0x200043A4},
      {"seen", "src/old.c", nullptr, 0x200043A8},
      {"seen", "src/old.c", nullptr, 0x200043AC},
  };
  APP_SEL_CELL* list = nullptr;
  APP_SEL_CELL** last = &list;
  for (const Var& v : vars) {
    SYMBOL_NODE* n = APP_NewNode();
    ASSERT_NE(n, nullptr);
    APP_SetNodeName(n, v.name);
    APP_SetFullName(n, v.name);
    APP_SetNodeFile(n, v.file);
    APP_SetNodeFunction(n, v.function);
    APP_SetNodeTypeName(n, "uint32_t");
    n->Addr = v.addr;
    n->Size = 4;
    n->TypeId = APP_TYPE_U32;
    *last = (APP_SEL_CELL*)SYS_MEM_AllocEx(sizeof(APP_SEL_CELL), "Selection cell");
    (*last)->pNode = n;
    (*last)->pNext = nullptr;
    last = &(*last)->pNext;
  }
  GUI_Lock();
  APP_SetLooseSelection(list, sizeof(vars) / sizeof(vars[0]));
  GUI_Unlock();
  const char* names[] = {"counter",
                         "twin (src/motor.c)",
                         "twin (pump.c)",
                         "twin (lib/motor.c)",
                         "count (locals.c, f_a)",
                         "count (locals.c, f_b)",
                         "level (locals.c)",
                         "level (locals.c, f_a)",
                         "seen (old.c, 0x200043A8)",
                         "seen (old.c, 0x200043AC)"};
  std::string header = "Timestamp", box = "Raw data exported in the order:\nTimestamp";
  for (const char* n : names) {
    header += std::string(";") + n;
    box += std::string("\n") + n;
  }
  const std::string csv = dir / "data.csv";
  ASSERT_EQ(DATA_WriteCSV(csv.c_str()), 0);
  std::string text = TempDir::Read(csv);
  EXPECT_EQ(text.substr(0, text.find("\r\n")), header);
  boxes.clear();
  ASSERT_EQ(DATA_WriteRaw((dir / "data.oraw").c_str()), 0);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, box);
}

// A name longer than the program keeps (a trigger's function of 10,000
// characters, a variable's) was cut at the open and saved cut, naming
// another function than the file did: the file is refused at the open with
// its reason and left byte for byte, as a path too long is. One step past:
// names of the length kept are kept whole by an open and a save.
TEST_F(OndaraStatics, a_name_longer_than_kept_refuses_the_file_and_leaves_it) {
  std::string saved = SavedWithTriggerOnTwin();
  if (HasFatalFailure()) return;
  // The first count's entry names its function; the trigger names one too.
  saved = std::regex_replace(saved, std::regex("SymbolFunction=\"\""), "SymbolFunction=\"up\"");
  ASSERT_NE(saved.find(" Function=\"up\""), std::string::npos) << saved;
  const std::string f10000(10000, 'f'), n256(256, 'n'), w1024(1024, 'w');
  struct {
    const char* attribute;
    const char* from; // a regular expression of the saved file's text
    std::string to;
    unsigned bound;
  } cases[] = {
      {"SymbolFunction", "SymbolFunction=\"up\"", "SymbolFunction=\"" + f10000 + "\"", 255},
      {"Function", " Function=\"up\"", " Function=\"" + f10000 + "\"", 255},
      {"Name", " Name=\"counter\"", " Name=\"" + n256 + "\"", 255},
      {"Type", " Type=\"[^\"]*\"", " Type=\"" + n256 + "\"", 255},
      {"Symbol", " Symbol=\"twin\"", " Symbol=\"" + n256 + "\"", 255},
      {"SymbolWithParents", "SymbolWithParents=\"twin\"", "SymbolWithParents=\"" + w1024 + "\"",
       1023},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    std::string text = std::regex_replace(saved, std::regex(c.from), c.to);
    ASSERT_NE(text, saved);
    EXPECT_EQ(OpenRefused(text), "Failed to open project file [" + prj + "].\nThe value of \"" +
                                     c.attribute + "\" is longer than the " +
                                     std::to_string(c.bound) + " characters a name can have.");
  }
  // 255 characters, in the trigger's function and a variable's, as the ELF
  // file's names are taken: told as not found, and saved whole.
  const std::string f255(255, 'f');
  std::string text = std::regex_replace(saved, std::regex("Function=\"up\""),
                                        "Function=\"" + f255 + "\"");
  WriteAndOpen(text);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(PRJ_IsOpen());
  EXPECT_TRUE(SawBox("1 of the project's 5 variables was not found in the ELF file"))
      << (Boxes().empty() ? "no box" : Boxes()[0].text);
  PRJ_SetModified(1);
  ASSERT_EQ(PRJ_Save(), 0);
  const std::string again = TempDir::Read(prj);
  EXPECT_NE(again.find("SymbolFunction=\"" + f255 + "\""), std::string::npos) << again;
  // A full name of 1,000 characters the trigger is on, no variable's: the
  // box names it cut, with the mark of its whole length.
  WriteAndOpen(std::regex_replace(saved, std::regex("SymbolWithParents=\"twin\""),
                                  "SymbolWithParents=\"" + std::string(1000, 'w') + "\""));
  if (HasFatalFailure()) return;
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].text.find("The project's trigger variable '" + std::string(300, 'w') +
                                 "... (1000 bytes in all)' of the source file ["),
            std::string::npos)
      << Boxes()[0].text;
  EXPECT_LT(Boxes()[0].text.size(), 1000u);
}

// A control character has no place in an XML file, not even as a
// reference: one in a value (here "&#x07;", or the byte itself) refuses the
// file at the open, naming the value and its line, and leaves it byte for
// byte; a save that would write one (a name with it) is refused with the
// same reason and keeps the old file.
TEST_F(OndaraStatics, a_control_character_in_a_value_is_refused_at_the_open_and_the_save) {
  const std::string saved = SavedWithTriggerOnTwin();
  if (HasFatalFailure()) return;
  struct {
    const char* name;
    const char* from;
    const char* to;
    const char* told;
  } cases[] = {
      {"a reference in a name", " Name=\"counter\"", " Name=\"coun&#x07;ter\"",
       "The value of \"Name\" holds the control character 0x07, which a project file cannot "
       "hold."},
      {"the byte in a full name", "NameWithParents=\"counter\"", "NameWithParents=\"c\x1bounter\"",
       "The value of \"NameWithParents\" holds the control character 0x1B, which a project file "
       "cannot hold."},
      {"a reference in a value not read", "<Windows>", "<Windows Note=\"&#1;\">",
       "The value of \"Note\" holds the control character 0x01"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = std::regex_replace(saved, std::regex(c.from), c.to);
    ASSERT_NE(text, saved);
    const std::string told = OpenRefused(text);
    EXPECT_EQ(told.find("Failed to open project file [" + prj + "].\nLine "), 0u) << told;
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
  }
  // Tab, line feed and carriage return have a place.
  WriteAndOpen(std::regex_replace(saved, std::regex(" Name=\"counter\""),
                                  " Name=\"coun&#x09;&#x0A;&#x0D;ter\""));
  ASSERT_TRUE(PRJ_IsOpen());
  WriteAndOpen(saved);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Selected("counter").size(), 1u);
  GUI_Lock();
  APP_SetNodeName(Selected("counter")[0], "coun\x07ter");
  GUI_Unlock();
  boxes.clear();
  PRJ_SetModified(1);
  EXPECT_EQ(PRJ_Save(), -1);
  EXPECT_TRUE(SawBox("Failed to save project file [" + prj + "].\nThe value of \"Name\" holds "
                     "the control character 0x07, which a project file cannot hold."))
      << (Boxes().empty() ? "no box" : Boxes()[0].text);
  EXPECT_TRUE(TempDir::Read(prj) == saved) << "the file changed";
}

// Entries edited by hand so that what they name disagrees: each is taken as
// the file's words allow and the user is told how, in one box. An entry
// edited to another function's static names the variable another entry
// names (it was "not found" though it is there); one edited to a function
// whose static is not selected takes that one, the variable at its saved
// address named; a global's entry given a function is the only variable of
// its name in its file (it was dropped).
TEST_F(OndaraStatics, entries_edited_to_disagree_are_taken_as_the_file_allows_and_told) {
  OpenAll();
  if (HasFatalFailure()) return;
  GUI_Lock();
  const U32 upAddr = InTree("count", "up")->Addr;
  GUI_Unlock();
  ASSERT_EQ(PRJ_Save(), 0);
  const std::string saved = TempDir::Read(prj);
  char up[16];
  snprintf(up, sizeof(up), "0x%.8X", upAddr);
  // The Symbol element of the count of that function.
  auto entry = [&](const char* function) {
    std::smatch m;
    std::regex e("<Symbol>((?!</Symbol>)[\\s\\S])*Function=\"" + std::string(function) +
                 "\"[\\s\\S]*?</Symbol>\\s*");
    EXPECT_TRUE(std::regex_search(saved, m, e)) << function;
    return m.str();
  };
  const std::string upEntry = entry("up"), downEntry = entry("down");
  auto edited = [](std::string e, const char* from, const char* to) {
    size_t at = e.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? e : e.replace(at, strlen(from), to);
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = saved;
    return text.replace(text.find(from), from.size(), to);
  };
  std::string upToDownAlone = replaced(downEntry, "");
  upToDownAlone.replace(upToDownAlone.find(upEntry), upEntry.size(),
                        edited(upEntry, " Function=\"up\"", " Function=\"down\""));
  struct {
    const char* name;
    std::string text;
    unsigned counts; // counts selected after the open
    std::string told;
  } cases[] = {
      {"up's entry edited to down, down's there",
       replaced(upEntry, edited(upEntry, " Function=\"up\"", " Function=\"down\"")), 1,
       std::string("matches the same variable as the entry saved at ")},
      {"up's entry edited to down, down's not there", upToDownAlone, 1,
       std::string("'count (twin_fixture.c, down)': taken as its function says, though its "
                   "saved address ") +
           up + " is that of 'count (twin_fixture.c, up)', which is not selected."},
      {"a global given a function",
       std::regex_replace(saved, std::regex("(Name=\"counter\"[^>]*) Function=\"\""),
                          "$1 Function=\"up\""),
       2,
       "'counter (twin_fixture.c, up)': its function has no variable of that name; taken as "
       "'counter (twin_fixture.c)', the only one of its name in its source file."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.text, saved);
    WriteAndOpen(c.text);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(SawBox("not found in the ELF file")) << Boxes()[0].text;
    EXPECT_TRUE(SawBox(c.told)) << (Boxes().empty() ? "no box" : Boxes()[0].text);
    EXPECT_EQ(Selected("count").size(), c.counts);
    EXPECT_EQ(Selected("counter").size(), 1u);
    GUI_Lock();
    if (c.counts == 1) {
      EXPECT_STREQ(APP_GetFunction(Selected("count")[0]), "down");
    }
    EXPECT_STREQ(APP_GetFunction(Selected("counter")[0]), "");
    GUI_Unlock();
  }
}

} // namespace
