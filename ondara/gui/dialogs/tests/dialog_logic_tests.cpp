// The dialogs' decisions without widgets: message-box countdown and copy
// text, the HTML converter, the device list and table rules, the symbol
// filter, the new-project fields and the welcome start option.
#include "dialog_logic.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

TEST(MsgBoxCountdown, ThreeSecondsCountsDownAndClosesNow) {
  int t = 3000;
  char ac[MSGBOX_TITLE_SIZE];
  std::vector<std::pair<int, std::string>> titles; // ms left after the tick, title
  int closed = 0, ticks = 0;
  while (!closed && ticks < 1000) {
    closed = MSGBOX_CountdownTick(&t, "Warn", ac, sizeof(ac));
    titles.push_back({t, ac});
    ticks++;
  }
  EXPECT_EQ(ticks, 300);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(titles.front().second, "Warn (closing in 3 seconds)");
  for (const auto& e : titles) {
    if (e.first == 2000) {
      EXPECT_EQ(e.second, "Warn (closing in 3 seconds)");
    }
    if (e.first == 1990) {
      EXPECT_EQ(e.second, "Warn (closing in 2 seconds)");
    }
    if (e.first == 1000) {
      EXPECT_EQ(e.second, "Warn (closing in 2 seconds)");
    }
    if (e.first == 990) {
      EXPECT_EQ(e.second, "Warn (closing in 1 seconds)");
    }
  }
  EXPECT_EQ(titles.back().second, "Warn (closing now)");
}

TEST(MsgBoxCountdown, TwentyFiveMsShowsOneTwiceThenCloses) {
  int t = 25;
  char ac[MSGBOX_TITLE_SIZE];
  EXPECT_EQ(MSGBOX_CountdownTick(&t, "T", ac, sizeof(ac)), 0);
  EXPECT_EQ(t, 15);
  EXPECT_STREQ(ac, "T (closing in 1 seconds)");
  EXPECT_EQ(MSGBOX_CountdownTick(&t, "T", ac, sizeof(ac)), 0);
  EXPECT_EQ(t, 5);
  EXPECT_STREQ(ac, "T (closing in 1 seconds)");
  EXPECT_EQ(MSGBOX_CountdownTick(&t, "T", ac, sizeof(ac)), 1);
  EXPECT_EQ(t, 0);
  EXPECT_STREQ(ac, "T (closing now)");
}

TEST(MsgBoxCountdown, LongTitleIsCutAt255) {
  std::string title(400, 'x');
  int t = 5000;
  char ac[MSGBOX_TITLE_SIZE];
  MSGBOX_CountdownTick(&t, title.c_str(), ac, sizeof(ac));
  EXPECT_EQ(strlen(ac), 255u);
}

TEST(MsgBoxIcons, OnlyTheFourKinds) {
  struct {
    int kind, has;
  } cases[] = {{0, 0}, {1, 0}, {2048, 0}, {256, 1}, {512, 1}, {768, 1}, {1024, 1}, {-1, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(MSGBOX_HasIcon(c.kind), c.has) << c.kind;
}

TEST(MsgBoxCopy, LinesWithAndWithoutButtons) {
  const std::string d = "---------------------------\r\n";
  EXPECT_EQ(MSGBOX_BuildCopyText("Title", "a < b", "O.K.", NULL),
            d + "Title\r\n" + d + "a < b\r\n" + d + "O.K.   \r\n" + d);
  EXPECT_EQ(MSGBOX_BuildCopyText("Title", "x", "Yes", "No"),
            d + "Title\r\n" + d + "x\r\n" + d + "Yes   No   \r\n" + d);
  EXPECT_EQ(MSGBOX_BuildCopyText("Title", "x", NULL, NULL), d + "Title\r\n" + d + "x\r\n" + d);
  EXPECT_EQ(MSGBOX_BuildCopyText("T", std::string(5000, 'y').c_str(), "B", NULL).size(), 2047u);
}

TEST(MsgBoxBridge, OutcomeFollowsTheCallersRule) {
  int check = 1;
  CUST_MSG_BOX_PARA p = {"Cap", "Text", "Yes", "", 1, "Again", &check, 512, 7, -1};
  DIALOG_MSG_BOX_REC r;
  MSGBOX_FromBridge(&r, &p);
  EXPECT_STREQ(r.sTitle, "Cap");
  EXPECT_STREQ(r.sBtn0, "Yes");
  EXPECT_EQ(r.sBtn1, nullptr); // an empty second button is none
  EXPECT_EQ(r.CheckBoxInit, 1);
  EXPECT_EQ(r.IconKind, 512);
  EXPECT_EQ(r.TimeoutMs, -1);
  r.Result = 0;
  r.CheckBoxResult = 0;
  r.Cancelled = 0;
  EXPECT_EQ(MSGBOX_ToBridge(&r, &p), 0);
  EXPECT_EQ(check, 0);
  r.Cancelled = 1;
  EXPECT_EQ(MSGBOX_ToBridge(&r, &p), 7);
}

TEST(TextToHtml, EscapesBreaksAndLinks) {
  struct {
    const char* in;
    const char* out;
    int link;
  } cases[] = {
      {"a<b & c>d", "a&lt;b &amp; c&gt;d", 0},
      {"l1\r\nl2\nl3\rl4", "l1<br>l2<br>l3<br>l4", 0},
      {"end\r", "end<br>", 0},
      {"see https://x.org/a, then", "see <a href=\"https://x.org/a\">https://x.org/a</a>, then", 1},
      {"\rhttp://h", "<br><a href=\"http://h\">http://h</a>", 1},
      {"http://h/?a=1&b=\"<x>",
       "<a href=\"http://h/?a=1&amp;b=\">http://h/?a=1&amp;b=</a>&quot;&lt;x&gt;", 1},
      {"http://h/<script>", "<a href=\"http://h/&lt;script&gt;\">http://h/&lt;script&gt;</a>", 1},
      {"it's", "it&apos;s", 0},
  };
  for (const auto& c : cases) {
    char out[512];
    EXPECT_EQ(DLGKIT_TextToHtml(c.in, out, sizeof(out)), c.link) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(TextToHtml, FullBufferEndsTerminatedAndShort) {
  char out[8];
  memset(out, 'Z', sizeof(out));
  DLGKIT_TextToHtml("<<<<<<<<", out, sizeof(out));
  EXPECT_STREQ(out, "&lt;&lt"); // cut inside an escape, still terminated
  DLGKIT_TextToHtml("http://abcdefghij", out, sizeof(out));
  EXPECT_EQ(strlen(out), 7u);
}
