// The project file's walk before the XML reader: markup of every kind that
// holds '<' or '>' in its text, before nesting the reader would recurse
// into, and elements of more attributes than the reader can look through.
#include "app_test_support.h"
#include "prjfile_private.h"

#include <pthread.h>

#include <string>

namespace {

std::string Repeat(const std::string& s, int n) {
  std::string r;
  r.reserve(s.size() * (size_t)n);
  while (n-- > 0) r += s;
  return r;
}

const std::string kHead =
    "<?xml version=\"1.0\" ?><OndaraProject><FileVersion major=\"1\" minor=\"1\"/><Project>"
    "<Configuration><Trovik><Options Connection=\"4\"/></Trovik><Scope>"
    "<Options TimeResolutionUs=\"5\"/></Scope></Configuration><Windows>";
const std::string kTail = "</Windows></Project></OndaraProject>";
// "<Windows>" is the third level: what kHead is followed by is on the fourth.
const int kWindowsLevel = 3;

std::string DeepBox(size_t offset) {
  return "Reading stopped at line 1, column " + std::to_string(offset + 1) +
         ": Elements nested more than 32 levels deep.";
}

// Markup that leaves the reader where it was (Opens: or that many levels
// deeper, closed by After), whatever '<' and '>' it holds.
struct Construct {
  const char* name;
  std::string text;
  int opens;
  std::string after;
};

const Construct kConstructs[] = {
    {"empty comment", "<!---->", 0, ""},
    {"comment holding markup", "<!-- <a> <b> -- > -->", 0, ""},
    {"comment whose text begins with '>'", "<!-->-->", 0, ""},
    {"empty CDATA section", "<![CDATA[]]>", 0, ""},
    {"CDATA section holding markup", "<![CDATA[<a> ]] > <!-- ]]>", 0, ""},
    {"processing instruction", "<?pi?>", 0, ""},
    {"processing instruction holding markup", "<?pi <a> ?>", 0, ""},
    {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0, ""},
    {"declaration with '>' in its values", "<?xml version='1.0>' encoding=\"<a>\"?>", 0, ""},
    {"DOCTYPE", "<!DOCTYPE OndaraProject SYSTEM \"a>b.dtd\">", 0, ""},
    {"DOCTYPE with an internal subset",
     "<!DOCTYPE r [<!ENTITY e \"<a>\"> <!-- > ] --> <?pi > ] ?> <!ATTLIST r c CDATA '>'>]>", 0,
     ""},
    {"attribute values holding markup", "<b c=\"<a>\" d='>' e=\"'\"/>", 0, ""},
    {"end tags", "<b></b><c ></c ><d/>", 0, ""},
    {"character references and '>'", "a &#x3C; &#60; &lt; &#x3E; > b", 0, ""},
    // The reader takes "&#x" up to the next ';' behind hexadecimal digits
    // and an 'x', over what XML calls a comment, a CDATA section or a quote.
    {"a reference the reader runs past a comment's start", "&#x<!--x;", 0, ""},
    {"a reference the reader runs past a CDATA start", "&#<![CDATA[#12;", 0, ""},
    {"a reference the reader runs past a quote", "<b c=\"&#x\" d='x;\">", 1, "</b>"},
    // The reader ends these at the first '>', where a comment's start
    // hides from it what XML reads as elements.
    {"a processing instruction the reader ends early", "<?pi > <!-- ?>", 0, " -->"},
    {"a DOCTYPE the reader ends in its subset", "<!DOCTYPE r [<!ENTITY e \"> <!--\">]>", 0,
     " -->"},
};

class ProjectFileWalk : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_EQ(SETTINGS_Init(), 0);
  }
  std::string Write(const std::string& text) {
    std::string p = dir / "walk.ondara";
    TempDir::Write(p, text);
    return p;
  }
};

// The 33rd level behind each construct is refused, 32 load; 40,000 levels
// (which took the program down) are refused with the box that names the
// first element too deep, on its own at the file's start and inside a
// project.
TEST_F(ProjectFileWalk, nesting_behind_markup_of_every_kind_is_counted) {
  for (const Construct& c : kConstructs) {
    SCOPED_TRACE(c.name);
    const size_t behind = kHead.size() + c.text.size();
    const int fits = 32 - kWindowsLevel - c.opens;
    std::string p = Write(kHead + c.text + Repeat("<a>", fits) + Repeat("</a>", fits) + c.after +
                          kTail);
    EXPECT_EQ(PRJFILE_Load(p.c_str()), 0) << PRJFILE_GetError();

    p = Write(kHead + c.text + Repeat("<a>", fits + 1) + Repeat("</a>", fits + 1) + c.after +
              kTail);
    EXPECT_EQ(PRJFILE_Load(p.c_str()), -1);
    EXPECT_EQ(PRJFILE_GetError(), DeepBox(behind + 3 * (size_t)fits));

    p = Write(kHead + c.text + Repeat("<a>", 40000));
    EXPECT_EQ(PRJFILE_Load(p.c_str()), -1);
    EXPECT_EQ(PRJFILE_GetError(), DeepBox(behind + 3 * (size_t)fits));

    p = Write(c.text + Repeat("<a>", 40000));
    boxes.clear();
    EXPECT_EQ(PRJ_Open(p.c_str()), -1);
    EXPECT_FALSE(PRJ_IsOpen());
    EXPECT_TRUE(SawBox("Failed to open project file [" + p + "]"));
    EXPECT_TRUE(SawBox(DeepBox(c.text.size() + 3 * (size_t)(32 - c.opens))));
  }
}

// Ten times deeper, and loaded on a thread of a small stack: the reader
// never recurses past the limit.
TEST_F(ProjectFileWalk, deeper_nesting_is_refused_on_a_small_stack) {
  for (const Construct& c : {kConstructs[0], kConstructs[3], kConstructs[14]}) {
    SCOPED_TRACE(c.name);
    std::string p = Write(c.text + Repeat("<a>", 400000));
    struct Job {
      std::string path;
      int result;
      std::string error;
    } job = {p, 1, ""};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void* arg) -> void* {
                    Job* j = (Job*)arg;
                    j->result = PRJFILE_Load(j->path.c_str());
                    j->error = PRJFILE_GetError();
                    return nullptr;
                  },
                  &job),
              0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.result, -1);
    EXPECT_EQ(job.error, DeepBox(c.text.size() + 3 * 32));
  }
}

// Markup left open, or closed by a mark too short to close it, before
// 40,000 levels: what the reader takes for nesting is refused as such;
// what it takes for the open markup's text is refused by the reader.
TEST_F(ProjectFileWalk, open_markup_before_deep_nesting_loads_nothing) {
  const std::string deep = Repeat("<a>", 40000);
  struct {
    const char* name;
    std::string text;
    std::string why;
  } cases[] = {
      {"comment left open", "<!-- ", "The file is not an Ondara project."},
      {"comment closed in its own start", "<!-->", "The file is not an Ondara project."},
      {"comment closed by its own '-'", "<!--->", "The file is not an Ondara project."},
      {"CDATA section left open", "<![CDATA[", "The file is not an Ondara project."},
      {"CDATA section closed by ']>'", "<![CDATA[]>", "The file is not an Ondara project."},
      {"declaration value left open", "<?xml version=\"1.0",
       "The file is not an Ondara project."},
      // The reader ends these at the first '>': the nesting behind it counts.
      {"processing instruction left open", "<?pi ", DeepBox(5 + 3 * 33)},
      {"DOCTYPE subset left open", "<!DOCTYPE r [", DeepBox(13 + 3 * 33)},
      {"a reference without its ';'", "&#x", DeepBox(3 + 3 * 32)},
      {"end tags before any start", Repeat("</a>", 100), DeepBox(400 + 3 * 32)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = Write(c.text + deep);
    EXPECT_EQ(PRJFILE_Load(p.c_str()), -1);
    EXPECT_EQ(PRJFILE_GetError(), c.why);
  }
  // A value left open inside a project: the reader's own error.
  std::string p = Write(kHead + "<b c=\"" + deep);
  EXPECT_EQ(PRJFILE_Load(p.c_str()), -1);
  EXPECT_EQ(std::string(PRJFILE_GetError()).find("Reading stopped at line 1, column "), 0u)
      << PRJFILE_GetError();
  EXPECT_EQ(std::string(PRJFILE_GetError()).find("nested"), std::string::npos)
      << PRJFILE_GetError();
}

// The reader looks for each attribute among those before it: an element
// may have 64, and one of more is refused before the reader sees it (a
// hundred thousand took minutes).
TEST_F(ProjectFileWalk, elements_of_too_many_attributes_are_refused) {
  auto attributes = [](int n) {
    std::string s = "<b";
    for (int i = 0; i < n; i++) s += " a" + std::to_string(i) + "=\"v>\"";
    return s + "/>";
  };
  const std::string why = "Reading stopped at line 1, column " +
                          std::to_string(kHead.size() + 1) +
                          ": An element has more than 64 attributes.";
  std::string p = Write(kHead + attributes(64) + kTail);
  EXPECT_EQ(PRJFILE_Load(p.c_str()), 0) << PRJFILE_GetError();
  for (int n : {65, 100000}) {
    SCOPED_TRACE(n);
    p = Write(kHead + attributes(n) + kTail);
    EXPECT_EQ(PRJFILE_Load(p.c_str()), -1);
    EXPECT_EQ(PRJFILE_GetError(), why);
  }
}

} // namespace
