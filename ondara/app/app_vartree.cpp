/*
 * APP: the variable tree built from the ELF file's debug information, the
 * selection list and the per-variable display steps.
 */
#include "app_private.h"

#include "symdb/elf_symdb.h"

#include <atomic>
#include <float.h>
#include <stdlib.h>
#include <string.h>

#define _MAX_DEPTH 32
#define _TAG_ARRAY 1
#define _TAG_CLASS 2
#define _TAG_STRUCT 19
#define _TAG_UNION 23
#define _TAG_SUBPROGRAM 46

/* Bits of SYMBOL_NODE.Storage: the texts that are the node's own copies,
 * and whether the node itself lives in its tree's pool. */
#define _OWNS_NAME 1u
#define _OWNS_FULL_NAME 2u
#define _OWNS_TYPE_NAME 4u
#define _OWNS_FILE 8u
#define _IN_POOL 16u
#define _DIMS_IN_POOL 32u /* the dimension list lives in the tree's pool */

/* A tree of millions of nodes pays every byte of the node millions of times. */
static_assert(sizeof(void*) != 8 || sizeof(SYMBOL_NODE) == 96, "SYMBOL_NODE grew");

static SYMBOL_NODE* _pRoot;
static APP_TREE_POOL* _pTreePool; /* the nodes and texts of the tree at _pRoot */
/* The nodes and texts of the tree a parse builds (the worker's, during the parse). */
static APP_TREE_POOL* _pBuildPool;
static APP_SEL_CELL* _pSel;
static U32 _NumSel;
static int _SelChanged;
static APP_SEL_CELL* _pRematch;
static APP_SEL_CELL* _pRematchLast;
static U32 _NumRematch;
static SYS_DATE_TIME _ELFTime;
static int _HaveELFTime;
static std::atomic<int> _ParsePending;
static std::atomic<int> _CheckPending;

int APP_IsELFParsePending(void) { return _ParsePending.load(); }
void APP_SetELFParsePending(int OnOff) { _ParsePending = OnOff; }
int APP_IsELFCheckPending(void) { return _CheckPending.load(); }
void APP_SetELFCheckPending(int OnOff) { _CheckPending = OnOff; }

static void _APP_InitNode(SYMBOL_NODE* p) {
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
    return p->BitSize >= 64 ? 18446744073709551615.0 : (double)((1ull << p->BitSize) - 1);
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

/* A node of the tree a parse builds, freed with the tree's pool. */
static SYMBOL_NODE* _APP_NewTreeNode(void) {
  SYMBOL_NODE* p = (SYMBOL_NODE*)APP_POOL_AllocRecord(_pBuildPool, sizeof(SYMBOL_NODE));
  if (p) {
    _APP_InitNode(p);
    p->Storage = _IN_POOL;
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

/* A text of the tree being built, shared with equal ones and cut to the
 * length the project file keeps, so a variable read back from a project
 * still matches its node. */
static const char* _APP_TreeText(const char* s, unsigned Size) {
  char ac[APP_PATH_SIZE];
  if (s == NULL) {
    return "";
  }
  if (strlen(s) >= Size) {
    UTIL_CopyString(ac, s, Size);
    s = ac;
  }
  const char* r = APP_POOL_Share(_pBuildPool, s);
  return r ? r : "";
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

SYMBOL_NODE* APP_GetTreeRoot(void) { return _pRoot; }
APP_SEL_CELL* APP_GetSelection(void) { return _pSel; }
U32 APP_GetNumSelected(void) { return _NumSel; }
void APP_SetNumSelected(U32 n) { _NumSel = n; }

int APP_SymbolListChanged(void) {
  int r = _SelChanged;
  _SelChanged = 0;
  return r;
}

void APP_SelectSymbol(SYMBOL_NODE* pNode) {
  if (APP_AttachVar(pNode) != 0) {
    return;
  }
  APP_SEL_CELL* pCell = (APP_SEL_CELL*)SYS_MEM_AllocEx(sizeof(APP_SEL_CELL), "Selection cell");
  if (pCell == NULL) {
    return;
  }
  pCell->pNode = pNode;
  pCell->pNext = NULL;
  APP_SEL_CELL** pp = &_pSel;
  while (*pp) {
    pp = &(*pp)->pNext;
  }
  *pp = pCell;
  _NumSel++;
  _SelChanged = 1;
}

void APP_UnselectSymbol(SYMBOL_NODE* pNode) {
  for (APP_SEL_CELL** pp = &_pSel; *pp; pp = &(*pp)->pNext) {
    if ((*pp)->pNode == pNode) {
      APP_SEL_CELL* pCell = *pp;
      *pp = pCell->pNext;
      pNode->pVar->pWatchRow = NULL;
      pNode->pVar->IsHighlighted = 0;
      // A trigger on a variable no longer sampled would name it in the next save.
      PRJ_ForgetTriggerSymbol(pNode);
      if (pNode->IsOwnedBySelection) {
        APP_FreeNode(pNode);
      }
      SYS_MEM_Free(pCell);
      _NumSel--;
      _SelChanged = 1;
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
  _SelChanged = 1;
}

void APP_SetLooseSelection(APP_SEL_CELL* pList, U32 NumCells) {
  APP_ClearSelection();
  for (APP_SEL_CELL* p = pList; p; p = p->pNext) {
    p->pNode->IsOwnedBySelection = 1;
  }
  _pSel = pList;
  _NumSel = NumCells;
  _SelChanged = 1;
}

void APP_ClearVariables(void) {
  APP_ClearSelection();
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
/* The type id of a node or of a parse's record from its size and type name. */
template <typename NODE> static void _APP_SetTypeFields(NODE* p) {
  if (p->pFirstChild) {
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
  _APP_SetTypeFields(p);
  if (p->pVar) {
    p->pVar->MaxValue = _APP_TypeMaxValue(p);
  }
}

/* The full name from the one the node's nearest ancestor without the array
 * flag has (Prefix, "" for a variable): that name, a '.', the node's name. */
static void _APP_BuildFullName(SYMBOL_NODE* p, const char* sPrefix, size_t PrefixLen) {
  size_t n = strlen(p->acName);
  char* s = APP_POOL_Alloc(_pBuildPool, PrefixLen + (PrefixLen ? 1 : 0) + n + 1);
  if (s == NULL) {
    return;
  }
  char* d = s;
  if (PrefixLen) {
    memcpy(d, sPrefix, PrefixLen);
    d += PrefixLen;
    *d++ = '.';
  }
  memcpy(d, p->acName, n + 1);
  p->sFullName = s;
}

static int _APP_SameVariable(const SYMBOL_NODE* a, const SYMBOL_NODE* b) {
  return UTIL_CompareStringNoCase(a->acFile, b->acFile) == 0 &&
         UTIL_CompareStringNoCase(a->acName, b->acName) == 0 &&
         UTIL_CompareStringNoCase(a->sFullName ? a->sFullName : a->acName,
                                  b->sFullName ? b->sFullName : b->acName) == 0 &&
         UTIL_CompareStringNoCase(a->acTypeName, b->acTypeName) == 0;
}

static void _APP_CollectRematch(SYMBOL_NODE* pNode) {
  for (APP_SEL_CELL* p = _pSel; p; p = p->pNext) {
    if (_APP_SameVariable(p->pNode, pNode)) {
      if (APP_AttachVar(pNode) != 0) {
        return;
      }
      APP_SEL_CELL* pCell = (APP_SEL_CELL*)SYS_MEM_AllocEx(sizeof(APP_SEL_CELL), "Rematch cell");
      if (pCell == NULL) {
        return;
      }
      pCell->pNode = pNode;
      pCell->pNext = NULL;
      if (_pRematchLast) {
        _pRematchLast->pNext = pCell;
      } else {
        _pRematch = pCell;
      }
      _pRematchLast = pCell;
      _NumRematch++;
      return;
    }
  }
}

/*
 * The parse records the tree in two steps. While the database is open it
 * records what the database says in small records (_BUILD_NODE), of one
 * element per array only: the elements share one type, so the database
 * would say the same of each, and only their addresses and names differ.
 * After the database is closed, and its memory given back, the records
 * become the tree's nodes, every element of every array made from its
 * array's one record; the records are freed as the nodes are made.
 */
#define _BUILD_FILLED 1u   /* filled from the database: typed, full name, matched */
#define _BUILD_NAME_DUE 2u /* gets a full name (filled, or an inner array element) */
#define _BUILD_REPEAT 4u   /* the one child stands for NumElems elements */

typedef struct _BUILD_NODE {
  const char* acName; /* texts of the tree's pool */
  const char* acTypeName;
  const char* acFile;
  struct _BUILD_NODE* pFirstChild;
  struct _BUILD_NODE* pNextSibling;
  APP_DIM* pDims; /* in the tree's pool */
  U32 Addr;
  U32 Size;
  U32 BitSize;
  U32 BitOffset;
  U32 NumElems; /* with _BUILD_REPEAT */
  U32 Stride;   /* bytes from one element to the next, with _BUILD_REPEAT */
  U16 Tag;
  U8 TypeId;
  U8 IsSigned;
  U8 NumDims;
  U8 IsArray;
  U8 IsTyped;
  U8 Flags;
} _BUILD_NODE;

static APP_TREE_POOL* _pRecordPool; /* the _BUILD_NODEs of the parse */

static _BUILD_NODE* _APP_NewRecord(void) {
  _BUILD_NODE* p = (_BUILD_NODE*)APP_POOL_AllocRecord(_pRecordPool, sizeof(_BUILD_NODE));
  if (p) {
    memset(p, 0, sizeof(*p));
    p->acName = p->acTypeName = p->acFile = "";
  }
  return p;
}

/* Appends a child (a record or a node) behind *ppLast (the parent's last
 * child so far, NULL for none), so building a node of many children stays
 * linear. */
template <typename NODE> static void _APP_AddChild(NODE* pParent, NODE* pChild, NODE** ppLast) {
  if (*ppLast) {
    (*ppLast)->pNextSibling = pChild;
  } else {
    pParent->pFirstChild = pChild;
  }
  *ppLast = pChild;
}

static void _APP_AddVarTree(ELF_SYM_HANDLE hSym, _BUILD_NODE* pNode, const _BUILD_NODE* pParent,
                            int Depth, int IsElement);

/* The name of an array's element: the array's (or outer element's) name
 * and its index. */
static const char* _APP_ElementName(const char* sArray, U32 Index) {
  char acName[APP_NAME_SIZE + 16];
  size_t n = strlen(sArray);
  memcpy(acName, sArray, n);
  char acDigits[12];
  int k = 0;
  do {
    acDigits[k++] = (char)('0' + Index % 10);
    Index /= 10;
  } while (Index);
  acName[n++] = '[';
  while (k) {
    acName[n++] = acDigits[--k];
  }
  acName[n++] = ']';
  acName[n] = 0;
  return _APP_TreeText(acName, APP_NAME_SIZE);
}

static void _APP_AddArrayElements(U32 Dim, int Depth, ELF_SYM_HANDLE hElem, _BUILD_NODE* pNode,
                                  const ELF_ARRAY_INFO* pInfo) {
  if (hElem == 0 || Depth > _MAX_DEPTH || Dim >= pInfo->NumDims) {
    return;
  }
  U64 ElemSize = ELF_SYM_GetSize(hElem);
  U64 Stride = ElemSize;
  for (U32 d = Dim + 1; d < pInfo->NumDims; d++) {
    Stride *= pInfo->aDim[d];
  }
  U64 n = pInfo->aDim[Dim];
  if (n == 0) {
    return;
  }
  _BUILD_NODE* pChild = _APP_NewRecord();
  if (pChild == NULL) {
    return;
  }
  pNode->pFirstChild = pChild;
  pNode->Flags |= _BUILD_REPEAT;
  pNode->NumElems = (U32)(n > 0xFFFFFFFFu ? 0xFFFFFFFFu : n);
  pNode->Stride = (U32)Stride;
  pChild->acName = _APP_ElementName(pNode->acName, 0);
  pChild->Addr = pNode->Addr;
  if (Dim + 1 < pInfo->NumDims) {
    pChild->IsArray = 1;
    pChild->Size = (U32)Stride;
    pChild->acTypeName = pNode->acTypeName;
    pChild->acFile = pNode->acFile;
    pChild->Flags |= _BUILD_NAME_DUE;
    _APP_AddArrayElements(Dim + 1, Depth + 1, hElem, pChild, pInfo);
  } else {
    _APP_AddVarTree(hElem, pChild, pNode, Depth + 1, 1);
  }
}

/* A bit field is sampled from the storage unit that holds it, not from its
 * whole structure (whose bytes past the eighth no slot keeps): the aligned
 * 32-bit word of the structure, or, where the field crosses a word or the
 * structure is shorter than one, the bytes from its first to its last. Pos
 * counts bits from the structure's start; the bit offset then counts from
 * the unit's first byte, the unit read little-endian. A field that needs
 * more than 8 bytes is not offered. */
static void _APP_PlaceBitField(_BUILD_NODE* pNode, const _BUILD_NODE* pParent, U64 Pos,
                               U64 BitSize) {
  U64 Word = Pos / 32 * 4;
  U64 Start, Size;
  if (BitSize <= 32 && Pos + BitSize <= (Word + 4) * 8 && Word + 4 <= pParent->Size) {
    Start = Word;
    Size = 4;
  } else {
    Start = Pos / 8;
    Size = BitSize > 64 ? 9 : (Pos + BitSize - 1) / 8 - Start + 1;
  }
  pNode->Addr = pParent->Addr + (U32)Start;
  pNode->BitSize = (U32)(BitSize > 64 ? 64 : BitSize);
  if (Size > 8) {
    pNode->TypeId = APP_TYPE_UNSUPPORTED; // a size of no scalar keeps it so
    pNode->Size = (U32)Size;
    return;
  }
  pNode->TypeId = APP_TYPE_BITFIELD;
  pNode->Size = (U32)Size;
  pNode->BitOffset = (U32)(Pos - Start * 8);
}

static void _APP_AddVarTree(ELF_SYM_HANDLE hSym, _BUILD_NODE* pNode, const _BUILD_NODE* pParent,
                            int Depth, int IsElement) {
  if (hSym == 0 || Depth > _MAX_DEPTH) {
    return;
  }
  ELF_SYM_HANDLE hType = ELF_SYM_GetType(hSym, 1);
  U64 Tag = ELF_SYM_GetTag(hType);
  if (Tag == _TAG_SUBPROGRAM) {
    return;
  }
  if (!IsElement) {
    pNode->acName = _APP_TreeText(ELF_SYM_GetName(hSym), APP_NAME_SIZE);
    if (pParent == NULL) {
      ELF_LOCATION Loc = ELF_SYM_GetLocation(hSym, (uint64_t)-1);
      pNode->Addr = Loc.NumPieces ? (U32)Loc.aPiece[0].Addr : 0;
    }
  }
  pNode->acTypeName = _APP_TreeText(ELF_SYM_GetTypeName(hType), APP_NAME_SIZE);
  pNode->acFile = _APP_TreeText(ELF_SYM_GetFileName(hSym), APP_PATH_SIZE);
  pNode->Size = (U32)ELF_SYM_GetSize(hType);
  pNode->Tag = (U16)Tag;
  pNode->IsSigned = (U8)ELF_SYM_IsSigned(hType);
  if (pParent && !IsElement &&
      (pParent->Tag == _TAG_STRUCT || pParent->Tag == _TAG_UNION || pParent->Tag == _TAG_CLASS)) {
    U64 MemberOffset = ELF_SYM_GetMemberOffset(hSym);
    pNode->Addr = pParent->Addr + (U32)MemberOffset;
    U64 BitSize = ELF_SYM_GetBitSize(hSym);
    if (BitSize) {
      _APP_PlaceBitField(pNode, pParent, MemberOffset * 8 + ELF_SYM_GetBitOffset(hSym), BitSize);
    }
    if (Tag == _TAG_CLASS && pParent->Tag == _TAG_CLASS && pNode->acName[0] == 0) {
      pNode->acName = "<Inherited>";
    }
  }
  if ((Tag == _TAG_STRUCT || Tag == _TAG_UNION) && pNode->acName[0] == 0) {
    pNode->acName = "<Anonymous>";
  }
  if (Tag == _TAG_STRUCT || Tag == _TAG_UNION || Tag == _TAG_CLASS) {
    int n = ELF_SYM_GetNumMembers(hType);
    _BUILD_NODE* pLast = NULL;
    for (int i = 0; i < n; i++) {
      _BUILD_NODE* pChild = _APP_NewRecord();
      if (pChild == NULL) {
        break;
      }
      _APP_AddChild(pNode, pChild, &pLast);
      _APP_AddVarTree(ELF_SYM_GetMember(hType, i), pChild, pNode, Depth + 1, 0);
    }
    if (Tag == _TAG_CLASS) {
      n = ELF_SYM_GetNumBaseClasses(hType);
      for (int i = 0; i < n; i++) {
        _BUILD_NODE* pChild = _APP_NewRecord();
        if (pChild == NULL) {
          break;
        }
        _APP_AddChild(pNode, pChild, &pLast);
        _APP_AddVarTree(ELF_SYM_GetBaseClass(hType, i), pChild, pNode, Depth + 1, 0);
      }
    }
  } else if (Tag == _TAG_ARRAY) {
    pNode->IsArray = 1;
    ELF_ARRAY_INFO Info = ELF_SYM_GetArrayInfo(hType);
    pNode->NumDims = (U8)Info.NumDims;
    APP_DIM** pp = &pNode->pDims;
    for (U32 d = 0; d < Info.NumDims && d < ELF_MAX_DIMS; d++) {
      APP_DIM* pDim = (APP_DIM*)APP_POOL_AllocRecord(_pBuildPool, sizeof(APP_DIM));
      if (pDim == NULL) {
        break;
      }
      pDim->Size = (U32)Info.aDim[d];
      pDim->pNext = NULL;
      *pp = pDim;
      pp = &pDim->pNext;
    }
    _APP_AddArrayElements(0, Depth + 1, ELF_SYM_GetType(hType, 0), pNode, &Info);
  }
  _APP_SetTypeFields(pNode);
  pNode->Flags |= _BUILD_FILLED | _BUILD_NAME_DUE;
}

/* What a node passes to its children while the nodes are made. */
typedef struct {
  SYMBOL_NODE* pParent;
  U32 Delta;           /* bytes on from where the records lie */
  int ParentRenamed;   /* the parent's name is not its record's */
  const char* sPrefix; /* full name of the nearest ancestor without the array flag */
  size_t PrefixLen;
} _MAKE_CONTEXT;

/* The node of a record, with its subtree. Index is the node's place among
 * its parent's children: an element is named by it where its record's
 * name (the first element's, or an element of another copy) does not fit. */
static SYMBOL_NODE* _APP_MakeNode(const _BUILD_NODE* b, const _MAKE_CONTEXT* pCtx, U32 Index) {
  SYMBOL_NODE* p = _APP_NewTreeNode();
  if (p == NULL) {
    return NULL;
  }
  SYMBOL_NODE* pParent = pCtx->pParent;
  p->pParent = pParent;
  p->acName = b->acName;
  p->acTypeName = b->acTypeName;
  p->acFile = b->acFile;
  p->Tag = b->Tag;
  p->TypeId = b->TypeId;
  p->IsTyped = b->IsTyped;
  p->Size = b->Size;
  p->NumDims = b->NumDims;
  p->IsSigned = b->IsSigned;
  p->BitSize = (U8)(b->BitSize > 255 ? 255 : b->BitSize);
  p->BitOffset = b->BitOffset;
  p->IsArray = b->IsArray;
  p->Addr = b->Addr;
  if (b->pDims) {
    p->pDims = b->pDims;
    p->Storage |= _DIMS_IN_POOL;
  }
  int IsElement = pParent && pParent->IsArray;
  int Renamed = IsElement && (Index > 0 || pCtx->ParentRenamed);
  if (Renamed) {
    p->acName = _APP_ElementName(pParent->acName, Index);
  }
  // A member the database never reached (too deep) has no address to move.
  if (IsElement || (b->Flags & _BUILD_FILLED)) {
    p->Addr = b->Addr + pCtx->Delta;
  }
  if (b->Flags & _BUILD_NAME_DUE) {
    _APP_BuildFullName(p, pCtx->sPrefix, pCtx->PrefixLen);
  }
  _MAKE_CONTEXT Ctx = *pCtx;
  Ctx.pParent = p;
  Ctx.ParentRenamed = Renamed;
  if (!p->IsArray && p->sFullName) {
    Ctx.sPrefix = p->sFullName;
    Ctx.PrefixLen = strlen(p->sFullName);
  }
  SYMBOL_NODE* pLast = NULL;
  if (b->Flags & _BUILD_REPEAT) {
    U32 Delta = pCtx->Delta;
    for (U32 i = 0; i < b->NumElems; i++) {
      Ctx.Delta = Delta + i * b->Stride;
      SYMBOL_NODE* c = _APP_MakeNode(b->pFirstChild, &Ctx, i);
      if (c == NULL) {
        break;
      }
      _APP_AddChild(p, c, &pLast);
    }
  } else {
    U32 i = 0;
    for (const _BUILD_NODE* r = b->pFirstChild; r; r = r->pNextSibling, i++) {
      SYMBOL_NODE* c = _APP_MakeNode(r, &Ctx, i);
      if (c == NULL) {
        break;
      }
      _APP_AddChild(p, c, &pLast);
    }
  }
  if (b->Flags & _BUILD_FILLED) {
    _APP_CollectRematch(p);
  }
  return p;
}

static void _APP_CopyDisplaySettings(APP_VAR* pTo, const APP_VAR* pFrom) {
  pTo->Color = pFrom->Color;
  pTo->DrawStyle = pFrom->DrawStyle;
  pTo->YOffset = pFrom->YOffset;
  pTo->YResolution = pFrom->YResolution;
  pTo->IsAutoConfig = pFrom->IsAutoConfig;
  pTo->ShowInGraph = pFrom->ShowInGraph;
  pTo->pWatchRow = pFrom->pWatchRow;
}

static void _ELFErrorHook(const ELF_ERROR_INFO* pInfo) { (void)pInfo; }

int APP_ParseELF(const char* sPath, int Rematch) {
  GUI_SetUpdatesEnabled(0);
  _FreeCells(_pRematch, 0);
  _pRematch = _pRematchLast = NULL;
  _NumRematch = 0;
  GUI_Reset();
  ELF_SetErrorHook(_ELFErrorHook);
  ELF_HANDLE hELF = ELF_Open(sPath, 1);
  APP_TREE_POOL* pNewPool = hELF ? APP_POOL_Create() : NULL;
  _pRecordPool = pNewPool ? APP_POOL_Create() : NULL;
  if (_pRecordPool == NULL) {
    // The old tree and its selection stay together as they were.
    APP_POOL_Free(pNewPool);
    if (hELF) {
      ELF_Close(hELF);
    }
    APP_ShowError("Could not open ELF file!");
    return -1;
  }
  _pBuildPool = pNewPool;
  U32 NumVars = ELF_GetNumGlobalVars(hELF);
  void* pProgress = GUI_UpdateProgBar(NULL, "Parsing ELF file ...", (int)NumVars, 0);
  _BUILD_NODE* pFirstFile = NULL;
  _BUILD_NODE* pFileRec = NULL;
  _BUILD_NODE* pPrevVar = NULL;
  char acPrevFile[APP_PATH_SIZE] = "";
  for (U32 i = 0; i < NumVars; i++) {
    pProgress = GUI_UpdateProgBar(pProgress, "Parsing ELF file ...", (int)NumVars, (int)i + 1);
    ELF_SYM_HANDLE hVar = ELF_GetGlobalVar(hELF, i);
    if (hVar == 0) {
      continue;
    }
    ELF_LOCATION Loc = ELF_SYM_GetLocation(hVar, (uint64_t)-1);
    if (Loc.NumPieces == 0 || Loc.aPiece[0].Addr == 0) {
      continue;
    }
    char acFile[APP_PATH_SIZE];
    UTIL_CopyString(acFile, ELF_SYM_GetFileName(hVar), sizeof(acFile));
    if (pFileRec == NULL || UTIL_CompareStringNoCase(acFile, acPrevFile) != 0) {
      _BUILD_NODE* pNewFile = _APP_NewRecord();
      if (pNewFile == NULL) {
        break;
      }
      pNewFile->acFile = _APP_TreeText(acFile, APP_PATH_SIZE);
      if (pFileRec) {
        pFileRec->pNextSibling = pNewFile;
      } else {
        pFirstFile = pNewFile;
      }
      pFileRec = pNewFile;
      pPrevVar = NULL;
    }
    _BUILD_NODE* pVar = _APP_NewRecord();
    if (pVar == NULL) {
      break;
    }
    _APP_AddChild(pFileRec, pVar, &pPrevVar);
    UTIL_CopyString(acPrevFile, acFile, sizeof(acPrevFile));
    _APP_AddVarTree(hVar, pVar, NULL, 0, 0);
  }
  GUI_UpdateProgBar(pProgress, "Parsing ELF file ...", (int)NumVars, -1);
  // The database's memory is given back before the tree grows to its full size.
  ELF_Close(hELF);
  SYMBOL_NODE* pNewRoot = NULL;
  SYMBOL_NODE* pLastFile = NULL;
  U32 NumMade = 0;
  int Ok = 1;
  for (const _BUILD_NODE* f = pFirstFile; f && Ok;) {
    // Read before the records behind it are freed.
    const _BUILD_NODE* pNextFile = f->pNextSibling;
    const _BUILD_NODE* v = f->pFirstChild;
    SYMBOL_NODE* pFile = _APP_NewTreeNode();
    if (pFile == NULL) {
      break;
    }
    pFile->acFile = f->acFile;
    pFile->sFullName = "";
    if (pLastFile) {
      pLastFile->pNextSibling = pFile;
    } else {
      pNewRoot = pFile;
    }
    pLastFile = pFile;
    SYMBOL_NODE* pLastVar = NULL;
    while (v) {
      const _BUILD_NODE* pNextVar = v->pNextSibling;
      static const _MAKE_CONTEXT _Top = {NULL, 0, 0, "", 0};
      SYMBOL_NODE* pVar = _APP_MakeNode(v, &_Top, 0);
      if (pVar == NULL) {
        Ok = 0;
        break;
      }
      _APP_AddChild(pFile, pVar, &pLastVar);
      v = pNextVar;
      // The records are made into nodes in the order they were taken, so
      // the blocks before the next one's are done with.
      if (v && ++NumMade % 64 == 0) {
        APP_POOL_FreeOlder(_pRecordPool, v, _pBuildPool);
      }
    }
    f = pNextFile;
  }
  APP_POOL_Free(_pRecordPool);
  _pRecordPool = NULL;
  SYS_FILE_HANDLE h = SYS_FILE_Open(sPath, SYS_FILE_READ | SYS_FILE_SHARE_READ |
                                               SYS_FILE_SHARE_WRITE);
  _HaveELFTime = 0;
  if (h != SYS_FILE_INVALID_HANDLE) {
    _HaveELFTime = SYS_FILE_GetTime(h, NULL, &_ELFTime) == 0;
    SYS_FILE_Close(h);
  }
  // Tree and selection change together, under the lock the views read with.
  _pBuildPool = NULL;
  GUI_Lock();
  SYMBOL_NODE* pOldRoot = _pRoot;
  APP_TREE_POOL* pOldPool = _pTreePool;
  _pTreePool = pNewPool;
  APP_SEL_CELL* pOldSel = _pSel;
  U32 NumMissing = 0, NumOld = 0;
  char acMissing[3 * APP_NAME_SIZE + 16] = "";
  if (Rematch) {
    // The selection keeps its order (an ORAW file holds the values in it,
    // without names); the matches were found in the tree's order.
    APP_SEL_CELL* pOrdered = NULL;
    APP_SEL_CELL** ppLast = &pOrdered;
    for (APP_SEL_CELL* pOld = pOldSel; pOld; pOld = pOld->pNext) {
      NumOld++;
      APP_SEL_CELL** ppNew = &_pRematch;
      while (*ppNew && !_APP_SameVariable(pOld->pNode, (*ppNew)->pNode)) {
        ppNew = &(*ppNew)->pNext;
      }
      if (*ppNew == NULL) {
        if (NumMissing++ < 3) {
          UTIL_AppendString(acMissing, NumMissing > 1 ? ", " : "", sizeof(acMissing));
          UTIL_AppendString(acMissing, APP_GetFullName(pOld->pNode), sizeof(acMissing));
        }
        continue;
      }
      APP_SEL_CELL* pNew = *ppNew;
      *ppNew = pNew->pNext;
      pNew->pNext = NULL;
      _APP_CopyDisplaySettings(pNew->pNode->pVar, pOld->pNode->pVar);
      *ppLast = pNew;
      ppLast = &pNew->pNext;
    }
    // Tree nodes that match no saved variable a second time are not selected.
    _FreeCells(_pRematch, 0);
    _pRematch = pOrdered;
    _NumRematch = NumOld - NumMissing;
    _pSel = _pRematch;
    _NumSel = _NumRematch;
    _pRematch = _pRematchLast = NULL;
    _NumRematch = 0;
    _pRoot = pNewRoot;
    _FreeCells(pOldSel, 1);
  } else {
    _pSel = NULL;
    _NumSel = 0;
    _pRoot = pNewRoot;
    _FreeCells(pOldSel, 1);
  }
  _SelChanged = 1;
  GUI_Unlock();
  _APP_FreeTree(pOldRoot);
  APP_POOL_Free(pOldPool);
  _FreeCells(_pRematch, 0);
  _pRematch = _pRematchLast = NULL;
  if (NumMissing) {
    // Said once, so that a save after it is the user's choice; the file
    // keeps its variables until then.
    char acMsg[sizeof(acMissing) + APP_PATH_SIZE + 160];
    _APP_Format(acMsg, sizeof(acMsg),
                "%u of the project's %u variables were not found in the ELF file [%s]: %s%s.\n"
                "They are left out of the selection; saving the project drops them from it.",
                NumMissing, NumOld, sPath, acMissing, NumMissing > 3 ? ", ..." : "");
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
    SYS_FILE_HANDLE h = SYS_FILE_Open(Core.acELFFile, SYS_FILE_READ | SYS_FILE_SHARE_READ |
                                                          SYS_FILE_SHARE_WRITE);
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
