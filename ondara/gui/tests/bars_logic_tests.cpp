// Tool bar and trigger bar decisions.
#include "bars_logic.h"
#include "util/util.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>
#include <string>

TEST(OndaraToolBar, ZoomListTextsAndEnds) {
  EXPECT_EQ(TOOLBAR_GetZoomText(0), "1 us/Div");
  EXPECT_EQ(TOOLBAR_GetZoomText(8), "500 us/Div");
  EXPECT_EQ(TOOLBAR_GetZoomText(9), "1 ms/Div");
  EXPECT_EQ(TOOLBAR_GetZoomText(17), "500 ms/Div");
  EXPECT_EQ(TOOLBAR_GetZoomText(TOOLBAR_DEFAULT_ZOOM), "1 s/Div");
  EXPECT_EQ(TOOLBAR_GetZoomText(26), "500 s/Div");
  EXPECT_EQ(TOOLBAR_GetZoomValue(TOOLBAR_DEFAULT_ZOOM), 1000000u);
  // Zoom In at the first entry and Zoom Out at the last change nothing
  EXPECT_EQ(TOOLBAR_StepZoom(0, -1), 0);
  EXPECT_EQ(TOOLBAR_StepZoom(26, 1), 26);
  EXPECT_EQ(TOOLBAR_StepZoom(18, -1), 17);
  EXPECT_EQ(TOOLBAR_GetFPSValue(TOOLBAR_DEFAULT_FPS), 30u);
  EXPECT_EQ(TOOLBAR_GetFPSValue(10), 60u);
}

TEST(OndaraToolBar, SixStates) {
  struct {
    int Vars, Open, Conn, Frozen, State;
  } a[] = {
      {0, 0, 0, 0, TOOLBAR_STATE_NO_PROJECT},    {0, 1, 1, 0, TOOLBAR_STATE_NO_VARIABLES},
      {1, 1, 0, 0, TOOLBAR_STATE_NOT_CONNECTED}, {1, 1, 1, 0, TOOLBAR_STATE_RUNNING},
      {1, 1, 1, 1, TOOLBAR_STATE_PAUSED},
  };
  for (auto& c : a)
    EXPECT_EQ(TOOLBAR_ComputeState(c.Vars, c.Open, c.Conn, c.Frozen), c.State);
  TOOLBAR_LOOK L;
  TOOLBAR_GetLook(TOOLBAR_STATE_NO_PROJECT, &L);
  EXPECT_EQ(L.StartEnabled, 0);
  EXPECT_EQ(L.ZoomEnabled, 0);
  EXPECT_EQ(L.TargetEnabled, 0);
  TOOLBAR_GetLook(TOOLBAR_STATE_NO_VARIABLES, &L);
  EXPECT_EQ(L.StartEnabled, 0);
  EXPECT_EQ(L.ZoomEnabled, 1);
  EXPECT_EQ(L.StopEnabled, -1);
  TOOLBAR_GetLook(TOOLBAR_STATE_RUNNING, &L);
  EXPECT_STREQ(L.sStartToolTip, "Pause Sampling");
  EXPECT_EQ(L.StartIcon, 6);
  TOOLBAR_GetLook(TOOLBAR_STATE_PAUSED, &L);
  EXPECT_STREQ(L.sStartToolTip, "Start Sampling (F5)");
  TOOLBAR_GetLook(TOOLBAR_STATE_STOPPED, &L);
  EXPECT_EQ(L.StopEnabled, 0);
  EXPECT_EQ(L.StartEnabled, 1);
  // Go, Halt and Reset are on exactly while a probe is connected: after a
  // stop or a probe loss they stayed on, and Reset did nothing.
  for (int State = TOOLBAR_STATE_NO_PROJECT; State <= TOOLBAR_STATE_STOPPED; State++) {
    TOOLBAR_GetLook(State, &L);
    bool Connected = State == TOOLBAR_STATE_RUNNING || State == TOOLBAR_STATE_PAUSED;
    EXPECT_EQ(L.TargetEnabled, Connected ? 1 : 0) << State;
  }
}

TEST(OndaraToolBar, F5FollowsTheCore) {
  EXPECT_EQ(TOOLBAR_F5Pauses(1, 0), 1); // running: pause
  EXPECT_EQ(TOOLBAR_F5Pauses(1, 1), 0); // paused: start again
  EXPECT_EQ(TOOLBAR_F5Pauses(0, 1), 0); // a start that failed: start, not pause
  EXPECT_EQ(TOOLBAR_F5Pauses(0, 0), 0);
}

TEST(OndaraTriggerBar, Edges) {
  PRJ_TRIGGER t = {};
  TRIGGER_SetEdge(&t, TRIGGER_EDGE_RISING, 1);
  EXPECT_EQ(TRIGGER_GetEdge(&t), TRIGGER_EDGE_RISING);
  TRIGGER_SetEdge(&t, TRIGGER_EDGE_BOTH, 1);
  EXPECT_TRUE(t.Rise && t.Fall && t.On);
  EXPECT_EQ(TRIGGER_GetEdge(&t), TRIGGER_EDGE_BOTH);
  TRIGGER_SetEdge(&t, TRIGGER_EDGE_FALLING, 1);
  EXPECT_EQ(TRIGGER_GetEdge(&t), TRIGGER_EDGE_FALLING);
  TRIGGER_SetEdge(&t, TRIGGER_EDGE_FALLING, 0);
  EXPECT_EQ(t.On, 0);
  EXPECT_EQ(t.Fall, 1); // rise and fall keep their values
  EXPECT_EQ(TRIGGER_GetEdge(&t), -1);
}

TEST(OndaraTriggerBar, ThresholdUsesTheDotInEveryLocale) {
  // A German locale of our own, built from the system's locale sources.
  char acDir[] = "/tmp/ondara-locale-XXXXXX";
  ASSERT_NE(mkdtemp(acDir), nullptr);
  std::string Loc = acDir;
  ASSERT_EQ(system(("localedef -i de_DE -f UTF-8 " + Loc + "/de_DE.UTF-8 2>/dev/null").c_str()), 0);
  setenv("LOCPATH", Loc.c_str(), 1);
  struct {
    const char* s;
    double v;
  } a[] = {{"1.5", 1.5}, {"-2", -2}, {"1,5", 0}, {"", 0}, {"abc", 0}, {"1e3", 1000}, {"nan", 0}};
  for (const char* sLocale : {"C", "de_DE.UTF-8"}) {
    ASSERT_NE(setlocale(LC_ALL, sLocale), nullptr) << sLocale;
    for (auto& c : a)
      EXPECT_EQ(TRIGGER_ParseLevel(c.s), c.v) << sLocale << " " << c.s;
  }
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  system(("rm -rf " + Loc).c_str());
}

// The box shows the variable the run triggers on, found as the run finds
// it; a trigger variable that is not sampled or whose type the trigger test
// never compares, or a trigger on without one, is said in place of an entry
// (the box showed "a" for a trigger on "ab", the first entry for a trigger
// on a variable no longer sampled, and a 64-bit, bool or bit-field variable
// as if an edge of it could come, while the run waited for ever).
TEST(OndaraTriggerBar, VariableBoxShowsTheTriggerInForce) {
  struct Var {
    const char* sName;
    U8 TypeId;
  };
  const Var aVar[] = {{"ab", APP_TYPE_I32},  {"a", APP_TYPE_U8},   {"counter", APP_TYPE_U32},
                      {"a", APP_TYPE_FLOAT}, {"big", APP_TYPE_U64}, {"flag", APP_TYPE_BOOL},
                      {"s64", APP_TYPE_I64}, {"bits", APP_TYPE_BITFIELD}, {"d", APP_TYPE_DOUBLE}};
  const Var aOthersFirst[] = {{"big", APP_TYPE_U64}, {"flag", APP_TYPE_BOOL}, {"d", APP_TYPE_DOUBLE}};
  struct {
    const char* sSymbol;
    int On;
    const Var* paVar;
    int NumNames;
    int Entry;
    const char* sInPlace;
  } a[] = {
      {"ab", 1, aVar, 3, 0, ""},
      {"a", 1, aVar, 4, 3, ""}, // the last of the name, as the run takes it
      {"A", 1, aVar, 3, -1, "A (not sampled)"},
      {"count", 1, aVar, 3, -1, "count (not sampled)"},
      {"saw", 0, aVar, 3, -1, "saw (not sampled)"}, // an edge checked now would be for saw
      {"saw", 1, aVar, 0, -1, "saw (not sampled)"},
      {"", 1, aVar, 3, -1, "(no variable)"},
      {"", 0, aVar, 3, 0, ""}, // off and no variable: the first entry, which an edge takes
      {"", 0, aVar, 0, -1, ""},
      {"big", 1, aVar, 9, -1, "big (type cannot trigger)"},
      {"flag", 1, aVar, 9, -1, "flag (type cannot trigger)"},
      {"s64", 1, aVar, 9, -1, "s64 (type cannot trigger)"},
      {"bits", 1, aVar, 9, -1, "bits (type cannot trigger)"},
      {"big", 0, aVar, 9, -1, "big (type cannot trigger)"},
      {"d", 1, aVar, 9, 8, ""},
      {"", 0, aOthersFirst, 3, 2, ""}, // the first entry that an edge of can start a run
      {"", 0, aOthersFirst, 2, -1, ""},
  };
  for (auto& c : a) {
    PRJ_TRIGGER t = {};
    UTIL_CopyString(t.acSymbol, c.sSymbol, sizeof(t.acSymbol));
    t.On = (U8)c.On;
    TRIGGER_ENTRY aEntry[16];
    for (int i = 0; i < c.NumNames; i++) {
      SYMBOL_NODE Node = {};
      Node.TypeId = c.paVar[i].TypeId;
      aEntry[i] = {c.paVar[i].sName, "", 0, (U8)APP_CanTrigger(&Node), ""};
    }
    std::string sInPlace = "stale";
    EXPECT_EQ(TRIGGER_GetShownEntry(aEntry, c.NumNames, &t, nullptr, &sInPlace), c.Entry)
        << c.sSymbol << " of " << c.NumNames;
    EXPECT_EQ(sInPlace, c.sInPlace) << c.sSymbol << " of " << c.NumNames;
  }
}

// Statics of one name: the box shows the one the trigger names by its
// source file, and among statics of one name and file the one at its
// address (it showed the last of the name, whichever file the trigger was
// on). A trigger of an earlier file, which names no file, is on the last.
// Statics of two functions of one file are told apart by their function
// before their address: a rebuild that swaps the functions gives each the
// other's address.
TEST(OndaraTriggerBar, VariableBoxTellsStaticsOfOneNameApart) {
  const TRIGGER_ENTRY aEntry[] = {{"twin", "src/motor.c", 0x20000010, 1, ""},
                                  {"twin", "src/pump.c", 0x20000020, 1, ""},
                                  {"count", "src/pump.c", 0x20000030, 1, "f_a"},
                                  {"count", "src/pump.c", 0x20000034, 1, "f_b"},
                                  {"twin", "src/valve.c", 0x20000040, 0, ""}};
  struct {
    const char* sFile;
    U32 Addr;
    const char* sSymbol;
    int Entry;
    const char* sInPlace;
    const char* sFunction = nullptr; // of the trigger record; nullptr: not known
  } a[] = {
      {"src/motor.c", 0x20000010, "twin", 0, ""},
      {"src/pump.c", 0x20000020, "twin", 1, ""},
      {"SRC/MOTOR.C", 0x20000010, "twin", 0, ""}, // files compared as the rematch does
      {"src/motor.c", 0x20000099, "twin", 0, ""}, // moved by a rebuild: its file still says
      {"src/motor.c", 0, "twin", 0, ""},
      {"", 0, "twin", -1, "shown name (type cannot trigger)"}, // an earlier file: the last
      {"src/gone.c", 0x20000010, "twin", -1, "shown name (not sampled)"},
      {"src/valve.c", 0x20000040, "twin", -1, "shown name (type cannot trigger)"},
      {"src/pump.c", 0x20000030, "count", 2, ""},
      {"src/pump.c", 0x20000034, "count", 3, ""},
      {"src/pump.c", 0x20000099, "count", 3, ""},
      {"src/pump.c", 0x20000030, "count", 2, "", "f_a"},
      {"src/pump.c", 0x20000034, "count", 2, "", "f_a"}, // f_a's, at f_b's old address
      {"src/pump.c", 0x20000030, "count", 3, "", "f_b"},
      {"src/pump.c", 0x20000030, "count", -1, "shown name (not sampled)", "f_c"},
      {"src/motor.c", 0x20000010, "twin", 0, "", ""},
      {"src/motor.c", 0x20000010, "twin", -1, "shown name (not sampled)", "f_a"},
  };
  for (auto& c : a) {
    PRJ_TRIGGER t = {};
    UTIL_CopyString(t.acSymbol, c.sSymbol, sizeof(t.acSymbol));
    UTIL_CopyString(t.acFile, c.sFile, sizeof(t.acFile));
    t.Addr = c.Addr;
    t.On = 1;
    if (c.sFunction) {
      UTIL_CopyString(t.acFunction, c.sFunction, sizeof(t.acFunction));
      t.HasFunction = 1;
    }
    std::string sInPlace = "stale";
    EXPECT_EQ(TRIGGER_GetShownEntry(aEntry, 5, &t, "shown name", &sInPlace), c.Entry)
        << c.sSymbol << " of " << c.sFile;
    EXPECT_EQ(sInPlace, c.sInPlace) << c.sSymbol << " of " << c.sFile;
  }
}

TEST(OndaraWatchTable, ResolutionTexts) {
  struct {
    U32 v;
    const char* s;
  } a[] = {{2000000, "2M/div"}, {2500, "2k/div"},     {500, "500/div"},          {1, "1/div"},
           {1000, "1k/div"},    {999999, "999k/div"}, {2000000000u, "2000M/div"}};
  for (auto& c : a)
    EXPECT_EQ(WATCH_FormatYRes(c.v), c.s);
}

TEST(OndaraWatchTable, YOffsetEdits) {
  struct {
    const char* s;
    int r;
    double v;
  } a[] = {{"1.5", -1, 0}, {"-2", 0, -2},  {"", 0, 0},     {"+7", 0, 7},
           {"-", 0, 0},    {"1e3", -1, 0}, {"abc", -1, 0}, {"12", 0, 12}};
  for (auto& c : a) {
    double v = 99;
    EXPECT_EQ(WATCH_ParseYOffset(c.s, &v), c.r) << c.s;
    if (c.r == 0) {
      EXPECT_EQ(v, c.v) << c.s;
    }
  }
  EXPECT_EQ(WATCH_SnapYOffset(0.004), 0.0);
  EXPECT_EQ(WATCH_SnapYOffset(-0.004), 0.0);
  EXPECT_EQ(WATCH_SnapYOffset(0.5), 0.5);
}

TEST(OndaraWatchTable, DeleteRefusedWhileSampling) {
  EXPECT_EQ(WATCH_CanRemove(0, 0), 1);
  EXPECT_EQ(WATCH_CanRemove(0, 1), 0);
  EXPECT_EQ(WATCH_CanRemove(1, 0), 0);
}

TEST(OndaraWatchTable, AddButtonAndContextMenu) {
  EXPECT_EQ(WATCH_CanAdd(1, 0), 1);
  EXPECT_EQ(WATCH_CanAdd(1, 1), 0);
  EXPECT_EQ(WATCH_CanAdd(0, 0), 0);
  SYMBOL_NODE Node = {};
  APP_VAR Var = {};
  Node.pVar = &Var;
  struct {
    const char* sWhat;
    bool Selected;
    U8 Shown;
    U32 DrawStyle;
    int HXT, Sampling;
    bool ShowChecked, LineChecked, RemovePresent, RemoveEnabled;
  } aCase[] = {
      {"shown, lines", true, 1, 0, 0, 0, true, true, true, true},
      {"hidden, points", true, 0, 1, 0, 0, false, false, true, true},
      {"style 2 draws lines too", true, 1, 2, 0, 0, true, true, true, true},
      {"while sampling Remove is disabled", true, 1, 0, 0, 1, true, true, true, false},
      {"an HXT session has no Remove", true, 1, 0, 1, 0, true, true, false, true},
  };
  WATCH_MENU_ENTRY a[WATCH_NUM_MENU];
  for (auto& c : aCase) {
    SCOPED_TRACE(c.sWhat);
    Node.pVar->ShowInGraph = c.Shown;
    Node.pVar->DrawStyle = c.DrawStyle;
    WATCH_ComputeMenu(a, &Node, c.HXT, c.Sampling);
    EXPECT_TRUE(a[WATCH_MENU_SHOW].Present && a[WATCH_MENU_SHOW].Checkable);
    EXPECT_EQ(a[WATCH_MENU_SHOW].Checked, c.ShowChecked);
    EXPECT_EQ(a[WATCH_MENU_DRAW_LINE].Checked, c.LineChecked);
    EXPECT_FALSE(a[WATCH_MENU_YRES_UP].Checkable);
    EXPECT_EQ(a[WATCH_MENU_REMOVE].Present, c.RemovePresent);
    EXPECT_EQ(a[WATCH_MENU_REMOVE].Enabled, c.RemoveEnabled);
  }
  EXPECT_STREQ(a[WATCH_MENU_YOFFSET_DOWN].sText, "Y-Offset down");
  // no variable selected: an empty menu
  WATCH_ComputeMenu(a, nullptr, 0, 0);
  for (auto& e : a)
    EXPECT_FALSE(e.Present);
}
