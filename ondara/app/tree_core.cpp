/*
 * APP: the variable tree built from the ELF file's debug information, the
 * selection list and the per-variable display steps. The tree's types, its
 * nodes, the look-ups of nodes and its pool are in tree_types.cpp,
 * tree_nodes.cpp, tree_find.cpp and tree_pool.cpp.
 */
#include "tree_private.h"

#include <atomic>
#include <float.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unordered_map>
#include <vector>

#define _DWARF_E_MEMORY 1 /* the DWARF reader's own code, passed on by the database */

/* Bits of SYMBOL_NODE.Storage: the texts that are the node's own copies,
 * and whether the node itself lives in its tree's pool. */
#define _OWNS_NAME 1u
#define _OWNS_FULL_NAME 2u
#define _OWNS_TYPE_NAME 4u
#define _OWNS_FILE 8u

/* A tree of millions of nodes pays every byte of the node millions of times. */
static_assert(sizeof(void*) != 8 || sizeof(SYMBOL_NODE) == 96, "SYMBOL_NODE grew");

static SYMBOL_NODE* _pRoot;
static APP_TREE_POOL* _pTreePool; /* the nodes and texts of the tree at _pRoot */
static APP_SEL_CELL* _pSel;
static U32 _NumSel;
static int _SelChanged;
// Counts every change of the selection: a job that read the selection's
// layout, let go of the window lock and takes it again tells by it whether
// the layout it read still holds.
static std::atomic<U32> _SelGeneration;

static void _APP_NoteSelectionChanged(void) {
  _SelChanged = 1;
  _SelGeneration++;
}
static APP_SEL_CELL* _pRematch;
static APP_SEL_CELL* _pRematchLast;
static U32 _NumRematch;
static SYS_DATE_TIME _ELFTime;
static int _HaveELFTime;
static std::atomic<int> _ParsePending;
static std::atomic<int> _CheckPending;
/* The function of each variable of the trees alive that a function
 * declares, by its node (its members and elements ask their variable):
 * few variables have one, and the node has no room for it. Changed on the
 * worker under the window lock; read under the lock or on the worker. */
static std::unordered_map<const SYMBOL_NODE*, const char*> _Functions;

APP_TREE_POOL* _APP_GetTreePool(void) { return _pTreePool; }

int APP_IsELFParsePending(void) { return _ParsePending.load(); }
void APP_SetELFParsePending(int OnOff) { _ParsePending = OnOff; }
int APP_IsELFCheckPending(void) { return _CheckPending.load(); }
void APP_SetELFCheckPending(int OnOff) { _CheckPending = OnOff; }

void _APP_InitNode(SYMBOL_NODE* p) {
  memset(p, 0, sizeof(*p));
  p->acName = p->acTypeName = p->acFile = "";
}

static double _APP_TypeMaxValue(const SYMBOL_NODE* p) {
  static const double _aMax[] = {0.0,
                                 3.4028234663852886e38,
                                 1.7976931348623157e308,
                                 0.0,
                                 0.0,
                                 1.0,
                                 255.0,
                                 65535.0,
                                 4294967295.0,
                                 18446744073709551615.0,
                                 127.0,
                                 32767.0,
                                 2147483647.0,
                                 9223372036854775807.0};
  if (p->TypeId == APP_TYPE_BITFIELD) {
    // A signed field's top bit is its sign.
    U32 ValueBits = p->IsSigned && p->BitSize > 0 ? p->BitSize - 1u : p->BitSize;
    return ValueBits >= 64 ? 18446744073709551615.0 : (double)((1ull << ValueBits) - 1);
  }
  return p->IsTyped && p->TypeId < sizeof(_aMax) / sizeof(_aMax[0]) ? _aMax[p->TypeId] : 0.0;
}

int APP_AttachVar(SYMBOL_NODE* p) {
  if (p->pVar) {
    return 0;
  }
  APP_VAR* v = (APP_VAR*)SYS_MEM_AllocEx(sizeof(APP_VAR), "Node variable");
  if (v == NULL) {
    return -1;
  }
  memset(v, 0, sizeof(*v));
  v->YResolution = 1;
  v->ShowInGraph = 1;
  v->MaxValue = _APP_TypeMaxValue(p);
  p->pVar = v;
  _APP_ResetStatistics(p);
  return 0;
}

SYMBOL_NODE* APP_NewNode(void) {
  SYMBOL_NODE* p = (SYMBOL_NODE*)SYS_MEM_AllocEx(sizeof(SYMBOL_NODE), "Node");
  if (p) {
    _APP_InitNode(p);
    if (APP_AttachVar(p) != 0) {
      SYS_MEM_Free(p);
      return NULL;
    }
  }
  return p;
}

void APP_FreeNode(SYMBOL_NODE* p) {
  if (p == NULL) {
    return;
  }
  while (p->pDims && !(p->Storage & _DIMS_IN_POOL)) {
    APP_DIM* pNext = p->pDims->pNext;
    SYS_MEM_Free(p->pDims);
    p->pDims = pNext;
  }
  APP_SetFullName(p, NULL);
  APP_SetNodeName(p, NULL);
  APP_SetNodeTypeName(p, NULL);
  APP_SetNodeFile(p, NULL);
  if (p->pVar) {
    SYS_MEM_Free(p->pVar->pBuffer);
    SYS_MEM_Free(p->pVar->sFunction);
    SYS_MEM_Free(p->pVar);
  }
  if (!(p->Storage & _IN_POOL)) {
    SYS_MEM_Free(p);
  }
}

/* Replaces one text of a node by a copy of its own (NULL: none), freeing
 * the node's own copy it held before. */
static void _APP_SetOwnText(SYMBOL_NODE* p, const char** ps, U8 Bit, const char* s,
                            const char* sEmpty) {
  if (p->Storage & Bit) {
    SYS_MEM_Free((void*)*ps);
    p->Storage &= (U8)~Bit;
  }
  *ps = sEmpty;
  if (s) {
    size_t n = strlen(s) + 1;
    char* d = (char*)SYS_MEM_AllocEx(n, "Node text");
    if (d) {
      memcpy(d, s, n);
      *ps = d;
      p->Storage |= Bit;
    }
  }
}

void APP_SetFullName(SYMBOL_NODE* p, const char* s) {
  _APP_SetOwnText(p, &p->sFullName, _OWNS_FULL_NAME, s, NULL);
}

void APP_SetNodeName(SYMBOL_NODE* p, const char* s) {
  _APP_SetOwnText(p, &p->acName, _OWNS_NAME, s, "");
}

void APP_SetNodeTypeName(SYMBOL_NODE* p, const char* s) {
  _APP_SetOwnText(p, &p->acTypeName, _OWNS_TYPE_NAME, s, "");
}

void APP_SetNodeFile(SYMBOL_NODE* p, const char* s) {
  _APP_SetOwnText(p, &p->acFile, _OWNS_FILE, s, "");
}

void APP_SetNodeFunction(SYMBOL_NODE* p, const char* s) {
  if (APP_AttachVar(p) != 0) {
    return;
  }
  APP_VAR* v = p->pVar;
  SYS_MEM_Free(v->sFunction);
  v->sFunction = NULL;
  v->IsFunctionUnknown = s == NULL;
  if (s) {
    size_t n = strlen(s) + 1;
    v->sFunction = (char*)SYS_MEM_AllocEx(n, "Node function");
    if (v->sFunction) {
      memcpy(v->sFunction, s, n);
    } else {
      v->IsFunctionUnknown = 1;
    }
  }
}

const char* APP_GetFunction(const SYMBOL_NODE* p) {
  if (p->pVar && p->pVar->IsFunctionUnknown) {
    return NULL;
  }
  if (p->pVar && p->pVar->sFunction) {
    return p->pVar->sFunction;
  }
  while (p->pParent) {
    p = p->pParent;
  }
  auto it = _Functions.find(p);
  return it != _Functions.end() ? it->second : "";
}

/* Forgets the functions of a tree's variables before the tree is freed. */
static void _APP_ForgetFunctions(const SYMBOL_NODE* pRoot) {
  if (_Functions.empty()) {
    return;
  }
  for (const SYMBOL_NODE* f = pRoot; f; f = f->pNextSibling) {
    for (const SYMBOL_NODE* v = f->pFirstChild; v; v = v->pNextSibling) {
      _Functions.erase(v);
    }
  }
}

static void _APP_FreeTree(SYMBOL_NODE* p) {
  while (p) {
    SYMBOL_NODE* pNext = p->pNextSibling;
    _APP_FreeTree(p->pFirstChild);
    APP_FreeNode(p);
    p = pNext;
  }
}

/* Frees the cells, and with FreeOwned the nodes that belong to no tree. */
static void _FreeCells(APP_SEL_CELL* p, int FreeOwned) {
  while (p) {
    APP_SEL_CELL* pNext = p->pNext;
    if (FreeOwned && p->pNode->IsOwnedBySelection) {
      APP_FreeNode(p->pNode);
    }
    SYS_MEM_Free(p);
    p = pNext;
  }
}

void APP_FreeSelectionList(APP_SEL_CELL* pList) {
  for (APP_SEL_CELL* p = pList; p; p = p->pNext) {
    p->pNode->IsOwnedBySelection = 1;
  }
  _FreeCells(pList, 1);
}

const char* APP_GetFullName(const SYMBOL_NODE* p) {
  return p->sFullName && p->sFullName[0] ? p->sFullName : p->acName;
}

SYMBOL_NODE* APP_FindSelected(const char* sFullName) {
  SYMBOL_NODE* pFound = NULL;
  if (sFullName && sFullName[0]) {
    for (APP_SEL_CELL* p = _pSel; p; p = p->pNext) {
      if (strcmp(APP_GetFullName(p->pNode), sFullName) == 0) {
        pFound = p->pNode;
      }
    }
  }
  return pFound;
}

SYMBOL_NODE* APP_FindTriggerIn(const APP_SEL_CELL* pList, const PRJ_TRIGGER* pTrigger) {
  SYMBOL_NODE* pFound = NULL;
  for (const APP_SEL_CELL* p = pList; p; p = p->pNext) {
    int Fit = PRJ_TriggerFit(pTrigger, APP_GetFullName(p->pNode), p->pNode->acFile,
                             APP_GetFunction(p->pNode), p->pNode->Addr);
    if (Fit == 2) {
      return p->pNode;
    }
    if (Fit == 1) {
      pFound = p->pNode;
    }
  }
  return pFound;
}

SYMBOL_NODE* APP_FindTriggerVariable(const PRJ_TRIGGER* pTrigger) {
  return APP_FindTriggerIn(_pSel, pTrigger);
}

static const char* _APP_BaseName(const char* sPath) {
  const char* s = sPath;
  for (const char* p = sPath; *p; p++) {
    if (*p == '/' || *p == '\\') {
      s = p + 1;
    }
  }
  return s;
}

/* 1 when two functions (NULL: not known) may be one. */
static int _APP_MayBeSameFunction(const char* a, const char* b) {
  return a == NULL || b == NULL || strcmp(a, b) == 0;
}

void APP_GetShownName(const char* sFullName, const char* sFile, const char* sFunction, U32 Addr,
                      const APP_SEL_CELL* pList, char* sBuffer, size_t Size) {
  if (Size == 0) {
    return;
  }
  sFile = sFile ? sFile : "";
  int HasTwin = 0, TwinOfBaseName = 0, TwinInFunction = 0;
  for (const APP_SEL_CELL* p = pList ? pList : _pSel; p; p = p->pNext) {
    const SYMBOL_NODE* n = p->pNode;
    if (strcmp(APP_GetFullName(n), sFullName) != 0) {
      continue;
    }
    int SameFile = UTIL_CompareStringNoCase(n->acFile, sFile) == 0;
    int SameFunction = _APP_MayBeSameFunction(APP_GetFunction(n), sFunction);
    if (SameFile && SameFunction && n->Addr == Addr) {
      continue; // the variable itself
    }
    HasTwin = 1;
    if (SameFile) {
      TwinInFunction |= SameFunction;
    } else if (UTIL_CompareStringNoCase(_APP_BaseName(n->acFile), _APP_BaseName(sFile)) == 0) {
      TwinOfBaseName = 1;
    }
  }
  if (!HasTwin) {
    UTIL_CopyString(sBuffer, sFullName, Size);
    return;
  }
  if (sFile[0] == 0) {
    _APP_Format(sBuffer, Size, "%s (0x%.8X)", sFullName, Addr);
    return;
  }
  // The function of a static declared in one, whether or not it is what
  // tells it apart: it is how its source names it.
  char acFunction[APP_NAME_SIZE + 2] = "";
  if (sFunction && sFunction[0]) {
    _APP_Format(acFunction, sizeof(acFunction), ", %s", sFunction);
  }
  const char* sShownFile = TwinOfBaseName ? sFile : _APP_BaseName(sFile);
  if (TwinInFunction) {
    _APP_Format(sBuffer, Size, "%s (%s%s, 0x%.8X)", sFullName, sShownFile, acFunction, Addr);
  } else {
    _APP_Format(sBuffer, Size, "%s (%s%s)", sFullName, sShownFile, acFunction);
  }
}

void APP_GetNodeShownName(const SYMBOL_NODE* pNode, const APP_SEL_CELL* pList, char* sBuffer,
                          size_t Size) {
  APP_GetShownName(APP_GetFullName(pNode), pNode->acFile, APP_GetFunction(pNode), pNode->Addr,
                   pList, sBuffer, Size);
}

void APP_GetBoxName(const char* sFullName, const char* sFile, const char* sFunction, U32 Addr,
                    const APP_SEL_CELL* pList, char* sBuffer, size_t Size) {
  // Whole before it is cut, so that the mark gives its whole length.
  size_t Need = strlen(sFullName) + (sFile ? strlen(sFile) : 0) +
                (sFunction ? strlen(sFunction) : 0) + 32;
  std::vector<char> Shown(Need);
  APP_GetShownName(sFullName, sFile, sFunction, Addr, pList, Shown.data(), Need);
  if (Size) {
    APP_QuoteArgument(Shown.data(), sBuffer, Size);
  }
}

void APP_GetNodeBoxName(const SYMBOL_NODE* pNode, const APP_SEL_CELL* pList, char* sBuffer,
                        size_t Size) {
  APP_GetBoxName(APP_GetFullName(pNode), pNode->acFile, APP_GetFunction(pNode), pNode->Addr,
                 pList, sBuffer, Size);
}

SYMBOL_NODE* APP_GetTreeRoot(void) { return _pRoot; }
APP_SEL_CELL* APP_GetSelection(void) { return _pSel; }
U32 APP_GetSelectionGeneration(void) { return _SelGeneration.load(); }
U32 APP_GetNumSelected(void) { return _NumSel; }
void APP_SetNumSelected(U32 n) { _NumSel = n; }

int APP_SymbolListChanged(void) {
  int r = _SelChanged;
  _SelChanged = 0;
  return r;
}

// A cell for a node that joins a list of selected variables; NULL when the
// node's display values or the cell cannot be had.
static APP_SEL_CELL* _APP_NewCell(SYMBOL_NODE* pNode, const char* sDesc) {
  if (APP_AttachVar(pNode) != 0) {
    return NULL;
  }
  APP_SEL_CELL* pCell = (APP_SEL_CELL*)SYS_MEM_AllocEx(sizeof(APP_SEL_CELL), sDesc);
  if (pCell != NULL) {
    pCell->pNode = pNode;
    pCell->pNext = NULL;
  }
  return pCell;
}

void APP_SelectSymbol(SYMBOL_NODE* pNode) {
  APP_SEL_CELL* pCell = _APP_NewCell(pNode, "Selection cell");
  if (pCell == NULL) {
    return;
  }
  APP_SEL_CELL** pp = &_pSel;
  while (*pp) {
    pp = &(*pp)->pNext;
  }
  *pp = pCell;
  _NumSel++;
  _APP_NoteSelectionChanged();
}

void APP_UnselectSymbol(SYMBOL_NODE* pNode) {
  for (APP_SEL_CELL** pp = &_pSel; *pp; pp = &(*pp)->pNext) {
    if ((*pp)->pNode == pNode) {
      // A trigger on a variable no longer sampled would name it in the next
      // save. Asked while the node is still selected: the trigger is on it,
      // or on another variable of its name that stays.
      PRJ_ForgetTriggerSymbol(pNode);
      APP_SEL_CELL* pCell = *pp;
      *pp = pCell->pNext;
      pNode->pVar->pWatchRow = NULL;
      pNode->pVar->IsHighlighted = 0;
      if (pNode->IsOwnedBySelection) {
        APP_FreeNode(pNode);
      }
      SYS_MEM_Free(pCell);
      _NumSel--;
      _APP_NoteSelectionChanged();
      return;
    }
  }
}

// The trigger keeps its variable's name: a reset or a parse that clears the
// selection is followed by one that may select it again.
void APP_ClearSelection(void) {
  _FreeCells(_pSel, 1);
  _pSel = NULL;
  _NumSel = 0;
  _APP_NoteSelectionChanged();
}

void APP_SetLooseSelection(APP_SEL_CELL* pList, U32 NumCells) {
  APP_ClearSelection();
  for (APP_SEL_CELL* p = pList; p; p = p->pNext) {
    p->pNode->IsOwnedBySelection = 1;
  }
  _pSel = pList;
  _NumSel = NumCells;
  _APP_NoteSelectionChanged();
}

void APP_ClearVariables(void) {
  APP_ClearSelection();
  _APP_ForgetFunctions(_pRoot);
  _APP_FreeTree(_pRoot);
  _pRoot = NULL;
  APP_POOL_Free(_pTreePool);
  _pTreePool = NULL;
}

void APP_HighlightSymbol(SYMBOL_NODE* pNode) {
  if (pNode && pNode->pVar && pNode->pVar->IsHighlighted) {
    return;
  }
  for (APP_SEL_CELL* p = _pSel; p; p = p->pNext) {
    p->pNode->pVar->IsHighlighted = 0;
  }
  if (pNode && APP_AttachVar(pNode) == 0) {
    pNode->pVar->IsHighlighted = 1;
  }
}

/* Brings a value read from elsewhere onto the 1-2-5 series (the next value
 * at or above it), so the steps below always move. */
static void _NormaliseYRes(APP_VAR* p) {
  U32 v = p->YResolution;
  if (v == 0) {
    p->YResolution = 1;
    return;
  }
  U64 Decade = 1;
  while (Decade * 10 <= v) {
    Decade *= 10;
  }
  U64 aStep[4] = {Decade, 2 * Decade, 5 * Decade, 10 * Decade};
  for (U64 s : aStep) {
    if (s >= v) {
      p->YResolution = s > 2000000000u ? 2000000000u : (U32)s;
      return;
    }
  }
}

static U32 _LeadingDigit(U32 v) {
  while (v >= 10) {
    v /= 10;
  }
  return v;
}

void APP_StepYResUp(SYMBOL_NODE* pNode, U32 Limit) {
  if (APP_AttachVar(pNode) != 0) {
    return;
  }
  APP_VAR* p = pNode->pVar;
  _NormaliseYRes(p);
  while (p->YResolution < Limit && p->YResolution < 2000000000u) {
    U32 d = _LeadingDigit(p->YResolution);
    p->YResolution = (d == 2) ? p->YResolution / 2 * 5 : p->YResolution * 2;
  }
}

void APP_StepYResDown(SYMBOL_NODE* pNode, U32 Limit) {
  if (APP_AttachVar(pNode) != 0) {
    return;
  }
  APP_VAR* p = pNode->pVar;
  _NormaliseYRes(p);
  while (p->YResolution > Limit && p->YResolution > 1) {
    U32 d = _LeadingDigit(p->YResolution);
    p->YResolution = (d == 5) ? p->YResolution / 5 * 2 : p->YResolution / 2;
  }
}

/*********************************************************************
 * Building the tree
 */
void _APP_SetTypeFields(SYMBOL_NODE* p, int HasChildren) {
  if (HasChildren) {
    p->TypeId = 0;
    return;
  }
  p->IsTyped = 1;
  if (p->TypeId != APP_TYPE_BITFIELD) {
    const char* t = p->acTypeName;
    int k = p->Size == 1 ? 0 : p->Size == 2 ? 1 : p->Size == 4 ? 2 : p->Size == 8 ? 3 : -1;
    if (p->Size == 1 &&
        (UTIL_CompareStringNoCase(t, "bool") == 0 || UTIL_CompareStringNoCase(t, "_Bool") == 0)) {
      p->TypeId = APP_TYPE_BOOL;
      p->IsSigned = 0;
    } else if (p->Size == 4 && UTIL_CompareStringNoCase(t, "float") == 0) {
      p->TypeId = APP_TYPE_FLOAT;
    } else if (p->Size == 8 && UTIL_CompareStringNoCase(t, "double") == 0) {
      p->TypeId = APP_TYPE_DOUBLE;
    } else if (k >= 0) {
      p->TypeId = (U8)((p->IsSigned ? APP_TYPE_I8 : APP_TYPE_U8) + k);
    } else {
      p->TypeId = APP_TYPE_UNSUPPORTED;
    }
  }
}

void _APP_SetTypeID(SYMBOL_NODE* p) {
  _APP_SetTypeFields(p, p->pFirstChild != NULL);
  if (p->pVar) {
    p->pVar->MaxValue = _APP_TypeMaxValue(p);
  }
}

static int _APP_SameVariable(const SYMBOL_NODE* a, const SYMBOL_NODE* b) {
  return UTIL_CompareStringNoCase(a->acFile, b->acFile) == 0 &&
         UTIL_CompareStringNoCase(a->acName, b->acName) == 0 &&
         UTIL_CompareStringNoCase(a->sFullName ? a->sFullName : a->acName,
                                  b->sFullName ? b->sFullName : b->acName) == 0 &&
         UTIL_CompareStringNoCase(a->acTypeName, b->acTypeName) == 0;
}

/* How a saved variable's node was chosen among those of its names in a new
 * tree (_APP_FindMatch) when the saved one names no function (a project
 * file of an earlier version) and several fit. */
enum {
  _MATCH_PLAIN,      /* one alone fits, or its function chose */
  _MATCH_BY_ADDRESS, /* the one at its saved address */
  _MATCH_FIRST,      /* none at its saved address: the first in the tree's order */
};

/* The cell of a list of new nodes that takes the old variable's place: of
 * its source file, names and type, and of its function where the old one
 * names it (a static declared in a function is that function's, wherever
 * a rebuild puts it); among several the one at its old address, else the
 * first in the tree's order. NULL when none fits. *pHow: _MATCH_*. */
static APP_SEL_CELL** _APP_FindMatch(APP_SEL_CELL** ppList, const SYMBOL_NODE* pOld, int* pHow) {
  const char* sFunction = APP_GetFunction(pOld);
  APP_SEL_CELL** ppFirst = NULL;
  APP_SEL_CELL** ppAtAddr = NULL;
  U32 NumFit = 0;
  for (APP_SEL_CELL** pp = ppList; *pp; pp = &(*pp)->pNext) {
    const SYMBOL_NODE* n = (*pp)->pNode;
    if (!_APP_SameVariable(pOld, n) || !_APP_MayBeSameFunction(sFunction, APP_GetFunction(n))) {
      continue;
    }
    NumFit++;
    ppFirst = ppFirst ? ppFirst : pp;
    if (ppAtAddr == NULL && n->Addr == pOld->Addr) {
      ppAtAddr = pp;
    }
  }
  *pHow = NumFit < 2 || sFunction ? _MATCH_PLAIN : ppAtAddr ? _MATCH_BY_ADDRESS : _MATCH_FIRST;
  return ppAtAddr ? ppAtAddr : ppFirst;
}

/* The cell of a list whose node has the saved variable's source file,
 * names and type, whatever its function, when it is the only one of the
 * list that has them (NULL otherwise); *pNum: how many have them. */
static APP_SEL_CELL** _APP_FindByNameAlone(APP_SEL_CELL** ppList, const SYMBOL_NODE* pOld,
                                           U32* pNum) {
  APP_SEL_CELL** ppOne = NULL;
  *pNum = 0;
  for (APP_SEL_CELL** pp = ppList; *pp; pp = &(*pp)->pNext) {
    if (_APP_SameVariable(pOld, (*pp)->pNode)) {
      ppOne = pp;
      (*pNum)++;
    }
  }
  return *pNum == 1 ? ppOne : NULL;
}

static void _APP_AddRematch(SYMBOL_NODE* pNode) {
  // A saved variable that now lies past 4 GB, where no sample reaches, is
  // one the file no longer has: its wrapped address is another's memory.
  if (pNode->IsPast4GB) {
    return;
  }
  APP_SEL_CELL* pCell = _APP_NewCell(pNode, "Rematch cell");
  if (pCell == NULL) {
    return;
  }
  if (_pRematchLast) {
    _pRematchLast->pNext = pCell;
  } else {
    _pRematch = pCell;
  }
  _pRematchLast = pCell;
  _NumRematch++;
}

void _APP_CollectRematch(SYMBOL_NODE* pNode) {
  for (APP_SEL_CELL* p = _pSel; p; p = p->pNext) {
    if (_APP_SameVariable(p->pNode, pNode)) {
      _APP_AddRematch(pNode);
      return;
    }
  }
}

/* What an entry of the saved selection says of its variable disagreed
 * with the ELF file, or with another entry, and how it was taken. */
enum {
  _NOTE_BY_NAME, /* its function has no variable of its name: the only one of its file taken */
  _NOTE_TWICE,   /* it names the variable an earlier entry took (Addr: that one's address) */
  _NOTE_ADDRESS, /* its function chose another variable than the one at its saved Addr */
};
typedef struct {
  int Kind;
  const SYMBOL_NODE* pOld; /* the entry */
  const SYMBOL_NODE* pNew; /* the variable it was taken as */
  U32 Addr;
} _IDENTITY_NOTE;

/* A variable named with where it is: its source file's name and its
 * function ("count (main.c, f_a)"), cut for a box. */
static std::string _APP_NameWithPlace(const SYMBOL_NODE* p, const char* sFunction) {
  char ac[APP_NAME_SIZE * 2 + APP_PATH_SIZE + 16];
  if (sFunction && sFunction[0]) {
    _APP_Format(ac, sizeof(ac), "%s (%s, %s)", APP_GetFullName(p), _APP_BaseName(p->acFile),
                sFunction);
  } else {
    _APP_Format(ac, sizeof(ac), "%s (%s)", APP_GetFullName(p), _APP_BaseName(p->acFile));
  }
  APP_CutForBox(ac, sizeof(ac));
  return ac;
}

/* The lines of the box that tells how entries that disagree were taken
 * ("" when none did). An entry whose function took another variable than
 * the one at its saved address is told only when no entry took that one
 * (pLeft holds those no entry took): a rebuild that swaps two functions
 * whose statics are both selected moves each to the other's address. */
static std::string _APP_DescribeIdentities(const std::vector<_IDENTITY_NOTE>& aNote,
                                           const APP_SEL_CELL* pLeft) {
  std::string Lines;
  U32 Num = 0;
  for (const _IDENTITY_NOTE& n : aNote) {
    const char* sOldFunction = APP_GetFunction(n.pOld);
    std::string Old = _APP_NameWithPlace(n.pOld, sOldFunction);
    std::string New = _APP_NameWithPlace(n.pNew, APP_GetFunction(n.pNew));
    char ac[1200] = "";
    if (n.Kind == _NOTE_BY_NAME) {
      _APP_Format(ac, sizeof(ac),
                  "\n'%s': its function has no variable of that name; taken as '%s', the only "
                  "one of its name in its source file.",
                  Old.c_str(), New.c_str());
    } else if (n.Kind == _NOTE_TWICE) {
      _APP_Format(ac, sizeof(ac),
                  "\n'%s', saved at 0x%.8X: matches the same variable as the entry saved at "
                  "0x%.8X, '%s', and is selected once.",
                  Old.c_str(), n.pOld->Addr, n.Addr, New.c_str());
    } else {
      const SYMBOL_NODE* pAt = NULL;
      for (const APP_SEL_CELL* c = pLeft; c && pAt == NULL; c = c->pNext) {
        if (c->pNode->Addr == n.Addr && _APP_SameVariable(n.pOld, c->pNode)) {
          pAt = c->pNode;
        }
      }
      if (pAt == NULL) {
        continue;
      }
      _APP_Format(ac, sizeof(ac),
                  "\n'%s': taken as its function says, though its saved address 0x%.8X is "
                  "that of '%s', which is not selected.",
                  New.c_str(), n.Addr, _APP_NameWithPlace(pAt, APP_GetFunction(pAt)).c_str());
    }
    if (Num++ < 3) {
      Lines += ac;
    }
  }
  if (Num > 3) {
    Lines += "\n...";
  }
  return Lines;
}

/* Nodes a parse makes before it leaves the rest for later: in all (some 250
 * MB), and of one variable, which an ordinary one stays far below. */
#define _NODE_BUDGET 2000000u
#define _VAR_BUDGET 50000u

static void _APP_CopyDisplaySettings(APP_VAR* pTo, const APP_VAR* pFrom) {
  pTo->Color = pFrom->Color;
  pTo->DrawStyle = pFrom->DrawStyle;
  pTo->YOffset = pFrom->YOffset;
  pTo->YResolution = pFrom->YResolution;
  pTo->IsAutoConfig = pFrom->IsAutoConfig;
  pTo->ShowInGraph = pFrom->ShowInGraph;
  pTo->pWatchRow = pFrom->pWatchRow;
}

/* The database reads on past what it could not hold and leaves it out: a
 * parse it reports out of memory keeps the tree it had instead. */
static int _ELFOutOfMemory;

static int _ELFLastError;

static void _ELFErrorHook(const ELF_ERROR_INFO* pInfo) {
  _ELFLastError = pInfo->Code;
  if (pInfo->Code == ELF_ERR_MEMORY || pInfo->Code == _DWARF_E_MEMORY) {
    _ELFOutOfMemory = 1;
  }
}

typedef std::vector<std::pair<const SYMBOL_NODE*, const char*>> _FUNCTIONS;

/* Reads the variables of an open database into file and variable nodes,
 * the variables' types described, and the function of each that one
 * declares into *pFunctions; 0, or -1 when out of memory. */
static int _APP_ReadVariables(ELF_HANDLE hELF, _MAKE* m, SYMBOL_NODE** ppRoot,
                              const char** psContainsItself, _FUNCTIONS* pFunctions) {
  std::unordered_map<ELF_SYM_HANDLE, _TYPE_DESC*> Known;
  _DESCRIBE d = {m->pPool, &Known, NULL, 0};
  U32 NumVars = ELF_GetNumGlobalVars(hELF);
  void* pProgress = GUI_UpdateProgBar(NULL, "Parsing ELF file ...", (int)NumVars, 0);
  SYMBOL_NODE* pFile = NULL;
  SYMBOL_NODE* pLastVar = NULL;
  for (U32 i = 0; i < NumVars && !d.Failed && !m->Failed; i++) {
    pProgress = GUI_UpdateProgBar(pProgress, "Parsing ELF file ...", (int)NumVars, (int)i + 1);
    ELF_SYM_HANDLE hVar = ELF_GetGlobalVar(hELF, i);
    if (hVar == 0) {
      continue;
    }
    ELF_LOCATION Loc = ELF_SYM_GetLocation(hVar, (uint64_t)-1);
    if (Loc.NumPieces == 0 || Loc.aPiece[0].Addr == 0) {
      continue;
    }
    const char* sFile = _APP_TreeText(m->pPool, ELF_SYM_GetFileName(hVar), APP_PATH_SIZE,
                                      &m->Failed);
    if (pFile == NULL || UTIL_CompareStringNoCase(sFile, pFile->acFile) != 0) {
      SYMBOL_NODE* pNewFile = _APP_NewTreeNode(m, NULL, 0);
      if (pNewFile == NULL) {
        break;
      }
      pNewFile->acFile = sFile;
      pNewFile->sFullName = "";
      if (pFile) {
        pFile->pNextSibling = pNewFile;
      } else {
        *ppRoot = pNewFile;
      }
      pFile = pNewFile;
      pLastVar = NULL;
    }
    const _TYPE_DESC* t = _APP_DescribeSym(&d, hVar, _VAR_REACH);
    SYMBOL_NODE* pVar = _APP_NewTreeNode(m, t, 0);
    if (pVar == NULL) {
      break;
    }
    _APP_AddChild(pFile, pVar, &pLastVar);
    if (t) {
      pVar->acName = _APP_TreeText(m->pPool, ELF_SYM_GetName(hVar), APP_NAME_SIZE, &m->Failed);
      pVar->acFile = _APP_TreeText(m->pPool, ELF_SYM_GetFileName(hVar), APP_PATH_SIZE,
                                   &m->Failed);
      pVar->Addr = (U32)Loc.aPiece[0].Addr;
      ELF_SYM_HANDLE hFunction = ELF_SYM_GetFunction(hVar);
      if (hFunction) {
        const char* sFunction = ELF_SYM_GetName(hFunction);
        pFunctions->emplace_back(pVar, _APP_TreeText(m->pPool, sFunction ? sFunction : "",
                                                     APP_NAME_SIZE, &m->Failed));
      }
      _APP_FillTyped(m, pVar, t, 0, NULL);
      _APP_MarkPast4GB(pVar, NULL, Loc.aPiece[0].Addr);
    }
  }
  GUI_UpdateProgBar(pProgress, "Parsing ELF file ...", (int)NumVars, -1);
  *psContainsItself = d.sContainsItself;
  return d.Failed || m->Failed ? -1 : 0;
}

int APP_ParseELF(const char* sPath, int Rematch) {
  GUI_SetUpdatesEnabled(0);
  _FreeCells(_pRematch, 0);
  _pRematch = _pRematchLast = NULL;
  _NumRematch = 0;
  GUI_Reset();
  _ELFOutOfMemory = 0;
  _ELFLastError = 0;
  ELF_SetErrorHook(_ELFErrorHook);
  ELF_HANDLE hELF = ELF_Open(sPath, 1);
  APP_TREE_POOL* pNewPool = hELF ? APP_POOL_Create() : NULL;
  if (pNewPool == NULL) {
    // The old tree and its selection stay together as they were.
    char acMsg[APP_PATH_SIZE + 200];
    if (hELF) {
      ELF_Close(hELF);
      _APP_ELFOpenErrorText(sPath, ELF_ERR_MEMORY, acMsg, sizeof(acMsg));
    } else {
      _APP_ELFOpenErrorText(sPath, _ELFLastError, acMsg, sizeof(acMsg));
    }
    APP_ShowError(acMsg);
    return -1;
  }
  _MAKE m = {pNewPool, _NODE_BUDGET, Rematch, 0, 1};
  SYMBOL_NODE* pNewRoot = NULL;
  const char* sContainsItself = NULL;
  _FUNCTIONS NewFunctions;
  int r = _APP_ReadVariables(hELF, &m, &pNewRoot, &sContainsItself, &NewFunctions);
  // The database's memory is given back before the tree grows.
  ELF_Close(hELF);
  // Known beside the old tree's from here: the match below asks for them.
  GUI_Lock();
  _Functions.insert(NewFunctions.begin(), NewFunctions.end());
  GUI_Unlock();
  U64 Left = _NODE_BUDGET;
  for (SYMBOL_NODE* f = pNewRoot; f && r == 0; f = f->pNextSibling) {
    for (SYMBOL_NODE* v = f->pFirstChild; v; v = v->pNextSibling) {
      m.Budget = Left < _VAR_BUDGET ? Left : _VAR_BUDGET;
      U64 Given = m.Budget;
      _APP_FillChildren(&m, v, 0);
      Left -= Given - m.Budget;
    }
  }
  // Variables of the selection the tree has not made yet are made by their
  // names, with only the nodes on their way.
  m.Budget = 0;
  for (APP_SEL_CELL* pOld = Rematch ? _pSel : NULL; pOld && r == 0 && !m.Failed;
       pOld = pOld->pNext) {
    int How;
    if (_APP_FindMatch(&_pRematch, pOld->pNode, &How) == NULL) {
      const char* sFunction = APP_GetFunction(pOld->pNode);
      SYMBOL_NODE* pNode = _APP_FindNode(&m, pNewRoot, pOld->pNode->acFile,
                                         APP_GetFullName(pOld->pNode), sFunction);
      if (pNode && _APP_SameVariable(pOld->pNode, pNode) &&
          _APP_MayBeSameFunction(sFunction, APP_GetFunction(pNode))) {
        _APP_AddRematch(pNode);
      }
    }
  }
  if (r != 0 || m.Failed || _ELFOutOfMemory) {
    // Nothing is lost: the old tree and the selection stay as they were.
    _FreeCells(_pRematch, 0);
    _pRematch = _pRematchLast = NULL;
    _NumRematch = 0;
    GUI_Lock();
    _APP_ForgetFunctions(pNewRoot);
    GUI_Unlock();
    _APP_FreeTree(pNewRoot);
    APP_POOL_Free(pNewPool);
    char acMsg[APP_PATH_SIZE + 120];
    _APP_Format(acMsg, sizeof(acMsg),
                "Not enough memory for the variables of the ELF file [%s].", sPath);
    APP_ShowError(acMsg);
    return -1;
  }
  SYS_FILE_HANDLE h = SYS_FILE_OpenToRead(
      sPath, SYS_FILE_READ | SYS_FILE_SHARE_READ | SYS_FILE_SHARE_WRITE, 0, 0);
  _HaveELFTime = 0;
  if (h != SYS_FILE_INVALID_HANDLE) {
    _HaveELFTime = SYS_FILE_GetTime(h, NULL, &_ELFTime) == 0;
    SYS_FILE_Close(h);
  }
  // Tree and selection change together, under the lock the views read with.
  GUI_Lock();
  SYMBOL_NODE* pOldRoot = _pRoot;
  APP_TREE_POOL* pOldPool = _pTreePool;
  _pTreePool = pNewPool;
  APP_SEL_CELL* pOldSel = _pSel;
  U32 NumMissing = 0, NumOld = 0;
  char acMissing[3 * (APP_NAME_SIZE + APP_PATH_SIZE) + 16] = "";
  char acTrigger[PRJ_TRIGGER_NAME_SIZE] = "";
  char acChosen[3 * (APP_NAME_SIZE + APP_PATH_SIZE + 120) + 16] = "";
  int WasTriggerOn = 0;
  // The node each old variable matched in the new tree, NULL for one lost.
  std::vector<SYMBOL_NODE*> aMatched;
  // Variables of a file that names no function, chosen among several of
  // their names (with how) and where they were saved.
  std::vector<std::pair<std::string, int>> aChosen;
  std::vector<U32> aChosenAddr;
  // Entries edited by hand (or by a rebuild) so that what they say of a
  // variable disagrees: each is told as it was taken (_APP_DescribeIdentities).
  std::vector<_IDENTITY_NOTE> aNote;
  // The saved address of the entry each node was taken by, for an entry
  // after it that names the same variable.
  std::vector<std::pair<const SYMBOL_NODE*, U32>> aTakenBy;
  U32 NumTwice = 0;
  std::string Identities;
  if (Rematch) {
    // The selection keeps its order (an ORAW file holds the values in it,
    // without names); the matches were found in the tree's order.
    APP_SEL_CELL* pOrdered = NULL;
    APP_SEL_CELL** ppLast = &pOrdered;
    for (APP_SEL_CELL* pOld = pOldSel; pOld; pOld = pOld->pNext) {
      NumOld++;
      int How;
      APP_SEL_CELL** ppNew = _APP_FindMatch(&_pRematch, pOld->pNode, &How);
      const char* sFunction = APP_GetFunction(pOld->pNode);
      U32 NumFree = 0, NumTaken = 0;
      if (ppNew == NULL && sFunction) {
        // No variable of its name in that function. Where the name alone
        // names one variable of its file, the entry is that one: its name
        // says more than a function edited or renamed.
        APP_SEL_CELL** ppOne = _APP_FindByNameAlone(&_pRematch, pOld->pNode, &NumFree);
        _APP_FindByNameAlone(&pOrdered, pOld->pNode, &NumTaken);
        if (ppOne && NumTaken == 0) {
          ppNew = ppOne;
          How = _MATCH_PLAIN;
          aNote.push_back({_NOTE_BY_NAME, pOld->pNode, (*ppOne)->pNode, 0});
        }
      }
      if (ppNew == NULL) {
        // The variable an earlier entry took: the same one listed twice
        // (one of them edited), not one the ELF file lacks.
        int HowTaken;
        APP_SEL_CELL** ppTaken = _APP_FindMatch(&pOrdered, pOld->pNode, &HowTaken);
        if (ppTaken == NULL && sFunction && NumFree == 0 && NumTaken == 1) {
          ppTaken = _APP_FindByNameAlone(&pOrdered, pOld->pNode, &NumTaken);
        }
        if (ppTaken) {
          U32 EarlierAddr = 0;
          for (const auto& t : aTakenBy) {
            if (t.first == (*ppTaken)->pNode) {
              EarlierAddr = t.second;
            }
          }
          aNote.push_back({_NOTE_TWICE, pOld->pNode, (*ppTaken)->pNode, EarlierAddr});
          // The trigger on either entry is on that variable.
          aMatched.push_back((*ppTaken)->pNode);
          NumTwice++;
          continue;
        }
      }
      if (ppNew == NULL) {
        aMatched.push_back(NULL);
        if (NumMissing++ < 3) {
          // Named so that a static of one source file is not taken for
          // one of the same name in another, which may still be there.
          char acName[APP_NAME_SIZE + APP_PATH_SIZE];
          const SYMBOL_NODE* n = pOld->pNode;
          APP_GetNodeBoxName(n, pOldSel, acName, sizeof(acName));
          UTIL_AppendString(acMissing, NumMissing > 1 ? ", " : "", sizeof(acMissing));
          UTIL_AppendString(acMissing, acName, sizeof(acMissing));
        }
        continue;
      }
      aMatched.push_back((*ppNew)->pNode);
      aTakenBy.emplace_back((*ppNew)->pNode, pOld->pNode->Addr);
      if (sFunction && (*ppNew)->pNode->Addr != pOld->pNode->Addr) {
        // Its function chose it; what now lies at its saved address is
        // looked at once every entry has taken its own.
        aNote.push_back({_NOTE_ADDRESS, pOld->pNode, (*ppNew)->pNode, pOld->pNode->Addr});
      }
      if (How != _MATCH_PLAIN) {
        // Named among those it was chosen from, which the selection may
        // not hold.
        char acName[APP_NAME_SIZE + APP_PATH_SIZE];
        APP_GetNodeBoxName((*ppNew)->pNode, _pRematch, acName, sizeof(acName));
        aChosen.emplace_back(acName, How);
        aChosenAddr.push_back(pOld->pNode->Addr);
      }
      APP_SEL_CELL* pNew = *ppNew;
      *ppNew = pNew->pNext;
      pNew->pNext = NULL;
      _APP_CopyDisplaySettings(pNew->pNode->pVar, pOld->pNode->pVar);
      *ppLast = pNew;
      ppLast = &pNew->pNext;
    }
    // Described while the nodes no entry took are still at hand.
    Identities = _APP_DescribeIdentities(aNote, _pRematch);
    // Tree nodes that match no saved variable a second time are not selected.
    _FreeCells(_pRematch, 0);
    _pRematch = pOrdered;
    _NumRematch = NumOld - NumMissing - NumTwice;
    _pSel = _pRematch;
    _NumSel = _NumRematch;
    _pRematch = _pRematchLast = NULL;
    _NumRematch = 0;
    _pRoot = pNewRoot;
    // A trigger left on a variable the match lost would stay set but
    // hidden, and the first start would find its variable not sampled;
    // asked while the old nodes live.
    WasTriggerOn =
        PRJ_RematchTrigger(pOldSel, aMatched.data(), NumOld, acTrigger, sizeof(acTrigger));
    _FreeCells(pOldSel, 1);
    for (size_t i = 0; i < aChosen.size() && i < 3; i++) {
      const char* acName = aChosen[i].first.c_str();
      char acOne[APP_NAME_SIZE + APP_PATH_SIZE + 120];
      if (aChosen[i].second == _MATCH_BY_ADDRESS) {
        _APP_Format(acOne, sizeof(acOne), "\n'%s', at its saved address 0x%.8X", acName,
                    aChosenAddr[i]);
      } else {
        _APP_Format(acOne, sizeof(acOne),
                    "\n'%s', the first of its name, as none is at its saved address 0x%.8X",
                    acName, aChosenAddr[i]);
      }
      UTIL_AppendString(acChosen, acOne, sizeof(acChosen));
    }
  } else {
    _pSel = NULL;
    _NumSel = 0;
    _pRoot = pNewRoot;
    _FreeCells(pOldSel, 1);
  }
  _APP_NoteSelectionChanged();
  _APP_ForgetFunctions(pOldRoot);
  GUI_Unlock();
  _APP_FreeTree(pOldRoot);
  APP_POOL_Free(pOldPool);
  _FreeCells(_pRematch, 0);
  _pRematch = _pRematchLast = NULL;
  // The trigger dropped is told with the variables left out, in one box.
  char acTriggerMsg[PRJ_TRIGGER_NAME_SIZE + 160] = "";
  if (WasTriggerOn) {
    APP_CutForBox(acTrigger, sizeof(acTrigger));
    _APP_Format(acTriggerMsg, sizeof(acTriggerMsg),
                "\nThe trigger on '%s' is removed, as that variable is not sampled; choose a "
                "trigger variable and an edge to trigger again.",
                acTrigger);
  }
  if (NumMissing) {
    // Said once, so that a save after it is the user's choice; the file
    // keeps its variables until then.
    char acMsg[sizeof(acMissing) + sizeof(acTriggerMsg) + APP_PATH_SIZE + 160];
    _APP_Format(acMsg, sizeof(acMsg),
                "%u of the project's %u variables %s not found in the ELF file [%s]: %s%s.\n"
                "They are left out of the selection; saving the project drops them from it.%s",
                NumMissing, NumOld, NumMissing == 1 ? "was" : "were", sPath, acMissing,
                NumMissing > 3 ? ", ..." : "",
                acTriggerMsg);
    APP_ShowWarning(acMsg);
  }
  if (!Identities.empty()) {
    // What the file says of these disagrees, within an entry or between
    // two: the user is told which variable each is now.
    std::string Msg = "Some of the project's variables are named in ways that do not agree with "
                      "the ELF file [" +
                      std::string(sPath) + "] or with each other. They are taken as:" +
                      Identities +
                      "\nSaving the project names each as it is taken now.";
    APP_ShowWarning(Msg.c_str());
  }
  if (!aChosen.empty()) {
    // The file cannot say which of them it meant: the user is told which
    // one each is now, and a save names it by its function from then on.
    char acMsg[sizeof(acChosen) + APP_PATH_SIZE + 400];
    _APP_Format(acMsg, sizeof(acMsg),
                "The project names %u of its variables without the function that declares "
                "them, as earlier versions of Ondara wrote it, and the ELF file [%s] has "
                "several of each name in its source file. They are taken as:%s%s\n"
                "If another one was meant, select it instead; saving the project names each "
                "by its function.",
                (unsigned)aChosen.size(), sPath, acChosen, aChosen.size() > 3 ? "\n..." : "");
    APP_ShowWarning(acMsg);
  }
  if (sContainsItself) {
    // Said once per file, however many variables have such a type.
    char acMsg[APP_NAME_SIZE + APP_PATH_SIZE + 200];
    _APP_Format(acMsg, sizeof(acMsg),
                "The ELF file [%s] declares a type that contains itself (%s), which no type can.\n"
                "Its variables end where they would contain themselves.",
                sPath, sContainsItself[0] ? sContainsItself : "unnamed");
    APP_ShowWarning(acMsg);
  }
  return 0;
}

/*********************************************************************
 * Actions
 */
int _APP_ExecParseELFFile(APP_JOB* pJob) {
  APP_JOB_PATH* p = (APP_JOB_PATH*)pJob;
  pJob->Result = APP_ParseELF(p->acPath, p->Rematch);
  return pJob->Result;
}

static int _SameTime(const SYS_DATE_TIME* a, const SYS_DATE_TIME* b) {
  return memcmp(a, b, sizeof(*a)) == 0;
}

int _APP_ExecCheckELFModifications(APP_JOB* pJob) {
  PRJ_CORE Core;
  PRJ_GetSettings(&Core);
  if (PRJ_IsOpen() && !Core.IsHXTSession && _pRoot && _HaveELFTime) {
    // A file put in the ELF file's place that is no regular file (a named
    // pipe held the worker here) is not looked at.
    SYS_FILE_HANDLE h = SYS_FILE_OpenToRead(
        Core.acELFFile, SYS_FILE_READ | SYS_FILE_SHARE_READ | SYS_FILE_SHARE_WRITE, 0, 0);
    if (h != SYS_FILE_INVALID_HANDLE) {
      SYS_DATE_TIME Time;
      int Ok = SYS_FILE_GetTime(h, NULL, &Time) == 0;
      SYS_FILE_Close(h);
      if (Ok && !_SameTime(&Time, &_ELFTime)) {
        char acMsg[APP_PATH_SIZE + 200];
        _APP_Format(acMsg, sizeof(acMsg),
                    "The elf file at\n%s\nwas modified.\nShould Ondara reparse the elf file and "
                    "try to match the selected symbols?",
                    Core.acELFFile);
        int r = APP_ShowMessage(acMsg, "Reparse & Match symbols", "Reparse & Clear symbols", 0,
                                APP_MB_INFO, -1);
        if (r == 1) {
          GUI_Lock();
          APP_ClearSelection();
          PRJ_ForgetTriggerSymbol(NULL);
          GUI_Unlock();
          PRJ_SelectionEdited();
        }
        // Not asked again for this version of the file, whatever the answer.
        _ELFTime = Time;
        APP_SetELFParsePending(1);
        if (APP_ParseELFFile(Core.acELFFile, 1) != 0) {
          APP_SetELFParsePending(0);
        }
      }
    }
  }
  APP_SetELFCheckPending(0);
  pJob->Result = 0;
  return 0;
}
