/*
 * The variable tree's descriptions of types: each type described once while
 * the database is open, as deep as any node of it may stand, and what a
 * description tells of the nodes made from it.
 */
#include "tree_private.h"

#include <string.h>

const _TYPE_DESC* _APP_DescOf(const SYMBOL_NODE* p, U32* pDim) {
  if (!(p->Storage & _HAS_DESC)) {
    return NULL;
  }
  const _DESC_NODE* d = (const _DESC_NODE*)p;
  *pDim = d->Dim;
  return d->pType;
}

int _APP_IsCompound(U64 Tag) {
  return Tag == _TAG_STRUCT || Tag == _TAG_UNION || Tag == _TAG_CLASS;
}

static U64 _AddCount(U64 a, U64 b) {
  return a + b > _MANY ? _MANY : a + b;
}

static U64 _MulCount(U64 a, U64 b) {
  return b && a > _MANY / b ? _MANY : a * b;
}

/* Children of a node of that type and dimension. */
U64 _APP_NumChildren(const _TYPE_DESC* t, U32 Dim) {
  if (t == NULL) {
    return 0;
  }
  if (t->Tag == _TAG_ARRAY) {
    return t->pElem && Dim < t->NumDims ? t->aDim[Dim] : 0;
  }
  return _APP_IsCompound(t->Tag) ? t->NumMembers : 0;
}

const char* _APP_InnerTypeName(const _TYPE_DESC* t, U32 Dim) {
  return Dim < ELF_MAX_DIMS && t->apInnerName[Dim] ? t->apInnerName[Dim] : t->acTypeName;
}

U64 _APP_ArrayStride(const _TYPE_DESC* t, U32 Dim) {
  U64 Stride = t->ElemSize;
  for (U32 d = Dim + 1; d < t->NumDims; d++) {
    Stride *= t->aDim[d];
  }
  return Stride;
}

/*********************************************************************
 * Describing the types (database open)
 */
/* A text of the tree's pool, shared with equal ones and cut to the length
 * the project file keeps, so a variable read back from a project still
 * matches its node. */
const char* _APP_TreeText(APP_TREE_POOL* pPool, const char* s, unsigned Size, int* pFailed) {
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
  const _TYPE_DESC* t = _APP_DescribeSym(d, hSym, Reach);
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
    const _TYPE_DESC* e = _APP_DescribeSym(d, hElem, Reach - 1);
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
    t->acElemFile = _APP_TreeText(d->pPool, ELF_SYM_GetFileName(hElem), APP_PATH_SIZE, &d->Failed);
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
  if (_APP_IsCompound(t->Tag)) {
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
const _TYPE_DESC* _APP_DescribeSym(_DESCRIBE* d, ELF_SYM_HANDLE hSym, int Reach) {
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
