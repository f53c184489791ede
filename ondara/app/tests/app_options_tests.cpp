// New settings for an open project (the options dialog's record through the
// worker): the run starts again, the selection stays, matched again in
// another ELF file as at a project's open; and an ELF file that cannot be
// read is named with the reason.
#include "app_test_support.h"

#include "../../../base/tests/as_nobody.h"

#include <sys/stat.h>

#include <chrono>
#include <functional>

#include <string.h>

namespace {

class OndaraOptions : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    APP_InstallActions();
  }
  // A project of the program as first built, with these variables selected
  // (a display setting each) and a trigger on one of them.
  void OpenWithSelection(const std::vector<const char*>& names, const char* trigger,
                         const char* elf = REBUILT_FIXTURE) {
    CreateProjectFor(elf);
    if (HasFatalFailure()) return;
    ASSERT_EQ(APP_ParseELFFile(elf, 0), 0);
    GUI_HEADLESS_Sync();
    U32 yres = 10;
    for (const char* name : names) {
      SYMBOL_NODE* n = APP_FindNode(nullptr, name);
      ASSERT_NE(n, nullptr) << name;
      GUI_Lock();
      APP_SelectSymbol(n);
      GUI_Unlock();
      n->pVar->YResolution = yres;
      yres *= 2;
    }
    PRJ_TRIGGER t = {};
    UTIL_CopyString(t.acSymbol, trigger, sizeof(t.acSymbol));
    t.On = 1;
    t.Rise = 1;
    PRJ_SetTrigger(&t);
  }
  // A few samples of the selection, as a run leaves them.
  static void Sample() {
    PRJ_TRIGGER off = {};
    _APP_SetRunTrigger(&off);
    GUI_Lock();
    _APP_CalcRecordLayout();
    int r = _APP_AllocSampleBuffers();
    _APP_ClearSampleBuffers();
    _APP_SetFrozen(0);
    std::vector<U8> records(APP_GetRecordSize() * 3, 0);
    for (U32 i = 0; i < 3; i++) {
      U32 ts = 1000 * (i + 1);
      memcpy(&records[i * APP_GetRecordSize()], &ts, 4);
    }
    _APP_StoreRecords((U32)records.size(), records.data());
    GUI_Unlock();
    ASSERT_EQ(r, 0);
    ASSERT_EQ(APP_GetNumSamples(), 3u);
  }
  static std::string Selected() {
    std::string s;
    GUI_Lock();
    for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext) {
      s += std::string(s.empty() ? "" : ",") + APP_GetFullName(c->pNode);
    }
    GUI_Unlock();
    return s;
  }
  static void Update(const PROJECT_SETTINGS& s) {
    ASSERT_EQ(APP_UpdateProjSettings(&s), 0);
    GUI_HEADLESS_Sync();
    GUI_HEADLESS_Sync(); // the parse it posted
    ASSERT_FALSE(APP_IsELFParsePending());
  }
  static int NumResets() {
    GUI_HEADLESS_COUNTS c;
    GUI_HEADLESS_GetCounts(&c);
    return c.NumReset;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  }
};

// Each change starts a new run (no samples, the views reset) and keeps the
// selection: with the same ELF file every variable, the very nodes; with the
// program rebuilt, the variables it still has, at their new addresses, in the
// user's order with their display settings, and one warning naming those it
// lacks. The trigger keeps its variable. Unchanged settings change nothing.
TEST_F(OndaraOptions, a_change_keeps_the_selection_matched_in_the_elf_file) {
  const std::vector<const char*> names = {"pos.y", "dropped", "counter", "spare.lo", "ramp"};
  struct {
    const char* name;
    void (*edit)(PROJECT_SETTINGS*);
    std::string expect;
    const char* warning; // nullptr: none
  } cases[] = {
      {"period", [](PROJECT_SETTINGS* s) { s->Core.SamplingPeriod = 2000; },
       "pos.y,dropped,counter,spare.lo,ramp", nullptr},
      {"interface and speed",
       [](PROJECT_SETTINGS* s) {
         s->Core.Interface = PRJ_IF_JTAG;
         s->Core.Speed = 12000;
       },
       "pos.y,dropped,counter,spare.lo,ramp", nullptr},
      {"nothing", [](PROJECT_SETTINGS*) {}, "pos.y,dropped,counter,spare.lo,ramp", nullptr},
      {"rebuilt program",
       [](PROJECT_SETTINGS* s) {
         UTIL_CopyString(s->Core.acELFFile, REBUILT_FIXTURE_NEW, sizeof(s->Core.acELFFile));
         s->Core.SamplingPeriod = 2000;
       },
       "pos.y,counter,ramp",
       "2 of the project's 5 variables were not found in the ELF file [" REBUILT_FIXTURE_NEW
       "]: dropped, spare.lo.\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWithSelection(names, "counter");
    if (HasFatalFailure()) return;
    SYMBOL_NODE* oldCounter = APP_FindNode(nullptr, "counter");
    U32 oldAddr = oldCounter->Addr;
    Sample();
    if (HasFatalFailure()) return;
    PROJECT_SETTINGS s;
    PRJ_GetAllSettings(&s);
    c.edit(&s);
    bool changed = strcmp(c.name, "nothing") != 0;
    U32 modified = PRJ_GetModifiedCount();
    int resets = NumResets();
    boxes.clear();
    Update(s);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Selected(), c.expect);
    EXPECT_EQ(APP_GetNumSelected(), (U32)Count(c.expect, ",") + 1);
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    EXPECT_STREQ(t.acSymbol, "counter");
    EXPECT_TRUE(t.On && t.Rise);
    PROJECT_SETTINGS now;
    PRJ_GetAllSettings(&now);
    EXPECT_EQ(memcmp(&now.Core, &s.Core, sizeof(now.Core)), 0);
    EXPECT_EQ(PRJ_GetModifiedCount(), changed ? modified + 1 : modified);
    EXPECT_EQ(APP_GetNumSamples(), changed ? 0u : 3u);
    EXPECT_EQ(NumResets() > resets, changed);
    std::vector<Box> said = Boxes();
    if (c.warning) {
      ASSERT_EQ(said.size(), 1u);
      EXPECT_NE(said[0].text.find(c.warning), std::string::npos) << said[0].text;
    } else {
      EXPECT_TRUE(said.empty()) << said[0].text;
    }
    // Each kept variable is the tree's node of its name, with its settings.
    GUI_Lock();
    U32 yres = 10;
    APP_SEL_CELL* cell = APP_GetSelection();
    for (const char* name : names) {
      if (c.expect.find(name) != std::string::npos) {
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->pNode, APP_FindNode(nullptr, name)) << name;
        EXPECT_EQ(cell->pNode->pVar->YResolution, yres) << name;
        cell = cell->pNext;
      }
      yres *= 2;
    }
    SYMBOL_NODE* counter = APP_FindNode(nullptr, "counter");
    GUI_Unlock();
    if (c.warning) {
      EXPECT_NE(counter->Addr, oldAddr) << "the rebuilt program moved it";
    } else {
      EXPECT_EQ(counter, oldCounter) << "the same file keeps its tree";
    }
    Answer(SYS_IDNO);
    ASSERT_EQ(PRJ_Close(), 0);
  }
}

// Tools > Options to HXT and back: the channel's values take the place of
// the selection while in HXT, without the trigger on a variable the channel
// lacks, and the user's VSR variables (their order and display settings)
// and trigger come back with VSR, matched in the ELF file; what HXT keeps is
// in its saved project, so it comes back after a save and an open as well.
// A trigger on a channel value goes with the channel's values. (The VSR
// selection and trigger were dropped without a word, and the saved file kept
// a trigger on a variable that was not selected.)
TEST_F(OndaraOptions, hxt_and_back_keeps_the_vsr_selection_and_its_trigger) {
  FAKEPROBE_STATE* fp = Probe();
  ASSERT_NE(fp, nullptr);
  strcpy(fp->aacChannel[0], "Ondara_t4f4u4");
  OpenWithSelection({"pos.y", "counter", "ramp"}, "counter");
  if (HasFatalFailure()) return;
  std::string p = dir / "hxt.ondara";
  PRJ_SetPath(p.c_str());
  const std::string channel = "4 Byte float HXT Data 0,4 Byte unsigned HXT Data 1";
  auto go = [&](int hxt) {
    PROJECT_SETTINGS s;
    PRJ_GetAllSettings(&s);
    s.Core.IsHXTSession = (U8)hxt;
    UTIL_CopyString(s.Core.acDevice, "KM4F-1024", sizeof(s.Core.acDevice));
    s.Core.Interface = PRJ_IF_SWD;
    s.Core.Speed = 4000;
    Update(s);
  };
  auto reopen = [&] {
    ASSERT_EQ(PRJ_Save(), 0);
    ASSERT_EQ(PRJ_Close(), 0);
    APP_ResetCore();
    ASSERT_EQ(PRJ_Open(p.c_str()), 0);
    GUI_HEADLESS_Sync();
  };
  auto trigger = [](const char* name) {
    PRJ_TRIGGER t = {};
    UTIL_CopyString(t.acSymbol, name, sizeof(t.acSymbol));
    t.On = 1;
    t.Fall = 1;
    PRJ_SetTrigger(&t);
  };
  struct {
    const char* step;
    std::function<void()> act;
    std::string selected;
    const char* trigger; // the project's, "" for none
    const char* saved;   // the trigger's variable as the saved file names it, nullptr: none
  } steps[] = {
      {"to HXT", [&] { go(1); }, channel, "", nullptr},
      {"back to VSR", [&] { go(0); }, "pos.y,counter,ramp", "counter", "counter"},
      {"to HXT again, a trigger on a value of the channel",
       [&] {
         go(1);
         trigger("4 Byte float HXT Data 0");
       },
       channel, "4 Byte float HXT Data 0", "4 Byte float HXT Data 0"},
      {"saved, closed and opened", reopen, channel, "4 Byte float HXT Data 0",
       "4 Byte float HXT Data 0"},
      {"back to VSR from the opened file", [&] { go(0); }, "pos.y,counter,ramp", "counter",
       "counter"},
      {"VSR, saved, closed and opened", reopen, "pos.y,counter,ramp", "counter", "counter"},
  };
  for (auto& st : steps) {
    SCOPED_TRACE(st.step);
    boxes.clear();
    st.act();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].text;
    EXPECT_EQ(Selected(), st.selected);
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    EXPECT_STREQ(t.acSymbol, st.trigger);
    PRJ_CORE core;
    PRJ_GetSettings(&core);
    if (!core.IsHXTSession) {
      // The user's display settings came back with the variables.
      GUI_Lock();
      U32 yres = 10;
      for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext, yres *= 2) {
        EXPECT_EQ(c->pNode->pVar->YResolution, yres) << APP_GetFullName(c->pNode);
      }
      EXPECT_NE(APP_GetTreeRoot(), nullptr) << "matched in the ELF file";
      GUI_Unlock();
      EXPECT_TRUE(t.On && t.Rise && !t.Fall) << "the VSR trigger as it was set";
    }
    ASSERT_EQ(PRJ_Save(), 0);
    std::string text = TempDir::Read(p);
    size_t kept = text.find("<VSRSelection>");
    EXPECT_EQ(kept != std::string::npos, core.IsHXTSession != 0) << text;
    // The project's own trigger stands before the selection; what HXT keeps after it.
    size_t own = text.find("<Trigger>");
    if (st.saved) {
      EXPECT_NE(text.find("Symbol=\"" + std::string(st.saved) + "\""), std::string::npos);
      EXPECT_LT(own, text.find("<SelectedSymbols>")) << text;
    } else {
      EXPECT_TRUE(own == std::string::npos || own > kept) << text;
    }
    if (core.IsHXTSession) {
      EXPECT_EQ(Count(text.substr(kept), "<Symbol>"), 3u) << text;
      EXPECT_NE(text.find("Symbol=\"counter\"", kept), std::string::npos) << text;
    }
  }
}

// The kept selection is the project's: saved with the new settings and read
// back whole when the project is opened again, in the same order.
TEST_F(OndaraOptions, the_kept_selection_is_saved_and_opened_again) {
  OpenWithSelection({"ramp", "dropped", "pos.y", "counter"}, "ramp");
  if (HasFatalFailure()) return;
  std::string p = dir / "kept.ondara";
  PRJ_SetPath(p.c_str());
  struct {
    const char* elf;
    U32 period;
    std::string expect;
  } steps[] = {{REBUILT_FIXTURE, 2000, "ramp,dropped,pos.y,counter"},
               {REBUILT_FIXTURE_NEW, 500, "ramp,pos.y,counter"}};
  for (auto& step : steps) {
    SCOPED_TRACE(step.elf);
    PROJECT_SETTINGS s;
    PRJ_GetAllSettings(&s);
    UTIL_CopyString(s.Core.acELFFile, step.elf, sizeof(s.Core.acELFFile));
    s.Core.SamplingPeriod = step.period;
    Update(s);
    if (HasFatalFailure()) return;
    ASSERT_EQ(PRJ_Save(), 0);
    std::string text = TempDir::Read(p);
    EXPECT_EQ(Count(text, "<Symbol>"), (size_t)Count(step.expect, ",") + 1) << text;
    EXPECT_NE(text.find("SamplingPeriod=\"" + std::to_string(step.period) + "\""),
              std::string::npos) << text;
    ASSERT_EQ(PRJ_Close(), 0);
    APP_ResetCore();
    boxes.clear();
    ASSERT_EQ(PRJ_Open(p.c_str()), 0);
    GUI_HEADLESS_Sync(); // the parse the open posted
    EXPECT_FALSE(APP_IsELFParsePending());
    EXPECT_EQ(Selected(), step.expect);
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].text;
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    EXPECT_STREQ(t.acSymbol, "ramp");
    PRJ_CORE core;
    PRJ_GetSettings(&core);
    EXPECT_STREQ(core.acELFFile, step.elf);
    EXPECT_EQ(core.SamplingPeriod, step.period);
  }
}

// Wherever the selection is matched in the ELF file (new settings naming
// the rebuilt program, the way back from HXT, the project opened on it, the
// file rebuilt while open), a trigger whose variable the match left out is
// dropped in the project and in the run: the box that names the variables
// left out names it too. A trigger that was off goes without a word. (The
// trigger stayed on, hidden behind an empty variable box, and the first
// start said its variable was not sampled.)
TEST_F(OndaraOptions, a_trigger_on_a_variable_the_match_leaves_out_is_dropped_and_told) {
  FAKEPROBE_STATE* fp = Probe();
  ASSERT_NE(fp, nullptr);
  strcpy(fp->aacChannel[0], "Ondara_t4f4u4");
  const std::string elf = dir / "fw.elf";
  const std::string other = dir / "other.elf"; // the rebuilt program beside the first
  std::filesystem::copy_file(REBUILT_FIXTURE_NEW, other);
  const std::string p = dir / "rebuilt.ondara";
  auto lacks = [](const std::string& named) {
    return "1 of the project's 3 variables was not found in the ELF file [" + named +
           "]: dropped.\nThey are left out of the selection; saving the project drops them "
           "from it.";
  };
  const std::string told = "The trigger on 'dropped' is removed, as that variable is not "
                           "sampled; choose a trigger variable and an edge to trigger again.";
  auto settings = [&](int hxt) {
    PROJECT_SETTINGS s;
    PRJ_GetAllSettings(&s);
    s.Core.IsHXTSession = (U8)hxt;
    UTIL_CopyString(s.Core.acDevice, "KM4F-1024", sizeof(s.Core.acDevice));
    s.Core.SamplingPeriod += 1000; // a change in any case
    return s;
  };
  auto rebuild = [&] {
    std::filesystem::copy_file(REBUILT_FIXTURE_NEW, elf,
                               std::filesystem::copy_options::overwrite_existing);
    // Another time than the build before, however fast the machine.
    std::filesystem::last_write_time(
        elf, std::filesystem::last_write_time(elf) + std::chrono::seconds(10));
  };
  struct {
    const char* path;
    std::function<void()> match; // runs it, the program rebuilt on the way
    std::string named;           // the ELF file matched in
  } paths[] = {
      {"options, another ELF file",
       [&] {
         PROJECT_SETTINGS s = settings(0);
         UTIL_CopyString(s.Core.acELFFile, other.c_str(), sizeof(s.Core.acELFFile));
         Update(s);
       },
       other},
      {"to HXT, rebuilt, back to VSR",
       [&] {
         Update(settings(1));
         rebuild();
         Update(settings(0));
       },
       elf},
      {"saved, rebuilt, opened",
       [&] {
         PRJ_SetPath(p.c_str());
         ASSERT_EQ(PRJ_Save(), 0);
         ASSERT_EQ(PRJ_Close(), 0);
         APP_ResetCore();
         rebuild();
         ASSERT_EQ(PRJ_Open(p.c_str()), 0);
         GUI_HEADLESS_Sync(); // the parse the open posted
       },
       elf},
      {"rebuilt while open, reparsed and matched",
       [&] {
         rebuild();
         Answer(SYS_IDYES); // "Reparse & Match symbols"
         ASSERT_EQ(APP_CheckELFModifications(), 0);
         GUI_HEADLESS_Sync();
         GUI_HEADLESS_Sync(); // the parse it posted
       },
       elf},
  };
  struct {
    const char* name;
    std::vector<const char*> selected;
    const char* trigger;
    U8 on;
    std::string expect; // the selection after the match
    bool told;          // the box names the trigger dropped
    const char* kept;   // the trigger's variable after the match
  } cases[] = {
      {"on a variable left out", {"counter", "dropped", "ramp"}, "dropped", 1, "counter,ramp",
       true, ""},
      {"off, on a variable left out", {"counter", "dropped", "ramp"}, "dropped", 0,
       "counter,ramp", false, ""},
      {"on a variable kept", {"counter", "dropped", "ramp"}, "ramp", 1, "counter,ramp", false,
       "ramp"},
  };
  for (auto& path : paths) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(path.path) + ": " + c.name);
      std::filesystem::copy_file(REBUILT_FIXTURE, elf,
                                 std::filesystem::copy_options::overwrite_existing);
      OpenWithSelection(c.selected, c.trigger, elf.c_str());
      if (HasFatalFailure()) return;
      PRJ_TRIGGER t;
      PRJ_GetTrigger(&t);
      t.On = c.on;
      t.Level = 7;
      PRJ_SetTrigger(&t);
      _APP_SetRunTrigger(&t);
      boxes.clear();
      path.match();
      if (HasFatalFailure()) return;
      EXPECT_FALSE(APP_IsELFParsePending());
      EXPECT_EQ(Selected(), c.expect);
      std::vector<std::string> warnings;
      for (const Box& b : Boxes()) {
        if (b.text.find("was modified") == std::string::npos) warnings.push_back(b.text);
      }
      EXPECT_EQ(warnings,
                std::vector<std::string>{lacks(path.named) + (c.told ? "\n" + told : "")});
      PRJ_TRIGGER run;
      _APP_GetRunTrigger(&run);
      PRJ_GetTrigger(&t);
      EXPECT_STREQ(t.acSymbol, c.kept);
      EXPECT_EQ(t.On, c.kept[0] ? c.on : 0);
      EXPECT_EQ(t.Level, 7.0) << "the level stays for the next variable chosen";
      // The run's copy (a run takes the project's at its start) waits for
      // no variable the run lacks.
      EXPECT_STRNE(run.acSymbol, "dropped");
      EXPECT_TRUE(run.acSymbol[0] || !run.On);
      // Saved without it.
      PRJ_SetPath(p.c_str());
      ASSERT_EQ(PRJ_Save(), 0);
      EXPECT_EQ(TempDir::Read(p).find("<Trigger>") != std::string::npos, c.kept[0] != 0);
      ASSERT_EQ(PRJ_Close(), 0);
      APP_ResetCore();
    }
  }
  // A trigger on a variable not selected (after a session reset, before
  // the user selects it again) is no variable the match lost: it keeps it.
  std::filesystem::copy_file(REBUILT_FIXTURE, elf,
                             std::filesystem::copy_options::overwrite_existing);
  OpenWithSelection({"counter"}, "ramp", elf.c_str());
  if (HasFatalFailure()) return;
  boxes.clear();
  paths[0].match();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Boxes().empty()) << Boxes()[0].text;
  PRJ_TRIGGER t;
  PRJ_GetTrigger(&t);
  EXPECT_STREQ(t.acSymbol, "ramp");
  EXPECT_EQ(t.On, 1);
}

// An ELF file that cannot be read is named with the reason, wherever it is
// met (a parse, a project's open, new settings), and nothing is lost: the
// tree and selection stay as they were.
TEST_F(OndaraOptions, an_elf_file_that_cannot_be_read_is_named_with_the_reason) {
  std::string notElf = dir / "notes.elf", empty = dir / "empty.elf";
  TempDir::Write(notElf, "not a program at all");
  TempDir::Write(empty, "");
  struct {
    const char* name;
    std::string path;
    const char* why;
  } cases[] = {
      {"missing", dir / "none.elf", "File not found!"},
      {"missing folder", dir / "none/fw.elf", "Path not found!"},
      {"a folder", dir.path(), "Not a regular file but a directory!"},
      {"no ELF file", notElf, "File not tagged with ELF magic number."},
      {"empty", empty, "Unexpected file size."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string said = "Could not open ELF file [" + c.path + "]!\n" + c.why;
    // New settings naming it keep the selection of the file before.
    OpenWithSelection({"counter", "pos.y"}, "counter");
    if (HasFatalFailure()) return;
    SYMBOL_NODE* root = APP_GetTreeRoot();
    boxes.clear();
    PROJECT_SETTINGS s;
    PRJ_GetAllSettings(&s);
    UTIL_CopyString(s.Core.acELFFile, c.path.c_str(), sizeof(s.Core.acELFFile));
    Update(s);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(SawBox(said)) << (Boxes().empty() ? "" : Boxes()[0].text);
    EXPECT_EQ(APP_GetTreeRoot(), root);
    EXPECT_EQ(Selected(), "counter,pos.y");
    // A project naming it says the same when it is opened.
    std::string p = dir / "named.ondara";
    ASSERT_EQ(PRJFILE_Save(p.c_str()), 0);
    Answer(SYS_IDNO);
    ASSERT_EQ(PRJ_Close(), 0);
    APP_ResetCore();
    boxes.clear();
    ASSERT_EQ(PRJ_Open(p.c_str()), 0);
    GUI_HEADLESS_Sync();
    EXPECT_TRUE(SawBox(said)) << (Boxes().empty() ? "" : Boxes()[0].text);
    EXPECT_EQ(Selected(), "counter,pos.y") << "the project's variables, not yet matched";
    Answer(SYS_IDNO);
    ASSERT_EQ(PRJ_Close(), 0);
  }
}

// A file the user may not read (as a user without root's rights) is refused
// for the denied access, not as a file that is no ELF file.
TEST_F(OndaraOptions, an_elf_file_the_user_may_not_read_says_access_is_denied) {
  std::string elf = dir / "fw.elf";
  std::filesystem::copy_file(REBUILT_FIXTURE, elf);
  struct {
    mode_t mode;
    const char* why; // nullptr: it is read
  } cases[] = {{0000, "Access is denied!"}, {0200, "Access is denied!"}, {0444, nullptr}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(chmod(elf.c_str(), c.mode), 0);
    as_nobody::GiveTree(dir.path());
    std::string answer;
    AS_NOBODY_RUN(&answer, [&] {
      boxes.clear();
      std::string s = std::to_string(APP_ParseELF(elf.c_str(), 0)) + "\n";
      for (const Box& b : Boxes()) s += b.text + "\n";
      return s;
    });
    if (c.why == nullptr) {
      EXPECT_EQ(answer, "0\n");
      continue;
    }
    EXPECT_EQ(answer, "-1\nCould not open ELF file [" + elf + "]!\n" + c.why + "\n");
  }
  chmod(elf.c_str(), 0644);
}

} // namespace
