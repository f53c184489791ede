// The dialogs' decisions without widgets: message-box countdown and copy
// text, the HTML converter, the device list and table rules, the symbol
// filter, the new-project fields and the welcome start option.
#include "dialog_logic.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

// Each tick takes 10 ms, so 3000 ms closes after 300 ticks. The titles expected here fit t / 1000
// + 1 whole seconds, counted after the tick: 2990 and 2000 show 3, and 1990 shows 2.
TEST(MsgBoxCountdown, ThreeSecondsCountsDownAndClosesNow) {
  int t = 3000;
  char ac[MSGBOX_TITLE_SIZE];
  std::vector<std::pair<int, std::string>> titles; // ms left after the tick, title
  int closed = 0, ticks = 0;
  // The cap of 1000 ticks ends the loop if the countdown never reports closing, so a fault fails
  // the expectations instead of hanging.
  while (!closed && ticks < 1000) {
    closed = MSGBOX_CountdownTick(&t, "Warn", ac, sizeof(ac));
    titles.push_back({t, ac});
    ticks++;
  }
  EXPECT_EQ(ticks, 300);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(titles.front().second, "Warn (closing in 3 seconds)");
  // These pairs sit on both sides of each whole second. At 2000 ms the title still shows 3, and 10
  // ms later it shows 2, so the count drops just after a second has passed.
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

// 25 ms goes to 15 and then 5, both shown as 1 second. The third tick stops at 0 rather than -5,
// and only that tick returns 1 with the closing-now title.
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

// Whatever the countdown adds, a 400-character title is expected to come out at 255 characters in
// the MSGBOX_TITLE_SIZE buffer.
TEST(MsgBoxCountdown, LongTitleIsCutAt255) {
  std::string title(400, 'x');
  int t = 5000;
  char ac[MSGBOX_TITLE_SIZE];
  MSGBOX_CountdownTick(&t, title.c_str(), ac, sizeof(ac));
  EXPECT_EQ(strlen(ac), 255u);
}

// Only 256, 512, 768 and 1024 give an icon; 0, 1, 2048 and -1 do not.
TEST(MsgBoxIcons, OnlyTheFourKinds) {
  struct {
    int kind, has;
  } cases[] = {{0, 0}, {1, 0}, {2048, 0}, {256, 1}, {512, 1}, {768, 1}, {1024, 1}, {-1, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(MSGBOX_HasIcon(c.kind), c.has) << c.kind;
}

// Each part sits between dashed CRLF lines. Each button is followed by three spaces, NULL buttons
// give no button line at all, and a 5000-character text is cut so the whole copy is 2047
// characters.
TEST(MsgBoxCopy, LinesWithAndWithoutButtons) {
  const std::string d = "---------------------------\r\n";
  EXPECT_EQ(MSGBOX_BuildCopyText("Title", "a < b", "O.K.", NULL),
            d + "Title\r\n" + d + "a < b\r\n" + d + "O.K.   \r\n" + d);
  EXPECT_EQ(MSGBOX_BuildCopyText("Title", "x", "Yes", "No"),
            d + "Title\r\n" + d + "x\r\n" + d + "Yes   No   \r\n" + d);
  EXPECT_EQ(MSGBOX_BuildCopyText("Title", "x", NULL, NULL), d + "Title\r\n" + d + "x\r\n" + d);
  EXPECT_EQ(MSGBOX_BuildCopyText("T", std::string(5000, 'y').c_str(), "B", NULL).size(), 2047u);
}

// The empty second button becomes nullptr. ToBridge writes the check box result back through the
// caller's pointer, so check goes from 1 to 0. It returns Result, or the 7 given in the parameter
// block once Cancelled is set.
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

// A word longer than the box's line may be broken after every 40
// characters (UTF-8 characters counted whole); spaces, line breaks and web
// links stay as they are.
TEST(MsgBoxBreakLongWords, Table) {
  // In the last case the "[" counts toward the 40, so the break falls after 39 a's. Each two-byte
  // "\xC3\xA4" counts as one character, so u40 breaks only before the 41st.
  const std::string B = MSGBOX_BREAK;
  const std::string a40(40, 'a'), u40 = [] {
    std::string s;
    for (int i = 0; i < 40; i++) s += "\xC3\xA4";
    return s;
  }();
  const std::string link = "https://example.org/" + std::string(60, 'x');
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"short words\r\nstay", "short words\r\nstay"},
      {a40, a40},
      {a40 + "b", a40 + B + "b"},
      {a40 + a40 + a40 + " " + a40 + "c", a40 + B + a40 + B + a40 + " " + a40 + B + "c"},
      {u40 + "\xC3\xA4", u40 + B + "\xC3\xA4"},
      {"see " + link + " now", "see " + link + " now"},
      {"[" + a40 + "]\n", "[" + std::string(39, 'a') + B + "a]\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MSGBOX_BreakLongWords(c.in.c_str()), c.out) << c.in;
  }
  // NULL is taken as empty text rather than failing.
  EXPECT_EQ(MSGBOX_BreakLongWords(NULL), "");
}

// CRLF, LF and CR each give one <br>. A link stops before a comma or a double quote; the part
// after the quote is escaped as text. Its & and < are escaped inside the href, and the return
// value is 1 only when a link was made.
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
    EXPECT_EQ(GUIUTIL_TextToHtml(c.in, out, sizeof(out)), c.link) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

// With 8 bytes there is room for 7 characters and the terminator. The output stops in the middle
// of the second "&lt;" rather than overflowing, and a link that does not fit is cut to 7 as well.
TEST(TextToHtml, FullBufferEndsTerminatedAndShort) {
  char out[8];
  memset(out, 'Z', sizeof(out));
  GUIUTIL_TextToHtml("<<<<<<<<", out, sizeof(out));
  EXPECT_STREQ(out, "&lt;&lt"); // cut inside an escape, still terminated
  GUIUTIL_TextToHtml("http://abcdefghij", out, sizeof(out));
  EXPECT_EQ(strlen(out), 7u);
}

/*********************************************************************
 * Device list
 */
namespace {
// A probe library's list of three devices, written in the host's layout.
struct FakeDevices {
  // These statics are shared by every test, so each test sets count and clears written first. A
  // negative index is the count query, and the NULL name and maker test empty texts.
  static inline int count = 3;
  static inline int calls = 0;
  static inline std::vector<int> written;
  static inline const char* names[3] = {"QM4F-1024", NULL, "Z"};
  static inline const char* makers[3] = {"Quorra", "Quorra", NULL};
  // Each block entry is a count and a size, and a list ends at a zero count. 4 × 0x40000 is 1 MB,
  // and 8 × 0x1000 plus 1 × 0x8000 is 64 KB.
  static inline UTIL_BLOCK_INFO blocks[2][3] = {{{4, 0x40000, 0}, {0, 0, 0}},
                                                {{8, 0x1000, 0}, {1, 0x8000, 0}, {0, 0, 0}}};
  static int GetInfo(int i, void* p) {
    calls++;
    if (i < 0)
      return count;
    written.push_back(i);
    // Offsets come from the same host layout the reader uses, so the fake writes the fields where
    // DEVSEL_ReadDeviceList reads them.
    const DEVSEL_INFO_LAYOUT* L = DEVSEL_GetHostLayout();
    U8* b = (U8*)p;
    U32 size;
    // The reader must put the record size in the first 4 bytes before each call; the fake checks
    // it equals DEVSEL_INFO_SIZE.
    memcpy(&size, b, 4);
    EXPECT_EQ(size, (U32)DEVSEL_INFO_SIZE);
    memcpy(b + L->Name, &names[i], sizeof(void*));
    memcpy(b + L->Manufacturer, &makers[i], sizeof(void*));
    // This fixed core value only has to come back unchanged in the record.
    U32 core = 0x0E0000FF;
    memcpy(b + L->Core, &core, 4);
    if (i == 0) { // two banks, the second without a block list is skipped, then a third
      U32 one = 1;
      const void* pl = blocks[0];
      memcpy(b + L->Banks, &one, 4);
      memcpy(b + L->Banks + DEVSEL_BANK_BLOCKS, &pl, sizeof(void*));
      // The second entry is marked but gets no block pointer, so the reader must skip it. The
      // third entry carries blocks[1].
      memcpy(b + L->Banks + DEVSEL_BANK_ENTRY, &one, 4);
      memcpy(b + L->Banks + 2 * DEVSEL_BANK_ENTRY, &one, 4);
      pl = blocks[1];
      memcpy(b + L->Banks + 2 * DEVSEL_BANK_ENTRY + DEVSEL_BANK_BLOCKS, &pl, sizeof(void*));
    }
    return 0;
  }
};
// An allocator that always returns NULL, to stand for out of memory.
void* FailAlloc(size_t, const char*) {
  return NULL;
}
} // namespace

TEST(DeviceList, RecordsFromTheProbeLibrary) {
  FakeDevices::count = 3;
  FakeDevices::written.clear();
  int n = -1;
  DEVSEL_DEVICE_REC* pa = DEVSEL_ReadDeviceList(FakeDevices::GetInfo, &n);
  ASSERT_NE(pa, nullptr);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(pa[0].acName, "QM4F-1024");
  EXPECT_STREQ(pa[0].acManufacturer, "Quorra");
  EXPECT_EQ(pa[0].Core, 0x0E0000FFu);
  // 0x100000 from the first bank plus 0x8000 + 0x8000 from the third is 1 MB + 64 KB, the text
  // checked next.
  EXPECT_EQ(pa[0].FlashBytes, 0x100000u + 0x8000u + 0x8000u);
  EXPECT_STREQ(pa[0].acFlashSize, "1 MB + 64 KB");
  EXPECT_STREQ(pa[1].acName, ""); // NULL pointers give empty texts
  EXPECT_STREQ(pa[2].acManufacturer, "");
  EXPECT_STREQ(pa[1].acFlashSize, "-");
  SYS_MEM_Free(pa);
}

// For a zero or negative count, or a failed allocation, the reader returns nullptr, sets n to 0,
// and never asks for a device by index, so written stays empty.
TEST(DeviceList, NoCountOrNoMemoryWritesNothing) {
  struct {
    int count;
    bool failAlloc;
  } cases[] = {{0, false}, {-1, false}, {-100, false}, {3, true}};
  for (const auto& c : cases) {
    FakeDevices::count = c.count;
    FakeDevices::written.clear();
    DEVSEL_SetAllocator(c.failAlloc ? FailAlloc : NULL);
    int n = 99;
    EXPECT_EQ(DEVSEL_ReadDeviceList(FakeDevices::GetInfo, &n), nullptr) << c.count;
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(FakeDevices::written.empty()) << c.count;
  }
  // Puts NULL back so the later tests do not run with FailAlloc.
  DEVSEL_SetAllocator(NULL);
}

// A leading or trailing "*" makes the filter an ends-with or starts-with test; without one it is a
// substring test. Case is ignored, and outer blanks and line ends are dropped. An inner "*" is
// literal, and in "**c" only the first star is a wildcard, so "abc" fails and "*c" matches.
TEST(DeviceTable, FilterRule) {
  struct {
    const char* cell;
    const char* filter;
    int match;
  } cases[] = {
      {"512 KB", "*KB", 1},
      {"1 MB", "*kb", 0},
      {"512 KB", "*kb", 1},
      {"QM4F-1024", "qm4*", 1},
      {"XQM4", "qm4*", 0},
      {"QM4F-1024", "F-10", 1},
      {"QM4F-1024", "f-10", 1},
      {"abc", "", 1},
      {"a*b", "a*b", 1},
      {"axb", "a*b", 0},
      {"Cortex-M4F", "Cortex-M4", 1},
      {"abc", "**c", 0},
      {"*c", "**c", 1},
      // pasted with blanks or a line end around it, which the field hides
      {"QM4F-1024", " qm4f-1024 \n", 1},
      {"QM4F-1024", "\tqm4*  ", 1},
      {"QM4F-1024", " \n", 1},
      {"QM4F 1024", "4f 10", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DEVSEL_MatchFilter(c.cell, c.filter), c.match) << c.cell << " / " << c.filter;
  }
}

// Column 0 sorts "Unspecified" first and ignores case. Column 4 compares the byte counts, not the
// text, so "1 MB" sorts after "512 KB" although '1' is before '5'.
TEST(DeviceTable, CompareCells) {
  EXPECT_EQ(DEVSEL_CompareCells(0, "Unspecified", "Acme", 0, 0), -1);
  EXPECT_EQ(DEVSEL_CompareCells(0, "Acme", "Unspecified", 0, 0), 1);
  EXPECT_EQ(DEVSEL_CompareCells(0, "acme", "ACME", 0, 0), 0);
  EXPECT_EQ(DEVSEL_CompareCells(1, "b", "A", 0, 0), 1);
  EXPECT_EQ(DEVSEL_CompareCells(4, "1 MB", "512 KB", 0x100000, 0x80000), 1);
  EXPECT_EQ(DEVSEL_CompareCells(4, "2 MB", "512 KB", 0x200000, 0x80000), 1);
  EXPECT_EQ(DEVSEL_CompareCells(3, "1", "1", 0, 0), 0);
}

/*********************************************************************
 * Symbol filter
 */
#include <pthread.h>

namespace {
// The context for the filter callbacks. Only a node named "needle" matches, and SetItem counts its
// shown and hidden calls.
struct FilterRun {
  std::vector<SYMBOL_NODE>* nodes;
  int matched = 0, shown = 0, hidden = 0, result = -1;
  static int Matches(void* c, const SYMBOL_NODE* n) {
    (void)c;
    return strcmp(n->acName, "needle") == 0;
  }
  static void SetItem(void* c, const SYMBOL_NODE*, int shown, int) {
    FilterRun* r = (FilterRun*)c;
    (shown ? r->shown : r->hidden)++;
  }
  static void* Thread(void* p) {
    FilterRun* r = (FilterRun*)p;
    SYMSEL_FILTER_OPS ops = {r, Matches, SetItem, nullptr};
    r->result = SYMSEL_ApplyFilter(&(*r->nodes)[0], &ops);
    return NULL;
  }
};
} // namespace

// 50000 siblings in one chain, with only the last named "needle". The walk runs on a 128 KB stack
// and must call SetItem once per node: 1 shown and 49999 hidden.
TEST(SymbolFilter, FiftyThousandSiblingsOnASmallStack) {
  // One frame per sibling would need far more than this thread's 128 KB.
  std::vector<SYMBOL_NODE> nodes(50000);
  std::vector<std::string> names(nodes.size());
  for (size_t i = 0; i < nodes.size(); i++) {
    memset(&nodes[i], 0, sizeof(SYMBOL_NODE));
    names[i] = "g" + std::to_string(i);
    // acName points into names, which must outlive the walk.
    nodes[i].acName = names[i].c_str();
    nodes[i].acTypeName = nodes[i].acFile = "";
    nodes[i].pNextSibling = i + 1 < nodes.size() ? &nodes[i + 1] : NULL;
  }
  nodes[49999].acName = "needle";
  FilterRun run;
  run.nodes = &nodes;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, FilterRun::Thread, &run), 0);
  pthread_join(t, NULL);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.shown, 1);
  EXPECT_EQ(run.hidden, 49999);
}

// Upper-case hex still matches the address. Address, type and size match only when hasItem is 1,
// while name and file match either way; so "12" matches Size 12 and "13" does not.
TEST(SymbolFilter, MatchRule) {
  SYMBOL_NODE n;
  memset(&n, 0, sizeof(n));
  n.acName = "counter";
  n.acFile = "sampling.c";
  n.acTypeName = "";
  n.Size = 12;
  n.Addr = 0x20000A3C;
  struct {
    const char* filter;
    const char* type;
    int hasItem, match;
  } cases[] = {
      {"0X2000", "", 1, 1},         {"0x20000a3c", "", 1, 1}, {"0X2000", "", 0, 0},
      {"COUNT", "", 0, 1},          {"SAMPLING", "", 0, 1},   {"uint32", "uint32_t", 1, 1},
      {"uint32", "uint32_t", 0, 0}, {"12", "", 1, 1},         {"13", "", 1, 0},
      {"float", "uint32_t", 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SYMSEL_NodeMatches(&n, c.type, c.hasItem, c.filter), c.match) << c.filter;
  }
}

// With IsTyped set, type ids 0, 3, 4, 9 and 13 are unsupported, and 1, 8, 12 and 14 are not.
TEST(SymbolFilter, UnsupportedTypes) {
  SYMBOL_NODE n;
  memset(&n, 0, sizeof(n));
  n.IsTyped = 1;
  struct {
    U32 type;
    int unsupported;
  } cases[] = {{0, 1}, {3, 1}, {4, 1}, {9, 1}, {13, 1}, {1, 0}, {8, 0}, {12, 0}, {14, 0}};
  for (const auto& c : cases) {
    n.TypeId = c.type;
    EXPECT_EQ(SYMSEL_IsUnsupported(&n), c.unsupported) << c.type;
  }
}

// A check box for a typed leaf, none for a node with children and none past
// 4 GB, whose address a sample would not reach; the row says so instead of
// a wrapped address, and a filter finds that text.
TEST(SymbolFilter, LeavesPast4GBGetNoCheckBox) {
  // Only a typed leaf not past 4 GB is selectable. The address text matches only when the node is
  // not past 4 GB, and "past 4 GB" matches only when it is.
  SYMBOL_NODE n;
  memset(&n, 0, sizeof(n));
  SYMBOL_NODE child;
  memset(&child, 0, sizeof(child));
  n.acName = "g[56][0][0][0]";
  n.acFile = n.acTypeName = "";
  n.Addr = 0x20000000;
  n.Size = 4;
  struct {
    int typed, past, hasChild, selectable;
  } cases[] = {{1, 0, 0, 1}, {1, 1, 0, 0}, {0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};
  for (const auto& c : cases) {
    n.IsTyped = (U8)c.typed;
    n.IsPast4GB = (U8)c.past;
    n.pFirstChild = c.hasChild ? &child : NULL;
    EXPECT_EQ(SYMSEL_IsSelectable(&n), c.selectable) << c.typed << c.past << c.hasChild;
    EXPECT_EQ(SYMSEL_NodeMatches(&n, "int", 1, "0x20000000"), !c.past);
    EXPECT_EQ(SYMSEL_NodeMatches(&n, "int", 1, "past 4 GB"), c.past);
  }
}

// The filter's walk skips the nodes not made yet below a type whose texts
// cannot hold the filter, unless the filter may occur in a text of the node
// itself: every part of an address, of "past 4 GB" and of an index says so
// (else a match there was found only where the tree had made the node).
TEST(SymbolFilter, EveryPartOfANodesOwnTextMayMatchAnyNode) {
  // Each substring of an address, of "past 4 gb" and of an index must report 1. Words such as
  // "pastry" and "gbx", which no node's own text holds, report 0.
  for (std::string text : {"0x20000000", "0xc0001abf", "past 4 gb", "[12]"}) {
    for (size_t at = 0; at < text.size(); at++)
      for (size_t n = 1; at + n <= text.size(); n++)
        EXPECT_EQ(SYMSEL_MayMatchAnyNode(text.substr(at, n)), 1) << text.substr(at, n);
  }
  for (const char* typeText : {"int", "needle", "struct s", "pastry", "gbx"})
    EXPECT_EQ(SYMSEL_MayMatchAnyNode(typeText), 0) << typeText;
}

/*********************************************************************
 * New-project fields and the welcome start option
 */
TEST(NewProject, RateLabel) {
  // The rate is 1000000 / period in Hz, cut rather than rounded: 3 us gives 333kHz and 1500 us
  // gives 666Hz. From 1000 Hz up it is shown in kHz, so 1 us gives 1000kHz. Bad, zero, negative or
  // too-large text gives 0Hz.
  struct {
    const char* text;
    const char* label;
  } cases[] = {{"100", "us, Sample Rate: 10kHz"},      {"3", "us, Sample Rate: 333kHz"},
               {"1500", "us, Sample Rate: 666Hz"},     {"0", "us, Sample Rate: 0Hz"},
               {"abc", "us, Sample Rate: 0Hz"},        {"-5", "us, Sample Rate: 0Hz"},
               {"1", "us, Sample Rate: 1000kHz"},      {"1000000", "us, Sample Rate: 1Hz"},
               {"99999999999", "us, Sample Rate: 0Hz"}};
  for (const auto& c : cases)
    EXPECT_EQ(NEWPRJ_FormatRateLabel(c.text), c.label) << c.text;
}

// Negative, NaN and empty text give 0; anything at or past 2^32, and inf, give 0xFFFFFFFF; 12.7 is
// cut to 12.
TEST(NewProject, PeriodConversionHasNoUndefinedCases) {
  struct {
    const char* text;
    U32 period;
  } cases[] = {{"100", 100},
               {"-1", 0},
               {"-1e30", 0},
               {"nan", 0},
               {"1e300", 0xFFFFFFFF},
               {"4294967295", 0xFFFFFFFF},
               {"4294967296", 0xFFFFFFFF},
               {"12.7", 12},
               {"", 0},
               {"inf", 0xFFFFFFFF}};
  for (const auto& c : cases)
    EXPECT_EQ(NEWPRJ_ParsePeriod(c.text), c.period) << c.text;
}

// On overflow the result is -1 and v keeps its 7. Empty text is taken as 0 and succeeds.
TEST(NewProject, SerialNumberMustFit32Bits) {
  struct {
    const char* text;
    int result;
    U32 serial;
  } cases[] = {{"600012345", 0, 600012345},
               {"4294967295", 0, 0xFFFFFFFF},
               {"4294967296", -1, 7},
               {"99999999999999999999999", -1, 7},
               {"", 0, 0}};
  for (const auto& c : cases) {
    U32 v = 7;
    EXPECT_EQ(NEWPRJ_ParseSerialNo(c.text, &v), c.result) << c.text;
    EXPECT_EQ(v, c.serial) << c.text;
  }
}

// Value 3 sits at index 2. An unknown value gives index 0, and an unknown index gives value 0.
TEST(NewProject, InterfaceEntries) {
  EXPECT_EQ(NEWPRJ_GetInterfaceIndex(3), 2);
  EXPECT_EQ(NEWPRJ_GetInterfaceIndex(7), 0);
  EXPECT_EQ(NEWPRJ_GetInterfaceValue(2), 3);
  EXPECT_EQ(NEWPRJ_GetInterfaceValue(9), 0);
}

// The three pairs and their options: (0,1) gives 0, (1,1) gives 1 and (1,0) gives 2.
TEST(Welcome, StartOption) {
  EXPECT_EQ(WELCOME_GetStartOption(0, 1), 0);
  EXPECT_EQ(WELCOME_GetStartOption(1, 1), 1);
  EXPECT_EQ(WELCOME_GetStartOption(1, 0), 2);
}
