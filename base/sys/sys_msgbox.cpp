/*
 * SYS: message boxes. The console programs and the tests have no windows:
 * a box is one line on standard error and answers with its default button.
 * GUI programs and tests put their own box behind the hook.
 */
#include "sys/sys.h"

#include <mutex>
#include <stdio.h>

static std::mutex _Mutex;
static SYS_MSGBOX_HOOK _pfHook;
static void* _pHookContext;

int SYS_MessageBoxGetDefaultAnswer(U32 Style) {
  static const int _aaButton[6][3] = {
      {SYS_IDOK, SYS_IDOK, SYS_IDOK},           {SYS_IDOK, SYS_IDCANCEL, SYS_IDCANCEL},
      {SYS_IDABORT, SYS_IDRETRY, SYS_IDIGNORE}, {SYS_IDYES, SYS_IDNO, SYS_IDCANCEL},
      {SYS_IDYES, SYS_IDNO, SYS_IDNO},          {SYS_IDRETRY, SYS_IDCANCEL, SYS_IDCANCEL}};
  U32 Set = Style & 0xF;
  U32 Default = (Style >> 8) & 0xF;
  if (Set > 5) {
    Set = 0;
  }
  return _aaButton[Set][Default > 2 ? 0 : Default];
}

SYS_MSGBOX_HOOK SYS_MessageBoxSetHook(SYS_MSGBOX_HOOK pfHook, void* pContext) {
  std::lock_guard<std::mutex> Guard(_Mutex);
  SYS_MSGBOX_HOOK pfOld = _pfHook;
  _pfHook = pfHook;
  _pHookContext = pContext;
  return pfOld;
}

SYS_MSGBOX_HOOK SYS_MessageBoxGetHook(void** ppContext) {
  std::lock_guard<std::mutex> Guard(_Mutex);
  if (ppContext) {
    *ppContext = _pHookContext;
  }
  return _pfHook;
}

int SYS_MessageBox(void* hOwner, const char* sText, const char* sCaption, U32 Style) {
  SYS_MSGBOX_HOOK pfHook;
  void* pContext;
  {
    std::lock_guard<std::mutex> Guard(_Mutex);
    pfHook = _pfHook;
    pContext = _pHookContext;
  }
  if (sText == NULL) {
    sText = "";
  }
  if (sCaption == NULL) {
    sCaption = "Error";
  }
  if (pfHook) {
    return pfHook(pContext, sText, sCaption, Style);
  }
  fprintf(stderr, "%s: %s\n", sCaption, sText);
  fflush(stderr);
  return SYS_MessageBoxGetDefaultAnswer(Style);
}
