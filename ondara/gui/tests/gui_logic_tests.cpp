// The main window's texts and enable states, computed without widgets.
#include "gui_logic.h"

#include <gtest/gtest.h>

#include <string.h>

TEST(OndaraMenuState, TableOfStates) {
  struct {
    int Sampling, Open;
    U32 NumSel;
    bool Start; // every action's state before
    bool ExpectFile, ExpectSave, ExpectData, ExpectOptions;
  } aCase[] = {
      // no project: only New, Open and Exit of the file actions
      {0, 0, 0, true, true, false, false, false},
      {0, 0, 3, true, true, false, false, false},
      // project without variables: data actions off
      {0, 1, 0, false, true, true, false, true},
      {0, 1, 2, false, true, true, true, true},
      // sampling: file actions and options off
      {1, 1, 2, true, false, false, false, false},
  };
  for (auto& c : aCase) {
    bool a[MENU_NUM_ACTIONS];
    for (bool& b : a)
      b = c.Start;
    MENU_ComputeState(a, c.Sampling, c.Open, c.NumSel);
    SCOPED_TRACE(testing::Message() << c.Sampling << c.Open << c.NumSel);
    EXPECT_EQ(a[MENU_NEW_PROJECT], c.ExpectFile);
    EXPECT_EQ(a[MENU_OPEN_PROJECT], c.ExpectFile);
    EXPECT_EQ(a[MENU_EXIT], c.ExpectFile);
    EXPECT_EQ(a[MENU_SAVE_PROJECT], c.ExpectSave);
    EXPECT_EQ(a[MENU_SAVE_PROJECT_AS], c.ExpectSave);
    EXPECT_EQ(a[MENU_EXPORT_DATA], c.ExpectData);
    EXPECT_EQ(a[MENU_EXPORT_RAW], c.ExpectData);
    EXPECT_EQ(a[MENU_IMPORT_RAW], c.ExpectData);
    EXPECT_EQ(a[MENU_OPTIONS], c.ExpectOptions);
    EXPECT_EQ(a[MENU_SELECT_SYMBOLS], c.ExpectOptions);
    // while sampling nothing else changes; otherwise the view and help actions are never touched
    EXPECT_EQ(a[MENU_GRAPH_WINDOW], c.Start);
    EXPECT_EQ(a[MENU_ABOUT], c.Start);
  }
}

TEST(OndaraMenuState, ShortcutsAndTables) {
  EXPECT_STREQ(MENU_GetEntry(MENU_SAVE_PROJECT)->sShortcut, "Ctrl+S");
  EXPECT_EQ(MENU_GetEntry(MENU_SAVE_PROJECT_AS)->sShortcut, nullptr);
  EXPECT_STREQ(MENU_GetEntry(MENU_EXIT)->sShortcut, "Alt+X");
  EXPECT_STREQ(MENU_GetEntry(MENU_SELECT_SYMBOLS)->sShortcut, "Ins");
  int Total = 0, First, Count;
  for (int m = 0; m < MENU_GetNumMenus(); m++) {
    ASSERT_NE(MENU_GetTitle(m, &First, &Count), nullptr);
    EXPECT_EQ(First, Total);
    Total += Count;
  }
  EXPECT_EQ(Total, MENU_NUM_ACTIONS);
}

TEST(OndaraStatusTexts, RateBufferAndFPS) {
  struct {
    U32 Rate;
    const char* sText;
  } aRate[] = {{0, "0 Samples/s"},
               {999, "999 Samples/s"},
               {1000, "1 kSamples/s"},
               {1999, "1 kSamples/s"},
               {100000, "100 kSamples/s"}};
  for (auto& c : aRate)
    EXPECT_EQ(STATUS_FormatRate(c.Rate), c.sText);
  struct {
    U32 NumSel;
    double Fill;
    const char* sText;
  } aBuf[] = {
      {0, 0.0, "Buffer: 0 Byte (1048576 samples), 0 %"},
      {2, 49.99, "Buffer: 16 MB (1048576 samples), 49 %"},
      {2, 50.0, "Buffer: 16 MB (1048576 samples), 50 %"},
      {1, 100.0, "Buffer: 8 MB (1048576 samples), 100 %"},
      {32, 12.5, "Buffer: 256 MB (1048576 samples), 12 %"},
  };
  for (auto& c : aBuf)
    EXPECT_EQ(STATUS_FormatBuffer(c.NumSel, c.Fill), c.sText);
  EXPECT_EQ(STATUS_FormatFPS(30, 120), "FPS: 30  ");
  EXPECT_EQ(STATUS_FormatFPS(60, 12), "FPS: 12  ");
}

static std::string Html(const char* s, unsigned Size = 4096, int* pLink = nullptr) {
  char ac[4096];
  int r = GUIUTIL_TextToHtml(s, ac, Size);
  if (pLink)
    *pLink = r;
  return ac;
}

TEST(OndaraTextToHtml, Table) {
  struct {
    const char *sIn, *sOut;
    int Link;
  } aCase[] = {
      {"a<b & c>d", "a&lt;b &amp; c&gt;d", 0},
      {"say \"hi\" it's", "say &quot;hi&quot; it&apos;s", 0},
      {"one\r\ntwo\r\n", "one<br>two<br>", 0},
      {"lone\rcr", "lone<br>cr", 0},
      {"ends in cr\r", "ends in cr<br>", 0},
      {"x\rhttp://a.b/c", "x<br><a href=\"http://a.b/c\">http://a.b/c</a>", 1},
      {"see https://a.b/c, ok", "see <a href=\"https://a.b/c\">https://a.b/c</a>, ok", 1},
      // markup inside a link's target and text is escaped
      {"http://x/<b>&'q",
       "<a href=\"http://x/&lt;b&gt;&amp;&apos;q\">http://x/&lt;b&gt;&amp;&apos;q</a>", 1},
  };
  for (auto& c : aCase) {
    int Link;
    EXPECT_EQ(Html(c.sIn, 4096, &Link), c.sOut) << c.sIn;
    EXPECT_EQ(Link, c.Link) << c.sIn;
  }
}

TEST(OndaraTextToHtml, FullBufferCutsAndTerminates) {
  for (unsigned Size = 1; Size < 40; Size++) {
    std::string s = Html("a<b\r\nhttp://x.y/z", Size);
    EXPECT_LE(s.size(), Size - 1) << Size;
  }
  EXPECT_EQ(Html("a<b", 4), "a&l");
  char c = 'x';
  EXPECT_EQ(GUIUTIL_TextToHtml("http://a", &c, 0), 0);
  EXPECT_EQ(c, 'x');
}

TEST(OndaraSaveExtension, Table) {
  struct {
    const char *sPath, *sFilter, *sOut;
  } aCase[] = {
      {"/d/name", "CSV (*.csv)", "/d/name.csv"},
      {"/d/name.txt", "CSV (*.csv)", "/d/name.txt"},
      {"/d.x/name", "Raw (*.oraw)", "/d.x/name.oraw"},
      // a wildcard filter appends nothing (it made "name.*")
      {"/d/name", "All files (*.*)", "/d/name"},
      {"/d/name", "All files (*)", "/d/name"},
      {"/d/name", "", "/d/name"},
  };
  for (auto& c : aCase) {
    char ac[64];
    strcpy(ac, c.sPath);
    GUIUTIL_ApplySaveExtension(ac, sizeof(ac), c.sFilter);
    EXPECT_STREQ(ac, c.sOut) << c.sPath << " " << c.sFilter;
  }
  char ac[8] = "/d/nam";
  GUIUTIL_ApplySaveExtension(ac, sizeof(ac), "CSV (*.csv)");
  EXPECT_STREQ(ac, "/d/nam.");
}

// The window with its frame stays inside the screen's available area where
// that area allows, so its status bar is never below the screen's edge.
TEST(OndaraMainWindowPlace, Table) {
  struct {
    GUI_RECT Avail;
    int FrameW, FrameH;
    GUI_RECT Out; // frame's top left, client size
  } aCase[] = {
      // roomy screen: the wanted size, centred
      {{0, 0, 1920, 1080}, 0, 0, {460, 45, 1000, 990}},
      {{0, 0, 1920, 1080}, 10, 30, {455, 30, 1000, 990}},
      // 1280 x 1024: fits with a 30-pixel title bar, is cut with a panel too
      {{0, 0, 1280, 1024}, 0, 30, {140, 2, 1000, 990}},
      {{0, 24, 1280, 1000}, 0, 30, {140, 24, 1000, 970}},
      // 1600 x 1000 with a panel at the top: inside the area below it
      {{0, 32, 1600, 968}, 0, 0, {300, 32, 1000, 968}},
      {{0, 32, 1600, 968}, 8, 38, {296, 32, 1000, 930}},
      // a second screen to the right
      {{1920, 0, 1280, 1024}, 0, 0, {2060, 17, 1000, 990}},
      // smaller than the minimum size: the minimum, from the area's top left
      {{0, 0, 1024, 768}, 0, 0, {12, 0, 1000, 800}},
      {{100, 50, 640, 480}, 0, 0, {100, 50, 800, 800}},
  };
  for (auto& c : aCase) {
    GUI_RECT r = GUI_PlaceMainWindow(c.Avail, 1000, 990, 800, 800, c.FrameW, c.FrameH);
    EXPECT_EQ(r.x, c.Out.x) << c.Avail.w << "x" << c.Avail.h;
    EXPECT_EQ(r.y, c.Out.y) << c.Avail.w << "x" << c.Avail.h;
    EXPECT_EQ(r.w, c.Out.w) << c.Avail.w << "x" << c.Avail.h;
    EXPECT_EQ(r.h, c.Out.h) << c.Avail.w << "x" << c.Avail.h;
  }
}
