// A recording configuration library for the tests: every call is appended
// as one line to the file named by TOOLCONF_REC_FILE. Nodes are path texts.
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <set>
#include <string>

// _Lock guards _Nodes, which holds every node path handed out by ToolConf_Child.
static std::mutex _Lock;
static std::set<std::string> _Nodes;

// The file is opened in append mode for every call and then closed. Lines from earlier runs stay
// until the file is removed. A missing variable or a failed open drops the call silently. For
// example, AddTagged on "root" with tag T and value "" writes "AddTagged root T []".
static void _Record(const char* sFunc, const void* pNode, const char* a, const char* b) {
  const char* sFile = getenv("TOOLCONF_REC_FILE");
  if (sFile == NULL)
    return;
  FILE* f = fopen(sFile, "a");
  if (f == NULL)
    return;
  fprintf(f, "%s %s %s", sFunc, pNode ? (const char*)pNode : "(null)", a ? a : "(null)");
  if (b)
    fprintf(f, " [%s]", b);
  fputc('\n', f);
  fclose(f);
}

extern "C" __attribute__((visibility("default"))) int ToolConf_Add(void* p, const char* s) {
  _Record("Add", p, s, NULL);
  return 1;
}
extern "C" __attribute__((visibility("default"))) int ToolConf_Update(void* p, const char* s) {
  _Record("Update", p, s, NULL);
  return 1;
}
extern "C" __attribute__((visibility("default"))) int ToolConf_AddChild(void* p, const char* s) {
  _Record("AddChild", p, s, NULL);
  return 1;
}
extern "C" __attribute__((visibility("default"))) int ToolConf_AddTagged(void* p, const char* t,
                                                                         const char* v) {
  _Record("AddTagged", p, t, v);
  return 1;
}
extern "C" __attribute__((visibility("default"))) void* ToolConf_Child(void* p, const char* s) {
  _Record("Child", p, s, NULL);
  std::lock_guard<std::mutex> g(_Lock);
  // Inserting a path that is already there returns the existing element. A set element never
  // moves, so the same path always gives the same pointer, and it stays valid while the library is
  // loaded.
  auto it = _Nodes.insert(std::string((const char*)p) + "/" + s).first;
  return (void*)it->c_str();
}
