/*
 * APP: the variable tree built from the ELF file's debug information, the
 * selection list and the per-variable display steps.
 */
#include "app_private.h"

#include "symdb/elf_symdb.h"

#include <atomic>
#include <new>
#include <unordered_map>
#include <float.h>
#include <stdlib.h>
#include <string.h>

#define _MAX_DEPTH APP_MAX_DEPTH
/* A type is described once and serves every node of it wherever that
 * stands: its description reaches as many levels below it as a node of it
 * may have, wherever it was first met, and grows when a later node of it
 * needs more. A variable's type reaches one level past the deepest nodes
 * (_MAX_DEPTH + 1 below it), so that these still know whether they have
 * members or elements. The depth of nodes is cut when they are made; a
 * description never nests deeper than this on the stack. */
#define _VAR_REACH (_MAX_DEPTH + 2)
#define _REACH_ALL 127 /* described all the way down */
#define _TAG_ARRAY 1
#define _TAG_CLASS 2
#define _TAG_STRUCT 19
#define _TAG_UNION 23
#define _TAG_SUBPROGRAM 46
#define _DWARF_E_MEMORY 1 /* the DWARF reader's own code, passed on by the database */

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
/* The type id of a node from its size and type name; a node with children
 * (made or still to be made) has none. */
static void _APP_SetTypeFields(SYMBOL_NODE* p, int HasChildren) {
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

static void _APP_AddRematch(SYMBOL_NODE* pNode) {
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

static void _APP_CollectRematch(SYMBOL_NODE* pNode) {
  for (APP_SEL_CELL* p = _pSel; p; p = p->pNext) {
    if (_APP_SameVariable(p->pNode, pNode)) {
      _APP_AddRematch(pNode);
      return;
    }
  }
}

/*
 * While the database is open the parse describes each type once
 * (_TYPE_DESC), however many variables, members and elements have it: the
 * descriptions grow with what the file holds, not with what its types
 * multiply to. They stay with the tree, whose nodes are made from them: at
 * the parse as many as a budget allows, the rest when they are asked for
 * (a node expanded in the symbol dialog, a name of a saved selection or a
 * typed one). An array of more elements than a list can show is never made
 * whole at once: it gives its first elements when expanded, and any other
 * one by its name.
 */
/* Nodes a parse makes before it leaves the rest for later: in all (some 250
 * MB), and of one variable, which an ordinary one stays far below. */
#define _NODE_BUDGET 2000000u
#define _VAR_BUDGET 50000u
#define _EXPAND_BUDGET 20000u  /* nodes one expansion makes below the children it was for */
#define _HAS_DESC 64u          /* the node is a _DESC_NODE */
#define _CHILDREN_DUE 128u     /* children still to be made */

typedef struct _TYPE_DESC _TYPE_DESC;

typedef struct {
  const char* acName; /* "" with no type: a node of nothing (a function, nested too deep) */
  const char* acFile;
  const _TYPE_DESC* pType;
  U32 Offset; /* bytes from the parent's start (of the unit that holds a bit field) */
  U32 Size;   /* with a bit field */
  U32 BitSize;
  U32 BitOffset;
  U8 TypeId; /* with a bit field */
  U8 IsBitField;
  U8 ContainsItself; /* of the type being described: a member with no members */
} _MEMBER_DESC;

struct _TYPE_DESC {
  const char* acTypeName;
  const char* acElemFile;  /* arrays: the element type's file */
  const _TYPE_DESC* pElem; /* arrays: NULL for none */
  _MEMBER_DESC* paMember;  /* structures, unions and classes: members, then base classes */
  APP_DIM* pDims;
  /* arrays: the type of a node of an inner dimension (from the second),
   * its element type's name and the dimensions from there on */
  const char* apInnerName[ELF_MAX_DIMS];
  U64 NumBelow;    /* nodes below one instance, at most _MANY */
  U64 ElemSize;
  U32 aDim[ELF_MAX_DIMS];
  U32 Size;
  U32 NumMembers;
  U16 Tag;
  U8 IsSigned;
  U8 NumDims;
  U8 IsBusy;         /* being described */
  U8 ContainsItself; /* an array whose elements are of the type being described */
  /* Levels of members and elements below it described so far: -1 none,
   * 0 its members (of an array its element) without their types. */
  I8 Reach;
  ELF_SYM_HANDLE hType; /* while the database is open */
};

#define _MANY (1ull << 62)

/* A node that may have children: the type they come from and, for an
 * array, the dimension its children index. */
typedef struct {
  SYMBOL_NODE Node;
  const _TYPE_DESC* pType;
  U32 Dim;
} _DESC_NODE;

static const _TYPE_DESC* _DescOf(const SYMBOL_NODE* p, U32* pDim) {
  if (!(p->Storage & _HAS_DESC)) {
    return NULL;
  }
  const _DESC_NODE* d = (const _DESC_NODE*)p;
  *pDim = d->Dim;
  return d->pType;
}

static int _IsCompound(U64 Tag) {
  return Tag == _TAG_STRUCT || Tag == _TAG_UNION || Tag == _TAG_CLASS;
}

static U64 _AddCount(U64 a, U64 b) {
  return a + b > _MANY ? _MANY : a + b;
}

static U64 _MulCount(U64 a, U64 b) {
  return b && a > _MANY / b ? _MANY : a * b;
}

/* Children of a node of that type and dimension. */
static U64 _NumChildren(const _TYPE_DESC* t, U32 Dim) {
  if (t == NULL) {
    return 0;
  }
  if (t->Tag == _TAG_ARRAY) {
    return t->pElem && Dim < t->NumDims ? t->aDim[Dim] : 0;
  }
  return _IsCompound(t->Tag) ? t->NumMembers : 0;
}

static const char* _APP_InnerTypeName(const _TYPE_DESC* t, U32 Dim) {
  return Dim < ELF_MAX_DIMS && t->apInnerName[Dim] ? t->apInnerName[Dim] : t->acTypeName;
}

static U64 _ArrayStride(const _TYPE_DESC* t, U32 Dim) {
  U64 Stride = t->ElemSize;
  for (U32 d = Dim + 1; d < t->NumDims; d++) {
    Stride *= t->aDim[d];
  }
  return Stride;
}

/*********************************************************************
 * Describing the types (database open)
 */
typedef struct {
  APP_TREE_POOL* pPool;
  std::unordered_map<ELF_SYM_HANDLE, _TYPE_DESC*>* pKnown;
  const char* sContainsItself; /* the first type found to contain itself */
  int Failed;
} _DESCRIBE;

/* A text of the tree's pool, shared with equal ones and cut to the length
 * the project file keeps, so a variable read back from a project still
 * matches its node. */
static const char* _APP_TreeText(APP_TREE_POOL* pPool, const char* s, unsigned Size, int* pFailed) {
  char ac[APP_PATH_SIZE];
  if (s == NULL) {
    return "";
  }
  if (strlen(s) >= Size) {
    UTIL_CopyString(ac, s, Size);
    s = ac;
  }
  const char* r = APP_POOL_Share(pPool, s);
  if (r == NULL) {
    *pFailed = 1;
  }
  return r ? r : "";
}

static const _TYPE_DESC* _DescribeSym(_DESCRIBE* d, ELF_SYM_HANDLE hSym, int Reach);
static void _DescribeBelow(_DESCRIBE* d, _TYPE_DESC* t, int Reach);

/* Makes a type met again described as far below it as its node there needs. */
static void _DescribeFurther(_DESCRIBE* d, const _TYPE_DESC* pType, int Reach) {
  _TYPE_DESC* t = const_cast<_TYPE_DESC*>(pType);
  if (!t->IsBusy && t->Reach < Reach) {
    _DescribeBelow(d, t, Reach);
  }
}

/* A bit field is sampled from the storage unit that holds it, not from its
 * whole structure (whose bytes past the eighth no slot keeps): the aligned
 * 32-bit word of the structure, or, where the field crosses a word or the
 * structure is shorter than one, the bytes from its first to its last. Pos
 * counts bits from the structure's start; the bit offset then counts from
 * the unit's first byte, the unit read little-endian. A field that needs
 * more than 8 bytes is not offered. */
static void _APP_PlaceBitField(_MEMBER_DESC* m, U32 ParentSize, U64 Pos, U64 BitSize) {
  U64 Word = Pos / 32 * 4;
  U64 Start, Size;
  if (BitSize <= 32 && Pos + BitSize <= (Word + 4) * 8 && Word + 4 <= ParentSize) {
    Start = Word;
    Size = 4;
  } else {
    Start = Pos / 8;
    Size = BitSize > 64 ? 9 : (Pos + BitSize - 1) / 8 - Start + 1;
  }
  m->IsBitField = 1;
  m->Offset = (U32)Start;
  m->BitSize = (U32)(BitSize > 64 ? 64 : BitSize);
  m->Size = (U32)Size;
  if (Size > 8) {
    m->TypeId = APP_TYPE_UNSUPPORTED; // a size of no scalar keeps it so
    return;
  }
  m->TypeId = APP_TYPE_BITFIELD;
  m->BitOffset = (U32)(Pos - Start * 8);
}

static void _DescribeMember(_DESCRIBE* d, const _TYPE_DESC* pParent, ELF_SYM_HANDLE hSym,
                            _MEMBER_DESC* m, int Reach) {
  memset(m, 0, sizeof(*m));
  m->acName = m->acFile = "";
  if (hSym == 0 || Reach < 0) {
    return;
  }
  const _TYPE_DESC* t = _DescribeSym(d, hSym, Reach);
  if (t == NULL) {
    return;
  }
  m->pType = t;
  m->ContainsItself = t->IsBusy;
  if (t->IsBusy && d->sContainsItself == NULL) {
    d->sContainsItself = t->acTypeName;
  }
  m->acName = _APP_TreeText(d->pPool, ELF_SYM_GetName(hSym), APP_NAME_SIZE, &d->Failed);
  m->acFile = _APP_TreeText(d->pPool, ELF_SYM_GetFileName(hSym), APP_PATH_SIZE, &d->Failed);
  U64 MemberOffset = ELF_SYM_GetMemberOffset(hSym);
  m->Offset = (U32)MemberOffset;
  U64 BitSize = ELF_SYM_GetBitSize(hSym);
  if (BitSize) {
    _APP_PlaceBitField(m, pParent->Size, MemberOffset * 8 + ELF_SYM_GetBitOffset(hSym), BitSize);
  }
  if (t->Tag == _TAG_CLASS && pParent->Tag == _TAG_CLASS && m->acName[0] == 0) {
    m->acName = "<Inherited>";
  }
}

/* The members of a structure, union or class, Reach levels down. Described
 * before to fewer levels, the members are kept and their types described
 * further; members left without a type (the level below was not described)
 * are described now. */
static void _DescribeCompound(_DESCRIBE* d, _TYPE_DESC* t, int Reach) {
  int NumMembers = ELF_SYM_GetNumMembers(t->hType);
  int NumBases = t->Tag == _TAG_CLASS ? ELF_SYM_GetNumBaseClasses(t->hType) : 0;
  NumMembers = NumMembers < 0 ? 0 : NumMembers;
  NumBases = NumBases < 0 ? 0 : NumBases;
  U32 n = (U32)NumMembers + (U32)NumBases;
  if (t->paMember == NULL) {
    if (n == 0) {
      t->Reach = _REACH_ALL;
      return;
    }
    t->paMember = (_MEMBER_DESC*)APP_POOL_AllocRecord(d->pPool, n * sizeof(_MEMBER_DESC));
    if (t->paMember == NULL) {
      d->Failed = 1;
      return;
    }
    memset(t->paMember, 0, n * sizeof(_MEMBER_DESC)); // no member described yet
    t->NumMembers = n;
  }
  n = t->NumMembers;
  int All = Reach > 0;
  t->NumBelow = 0;
  for (U32 i = 0; i < n; i++) {
    _MEMBER_DESC* m = &t->paMember[i];
    if (m->pType == NULL) {
      ELF_SYM_HANDLE h = (int)i < NumMembers
                             ? ELF_SYM_GetMember(t->hType, (int)i)
                             : ELF_SYM_GetBaseClass(t->hType, (int)(i - NumMembers));
      _DescribeMember(d, t, h, m, Reach - 1);
    } else if (!m->ContainsItself) {
      _DescribeFurther(d, m->pType, Reach - 1);
    }
    if (m->pType && !m->ContainsItself && m->pType->Reach != _REACH_ALL) {
      All = 0;
    }
    U64 Below = m->pType && !m->ContainsItself && !m->IsBitField ? m->pType->NumBelow : 0;
    t->NumBelow = _AddCount(t->NumBelow, _AddCount(1, Below));
  }
  t->Reach = (I8)(All ? _REACH_ALL : Reach);
}

/* An inner dimension's node is an array of the element type, of the
 * dimensions from its own on, whatever qualifies the array as a whole (as
 * its elements' nodes show the element type). */
static void _DescribeInnerNames(_DESCRIBE* d, _TYPE_DESC* t, U32 NumDims) {
  for (U32 Dim = 1; Dim < NumDims; Dim++) {
    char ac[APP_NAME_SIZE];
    UTIL_CopyString(ac, t->pElem->acTypeName, sizeof(ac));
    for (U32 k = Dim; k < NumDims; k++) {
      char acDim[16];
      UTIL_snprintf(acDim, sizeof(acDim), "[%u]", t->aDim[k]);
      UTIL_AppendString(ac, acDim, sizeof(ac));
    }
    t->apInnerName[Dim] = _APP_TreeText(d->pPool, ac, APP_NAME_SIZE, &d->Failed);
  }
}

/* The dimensions of an array once, and its element type Reach - 1 levels
 * down. */
static void _DescribeArray(_DESCRIBE* d, _TYPE_DESC* t, int Reach) {
  U32 NumDims = t->NumDims < ELF_MAX_DIMS ? t->NumDims : ELF_MAX_DIMS;
  if (t->Reach < 0) {
    ELF_ARRAY_INFO Info = ELF_SYM_GetArrayInfo(t->hType);
    NumDims = (U32)(Info.NumDims < ELF_MAX_DIMS ? Info.NumDims : ELF_MAX_DIMS);
    t->NumDims = (U8)Info.NumDims;
    APP_DIM** pp = &t->pDims;
    for (U32 i = 0; i < NumDims; i++) {
      APP_DIM* pDim = (APP_DIM*)APP_POOL_AllocRecord(d->pPool, sizeof(APP_DIM));
      if (pDim == NULL) {
        d->Failed = 1;
        return;
      }
      t->aDim[i] = (U32)(Info.aDim[i] > 0xFFFFFFFFu ? 0xFFFFFFFFu : Info.aDim[i]);
      pDim->Size = (U32)Info.aDim[i];
      pDim->pNext = NULL;
      *pp = pDim;
      pp = &pDim->pNext;
    }
  }
  ELF_SYM_HANDLE hElem = ELF_SYM_GetType(t->hType, 0);
  if (hElem == 0 || NumDims == 0 || t->aDim[0] == 0 || t->ContainsItself) {
    t->Reach = _REACH_ALL;
    return;
  }
  if (Reach == 0) {
    t->Reach = 0;
    return;
  }
  if (t->pElem == NULL) {
    const _TYPE_DESC* e = _DescribeSym(d, hElem, Reach - 1);
    if (e == NULL) {
      t->Reach = _REACH_ALL;
      return;
    }
    if (e->IsBusy) {
      t->ContainsItself = 1;
      t->Reach = _REACH_ALL;
      if (d->sContainsItself == NULL) {
        d->sContainsItself = e->acTypeName;
      }
      return;
    }
    t->pElem = e;
    t->ElemSize = ELF_SYM_GetSize(hElem);
    _DescribeInnerNames(d, t, NumDims);
    t->acElemFile = _APP_TreeText(d->pPool, ELF_SYM_GetFileName(hElem), APP_PATH_SIZE,
                                  &d->Failed);
  } else {
    _DescribeFurther(d, t->pElem, Reach - 1);
  }
  t->Reach = (I8)(t->pElem->Reach == _REACH_ALL ? _REACH_ALL : Reach);
  // Inner dimensions are nodes of their own.
  U64 Below = t->pElem->NumBelow;
  for (U32 i = NumDims; i-- > 0;) {
    Below = _MulCount(t->aDim[i], _AddCount(1, Below));
  }
  t->NumBelow = Below;
}

/* A type's members or elements, Reach levels down; a type met again while
 * it is described contains itself by value. */
static void _DescribeBelow(_DESCRIBE* d, _TYPE_DESC* t, int Reach) {
  t->IsBusy = 1;
  if (_IsCompound(t->Tag)) {
    _DescribeCompound(d, t, Reach);
  } else if (t->Tag == _TAG_ARRAY) {
    _DescribeArray(d, t, Reach);
  } else {
    t->Reach = _REACH_ALL;
  }
  t->IsBusy = 0;
}

/* The description of a symbol's type (a variable's, a member's, an
 * element's), Reach levels of members or elements below it described at
 * least; NULL for none to make a node of (a function). */
static const _TYPE_DESC* _DescribeSym(_DESCRIBE* d, ELF_SYM_HANDLE hSym, int Reach) {
  ELF_SYM_HANDLE hType = ELF_SYM_GetType(hSym, 1);
  auto it = d->pKnown->find(hType);
  if (it != d->pKnown->end()) {
    _DescribeFurther(d, it->second, Reach);
    return it->second;
  }
  U64 Tag = ELF_SYM_GetTag(hType);
  if (Tag == _TAG_SUBPROGRAM) {
    return NULL;
  }
  _TYPE_DESC* t = (_TYPE_DESC*)APP_POOL_AllocRecord(d->pPool, sizeof(_TYPE_DESC));
  if (t == NULL) {
    d->Failed = 1;
    return NULL;
  }
  memset(t, 0, sizeof(*t));
  t->acElemFile = "";
  t->acTypeName = _APP_TreeText(d->pPool, ELF_SYM_GetTypeName(hType), APP_NAME_SIZE, &d->Failed);
  t->Size = (U32)ELF_SYM_GetSize(hType);
  t->Tag = (U16)Tag;
  t->IsSigned = (U8)ELF_SYM_IsSigned(hType);
  t->hType = hType;
  t->Reach = -1;
  (*d->pKnown)[hType] = t;
  _DescribeBelow(d, t, Reach);
  return t;
}

/*********************************************************************
 * Making nodes from the descriptions
 */
typedef struct {
  APP_TREE_POOL* pPool;
  U64 Budget;  /* nodes still to be made at once */
  int Collect; /* a parse: nodes of the selection are collected for the rematch */
  int Failed;  /* out of memory */
} _MAKE;

/* A node of a tree, freed with the tree's pool. */
static SYMBOL_NODE* _APP_NewTreeNode(_MAKE* m, const _TYPE_DESC* t, U32 Dim) {
  int WithDesc = _NumChildren(t, Dim) != 0;
  SYMBOL_NODE* p = (SYMBOL_NODE*)APP_POOL_AllocRecord(
      m->pPool, WithDesc ? sizeof(_DESC_NODE) : sizeof(SYMBOL_NODE));
  if (p == NULL) {
    m->Failed = 1;
    return NULL;
  }
  _APP_InitNode(p);
  p->Storage = _IN_POOL;
  if (WithDesc) {
    _DESC_NODE* d = (_DESC_NODE*)p;
    d->pType = t;
    d->Dim = Dim;
    p->Storage |= _HAS_DESC;
  }
  return p;
}

/* The full name from the one the node's nearest ancestor without the array
 * flag has (none for a variable): that name, a '.', the node's name. */
static void _APP_BuildFullName(_MAKE* m, SYMBOL_NODE* p) {
  const SYMBOL_NODE* q = p->pParent;
  while (q && q->IsArray) {
    q = q->pParent;
  }
  const char* sPrefix = q && q->sFullName ? q->sFullName : "";
  size_t PrefixLen = strlen(sPrefix);
  size_t n = strlen(p->acName);
  char* s = APP_POOL_Alloc(m->pPool, PrefixLen + (PrefixLen ? 1 : 0) + n + 1);
  if (s == NULL) {
    m->Failed = 1;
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

/* Fills a node of a type: a variable, a member or an element. */
static void _APP_FillTyped(_MAKE* m, SYMBOL_NODE* p, const _TYPE_DESC* t, int Stopped,
                           const _MEMBER_DESC* pMember) {
  p->acTypeName = t->acTypeName;
  p->Size = pMember && pMember->IsBitField ? pMember->Size : t->Size;
  p->Tag = t->Tag;
  p->IsSigned = t->IsSigned;
  if ((t->Tag == _TAG_STRUCT || t->Tag == _TAG_UNION) && p->acName[0] == 0) {
    p->acName = "<Anonymous>";
  }
  if (t->Tag == _TAG_ARRAY) {
    p->IsArray = 1;
    p->NumDims = t->NumDims;
    if (t->pDims) {
      p->pDims = t->pDims;
      p->Storage |= _DIMS_IN_POOL;
    }
  }
  // A type that contains itself is stopped there: a node of neither
  // children nor a value.
  if (!Stopped && !t->ContainsItself) {
    _APP_SetTypeFields(p, _NumChildren(t, 0) != 0);
  }
  _APP_BuildFullName(m, p);
}

static const char* _APP_ElementName(_MAKE* m, const char* sArray, U32 Index) {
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
  return _APP_TreeText(m->pPool, acName, APP_NAME_SIZE, &m->Failed);
}

/* A child of a node that has a description: a member, or an element. */
static SYMBOL_NODE* _APP_MakeChild(_MAKE* m, SYMBOL_NODE* pParent, U32 Index) {
  U32 Dim = 0;
  const _TYPE_DESC* t = _DescOf(pParent, &Dim);
  SYMBOL_NODE* p;
  if (t->Tag == _TAG_ARRAY) {
    int IsInner = Dim + 1 < t->NumDims;
    p = IsInner ? _APP_NewTreeNode(m, t, Dim + 1) : _APP_NewTreeNode(m, t->pElem, 0);
    if (p == NULL) {
      return NULL;
    }
    p->pParent = pParent;
    p->acName = _APP_ElementName(m, pParent->acName, Index);
    p->Addr = pParent->Addr + (U32)(Index * _ArrayStride(t, Dim));
    if (IsInner) {
      p->IsArray = 1;
      p->Size = (U32)_ArrayStride(t, Dim);
      p->acTypeName = _APP_InnerTypeName(t, Dim + 1);
      p->acFile = pParent->acFile;
      _APP_BuildFullName(m, p);
    } else {
      p->acFile = t->acElemFile;
      _APP_FillTyped(m, p, t->pElem, 0, NULL);
    }
    return p;
  }
  const _MEMBER_DESC* d = &t->paMember[Index];
  const _TYPE_DESC* pType = d->ContainsItself ? NULL : d->pType;
  p = _APP_NewTreeNode(m, pType, 0);
  if (p == NULL || d->pType == NULL) {
    if (p) {
      p->pParent = pParent; // a member the database never reached (too deep)
    }
    return p;
  }
  p->pParent = pParent;
  p->acName = d->acName;
  p->acFile = d->acFile;
  p->Addr = pParent->Addr + d->Offset;
  if (d->IsBitField) {
    p->TypeId = d->TypeId;
    p->BitSize = (U8)(d->BitSize > 255 ? 255 : d->BitSize);
    p->BitOffset = d->BitOffset;
  }
  _APP_FillTyped(m, p, d->pType, d->ContainsItself, d);
  return p;
}

/* Appends a child behind *ppLast (the parent's last child so far, NULL for
 * none), so making a node of many children stays linear. */
static void _APP_AddChild(SYMBOL_NODE* pParent, SYMBOL_NODE* pChild, SYMBOL_NODE** ppLast) {
  if (*ppLast) {
    (*ppLast)->pNextSibling = pChild;
  } else {
    pParent->pFirstChild = pChild;
  }
  *ppLast = pChild;
}

static int _APP_Depth(const SYMBOL_NODE* p) {
  int n = 0;
  for (; p->pParent; p = p->pParent) {
    n++;
  }
  return n;
}

/* The index of an element node among its array's elements. */
static U32 _APP_IndexOf(const SYMBOL_NODE* pArray, const SYMBOL_NODE* c, U64 Stride) {
  if (Stride && Stride <= 0xFFFFFFFFu) {
    return (U32)((U32)(c->Addr - pArray->Addr) / (U32)Stride);
  }
  const char* s = strrchr(c->acName, '[');
  return s ? (U32)strtoul(s + 1, NULL, 10) : 0;
}

/* The element of that index, made (*pIsNew = 1) when it is not yet. */
static SYMBOL_NODE* _APP_GetElement(_MAKE* m, SYMBOL_NODE* p, U32 Index, int* pIsNew) {
  *pIsNew = 0;
  U32 Dim = 0;
  const _TYPE_DESC* t = _DescOf(p, &Dim);
  U64 Stride = _ArrayStride(t, Dim);
  SYMBOL_NODE** pp = &p->pFirstChild;
  for (; *pp; pp = &(*pp)->pNextSibling) {
    U32 i = _APP_IndexOf(p, *pp, Stride);
    if (i == Index) {
      return *pp;
    }
    if (i > Index) {
      break;
    }
  }
  SYMBOL_NODE* c = _APP_MakeChild(m, p, Index);
  if (c) {
    c->pNextSibling = *pp;
    *pp = c;
    *pIsNew = 1;
  }
  return c;
}

static void _APP_FillChildren(_MAKE* m, SYMBOL_NODE* p, int Depth);

/* Makes the children of a node that are still to be made, at most Max
 * elements of an array from its first, with whatever lies below them as the
 * budget allows. */
static void _APP_MakeDueChildren(_MAKE* m, SYMBOL_NODE* p, int Depth, U64 Max) {
  U32 Dim = 0;
  const _TYPE_DESC* t = _DescOf(p, &Dim);
  U64 n = _NumChildren(t, Dim);
  p->Storage &= (U8)~_CHILDREN_DUE;
  if (t->Tag == _TAG_ARRAY && n > Max) {
    p->Storage |= _CHILDREN_DUE;
    n = Max;
  }
  if (p->pFirstChild == NULL) {
    SYMBOL_NODE* pLast = NULL;
    for (U64 i = 0; i < n; i++) {
      SYMBOL_NODE* c = _APP_MakeChild(m, p, (U32)i);
      if (c == NULL) {
        break;
      }
      _APP_AddChild(p, c, &pLast);
    }
    for (SYMBOL_NODE* c = p->pFirstChild; c; c = c->pNextSibling) {
      _APP_FillChildren(m, c, Depth + 1);
    }
    return;
  }
  // Elements made one by one before (by their names) keep their places
  // among the new ones.
  U64 Stride = _ArrayStride(t, Dim);
  SYMBOL_NODE** pp = &p->pFirstChild;
  for (U64 i = 0; i < n; i++) {
    while (*pp && _APP_IndexOf(p, *pp, Stride) < i) {
      pp = &(*pp)->pNextSibling;
    }
    if (*pp && _APP_IndexOf(p, *pp, Stride) == i) {
      pp = &(*pp)->pNextSibling;
      continue;
    }
    SYMBOL_NODE* c = _APP_MakeChild(m, p, (U32)i);
    if (c == NULL) {
      break;
    }
    c->pNextSibling = *pp;
    *pp = c;
    pp = &c->pNextSibling;
    _APP_FillChildren(m, c, Depth + 1);
  }
}

/* Makes a new node's children at once while the budget allows; otherwise
 * they are due, made when asked for. Nesting deeper than the tree is built
 * gets no children. */
static void _APP_FillChildren(_MAKE* m, SYMBOL_NODE* p, int Depth) {
  if (m->Collect && p->sFullName) {
    _APP_CollectRematch(p);
  }
  U32 Dim = 0;
  const _TYPE_DESC* t = _DescOf(p, &Dim);
  U64 n = _NumChildren(t, Dim);
  if (n == 0 || Depth > _MAX_DEPTH || p->pFirstChild) {
    return;
  }
  if (n > m->Budget || (t->Tag == _TAG_ARRAY && n > APP_LISTED_ELEMENTS)) {
    p->Storage |= _CHILDREN_DUE;
    return;
  }
  m->Budget -= n;
  _APP_MakeDueChildren(m, p, Depth, n);
}

int APP_HasChildrenDue(const SYMBOL_NODE* p) {
  return (p->Storage & _CHILDREN_DUE) != 0;
}

U64 APP_GetNumChildren(const SYMBOL_NODE* p) {
  U32 Dim = 0;
  return _NumChildren(_DescOf(p, &Dim), Dim);
}

int APP_IsCutByDepth(const SYMBOL_NODE* p) {
  U32 Dim = 0;
  const _TYPE_DESC* t = _DescOf(p, &Dim);
  return t && p->pFirstChild == NULL && !APP_HasChildrenDue(p) && _NumChildren(t, Dim) != 0 &&
         _APP_Depth(p) > _MAX_DEPTH;
}

void APP_MakeChildren(SYMBOL_NODE* p) {
  APP_MakeChildrenWithin(p, _EXPAND_BUDGET);
}

void APP_MakeChildrenWithin(SYMBOL_NODE* p, U64 MaxBelow) {
  if (!APP_HasChildrenDue(p) || _pTreePool == NULL) {
    return;
  }
  _MAKE m = {_pTreePool, MaxBelow, 0, 0};
  _APP_MakeDueChildren(&m, p, _APP_Depth(p), APP_LISTED_ELEMENTS);
}

/* The node of a full name below a variable, made along the way when it is
 * not yet; NULL when the variable has none of that name. */
static SYMBOL_NODE* _APP_Resolve(_MAKE* m, SYMBOL_NODE* p, const char* sFullName) {
  for (int Depth = 0; p && Depth <= _MAX_DEPTH + 1; Depth++) {
    if (p->sFullName == NULL) {
      return NULL;
    }
    size_t n = strlen(p->sFullName);
    if (UTIL_CompareStringNoCaseN(p->sFullName, sFullName, (unsigned)n) != 0) {
      return NULL;
    }
    char c = sFullName[n];
    if (c == 0) {
      return p;
    }
    if (c != '.' && c != '[') {
      return NULL;
    }
    U32 Dim = 0;
    const _TYPE_DESC* t = _DescOf(p, &Dim);
    if (t && t->Tag == _TAG_ARRAY && c == '[' && Depth <= _MAX_DEPTH) {
      char* pEnd = NULL;
      const char* s = sFullName + n + 1;
      unsigned long Index = (*s >= '0' && *s <= '9') ? strtoul(s, &pEnd, 10) : ~0ul;
      if (pEnd == NULL || *pEnd != ']' || Index >= _NumChildren(t, Dim)) {
        return NULL;
      }
      int IsNew;
      p = _APP_GetElement(m, p, (U32)Index, &IsNew);
      if (p && IsNew) {
        _APP_FillChildren(m, p, Depth + 1);
      }
      continue;
    }
    if (APP_HasChildrenDue(p)) {
      _APP_MakeDueChildren(m, p, Depth, 0);
    }
    SYMBOL_NODE* pNext = NULL;
    for (SYMBOL_NODE* k = p->pFirstChild; k && pNext == NULL; k = k->pNextSibling) {
      size_t kn = k->sFullName ? strlen(k->sFullName) : 0;
      if (kn && UTIL_CompareStringNoCaseN(k->sFullName, sFullName, (unsigned)kn) == 0 &&
          (sFullName[kn] == 0 || sFullName[kn] == '.' || sFullName[kn] == '[')) {
        pNext = k;
      }
    }
    p = pNext;
  }
  return NULL;
}

static SYMBOL_NODE* _APP_FindNode(_MAKE* m, SYMBOL_NODE* pRoot, const char* sFile,
                                  const char* sFullName) {
  if (sFullName == NULL || sFullName[0] == 0) {
    return NULL;
  }
  // The variable's own file first: a static variable's name may be taken
  // in another file too.
  for (int Pass = sFile ? 0 : 1; Pass < 2; Pass++) {
    for (SYMBOL_NODE* f = pRoot; f; f = f->pNextSibling) {
      if (Pass == 0 && UTIL_CompareStringNoCase(f->acFile, sFile) != 0) {
        continue;
      }
      for (SYMBOL_NODE* v = f->pFirstChild; v; v = v->pNextSibling) {
        SYMBOL_NODE* p = _APP_Resolve(m, v, sFullName);
        if (p) {
          return p;
        }
      }
    }
  }
  return NULL;
}

SYMBOL_NODE* APP_FindNode(const char* sFile, const char* sFullName) {
  if (_pTreePool == NULL) {
    return NULL;
  }
  _MAKE m = {_pTreePool, _EXPAND_BUDGET, 0, 0};
  return _APP_FindNode(&m, _pRoot, sFile, sFullName);
}

SYMBOL_NODE* APP_MakeNodeBelow(SYMBOL_NODE* pAbove, const char* sFullName) {
  if (_pTreePool == NULL || pAbove == NULL || sFullName == NULL) {
    return NULL;
  }
  SYMBOL_NODE* pVar = pAbove;
  while (pVar->pParent) {
    pVar = pVar->pParent;
  }
  _MAKE m = {_pTreePool, 0, 0, 0};
  return _APP_Resolve(&m, pVar, sFullName);
}

/*********************************************************************
 * Walking the tree in its order
 */
enum { _MAY_UNKNOWN, _MAY_BUSY, _MAY_YES, _MAY_NO };

/* What the walk keeps besides its frames: the pool it makes nodes aside
 * in, and what it found of each type. */
typedef struct {
  APP_TREE_POOL* pScratch;
  std::unordered_map<const _TYPE_DESC*, U8> Known; /* _MAY_* of a type */
} _ASIDE;

static int _APP_MayMatchText(APP_TREE_WALK* w, const char* s) {
  return s && s[0] && w->pfMayMatch(w->pContext, s);
}

static int _APP_MayMatchSize(APP_TREE_WALK* w, U64 Size) {
  char ac[16];
  UTIL_snprintf(ac, sizeof(ac), "%i", (int)Size);
  return w->pfMayMatch(w->pContext, ac);
}

/* 1 when a node below one of that type may match on what the type gives
 * every instance alike: names, type names, files and sizes. */
static int _APP_MayMatchBelow(APP_TREE_WALK* w, _ASIDE* a, const _TYPE_DESC* t) {
  if (t == NULL) {
    return 0;
  }
  U8& State = a->Known[t];
  if (State == _MAY_YES || State == _MAY_BUSY) {
    return 1;
  }
  if (State == _MAY_NO) {
    return 0;
  }
  State = _MAY_BUSY;
  int May = 0;
  if (t->Tag == _TAG_ARRAY) {
    for (U32 d = 1; d < t->NumDims && !May; d++) {
      May = _APP_MayMatchSize(w, _ArrayStride(t, d - 1)) ||
            _APP_MayMatchText(w, _APP_InnerTypeName(t, d));
    }
    const _TYPE_DESC* e = t->pElem;
    May = May || _APP_MayMatchText(w, t->acTypeName);
    May = May || (e && (_APP_MayMatchText(w, e->acTypeName) || _APP_MayMatchSize(w, e->Size) ||
                        _APP_MayMatchText(w, t->acElemFile) || _APP_MayMatchBelow(w, a, e)));
  } else if (_IsCompound(t->Tag)) {
    for (U32 i = 0; i < t->NumMembers && !May; i++) {
      const _MEMBER_DESC* m = &t->paMember[i];
      if (m->pType == NULL) {
        continue;
      }
      May = _APP_MayMatchText(w, m->acName) || _APP_MayMatchText(w, m->acFile) ||
            _APP_MayMatchText(w, m->pType->acTypeName) ||
            _APP_MayMatchSize(w, m->IsBitField ? m->Size : m->pType->Size) ||
            (m->acName[0] == 0 && _APP_MayMatchText(w, "<Anonymous>")) ||
            (!m->ContainsItself && _APP_MayMatchBelow(w, a, m->pType));
    }
  }
  // The reference may have moved while the table grew.
  a->Known[t] = May ? _MAY_YES : _MAY_NO;
  return May;
}

/* A node on the walk's way down, and where it is among its children. */
typedef struct {
  SYMBOL_NODE* p;
  int IsMade;              /* the tree's own; else made aside */
  int Depth;               /* below its variable; -1 for a source file */
  U32 Index;               /* among its parent's children */
  U64 Next;                /* the next child by index */
  U64 NumChildren;         /* by its type; 0: the made list alone is followed */
  U64 Stride;              /* of an array's elements */
  int IsElems;             /* its children are an array's elements */
  int HasMark;             /* made aside: Mark is where its memory begins */
  U64 MadePos;             /* index of *ppMade among a structure's members */
  SYMBOL_NODE** ppMade;    /* made: the next child the tree has */
  int OnlyMade;            /* nothing below it not made yet may match */
  APP_POOL_MARK Mark;      /* aside: the scratch pool before it was made */
} _FRAME;

static void _APP_OpenFrame(APP_TREE_WALK* w, _ASIDE* a, _FRAME* f, SYMBOL_NODE* p, int IsMade,
                           int Depth, U32 Index, APP_POOL_MARK Mark) {
  memset(f, 0, sizeof(*f));
  f->p = p;
  f->IsMade = IsMade;
  f->Depth = Depth;
  f->Index = Index;
  f->Mark = Mark;
  f->HasMark = !IsMade;
  f->ppMade = IsMade ? &p->pFirstChild : NULL;
  U32 Dim = 0;
  const _TYPE_DESC* t = _DescOf(p, &Dim);
  if (t && Depth >= 0 && Depth <= _MAX_DEPTH) {
    f->NumChildren = _NumChildren(t, Dim);
    f->IsElems = t->Tag == _TAG_ARRAY;
    f->Stride = f->IsElems ? _ArrayStride(t, Dim) : 0;
  }
  f->OnlyMade = f->NumChildren && w->pfMayMatch && !_APP_MayMatchText(w, p->acFile) &&
                !_APP_MayMatchBelow(w, a, t);
}

/* Makes the node of a frame made aside, and the frames above it made
 * aside, the tree's own; the frame above the first is the tree's. */
static int _APP_MakeFramesReal(_FRAME* af, int Top, int* pFailed) {
  int r = Top;
  while (r > 0 && !af[r].IsMade) {
    r--;
  }
  _MAKE m = {_pTreePool, 0, 0, 0};
  for (int k = r + 1; k <= Top; k++) {
    _FRAME* Parent = &af[k - 1];
    SYMBOL_NODE* c;
    if (Parent->IsElems) {
      // Elements keep the order of their indexes: the frame's place in
      // the parent's list is where this one goes.
      c = _APP_MakeChild(&m, Parent->p, af[k].Index);
      if (c == NULL) {
        break;
      }
      c->pNextSibling = *Parent->ppMade;
      *Parent->ppMade = c;
      _APP_FillChildren(&m, c, af[k].Depth);
    } else {
      // A structure's members are made all at once.
      _APP_MakeDueChildren(&m, Parent->p, Parent->Depth, 0);
      c = Parent->p->pFirstChild;
      for (U32 i = 0; c && i < af[k].Index; i++) {
        c = c->pNextSibling;
      }
      if (c == NULL) {
        m.Failed = 1;
        break;
      }
    }
    Parent->ppMade = &c->pNextSibling;
    Parent->MadePos = (U64)af[k].Index + 1;
    af[k].p = c;
    af[k].IsMade = 1;
    af[k].ppMade = &c->pFirstChild;
    af[k].MadePos = 0;
  }
  *pFailed = m.Failed;
  return !m.Failed;
}

int APP_WalkTree(SYMBOL_NODE* pFirst, APP_TREE_WALK* w) {
  if (pFirst == NULL) {
    return 1;
  }
  if (_pTreePool == NULL) {
    w->Failed = 1;
    return 0;
  }
  _ASIDE Aside;
  Aside.pScratch = APP_POOL_CreateScratch();
  if (Aside.pScratch == NULL) {
    w->Failed = 1;
    return 0;
  }
  _MAKE mAside = {Aside.pScratch, 0, 0, 0};
  // One frame per level: the tree is never built deeper than _MAX_DEPTH
  // below a variable, and made-aside nodes follow the same rule.
  _FRAME aFrame[_MAX_DEPTH + 4];
  int Top = -1;
  int Whole = 1;
  APP_POOL_MARK NoMark = {NULL, 0};
  SYMBOL_NODE* pNextTop = pFirst;
  for (;;) {
    SYMBOL_NODE* c = NULL;
    int IsMade = 1;
    U32 Index = 0;
    int Depth = 0;
    APP_POOL_MARK Mark = NoMark;
    if (Top < 0) {
      c = pNextTop;
      if (c == NULL) {
        break;
      }
      pNextTop = c->pNextSibling;
      U32 Dim = 0;
      Depth = _DescOf(c, &Dim) ? _APP_Depth(c) : -1;
    } else {
      _FRAME* f = &aFrame[Top];
      SYMBOL_NODE* pMade = f->ppMade ? *f->ppMade : NULL;
      if (f->NumChildren == 0 || (f->OnlyMade && f->IsMade)) {
        // The made list alone.
        if (pMade) {
          f->ppMade = &pMade->pNextSibling;
          c = pMade;
          Index = f->IsElems ? _APP_IndexOf(f->p, pMade, f->Stride) : (U32)f->MadePos;
          f->MadePos++;
        }
      } else if (f->Next < f->NumChildren && !(f->OnlyMade && !f->IsMade)) {
        U64 i = f->Next++;
        U64 MadeIndex = pMade ? (f->IsElems ? _APP_IndexOf(f->p, pMade, f->Stride) : f->MadePos)
                              : ~0ull;
        Index = (U32)i;
        if (MadeIndex == i) {
          f->ppMade = &pMade->pNextSibling;
          f->MadePos++;
          c = pMade;
        } else {
          if (w->Budget == 0) {
            Whole = 0;
            break;
          }
          w->Budget--;
          Mark = APP_POOL_GetMark(Aside.pScratch);
          c = _APP_MakeChild(&mAside, f->p, Index);
          if (c == NULL || mAside.Failed) {
            w->Failed = 1;
            Whole = 0;
            break;
          }
          IsMade = 0;
        }
      }
      if (c == NULL) {
        if (f->HasMark) {
          APP_POOL_Release(Aside.pScratch, f->Mark);
        }
        Top--;
        continue;
      }
      Depth = c->pParent ? f->Depth + 1 : 0;
    }
    int Look = w->pfLook(w->pContext, c);
    if (Look == APP_WALK_TAKE) {
      int Failed = 0;
      if (!IsMade) {
        // The frame the node would have, made the tree's own with those above it.
        _APP_OpenFrame(w, &Aside, &aFrame[Top + 1], c, 0, Depth, Index, Mark);
        if (!_APP_MakeFramesReal(aFrame, Top + 1, &Failed)) {
          w->Failed = 1;
          Whole = 0;
          break;
        }
        c = aFrame[Top + 1].p;
        APP_POOL_Release(Aside.pScratch, Mark);
      }
      if (!w->pfTake(w->pContext, c)) {
        Whole = 0;
        break;
      }
      continue;
    }
    if (Look == APP_WALK_DOWN && Top + 1 < (int)(sizeof(aFrame) / sizeof(aFrame[0]))) {
      Top++;
      _APP_OpenFrame(w, &Aside, &aFrame[Top], c, IsMade, Depth, Index, Mark);
      continue;
    }
    if (!IsMade) {
      APP_POOL_Release(Aside.pScratch, Mark);
    }
  }
  APP_POOL_Free(Aside.pScratch);
  return Whole;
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

/* The database reads on past what it could not hold and leaves it out: a
 * parse it reports out of memory keeps the tree it had instead. */
static int _ELFOutOfMemory;

static void _ELFErrorHook(const ELF_ERROR_INFO* pInfo) {
  if (pInfo->Code == ELF_ERR_MEMORY || pInfo->Code == _DWARF_E_MEMORY) {
    _ELFOutOfMemory = 1;
  }
}

/* Reads the variables of an open database into file and variable nodes,
 * the variables' types described; 0, or -1 when out of memory. */
static int _APP_ReadVariables(ELF_HANDLE hELF, _MAKE* m, SYMBOL_NODE** ppRoot,
                              const char** psContainsItself) {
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
    const _TYPE_DESC* t = _DescribeSym(&d, hVar, _VAR_REACH);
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
      _APP_FillTyped(m, pVar, t, 0, NULL);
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
  ELF_SetErrorHook(_ELFErrorHook);
  ELF_HANDLE hELF = ELF_Open(sPath, 1);
  APP_TREE_POOL* pNewPool = hELF ? APP_POOL_Create() : NULL;
  if (pNewPool == NULL) {
    // The old tree and its selection stay together as they were.
    if (hELF) {
      ELF_Close(hELF);
    }
    APP_ShowError("Could not open ELF file!");
    return -1;
  }
  _MAKE m = {pNewPool, _NODE_BUDGET, Rematch, 0};
  SYMBOL_NODE* pNewRoot = NULL;
  const char* sContainsItself = NULL;
  int r = _APP_ReadVariables(hELF, &m, &pNewRoot, &sContainsItself);
  // The database's memory is given back before the tree grows.
  ELF_Close(hELF);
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
    APP_SEL_CELL* p = _pRematch;
    while (p && !_APP_SameVariable(pOld->pNode, p->pNode)) {
      p = p->pNext;
    }
    if (p == NULL) {
      SYMBOL_NODE* pNode =
          _APP_FindNode(&m, pNewRoot, pOld->pNode->acFile, APP_GetFullName(pOld->pNode));
      if (pNode && _APP_SameVariable(pOld->pNode, pNode)) {
        _APP_AddRematch(pNode);
      }
    }
  }
  if (r != 0 || m.Failed || _ELFOutOfMemory) {
    // Nothing is lost: the old tree and the selection stay as they were.
    _FreeCells(_pRematch, 0);
    _pRematch = _pRematchLast = NULL;
    _NumRematch = 0;
    _APP_FreeTree(pNewRoot);
    APP_POOL_Free(pNewPool);
    char acMsg[APP_PATH_SIZE + 120];
    _APP_Format(acMsg, sizeof(acMsg),
                "Not enough memory for the variables of the ELF file [%s].", sPath);
    APP_ShowError(acMsg);
    return -1;
  }
  SYS_FILE_HANDLE h = SYS_FILE_Open(sPath, SYS_FILE_READ | SYS_FILE_SHARE_READ |
                                               SYS_FILE_SHARE_WRITE);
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
