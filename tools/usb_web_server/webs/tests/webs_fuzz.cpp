// libFuzzer target over one HTTP connection of the engine: the input is
// the byte stream a browser sends, handed out in pieces whose sizes come
// from the input's first bytes. The file system holds a page with includes,
// a static file with a compressed copy and a protected path, so parsing,
// includes, form parameters, credentials and every response path are
// reached. Seed it with request texts such as those of webs_test.cpp.
#include "webs.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct FuzzConn {
  const uint8_t* p;
  size_t n;
  uint8_t Piece;
  size_t NumOut;
};

int Send(const void*, int n, void* c) {
  ((FuzzConn*)c)->NumOut += (size_t)n;
  return n;
}

int Receive(void* Buf, int Size, void* pc) {
  FuzzConn* c = (FuzzConn*)pc;
  size_t k = c->Piece ? c->Piece : 1;
  k = k < c->n ? k : c->n;
  k = k < (size_t)Size ? k : (size_t)Size;
  memcpy(Buf, c->p, k);
  c->p += k;
  c->n -= k;
  return (int)k;
}

struct File {
  const char* sName;
  const char* sData;
};
const File kFiles[] = {
    {"/index.htm", "<p><!--#exec cgi=\"A\"--><!--#exec cgi=\"B?x\"--><!--#exec cgi=\"\"-->"},
    {"/a.css", "body{}"},
    {"/a.css.gz", "\x1f\x8b"},
    {"/s/a.txt", "secret"},
};

void* Open(const char* s) {
  for (const File& f : kFiles) {
    if (strcmp(f.sName, s) == 0) {
      return (void*)&f;
    }
  }
  return nullptr;
}
int Close(void*) { return 0; }
int ReadAt(void* h, void* p, uint32_t Off, uint32_t n) {
  const char* s = ((const File*)h)->sData;
  if ((size_t)Off + n > strlen(s)) {
    abort();
  }
  memcpy(p, s + Off, n);
  return 0;
}
uint32_t GetLen(void* h) { return (uint32_t)strlen(((const File*)h)->sData); }

void Cgi(WEBS_OUTPUT* o, const char* sName, const char* sPara) {
  WEBS_Printf(o, "%s=%s;", sName, sPara ? sPara : "");
}
void VFile(WEBS_OUTPUT* o, const char* sPara) { WEBS_SendString(o, sPara); }
void Pre(WEBS_OUTPUT*, const char*, const char*) {}

void Info(const char* s, WEBS_FILE_INFO* p) {
  size_t n = strlen(s);
  p->IsDynamic = n >= 4 && strcmp(s + n - 4, ".cgi") == 0;
  p->IsPage = n >= 4 && strcmp(s + n - 4, ".htm") == 0;
  p->DateLastMod = 0x5A8C6000;
  p->DateExp = WEBS_DATE_2099;
}

const WEBS_IP_API kIP = {Send, Receive};
const WEBS_SYS_API kSys = {[](uint32_t n) { return malloc(n); }, free};
const WEBS_FS_API kFS = {Open, Close, ReadAt, GetLen, nullptr, nullptr};
const WEBS_CGI kCGI[] = {{"A", Cgi}, {"B", Cgi}, {nullptr, Cgi}};
const WEBS_ACCESS kAccess[] = {{"/s", "R", "u:p"}, {"/", nullptr, nullptr}};
const WEBS_VFILE kVFiles[] = {{"v.cgi", VFile}, {nullptr, nullptr}};
const WEBS_APPLICATION kApp = {kCGI, kAccess, Pre, kVFiles};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  WEBS_SetFileInfoCallback(Info);
  WEBS_SetCompressedSuffix(".gz", 0);
  WEBS_CONTEXT Ctx;
  WEBS_Init(&Ctx, &kIP, &kSys, &kFS, &kApp);
  FuzzConn c = {Data + 1, Size - 1, Data[0], 0};
  WEBS_ProcessConnection(&Ctx, &c, (Data[0] & 1) ? "/" : nullptr);
  return 0;
}
