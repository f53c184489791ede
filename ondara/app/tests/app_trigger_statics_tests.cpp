// Statics of one name, as C firmware has them (`twin` at file scope in two
// source files, `count` in two functions of one file): the trigger names its
// variable by source file and address beside its full name, so that a run
// waits for the one it was set on, over a save and an open and a rebuild.
// (It was held by the full name alone: the run, the save and the bar took
// the last variable of that name, whichever the user chose.) A project of
// an earlier version, which names no file, opens as before and says which
// variable its trigger is on.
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
  // A project of the fixture with counter and the four statics selected.
  void OpenAll() {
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
      {"count", 0, "count \\(twin_fixture\\.c, 0x[0-9A-F]{8}\\)"},
      {"count", 1, "count \\(twin_fixture\\.c, 0x[0-9A-F]{8}\\)"},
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
  OpenAll();
  if (HasFatalFailure()) return;
  TriggerOn(Selected("twin")[0]);
  ASSERT_EQ(PRJ_Save(), 0);
  const std::string saved = TempDir::Read(prj);
  struct {
    const char* name;
    std::vector<const char*> drop; // attributes the earlier file lacks
    const char* symbol;            // the trigger's names in it
    const char* shown;             // the variable it is on, as the bar and the box say
    bool told;
  } cases[] = {
      {"full name, no file", {"SymbolFile", "SymbolAddress"}, "twin", "twin (twin_fixture_other.c)",
       true},
      {"name alone", {"SymbolFile", "SymbolAddress", "SymbolWithParents"}, "twin",
       "twin (twin_fixture_other.c)", true},
      {"file, no address", {"SymbolAddress"}, "count", "count (twin_fixture.c, 0x", true},
      {"full name of one variable", {"SymbolFile", "SymbolAddress"}, "counter", "counter", false},
      {"name alone of one variable", {"SymbolFile", "SymbolAddress", "SymbolWithParents"},
       "counter", "counter", false},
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
    TempDir::Write(prj, text);
    ASSERT_EQ(PRJ_Close(), 0);
    APP_ResetCore();
    boxes.clear();
    ASSERT_EQ(PRJ_Open(prj.c_str()), 0);
    GUI_HEADLESS_Sync();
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
    std::filesystem::copy_file(TWIN_FIXTURE_NEW, elf,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(
        elf, std::filesystem::last_write_time(elf) + std::chrono::seconds(10));
    boxes.clear();
    Answer(SYS_IDYES); // "Reparse & Match symbols"
    ASSERT_EQ(APP_CheckELFModifications(), 0);
    GUI_HEADLESS_Sync();
    GUI_HEADLESS_Sync(); // the parse it posted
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
      if (b.text.find("were not found") != std::string::npos) told = b.text;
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

} // namespace
