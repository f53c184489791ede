// libFuzzer target over the project file: whatever loads saves to a file
// that loads again and saves to the same bytes (load, save, load, save).
// Seeds: seeds/ (a project as the program writes it and the files of the
// faults found so far) and the nested files this binary writes with
// ONDARA_FUZZ_WRITE_SEEDS=<folder> (too large to keep as files; their size
// also lets the fuzzer make inputs that long).
#include "app.h"
#include "gui_headless.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

static int _AnswerDefault(void*, const char*, const char*, U32 Style) {
  return SYS_MessageBoxGetDefaultAnswer(Style);
}

static std::string _Read(const std::string& sPath) {
  std::string s;
  FILE* f = fopen(sPath.c_str(), "rb");
  if (f) {
    char ac[4096];
    size_t n;
    while ((n = fread(ac, 1, sizeof(ac), f)) > 0) {
      s.append(ac, n);
    }
    fclose(f);
  }
  return s;
}

static std::string _Repeat(const char* s, int n) {
  std::string r;
  while (n-- > 0) {
    r += s;
  }
  return r;
}

static void _WriteSeeds(const std::string& sDir) {
  const std::string Head = "<?xml version=\"1.0\" ?><OndaraProject><FileVersion major=\"1\" "
                           "minor=\"1\"/><Project><Configuration><Trovik><Options "
                           "Connection=\"4\"/></Trovik><Scope><Options TimeResolutionUs=\"5\"/>"
                           "</Scope></Configuration><Windows>";
  const std::string Tail = "</Windows></Project></OndaraProject>";
  struct {
    const char* sName;
    std::string Text;
  } aSeed[] = {
      // The reader recursed once per level: this took the program down.
      {"nested_40000.ondara", _Repeat("<a>", 40000)},
      // Below that, the time grew with the square of the depth.
      {"nested_closed_20000.ondara", _Repeat("<a>", 20000) + _Repeat("</a>", 20000)},
      // A project at the depth it may have, and one level more.
      {"nested_project_32.ondara", Head + _Repeat("<a>", 29) + _Repeat("</a>", 29) + Tail},
      {"nested_project_33.ondara", Head + _Repeat("<a>", 30) + _Repeat("</a>", 30) + Tail},
      // Markup inside comments, CDATA and quotes nests nothing.
      {"nested_in_comment.ondara", Head + "<!--" + _Repeat("<a>", 40) + "--><![CDATA[" +
                                       _Repeat("<a>", 40) + "]]><a b=\"" + _Repeat("<a>", 40) +
                                       "\"/>" + Tail},
  };
  for (auto& Seed : aSeed) {
    FILE* f = fopen((sDir + "/" + Seed.sName).c_str(), "wb");
    if (f == NULL || fwrite(Seed.Text.data(), 1, Seed.Text.size(), f) != Seed.Text.size()) {
      abort();
    }
    fclose(f);
  }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* s = getenv("ONDARA_FUZZ_WRITE_SEEDS")) {
    _WriteSeeds(s);
    exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  static std::string sDir;
  if (sDir.empty()) {
    const char* sTmp = getenv("TMPDIR");
    sDir = std::string(sTmp ? sTmp : "/tmp") + "/prjfile_fuzz." + std::to_string(getpid());
    mkdir(sDir.c_str(), 0700);
    SYS_MessageBoxSetHook(_AnswerDefault, NULL);
    GUI_HEADLESS_Install();
    // The writer saves the open project's settings.
    if (PRJ_Create(NULL) != 0) {
      abort();
    }
  }
  std::string sIn = sDir + "/in.ondara", s1 = sDir + "/one.ondara", s2 = sDir + "/two.ondara";
  FILE* f = fopen(sIn.c_str(), "wb");
  if (f == NULL) {
    abort();
  }
  fwrite(pData, 1, Size, f);
  fclose(f);
  if (PRJFILE_Load(sIn.c_str()) != 0) {
    return 0;
  }
  if (PRJFILE_Save(s1.c_str()) != 0) {
    abort();
  }
  if (PRJFILE_Load(s1.c_str()) != 0) {
    fprintf(stderr, "a saved project does not load again: %s\n", PRJFILE_GetError());
    abort();
  }
  if (PRJFILE_Save(s2.c_str()) != 0) {
    abort();
  }
  std::string a = _Read(s1), b = _Read(s2);
  if (a != b) {
    fprintf(stderr, "save, load, save changed the file:\n--- first\n%s\n--- second\n%s\n",
            a.c_str(), b.c_str());
    abort();
  }
  return 0;
}
