/*
 * PRJ: the project session: the settings record, the path, the modified
 * counter behind the " *" of the title, and create, open, save, save as and
 * close with the save prompt.
 */
#include "app_private.h"

#include <string.h>

static PROJECT_SETTINGS _Settings;
static char _acPath[APP_PATH_SIZE];
static int _IsOpen;
static U32 _Modified;
static char _acTitle[360];

static int _SameTrigger(const PRJ_TRIGGER* a, const PRJ_TRIGGER* b) {
  return PRJ_SameTriggerSymbol(a, b) && a->Level == b->Level && a->On == b->On &&
         a->Auto == b->Auto && a->Rise == b->Rise && a->Fall == b->Fall &&
         a->Triggered == b->Triggered;
}

static int _SameView(const PRJ_VIEW* a, const PRJ_VIEW* b) {
  return a->ShowGraph == b->ShowGraph && a->ShowWatch == b->ShowWatch &&
         a->TimeResolutionUs == b->TimeResolutionUs;
}

static int _SameAll(const PROJECT_SETTINGS* a, const PROJECT_SETTINGS* b) {
  return memcmp(&a->Core, &b->Core, sizeof(a->Core)) == 0 && _SameView(&a->View, &b->View) &&
         _SameTrigger(&a->Trigger, &b->Trigger);
}

int PRJ_IsOpen(void) { return _IsOpen; }
const char* PRJ_GetPath(void) { return _IsOpen ? _acPath : NULL; }
U32 PRJ_GetModifiedCount(void) { return _Modified; }
const char* APP_GetTitle(void) { return _acTitle; }

void PRJ_GetAllSettings(PROJECT_SETTINGS* p) {
  if (_IsOpen) {
    *p = _Settings;
  } else {
    memset(p, 0, sizeof(*p));
  }
}

void PRJ_GetSettings(PRJ_CORE* p) { *p = _Settings.Core; }
void PRJ_GetView(PRJ_VIEW* p) { *p = _Settings.View; }
void PRJ_GetTrigger(PRJ_TRIGGER* p) { *p = _Settings.Trigger; }

void APP_UpdateTitle(void) {
  UTIL_CopyString(_acTitle, APP_GetFullTitle(), sizeof(_acTitle));
  if (_IsOpen && _acPath[0]) {
    UTIL_AppendString(_acTitle, " - [", sizeof(_acTitle));
    UTIL_AppendString(_acTitle, _acPath, sizeof(_acTitle));
    if (_Modified) {
      UTIL_AppendString(_acTitle, " *", sizeof(_acTitle));
    }
    UTIL_AppendString(_acTitle, "]", sizeof(_acTitle));
  }
  GUI_SetTitle(_acTitle);
}

static void _Changed(void) {
  _Modified++;
  APP_UpdateTitle();
}

void PRJ_SetCoreSettings(const PRJ_CORE* p) {
  // Compared as a whole record: callers build it from a zeroed copy.
  if (_IsOpen && memcmp(p, &_Settings.Core, sizeof(*p)) != 0) {
    _Settings.Core = *p;
    _Changed();
  }
}

void PRJ_SetView(const PRJ_VIEW* p) {
  if (_IsOpen && !_SameView(p, &_Settings.View)) {
    _Settings.View = *p;
    _Changed();
  }
}

void PRJ_SetTrigger(const PRJ_TRIGGER* p) {
  if (_IsOpen && !_SameTrigger(p, &_Settings.Trigger)) {
    _Settings.Trigger = *p;
    _Changed();
  }
}

void PRJ_SetSettings(const PROJECT_SETTINGS* p) {
  if (!_SameAll(p, &_Settings)) {
    // The user's selection outlives new settings as it outlives a reopen;
    // only an HXT session's variables, which are its channel's, go. The
    // selection and trigger of VSR wait in an HXT session for the way back.
    int ToHXT = p->Core.IsHXTSession && !_Settings.Core.IsHXTSession;
    int FromHXT = !p->Core.IsHXTSession && _Settings.Core.IsHXTSession;
    int KeepVariables = !p->Core.IsHXTSession && !_Settings.Core.IsHXTSession;
    PROJECT_SETTINGS New = *p;
    PRJ_TRIGGER KeptTrigger;
    memset(&KeptTrigger, 0, sizeof(KeptTrigger));
    if (ToHXT) {
      PRJFILE_KeepVSRSelection(&p->Trigger);
    }
    if (ToHXT || FromHXT) {
      // A trigger's variable does not cross over: the channel has none of
      // the ELF file's, and the ELF file none of the channel's.
      New.Trigger = KeptTrigger;
    }
    // Stored first: the run starts again from the new settings.
    _Settings = New;
    if (KeepVariables) {
      APP_ResetRun();
    } else {
      APP_ResetSession();
    }
    if (FromHXT && PRJFILE_RestoreVSRSelection(&KeptTrigger) > 0) {
      _Settings.Trigger = KeptTrigger;
      _APP_SetRunTrigger(&KeptTrigger);
      GUI_UpdateGUI();
    }
    _Changed();
  }
}

void PRJ_LoadSettings(const PROJECT_SETTINGS* p) {
  if (!_SameAll(p, &_Settings)) {
    _Settings = *p;
    APP_UpdateTitle();
  }
}

void PRJ_SetTriggerSymbol(PRJ_TRIGGER* p, const SYMBOL_NODE* pNode) {
  const char* sFunction = pNode ? APP_GetFunction(pNode) : "";
  UTIL_CopyString(p->acSymbol, pNode ? APP_GetFullName(pNode) : "", sizeof(p->acSymbol));
  UTIL_CopyString(p->acName, pNode ? pNode->acName : "", sizeof(p->acName));
  UTIL_CopyString(p->acFile, pNode ? pNode->acFile : "", sizeof(p->acFile));
  UTIL_CopyString(p->acFunction, sFunction ? sFunction : "", sizeof(p->acFunction));
  p->HasFunction = sFunction != NULL;
  p->Addr = pNode ? pNode->Addr : 0;
}

int PRJ_SameTriggerSymbol(const PRJ_TRIGGER* a, const PRJ_TRIGGER* b) {
  return strcmp(a->acSymbol, b->acSymbol) == 0 && strcmp(a->acFile, b->acFile) == 0 &&
         a->HasFunction == b->HasFunction && strcmp(a->acFunction, b->acFunction) == 0 &&
         a->Addr == b->Addr;
}

int PRJ_TriggerFit(const PRJ_TRIGGER* p, const char* sFullName, const char* sFile,
                   const char* sFunction, U32 Addr) {
  if (p->acSymbol[0] == 0 || strcmp(p->acSymbol, sFullName) != 0) {
    return 0;
  }
  // Source files compared as the selection is matched in a new tree.
  if (p->acFile[0] && UTIL_CompareStringNoCase(p->acFile, sFile ? sFile : "") != 0) {
    return 0;
  }
  if (p->HasFunction && sFunction && strcmp(p->acFunction, sFunction) != 0) {
    return 0;
  }
  return p->Addr != 0 && p->Addr == Addr ? 2 : 1;
}

void PRJ_GetTriggerShownName(const PRJ_TRIGGER* p, char* sBuffer, size_t Size) {
  const SYMBOL_NODE* pNode = APP_FindTriggerVariable(p);
  if (pNode) {
    APP_GetNodeShownName(pNode, NULL, sBuffer, Size);
  } else {
    APP_GetShownName(p->acSymbol, p->acFile, p->HasFunction ? p->acFunction : NULL, p->Addr, NULL,
                     sBuffer, Size);
  }
}

// The variable a trigger is on is the one the run would take among the
// selection, which still holds pNode: another static of its name stays the
// trigger's when pNode goes.
void PRJ_ForgetTriggerSymbol(const SYMBOL_NODE* pNode) {
  if (_Settings.Trigger.acSymbol[0] &&
      (pNode == NULL || APP_FindTriggerVariable(&_Settings.Trigger) == pNode)) {
    PRJ_SetTriggerSymbol(&_Settings.Trigger, NULL);
  }
  PRJ_TRIGGER Run;
  _APP_GetRunTrigger(&Run);
  if (Run.acSymbol[0] && (pNode == NULL || APP_FindTriggerVariable(&Run) == pNode)) {
    PRJ_SetTriggerSymbol(&Run, NULL);
    _APP_SetRunTrigger(&Run);
  }
}

int PRJ_RematchTrigger(const APP_SEL_CELL* pOldSel, SYMBOL_NODE* const* papNew, U32 NumOld,
                       char* sName, size_t Size) {
  sName[0] = 0;
  int WasOn = 0;
  // The run's copy goes with the project's: a run started or resumed later
  // takes the project's, but one paused meanwhile tests its own.
  PRJ_TRIGGER Run;
  _APP_GetRunTrigger(&Run);
  PRJ_TRIGGER* apTrigger[] = {&_Settings.Trigger, &Run};
  for (PRJ_TRIGGER* p : apTrigger) {
    const SYMBOL_NODE* pOld = APP_FindTriggerIn(pOldSel, p);
    U32 i = 0;
    const APP_SEL_CELL* c = pOldSel;
    while (c && c->pNode != pOld) {
      c = c->pNext;
      i++;
    }
    if (pOld == NULL || i >= NumOld) {
      continue;
    }
    if (papNew[i]) {
      // Its node in the new tree, at the address the new build gave it.
      PRJ_SetTriggerSymbol(p, papNew[i]);
      continue;
    }
    // Gone, though a static of its name in another source file may still
    // be selected: the trigger was not on that one.
    if (p->On && sName[0] == 0) {
      APP_GetNodeShownName(pOld, pOldSel, sName, Size);
      WasOn = 1;
    }
    // Off as the bar's unchecked edge leaves it: the level and the edge
    // kind stay for the next variable chosen.
    PRJ_SetTriggerSymbol(p, NULL);
    p->On = 0;
    p->Triggered = 0;
  }
  _APP_SetRunTrigger(&Run);
  return WasOn;
}

void PRJ_SelectionEdited(void) {
  if (_IsOpen) {
    _Changed();
  }
}

void PRJ_SetPath(const char* sPath) {
  UTIL_CopyString(_acPath, sPath ? sPath : "", sizeof(_acPath));
}

void PRJ_SetModified(U32 Count) {
  _Modified = Count;
  APP_UpdateTitle();
}

void APP_ResetRun(void) {
  _APP_ResetRunState();
  GUI_Reset();
}

void APP_ResetSession(void) {
  _APP_ResetRunState();
  GUI_Lock();
  APP_ClearVariables();
  GUI_Unlock();
  GUI_Reset();
}

void APP_ResetCore(void) {
  if (APP_IsSampling()) {
    _APP_StopRun(NULL);
  }
  _APP_CloseProbe();
  memset(&_Settings, 0, sizeof(_Settings));
  _acPath[0] = 0;
  _IsOpen = 0;
  _Modified = 0;
  PRJFILE_ForgetVSRSelection();
  APP_ResetSession();
  APP_SetELFParsePending(0);
  APP_SetELFCheckPending(0);
  APP_UpdateTitle();
}

int PRJ_AskSave(void) {
  int r = APP_ShowMessage(
      "The Ondara project has been modified.\nDo you want to save your changes?", "Yes", "No", 0,
      APP_MB_QUESTION, -1);
  if (r == 0) {
    return (_acPath[0] == 0 ? PRJ_SaveAs() : PRJ_Save()) == 0 ? 0 : -1;
  }
  return r;
}

int PRJ_Close(void) {
  if (APP_IsSampling()) {
    _APP_StopRun(NULL);
  }
  _APP_CloseProbe();
  if (!_IsOpen) {
    return 0;
  }
  if (_Modified) {
    int r = PRJ_AskSave();
    // Only "No" goes on without saving; a failed or cancelled save, or the
    // prompt closed unanswered, keeps the project open.
    if (r != 1 && r != 0) {
      return -1;
    }
    if (r == 0 && _Modified) {
      return -1;
    }
  }
  APP_LogBegin("Close project");
  _Modified = 0;
  PRJFILE_ForgetVSRSelection();
  APP_ResetSession();
  APP_LogEnd("");
  return 0;
}

int PRJ_CreateOrOpen(const char* sPath, int Create) {
  char acPath[APP_PATH_SIZE];
  UTIL_CopyString(acPath, sPath ? sPath : "", sizeof(acPath));
  if (_IsOpen && PRJ_Close() != 0) {
    return -1;
  }
  char acSection[APP_PATH_SIZE + 64];
  const char* sVerb = Create ? "Creating new" : "Opening";
  if (acPath[0]) {
    _APP_Format(acSection, sizeof(acSection), "%s project file [%s] ...", sVerb, acPath);
  } else {
    _APP_Format(acSection, sizeof(acSection), "%s project ...", sVerb);
  }
  APP_LogBegin(acSection);
  if (!Create) {
    // A project that cannot be read opens nothing: its zeroed settings would
    // be written over the file at the next save.
    // A path cut to fit would name another file.
    char acTooLong[80] = "";
    if (sPath && strlen(sPath) >= sizeof(acPath)) {
      _APP_Format(acTooLong, sizeof(acTooLong),
                  "The path is longer than the %d characters a path can have.", APP_PATH_SIZE - 1);
    }
    PROJECT_SETTINGS Saved = _Settings;
    if (acTooLong[0] || PRJFILE_Load(acPath) != 0) {
      _Settings = Saved;
      char acMsg[APP_PATH_SIZE + APP_NAME_SIZE + 64];
      const char* sWhy = acTooLong[0] ? acTooLong : PRJFILE_GetError();
      _APP_Format(acMsg, sizeof(acMsg), "Failed to open project file [%s].%s%s", acPath,
                  sWhy[0] ? "\n" : "", sWhy);
      APP_LogError(acMsg, 1);
      APP_LogEnd("");
      _IsOpen = 0;
      APP_UpdateTitle();
      return -1;
    }
  } else {
    memset(&_Settings, 0, sizeof(_Settings));
    PRJFILE_ForgetVSRSelection();
  }
  PRJ_SetPath(acPath);
  _Modified = 0;
  if (acPath[0]) {
    SETTINGS_SetCurrentProject(acPath);
  }
  if (!Create) {
    // An HXT session's variables are its channel's, not the tree's: a
    // rematch against the tree would drop them.
    if (_Settings.Core.acELFFile[0] && !_Settings.Core.IsHXTSession) {
      APP_SetELFParsePending(1);
      if (APP_ParseELFFile(_Settings.Core.acELFFile, 1) != 0) {
        APP_SetELFParsePending(0);
      }
    }
    _Modified = 0;
  } else {
    _Modified = 1;
  }
  _IsOpen = 1;
  APP_LogEnd(Create ? "New project created successfully" : "Project opened successfully");
  APP_UpdateTitle();
  return 0;
}

int PRJ_Create(const char* sPath) { return PRJ_CreateOrOpen(sPath, 1); }

int PRJ_Open(const char* sPath) {
  // A path given goes on whole; the dialog refuses one that does not fit.
  char acPath[APP_PATH_SIZE];
  if (sPath == NULL || sPath[0] == 0) {
    sPath = acPath;
    SETTINGS_GetProjectFolder(acPath, sizeof(acPath));
    if (GUI_ShowFileDialogOpen(acPath, sizeof(acPath), "Open project",
                               "All files (*.*);;Ondara project files (*.ondara)",
                               "Ondara project files (*.ondara)") != 0 ||
        acPath[0] == 0) {
      APP_UpdateTitle();
      return -1;
    }
    SETTINGS_SetProjectFolder(acPath);
  }
  int r = PRJ_CreateOrOpen(sPath, 0);
  APP_UpdateTitle();
  return r;
}

int PRJ_Save(void) {
  if (!_IsOpen) {
    return 0;
  }
  if (_acPath[0] == 0) {
    // Nowhere to write yet: ask as Save as does.
    return PRJ_SaveAs();
  }
  APP_LogBegin("Save project");
  int Saved = PRJFILE_Save(_acPath);
  if (Saved != 0) {
    // Named where the user can act on it: a file that may not be written
    // (read only), a folder that is gone, a selection too large to open.
    char acMsg[APP_PATH_SIZE + APP_NAME_SIZE + 128];
    int IsReadOnly;
    const char* sReason = Saved == PRJFILE_TOO_LARGE || Saved == PRJFILE_HAS_CONTROL
                              ? NULL
                              : _APP_FileErrorReason(_acPath, 1, &IsReadOnly);
    if (Saved == PRJFILE_HAS_CONTROL) {
      _APP_Format(acMsg, sizeof(acMsg), "Failed to save project file [%s].\n%s", _acPath,
                  PRJFILE_GetError());
    } else if (Saved == PRJFILE_TOO_LARGE) {
      _APP_Format(acMsg, sizeof(acMsg),
                  "Failed to save project file [%s].\nFile too large - maximum file size (%u "
                  "bytes) exceeded!",
                  _acPath, PRJFILE_MAX_SIZE);
    } else if (sReason) {
      _APP_Format(acMsg, sizeof(acMsg), "Failed to save project file [%s].\n%s", _acPath, sReason);
    } else {
      _APP_Format(acMsg, sizeof(acMsg), "Failed to save project file [%s].", _acPath);
    }
    APP_LogError(acMsg, 1);
    APP_LogEnd("Failed to save project file");
    return -1;
  }
  APP_LogEnd("Project saved successfully");
  SETTINGS_SetCurrentProject(_acPath);
  PRJ_SetModified(0);
  return 0;
}

int PRJ_SaveAs(void) {
  if (!_IsOpen) {
    return 0;
  }
  char acPath[APP_PATH_SIZE];
  UTIL_CopyString(acPath, _acPath, sizeof(acPath));
  if (GUI_ShowFileDialogSave(acPath, sizeof(acPath), "Save project as",
                             "Ondara project files (*.ondara)", NULL) != 0 ||
      acPath[0] == 0) {
    return -1;
  }
  char acOld[APP_PATH_SIZE];
  UTIL_CopyString(acOld, _acPath, sizeof(acOld));
  PRJ_SetPath(acPath);
  int r = PRJ_Save();
  if (r != 0) {
    PRJ_SetPath(acOld);
    APP_UpdateTitle();
  }
  return r;
}

/*********************************************************************
 * Actions
 */
int _APP_ExecCreateProject(APP_JOB* pJob) {
  APP_JOB_PATH* p = (APP_JOB_PATH*)pJob;
  pJob->Result = PRJ_Create(p->acPath[0] ? p->acPath : NULL);
  return pJob->Result;
}

int _APP_ExecInitProjSettings(APP_JOB* pJob) {
  const PROJECT_SETTINGS* pIn = &((APP_JOB_SETTINGS*)pJob)->Settings;
  PRJ_CORE Core;
  memset(&Core, 0, sizeof(Core));
  UTIL_CopyString(Core.acDevice, pIn->Core.acDevice, sizeof(Core.acDevice));
  UTIL_CopyString(Core.acELFFile, pIn->Core.acELFFile, sizeof(Core.acELFFile));
  UTIL_CopyString(Core.acScriptFile, pIn->Core.acScriptFile, sizeof(Core.acScriptFile));
  UTIL_CopyString(Core.acIP, pIn->Core.acIP, sizeof(Core.acIP));
  Core.SerialNo = pIn->Core.SerialNo;
  Core.Interface = pIn->Core.Interface;
  Core.Speed = pIn->Core.Speed;
  Core.IsHXTSession = pIn->Core.IsHXTSession;
  Core.IsHXTWithTimestamp = pIn->Core.IsHXTWithTimestamp;
  Core.SamplingPeriod = pIn->Core.SamplingPeriod;
  Core.ConnectionKind = pIn->Core.ConnectionKind;
  PRJ_SetCoreSettings(&Core);
  PRJ_VIEW View = {1, 1, 1000000};
  PRJ_SetView(&View);
  PRJ_TRIGGER Trig;
  memset(&Trig, 0, sizeof(Trig));
  PRJ_SetTrigger(&Trig);
  PRJFILE_ForgetVSRSelection();
  APP_ResetSession();
  if (!Core.IsHXTSession) {
    GUI_ShowSymbolSelection();
  }
  return 0;
}

int _APP_ExecUpdateProjSettings(APP_JOB* pJob) {
  const PROJECT_SETTINGS* p = &((APP_JOB_SETTINGS*)pJob)->Settings;
  PROJECT_SETTINGS Old = _Settings;
  PRJ_SetSettings(p);
  if (p->Core.IsHXTSession) {
    _APP_Connect();
    return 0;
  }
  // The selection is matched in another ELF file as at a project's open,
  // with the same warning for the variables it lacks. The same file keeps
  // its tree: a change of it on disk is the modification check's question.
  GUI_Lock();
  int HaveTree = APP_GetTreeRoot() != NULL;
  GUI_Unlock();
  // Back from HXT there is no tree: the selection given back is matched
  // in it.
  int NewELF = strcmp(Old.Core.acELFFile, p->Core.acELFFile) != 0 || !HaveTree;
  if (NewELF && p->Core.acELFFile[0] && !_SameAll(p, &Old)) {
    APP_SetELFParsePending(1);
    if (APP_ParseELFFile(p->Core.acELFFile, 1) != 0) {
      APP_SetELFParsePending(0);
    }
  }
  return 0;
}

int _APP_ExecSaveProject(APP_JOB* pJob) {
  pJob->Result = PRJ_Save();
  return pJob->Result;
}

int _APP_ExecSaveProjectAs(APP_JOB* pJob) {
  pJob->Result = PRJ_SaveAs();
  return pJob->Result;
}
